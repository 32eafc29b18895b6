#include "input_walk.h"

#include <algorithm>
#include <map>

#include "tool_system.h"

namespace {

struct Identity {
  uint64_t volume, object;
  bool operator==(const Identity& other) const { return volume == other.volume && object == other.object; }
  bool operator<(const Identity& other) const {
    return volume != other.volume ? volume < other.volume : object < other.object;
  }
};

// How a directory was first reached: its path, and whether a symbolic link
// was on the way.
struct Reach {
  std::string path;
  bool throughLink;
};

struct Walk {
  bool haveOutput;
  Identity output;
  std::vector<PackSource>* sources;
  WalkNotes* notes;
  PackProblem* problem;
  // The directories being walked, outermost first: a directory met again
  // among them is a loop.
  std::vector<std::pair<Identity, std::string>> open;
  // Every directory walked. Links reaching one directory twice, level after
  // level (a "diamond"), would multiply the files exponentially.
  std::map<Identity, Reach> walked;
};

Identity IdentityOf(const PathInfo& info) { return Identity{info.volume, info.object}; }

bool Fail(Walk* walk, const std::string& what, const std::string& why) {
  *walk->problem = PackProblem{what, why, {}};
  return false;
}

bool AddFile(Walk* walk, const std::string& path, const PathInfo& info, std::vector<std::string> components) {
  if (walk->haveOutput && IdentityOf(info) == walk->output) {
    walk->notes->skippedOutputs.push_back(path);
    return true;
  }
  walk->sources->push_back(PackSource{path, std::move(components), info.size});
  return true;
}

bool WalkPath(Walk* walk, const std::string& path, const PathInfo& info, const std::vector<std::string>& components,
              bool throughLink);

// A directory is packed once. Reached again where a link is involved, in
// either reach, it is refused, naming the path that went through the link;
// two inputs that overlap without links pack it twice, as asked.
bool CheckFirstReach(Walk* walk, const std::string& path, const Identity& identity, bool throughLink) {
  const auto found = walk->walked.find(identity);
  if (found == walk->walked.end()) {
    walk->walked.emplace(identity, Reach{path, throughLink});
    return true;
  }
  const Reach& first = found->second;
  if (!throughLink && !first.throughLink) return true;
  const std::string& linked = throughLink ? path : first.path;
  const std::string& other = throughLink ? first.path : path;
  return Fail(walk, linked,
              "a symbolic link leads to " + other + " again; links are followed, and each directory is packed once");
}

// Every entry of a directory, in bytewise order so that the first problem
// reported does not depend on the order the system lists them in.
bool WalkDirectory(Walk* walk, const std::string& path, const PathInfo& info,
                   const std::vector<std::string>& components, bool throughLink) {
  const Identity identity = IdentityOf(info);
  for (const auto& open : walk->open)
    if (open.first == identity)
      return Fail(walk, path, "a symbolic link loop: it leads back to " + open.second);
  if (!CheckFirstReach(walk, path, identity, throughLink)) return false;
  walk->notes->walkedDirectories.push_back(path);
  std::vector<std::string> names;
  std::string why;
  if (!ListDirectory(path, &names, &why)) return Fail(walk, path, why);
  std::sort(names.begin(), names.end());

  walk->open.emplace_back(identity, path);
  const size_t filesBefore = walk->sources->size();
  const size_t notesBefore = walk->notes->emptyDirectories.size();
  for (const std::string& name : names) {
    const std::string entryPath = JoinPath(path, name);
    PathInfo entry;
    if (!QueryPath(entryPath, &entry, &why)) return Fail(walk, entryPath, why);
    std::vector<std::string> entryComponents = components;
    entryComponents.push_back(name);
    if (!WalkPath(walk, entryPath, entry, entryComponents, throughLink)) return false;
  }
  walk->open.pop_back();
  if (walk->sources->size() == filesBefore) {
    // Nothing below: name this directory instead of its empty children.
    walk->notes->emptyDirectories.resize(notesBefore);
    walk->notes->emptyDirectories.push_back(path);
  }
  return true;
}

bool WalkPath(Walk* walk, const std::string& path, const PathInfo& info, const std::vector<std::string>& components,
              bool throughLink) {
  switch (info.kind) {
    case PathKind::File: return AddFile(walk, path, info, components);
    case PathKind::Directory: return WalkDirectory(walk, path, info, components, throughLink || info.isLink);
    default:
      return Fail(walk, path, "not a regular file or a directory (a device, socket or pipe cannot be packed)");
  }
}

}  // namespace

bool CollectInputs(const std::vector<std::string>& inputs, const std::string& outputPath,
                   std::vector<PackSource>* sources, WalkNotes* notes, PackProblem* problem) {
  Walk walk{false, {0, 0}, sources, notes, problem, {}, {}};
  PathInfo outputInfo;
  std::string why;
  if (QueryPath(outputPath, &outputInfo, &why) && outputInfo.kind == PathKind::File) {
    walk.haveOutput = true;
    walk.output = IdentityOf(outputInfo);
  }
  for (const std::string& input : inputs) {
    PathInfo info;
    if (!QueryPath(input, &info, &why)) return Fail(&walk, input, why);
    // A directory stands for its contents; its own name is not stored.
    std::vector<std::string> components;
    if (info.kind == PathKind::File) components.push_back(BaseName(input));
    if (!WalkPath(&walk, input, info, components, false)) return false;
  }
  return true;
}
