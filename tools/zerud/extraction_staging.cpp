// Extraction through a staging directory (see tool_system.h).
#include <algorithm>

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

bool ListEntries(const std::string& from, const std::string& to, std::vector<Entry>* entries, std::string* why) {
  std::vector<std::string> names;
  std::string reason;
  if (!ListDirectory(from, &names, &reason)) return Fail(from, reason, why);
  std::sort(names.begin(), names.end());
  entries->clear();
  for (const std::string& name : names) {
    const std::string source = JoinPath(from, name);
    PathInfo info;
    if (!QueryPath(source, &info, &reason)) return Fail(source, reason, why);
    entries->push_back(Entry{source, JoinPath(to, StubCreatedName(name)), info.kind == PathKind::Directory});
  }
  return true;
}

// Whether everything below `from` can go into `to` without writing through
// a link or meeting a file where a directory goes (or the reverse). A
// directory that does not exist yet will be made, so nothing below it can
// be in the way.
bool CheckDestinations(const std::string& from, const std::string& to, std::string* why) {
  std::vector<Entry> entries;
  if (!ListEntries(from, to, &entries, why)) return false;
  for (const Entry& entry : entries) {
    const EntryKind there = EntryAt(entry.target);
    if (there == EntryKind::Link && entry.isDirectory)
      return Fail(entry.target, "a symbolic link where the package has a directory; its files would land "
                                "behind the link", why);
    if (entry.isDirectory && there == EntryKind::Directory) {
      if (!CheckDestinations(entry.source, entry.target, why)) return false;
    } else if (entry.isDirectory && there != EntryKind::Missing) {
      return Fail(entry.target, "in the way of a directory of the package", why);
    } else if (!entry.isDirectory && there == EntryKind::Directory) {
      return Fail(entry.target, "a directory where the package has a file", why);
    }
  }
  return true;
}

// Moves everything below `from` into `to`, directory by directory, so that
// what `to` holds already stays unless a file replaces it. A file replaces a
// link of its name, never what the link leads to.
bool MoveTree(const std::string& from, const std::string& to, std::vector<std::string>* placed, std::string* why) {
  std::vector<Entry> entries;
  std::string reason;
  if (!ListEntries(from, to, &entries, why)) return false;
  for (const Entry& entry : entries) {
    if (!entry.isDirectory) {
      if (!MovePath(entry.source, entry.target, &reason)) return Fail(entry.target, reason, why);
      placed->push_back(entry.target);
      continue;
    }
    if (!EnsureDirectory(entry.target, &reason)) return Fail(entry.target, reason, why);
    if (!MoveTree(entry.source, entry.target, placed, why)) return false;
  }
  return true;
}

}  // namespace

bool BeginExtraction(const std::string& destination, std::string* staging, std::string* why) {
  if (!MakeUniqueDirectory(destination, ".zerud-", staging, why)) return false;
  GuardDirectory(*staging);
  return true;
}

FinishOutcome FinishExtraction(const std::string& staging, const std::string& destination,
                               std::vector<std::string>* placed, std::string* why) {
  FinishOutcome outcome = FinishOutcome::Refused;
  if (CheckDestinations(staging, destination, why))
    outcome = MoveTree(staging, destination, placed, why) ? FinishOutcome::Done : FinishOutcome::Failed;
  AbandonExtraction(staging);
  return outcome;
}

void AbandonExtraction(const std::string& staging) {
  RemoveTree(staging);
  ReleaseDirectoryGuard();
}
