// Extraction through a staging directory (see tool_system.h).
#include <algorithm>
#include <memory>
#include <utility>

#include "tool_system.h"

namespace {

bool Fail(const std::string& path, const std::string& reason, std::string* why) {
  *why = path + ": " + reason;
  return false;
}

// The staging directory's entries, in order, with where each goes.
struct Entry {
  std::string source;
  std::string target;
  bool isDirectory;
};

bool ListEntries(const std::string& from, const std::string& to, uint32_t codePage, std::vector<Entry>* entries,
                 std::string* why) {
  std::vector<std::string> names;
  std::string reason;
  if (!ListDirectory(from, &names, &reason)) return Fail(from, reason, why);
  std::sort(names.begin(), names.end());
  entries->clear();
  for (const std::string& name : names) {
    const std::string source = JoinPath(from, name);
    PathInfo info;
    if (!QueryPath(source, &info, &reason)) return Fail(source, reason, why);
    entries->push_back(Entry{source, JoinPath(to, StubCreatedName(name, codePage)), info.kind == PathKind::Directory});
  }
  return true;
}

// Whether everything below `from` can go into `to` without writing through
// a link or meeting a file where a directory goes (or the reverse). A
// directory that does not exist yet will be made, so nothing below it can
// be in the way.
bool CheckDestinations(const std::string& from, const std::string& to, uint32_t codePage, std::string* why) {
  std::vector<Entry> entries;
  if (!ListEntries(from, to, codePage, &entries, why)) return false;
  for (const Entry& entry : entries) {
    const EntryKind there = EntryAt(entry.target);
    if (there == EntryKind::Link && entry.isDirectory)
      return Fail(entry.target, "a symbolic link where the package has a directory; its files would land "
                                "behind the link", why);
    if (entry.isDirectory && there == EntryKind::Directory) {
      if (!CheckDestinations(entry.source, entry.target, codePage, why)) return false;
    } else if (entry.isDirectory && there != EntryKind::Missing) {
      return Fail(entry.target, "in the way of a directory of the package", why);
    } else if (!entry.isDirectory && there == EntryKind::Directory) {
      return Fail(entry.target, "a directory where the package has a file", why);
    }
  }
  return true;
}

// Putting the staged files in place, one step at a time, each undone in
// reverse order should a later one fail: the destination then is as it was,
// files the package replaced included.
//
// Every directory is reached from the held destination one name at a time
// and never through a link (HoldEntry), and every file is moved between
// held directories: a directory swapped for a link after the checks ends
// the move there, and nothing lands behind the link.
struct Placement {
  std::vector<std::unique_ptr<HeldDirectory>> held;  // every directory reached, open to the end
  HeldDirectory replaced;   // where the files the package replaces wait
  size_t replacedCount = 0;
  struct Step {
    size_t from, to;          // indices in `held`
    std::string name, target;
    long saved;               // a replaced file's name in `replaced`, -1 for none
    size_t madeDirectory;     // a directory this step made (index in `held`), 0 for none
  };
  std::vector<Step> steps;
  uint32_t codePage = 0;  // of the staged names
};

size_t Keep(Placement* placement, std::unique_ptr<HeldDirectory> directory) {
  placement->held.push_back(std::move(directory));
  return placement->held.size() - 1;
}

bool PlaceFile(Placement* placement, size_t from, size_t to, const std::string& name, const std::string& target,
               std::string* why) {
  const HeldDirectory& source = *placement->held[from];
  const HeldDirectory& destination = *placement->held[to];
  std::string reason;
  long saved = -1;
  const EntryKind there = EntryIn(destination, target);
  if (there == EntryKind::Directory)
    return Fail(JoinPath(destination.path, target), "a directory where the package has a file", why);
  if (there != EntryKind::Missing) {
    saved = static_cast<long>(placement->replacedCount);
    if (!MoveEntry(destination, target, placement->replaced, std::to_string(saved), &reason))
      return Fail(JoinPath(destination.path, target), reason, why);
    placement->replacedCount++;
  }
  if (!MoveEntry(source, name, destination, target, &reason)) {
    if (saved >= 0) MoveEntry(placement->replaced, std::to_string(saved), destination, target, &reason);
    return Fail(JoinPath(destination.path, target), reason, why);
  }
  placement->steps.push_back(Placement::Step{from, to, name, target, saved, 0});
  return true;
}

bool PlaceTree(Placement* placement, size_t from, size_t to, std::vector<std::string>* placed, std::string* why);

bool PlaceDirectory(Placement* placement, size_t from, size_t to, const std::string& name, const std::string& target,
                    std::vector<std::string>* placed, std::string* why) {
  const HeldDirectory& destination = *placement->held[to];
  std::string reason;
  const bool made = EntryIn(destination, target) == EntryKind::Missing;
  if (made && !MakeDirectoryIn(destination, target, &reason))
    return Fail(JoinPath(destination.path, target), reason, why);
  std::unique_ptr<HeldDirectory> child(new HeldDirectory), source(new HeldDirectory);
  if (!HoldEntry(destination, target, child.get(), &reason)) {
    if (made) RemoveDirectoryIn(destination, target);
    return Fail(JoinPath(destination.path, target), reason, why);
  }
  if (!HoldEntry(*placement->held[from], name, source.get(), &reason)) return Fail(source->path, reason, why);
  const size_t childIndex = Keep(placement, std::move(child));
  const size_t sourceIndex = Keep(placement, std::move(source));
  if (made) placement->steps.push_back(Placement::Step{from, to, name, target, -1, childIndex});
  return PlaceTree(placement, sourceIndex, childIndex, placed, why);
}

bool PlaceTree(Placement* placement, size_t from, size_t to, std::vector<std::string>* placed, std::string* why) {
  std::vector<std::string> names;
  std::string reason;
  if (!ListHeld(*placement->held[from], &names, &reason)) return Fail(placement->held[from]->path, reason, why);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string target = StubCreatedName(name, placement->codePage);
    const bool directory = EntryIn(*placement->held[from], name) == EntryKind::Directory;
    if (directory ? !PlaceDirectory(placement, from, to, name, target, placed, why)
                  : !PlaceFile(placement, from, to, name, target, why))
      return false;
    if (!directory) placed->push_back(JoinPath(placement->held[to]->path, target));
  }
  return true;
}

