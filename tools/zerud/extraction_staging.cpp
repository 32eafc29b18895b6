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

// The one extraction of the process: the destination, held from the start
// to the end, and the staging directory inside it.
struct Extraction {
  HeldDirectory destination;
  OwnDirectory staging;
} extraction;

// Whether everything below `from` can go into `to` without writing through
// a link or meeting a file where a directory goes (or the reverse). A
// directory that does not exist yet will be made, so nothing below it can
// be in the way.
bool CheckDestinations(const HeldDirectory& from, const HeldDirectory& to, uint32_t codePage, std::string* why) {
  std::vector<std::string> names;
  std::string reason;
  if (!ListHeld(from, &names, &reason)) return Fail(from.path, reason, why);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string target = StubCreatedName(name, codePage);
    const std::string targetPath = JoinPath(to.path, target);
    const bool isDirectory = EntryIn(from, name) == EntryKind::Directory;
    const EntryKind there = EntryIn(to, target);
    if (there == EntryKind::Link && isDirectory)
      return Fail(targetPath, "a symbolic link where the package has a directory; its files would land "
                              "behind the link", why);
    if (isDirectory && there == EntryKind::Directory) {
      HeldDirectory source, destination;
      if (!HoldEntry(from, name, &source, &reason)) return Fail(source.path, reason, why);
      if (!HoldEntry(to, target, &destination, &reason)) return Fail(targetPath, reason, why);
      if (!CheckDestinations(source, destination, codePage, why)) return false;
    } else if (isDirectory && there != EntryKind::Missing) {
      return Fail(targetPath, "in the way of a directory of the package", why);
    } else if (!isDirectory && there == EntryKind::Directory) {
      return Fail(targetPath, "a directory where the package has a file", why);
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
  std::vector<HeldDirectory*> held;  // every directory reached, open to the end
  std::vector<std::unique_ptr<HeldDirectory>> owned;  // those of them held here
  OwnDirectory replaced;    // where the files the package replaces wait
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

size_t Keep(Placement* placement, HeldDirectory* directory) {
  placement->held.push_back(directory);
  return placement->held.size() - 1;
}

size_t Keep(Placement* placement, std::unique_ptr<HeldDirectory> directory) {
  placement->owned.push_back(std::move(directory));
  return Keep(placement, placement->owned.back().get());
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
    if (!MoveEntry(destination, target, placement->replaced.held, std::to_string(saved), &reason))
      return Fail(JoinPath(destination.path, target), reason, why);
    placement->replacedCount++;
  }
  if (!MoveEntry(source, name, destination, target, &reason)) {
    if (saved >= 0) MoveEntry(placement->replaced.held, std::to_string(saved), destination, target, &reason);
    return Fail(JoinPath(destination.path, target), reason, why);
  }
  TakeRightsOfDirectory(destination, target);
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
      ReleaseDirectory(placement->held[step.madeDirectory]);
      RemoveDirectoryIn(destination, step.target);
      continue;
    }
    MoveEntry(destination, step.target, *placement->held[step.from], step.name, &reason);
    if (step.saved >= 0) MoveEntry(placement->replaced.held, std::to_string(step.saved), destination, step.target, &reason);
  }
}

bool PlaceStaged(uint32_t codePage, std::vector<std::string>* placed, std::string* why) {
  Placement placement;
  placement.codePage = codePage;
  HeldDirectory& destination = extraction.destination;
  bool done = MakeOwnDirectory(destination, ".zerud-", &placement.replaced, why);
  const size_t to = Keep(&placement, &destination);
  const size_t from = Keep(&placement, &extraction.staging.held);
  // Index 0 is the destination: a step's madeDirectory of 0 means none.
  done = done && PlaceTree(&placement, from, to, placed, why);
  if (!done) {
    UndoPlacement(&placement);
    placed->clear();
  }
  placement.owned.clear();
  RemoveOwnDirectory(destination, &placement.replaced);
  return done;
}

// The staging directory goes, with whatever is left in it; interruptions
// are deferred.
void RemoveStaging() {
  AnchorStages("", extraction.staging);
  RemoveOwnDirectory(extraction.destination, &extraction.staging);
  ReleaseDirectoryGuard();
  ReleaseDirectory(&extraction.destination);
}
}  // namespace

bool BeginExtraction(const std::string& destination, std::string* staging, std::string* why) {
  std::string reason;
  if (!HoldDirectory(destination, &extraction.destination, &reason)) return Fail(destination, reason, why);
  // Made and guarded at once: an interruption in between would leave it.
  DeferInterruptions();
  RemoveAbandonedDirectories(extraction.destination, ".zerud-");
  const bool made = MakeOwnDirectory(extraction.destination, ".zerud-", &extraction.staging, why);
  if (made) {
    GuardDirectory(extraction.destination, extraction.staging);
    *staging = extraction.staging.held.path;
    AnchorStages(*staging, extraction.staging);
  } else {
    ReleaseDirectory(&extraction.destination);
  }
  AllowInterruptions();
  return made;
}

// An interruption waits until the files are all in place or all back where
// they were, and the staging directory is gone.
FinishOutcome FinishExtraction(const std::string&, const std::string&, uint32_t codePage,
                               std::vector<std::string>* placed, std::string* why) {
  DeferInterruptions();
  FinishOutcome outcome = FinishOutcome::Refused;
  if (CheckDestinations(extraction.staging.held, extraction.destination, codePage, why))
    outcome = PlaceStaged(codePage, placed, why) ? FinishOutcome::Done : FinishOutcome::Failed;
  RemoveStaging();
  AllowInterruptions();
  return outcome;
}

void AbandonExtraction(const std::string&) {
  DeferInterruptions();
  RemoveStaging();
  AllowInterruptions();
}
