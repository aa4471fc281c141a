// Fuzz target: the pure path algorithms with either separator. The first byte picks the
// separator, the rest is a path and a base split at the first zero byte. Properties: Normalize
// is idempotent, leaves no "." or empty component and never climbs above a root; FolderOf and
// the name it gives put the path back together; RelativeTo gives back what was joined to a
// normalised base; MakeAbsoluteFrom of an absolute base is absolute; an extension holds no
// separator and no dot.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "shared/PathUtil.h"

namespace {

void CheckNormalize(const std::string& path, char separator) {
  const std::string normal = PathUtil::Normalize(path, separator);
  FUZZ_CHECK(PathUtil::Normalize(normal, separator) == normal);
  if (separator == '\\') FUZZ_CHECK(normal.find('/') == std::string::npos);
  if (!path.empty() && path[0] == separator) FUZZ_CHECK(!normal.empty() && normal[0] == separator);
  if (normal == ".") return;
  const std::string doubled(2, separator);
  const std::size_t from = normal.rfind(doubled, 0) == 0 ? 2 : 0;  // a "\\" root stays
  FUZZ_CHECK(normal.find(doubled, from) == std::string::npos);
  const std::string dot = std::string(1, separator) + "." + std::string(1, separator);
  FUZZ_CHECK((normal + separator).find(dot) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QuietLogging();
  FuzzInput input(data, size);
  const char separator = (input.Byte() & 1) ? '\\' : '/';
  const std::string path = input.TextUntil('\0');
  const std::string base = input.Rest();

  CheckNormalize(path, separator);
  CheckNormalize(base, separator);

  std::string name = "unchanged";
  const std::string folder = PathUtil::FolderOf(path, &name, separator);
  if (path.find(separator) == std::string::npos) {
    FUZZ_CHECK(folder == path && name == "unchanged");
  } else {
    FUZZ_CHECK(folder + separator + name == path);
    FUZZ_CHECK(name.find(separator) == std::string::npos);
  }

  const std::string relative = PathUtil::RelativeTo(path, base, separator);
  FUZZ_CHECK(path.size() >= relative.size() &&
             path.compare(path.size() - relative.size(), relative.size(), relative) == 0);
  const std::string normalBase = PathUtil::Normalize(base, separator);
  if (!normalBase.empty() && normalBase.back() != separator && !path.empty() &&
      path[0] != separator && path[0] != '.') {
    FUZZ_CHECK(PathUtil::RelativeTo(normalBase + separator + path, normalBase, separator) == path);
  }

  const std::string absolute = PathUtil::MakeAbsoluteFrom(path, base, separator);
  if (PathUtil::IsAbsolute(path, separator)) FUZZ_CHECK(absolute == path);
  if (PathUtil::IsAbsolute(base, separator)) FUZZ_CHECK(PathUtil::IsAbsolute(absolute, separator));

  const std::string extension = PathUtil::ExtensionOf(path, separator);
  FUZZ_CHECK(extension.find(separator) == std::string::npos);
  FUZZ_CHECK(extension.find('.') == std::string::npos);
  if (!extension.empty())
    FUZZ_CHECK(
        path.size() > extension.size() &&
        path.compare(path.size() - extension.size() - 1, std::string::npos, "." + extension) == 0);
  return 0;
}
