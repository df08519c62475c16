#include "platform/path.h"

#include <vector>

namespace lumcrest::platform {
namespace {

// Length of a Windows volume prefix: "C:" (2), or "\\server\share" for UNC paths; 0 if none
// and always 0 for posix paths.
size_t volumeLen(std::string_view p, PathStyle style) {
  if (style != PathStyle::windows) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  // UNC: two separators, a server name, a separator, a share name.
  if (p.size() >= 5 && isSeparator(p[0], style) && isSeparator(p[1], style) &&
      !isSeparator(p[2], style) && p[2] != '.') {
    size_t i = 2;
    while (i < p.size() && !isSeparator(p[i], style)) ++i;
    if (i + 1 >= p.size() || isSeparator(p[i + 1], style)) return 0;
    ++i;
    while (i < p.size() && !isSeparator(p[i], style)) ++i;
    return i;
  }
  return 0;
}

}  // namespace

std::string baseName(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  path.remove_prefix(volumeLen(path, style));
  while (!path.empty() && isSeparator(path.back(), style)) path.remove_suffix(1);
  if (path.empty()) return std::string(1, separator(style));
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1], style)) --i;
  return std::string(path.substr(i));
}

SplitPath splitPath(std::string_view path, PathStyle style) {
  size_t vol = volumeLen(path, style);
  size_t i = path.size();
  while (i > vol && !isSeparator(path[i - 1], style)) --i;
  return {path.substr(0, i), path.substr(i)};
}

namespace {

// cleanPath(), and with `resolveDotDot` off tidyPath().
std::string clean(std::string_view path, PathStyle style, bool resolveDotDot) {
  const char sep = separator(style);
  size_t vol = volumeLen(path, style);
  std::string out;
  out.reserve(path.size() + 1);
  for (size_t i = 0; i < vol; ++i) out += isSeparator(path[i], style) ? sep : path[i];
  path.remove_prefix(vol);
  if (path.empty()) {
    // A bare volume ("C:") names that drive's current directory; otherwise "".
    return vol > 0 ? out : std::string(".");
  }
  const bool rooted = isSeparator(path[0], style);
  if (rooted) out += sep;
  const size_t rootLen = out.size();

  // Elements kept so far, with the number of leading ".." that could not be resolved.
  std::vector<std::string_view> elems;
  size_t dotdots = 0;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSeparator(path[i], style)) ++i;
    size_t j = i;
    while (j < path.size() && !isSeparator(path[j], style)) ++j;
    std::string_view e = path.substr(i, j - i);
    i = j;
    if (e.empty() || e == ".") continue;
    if (e == ".." && resolveDotDot) {
      if (elems.size() > dotdots) {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
        ++dotdots;
      }
      continue;
    }
    elems.push_back(e);
  }
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += sep;
    for (char c : elems[k]) out += (style == PathStyle::windows && c == '/') ? sep : c;
  }
  if (out.size() == rootLen && rootLen == vol) out += '.';
  return out;
}

}  // namespace

std::string cleanPath(std::string_view path, PathStyle style) { return clean(path, style, true); }

std::string tidyPath(std::string_view path, PathStyle style) { return clean(path, style, false); }

std::string joinPath(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b, style);
  if (b.empty()) return cleanPath(a, style);
  std::string joined(a);
  // "C:" + "x" names x in the drive's current directory; no separator goes between.
  if (!(volumeLen(a, style) == a.size() && style == PathStyle::windows && a.size() == 2)) {
    joined += separator(style);
  }
  joined += b;
  return cleanPath(joined, style);
}

std::string joinListed(std::string_view dir, std::string_view name, PathStyle style) {
  if (dir.empty() || dir == ".") return std::string(name);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined += dir;
  // "C:" + "x" names x in the drive's current directory; a root already ends in a separator.
  if (!isSeparator(dir.back(), style) &&
      !(style == PathStyle::windows && volumeLen(dir, style) == dir.size() && dir.size() == 2)) {
    joined += separator(style);
  }
  joined += name;
  return joined;
}

}  // namespace lumcrest::platform