// Back to the destination as it was: each placed file returns to the
// staging directory and the file it replaced to its place; each directory
// made is removed again.
void UndoPlacement(Placement* placement) {
  std::string reason;
  for (size_t i = placement->steps.size(); i-- > 0;) {
    const Placement::Step& step = placement->steps[i];
    const HeldDirectory& destination = *placement->held[step.to];
    if (step.madeDirectory) {
      ReleaseDirectory(placement->held[step.madeDirectory].get());
      RemoveDirectoryIn(destination, step.target);
      continue;
    }
    MoveEntry(destination, step.target, *placement->held[step.from], step.name, &reason);
    if (step.saved >= 0) MoveEntry(placement->replaced, std::to_string(step.saved), destination, step.target, &reason);
  }
}

bool PlaceStaged(const std::string& staging, const std::string& destination, uint32_t codePage,
                 std::vector<std::string>* placed, std::string* why) {
  Placement placement;
  placement.codePage = codePage;
  std::unique_ptr<HeldDirectory> target(new HeldDirectory), source(new HeldDirectory);
  std::string reason, replacedPath;
  if (!HoldDirectory(destination, target.get(), &reason)) return Fail(destination, reason, why);
  if (!HoldEntry(*target, BaseName(staging), source.get(), &reason)) return Fail(staging, reason, why);
  if (!MakeUniqueDirectory(destination, ".zerud-", &replacedPath, why)) return false;
  bool done = HoldEntry(*target, BaseName(replacedPath), &placement.replaced, &reason);
  if (!done) Fail(replacedPath, reason, why);
  const size_t to = Keep(&placement, std::move(target));
  const size_t from = Keep(&placement, std::move(source));
  // Index 0 is the destination: a step's madeDirectory of 0 means none.
  done = done && PlaceTree(&placement, from, to, placed, why);
  if (!done) {
    UndoPlacement(&placement);
    placed->clear();
  }
  placement.held.clear();
  ReleaseDirectory(&placement.replaced);
  RemoveTree(replacedPath);
  return done;
}
}  // namespace

bool BeginExtraction(const std::string& destination, std::string* staging, std::string* why) {
  // Made and guarded at once: an interruption in between would leave it.
  DeferInterruptions();
  const bool made = MakeUniqueDirectory(destination, ".zerud-", staging, why);
  if (made) GuardDirectory(*staging);
  AllowInterruptions();
  return made;
}

// An interruption waits until the files are all in place or all back where
// they were, and the staging directory is gone.
FinishOutcome FinishExtraction(const std::string& staging, const std::string& destination, uint32_t codePage,
                               std::vector<std::string>* placed, std::string* why) {
  DeferInterruptions();
  FinishOutcome outcome = FinishOutcome::Refused;
  if (CheckDestinations(staging, destination, codePage, why))
    outcome = PlaceStaged(staging, destination, codePage, placed, why) ? FinishOutcome::Done : FinishOutcome::Failed;
  AbandonExtraction(staging);
  AllowInterruptions();
  return outcome;
}

void AbandonExtraction(const std::string& staging) {
  RemoveTree(staging);
  ReleaseDirectoryGuard();
}
