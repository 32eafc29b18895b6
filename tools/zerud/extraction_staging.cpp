// Extraction through a staging directory (see tool_system.h).
#include <algorithm>

#include "tool_system.h"

namespace {

bool Fail(const std::string& path, const std::string& reason, std::string* why) {
  *why = path + ": " + reason;
  return false;
}

// Moves everything below `from` into `to`, directory by directory, so that
// what `to` holds already stays unless a file replaces it.
bool MoveTree(const std::string& from, const std::string& to, std::vector<std::string>* placed, std::string* why) {
  std::vector<std::string> names;
  std::string reason;
  if (!ListDirectory(from, &names, &reason)) return Fail(from, reason, why);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string source = JoinPath(from, name);
    const std::string target = JoinPath(to, StubCreatedName(name));
    PathInfo info;
    if (!QueryPath(source, &info, &reason)) return Fail(source, reason, why);
    if (info.kind != PathKind::Directory) {
      if (!MovePath(source, target, &reason)) return Fail(target, reason, why);
      placed->push_back(target);
      continue;
    }
    if (!EnsureDirectory(target, &reason)) return Fail(target, reason, why);
    if (!MoveTree(source, target, placed, why)) return false;
  }
  return true;
}

}  // namespace

bool BeginExtraction(const std::string& destination, std::string* staging, std::string* why) {
  return MakeUniqueDirectory(destination, ".zerud-", staging, why);
}

bool FinishExtraction(const std::string& staging, const std::string& destination, std::vector<std::string>* placed,
                      std::string* why) {
  const bool moved = MoveTree(staging, destination, placed, why);
  RemoveTree(staging);
  return moved;
}

void AbandonExtraction(const std::string& staging) { RemoveTree(staging); }
