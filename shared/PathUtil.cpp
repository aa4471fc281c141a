/*
 * Works on paths as plain text and holds one piece of shared state, the base folder. Normalize has
 * RootLength set the root apart, then rebuilds the rest from its components. MakeAbsolute hands
 * the base folder to MakeAbsoluteFrom, which puts it before paths that IsAbsolute rejects. The
 * base folder sits behind a mutex and defaults to the executable's folder on first use, unless
 * SetBaseFolder came earlier.
 */
#include "shared/PathUtil.h"

#include <mutex>
#include <vector>

#include "shared/platform/Platform.h"

namespace PathUtil {
namespace {

// The root of an absolute path, kept as written: "/" (POSIX), "C:\", "C:", "\\" or "\" (Windows).
std::size_t RootLength(const std::string& path, char separator) {
  if (separator == '/') return (!path.empty() && path[0] == '/') ? 1 : 0;
  // Only a letter names a drive: with any byte before the ':' a component such as ":" left
  // first by a dropped "." would become a root when the result is normalised again.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  // "C:\x" has the root "C:\" and "C:x" the root "C:". Neither is empty, so Normalize lets no ".."
  // climb above them.
  if (drive) return (path.size() >= 3 && path[2] == separator) ? 3 : 2;
  if (path.size() >= 2 && path[0] == separator && path[1] == separator) return 2;
  if (!path.empty() && path[0] == separator) return 1;
  return 0;
}

struct BaseFolderState {
  std::mutex lock;
  bool set = false;
  std::string folder;
};

// The local static is built on the first call, thread-safely, so the state is ready whenever it is
// asked for.
BaseFolderState& BaseState() {
  static BaseFolderState state;
  return state;
}

}  // namespace

std::string Normalize(const std::string& input, char separator) {
  std::string path = input;
  // Done before the root is measured, so that "C:/x" gets the root "C:\".
  if (separator == '\\') {
    for (char& c : path)
      if (c == '/') c = '\\';
  }
  const std::size_t rootLength = RootLength(path, separator);
  const std::string root = path.substr(0, rootLength);
  // The split below drops the empty component after a last separator, so it is remembered here; a
  // separator that belongs to the root does not count.
  const bool trailingSeparator = path.size() > rootLength && path.back() == separator;

  // Used as a stack: for "a/b/../c", ".." pops b and the result is "a/c".
  std::vector<std::string> components;
  std::size_t start = rootLength;
  while (start <= path.size()) {
    std::size_t end = path.find(separator, start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (component.empty() || component == ".") {
      // dropped: repeated separators and "." components
    } else if (component == "..") {
      // A kept ".." is not popped by the next one, so "../../a" stays whole.
      if (!components.empty() && components.back() != "..") {
        components.pop_back();
      } else if (root.empty()) {
        components.push_back(component);  // a relative path may climb above its start
      }
    } else {
      components.push_back(component);
    }
    start = end + 1;
  }

  std::string result = root;
  // A relative path whose first component reads as a drive ("a\..\C:x") keeps a leading "."
  // so that it stays relative, now and when normalised again.
  if (separator == '\\' && root.empty() && !components.empty() &&
      RootLength(components.front(), separator) != 0) {
    result = {'.', separator};
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result += separator;
    result += components[i];
  }
  if (trailingSeparator && !components.empty()) result += separator;
  // "a/.." cancels out to nothing and becomes "."; only an empty input gives an empty result.
  if (result.empty() && !input.empty()) return ".";
  return result;
}

bool IsAbsolute(const std::string& path, char separator) {
  if (separator == '/') return !path.empty() && path[0] == '/';
  return path.size() > 2 && path[1] == ':';
}

std::string FolderOf(const std::string& path, std::string* namePart, char separator) {
  const std::size_t last = path.rfind(separator);
  if (last == std::string::npos) return path;
  if (namePart) *namePart = path.substr(last + 1);
  return path.substr(0, last);
}

// Walks both paths component by component, with matched as the start of the part of path not yet
// consumed. For "/g/replays.old/x" and "/g/replays" it moves to 1, 3 and 11, which leaves "old/x".
// At the first mismatch the components already matched stay removed.
std::string RelativeTo(const std::string& path, const std::string& base, char separator) {
  std::string remaining = base;
  std::size_t matched = 0;
  while (!remaining.empty()) {
    std::string component;
    const std::size_t cut = remaining.find(separator);
    if (cut == std::string::npos) {
      component = remaining;
      remaining.clear();
    } else {
      component = remaining.substr(0, cut);
      remaining = remaining.substr(cut + 1);
    }
    if (path.compare(matched, component.size(), component) != 0 ||
        path.size() - matched < component.size())
      break;
    const std::size_t after = matched + component.size();
    if (after < path.size()) {
      // Leaves before matched moves, so a base of "/g/rep" does not cut into "/g/replays": the
      // result is "replays".
      if (path[after] != separator && path[after] != '.') break;
      matched = after + 1;
    } else {
      matched = after;
    }
  }
  return path.substr(matched);
}

std::string ExtensionOf(const std::string& path, char separator) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  // In "a.b/c" the last dot belongs to a folder name, so there is no extension.
  if (path.find(separator, dot) != std::string::npos) return std::string();
  return path.substr(dot + 1);
}

std::string MakeAbsoluteFrom(const std::string& path, const std::string& base, char separator) {
  if (IsAbsolute(path, separator)) return path;
  return base + separator + path;
}

std::string ExecutablePath() { return Platform::ExecutablePath(); }
std::string ExecutableFolder() { return FolderOf(ExecutablePath()); }

std::string ExecutableName() {
  const std::string path = ExecutablePath();
  const std::size_t last = path.rfind(Separator);
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string BaseFolder() {
  BaseFolderState& state = BaseState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Tested and filled under the lock, so concurrent first callers agree on one folder.
  if (!state.set) {
    state.folder = ExecutableFolder();
    state.set = true;
  }
  return state.folder;
}

void SetBaseFolder(const std::string& folder) {
  BaseFolderState& state = BaseState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.folder = folder;
  // Set even for an empty folder, so that BaseFolder does not put the default in its place.
  state.set = true;
}

std::string MakeAbsolute(const std::string& path) { return MakeAbsoluteFrom(path, BaseFolder()); }

}  // namespace PathUtil
