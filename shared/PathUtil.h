// Path text. The pure algorithms take the separator as a parameter (the platform's own by
// default: '\' on Windows, '/' elsewhere) so that either platform's rules can be exercised
// anywhere. Relative paths are resolved against the base folder: the executable's folder, unless
// the program chose another with SetBaseFolder (never the working directory). Nothing here asks
// about the files a path names: whether one exists, is a folder, or can be copied or created is
// asked of Platform:: directly.
#pragma once

#include <string>

#include "shared/platform/Platform.h"

namespace PathUtil {

inline constexpr char Separator = Platform::PathSeparator;

// With '\' as separator every '/' becomes '\' first. Then "." components are removed and ".."
// removes itself and the component before it (never climbing above the root); repeated
// separators after the start collapse into one. No length limit.
std::string Normalize(const std::string& path, char separator = Separator);
// '\': more than 2 bytes and the second is ':'. '/': the path starts with '/'.
bool IsAbsolute(const std::string& path, char separator = Separator);
// The text before the last separator; namePart (when given) receives the text after it. With no
// separator the whole path is returned and namePart is left unchanged.
std::string FolderOf(const std::string& path, std::string* namePart = nullptr,
                     char separator = Separator);
// The path with the leading components of base removed; a component followed by '.' in path
// still counts (so "/g/replays.old/x" relative to "/g/replays" is "old/x").
std::string RelativeTo(const std::string& path, const std::string& base,
                       char separator = Separator);
// Text after the last '.', when no separator follows it; otherwise empty.
std::string ExtensionOf(const std::string& path, char separator = Separator);
// The path itself when absolute; otherwise base + separator + path, not normalised.
std::string MakeAbsoluteFrom(const std::string& path, const std::string& base,
                             char separator = Separator);

// Full path of the running executable, its folder and its file name (extension included).
std::string ExecutablePath();
std::string ExecutableFolder();
std::string ExecutableName();

// The folder that relative paths are resolved against; the executable's folder by default.
std::string BaseFolder();
void SetBaseFolder(const std::string& folder);
// MakeAbsoluteFrom(path, BaseFolder()).
std::string MakeAbsolute(const std::string& path);

}  // namespace PathUtil
