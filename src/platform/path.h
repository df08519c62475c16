// Path text, as pure functions for both path styles so each can be tested on any machine.
// Posix: "/" separates elements. Windows: "\" and "/" both separate, "\" is never an escape,
// and cleaned paths use "\" throughout.
#pragma once

#include <string>
#include <string_view>

namespace lumcrest::platform {

enum class PathStyle { posix, windows };

#ifdef _WIN32
inline constexpr PathStyle kNativeStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::posix;
#endif

inline bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

// The preferred separator of the style.
inline char separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

// The last element of `path` once trailing separators are dropped: "a/b.log" -> "b.log",
// "a/b/" -> "b", "/" -> "/" (a path of separators only keeps one), "" -> ".".
std::string baseName(std::string_view path, PathStyle style = kNativeStyle);

// Splits at the last separator: "a/b/c.log" -> {"a/b/", "c.log"}; "c.log" -> {"", "c.log"}.
// The directory part keeps its trailing separator, so "/" + "x" stays "/" and "x".
struct SplitPath {
  std::string_view dir;
  std::string_view file;
};
SplitPath splitPath(std::string_view path, PathStyle style = kNativeStyle);

// Lexical cleaning: repeated separators and "." elements removed, ".." elements resolved
// against the element before them (kept when there is none to resolve on a relative path,
// dropped after a root), trailing separators dropped; on Windows every "/" becomes "\".
// A volume ("C:") or UNC prefix ("\\server\share") is kept as the root. "" cleans to ".".
std::string cleanPath(std::string_view path, PathStyle style = kNativeStyle);

// Lexical tidying that never changes which file a path names: cleanPath() except that ".."
// elements stay where they are. The element before a ".." may be a symbolic link, after which
// ".." leads into the link's target, not back to where the path text came from.
std::string tidyPath(std::string_view path, PathStyle style = kNativeStyle);

// Joins two parts with one separator and cleans the result. An empty part is left out; when
// both are empty the result is "".
std::string joinPath(std::string_view a, std::string_view b, PathStyle style = kNativeStyle);

// `name`, an entry that the listing of directory `dir` returned, joined to `dir` with one
// separator and nothing cleaned, so the result names the entry that was listed, also where
// `dir` holds ".." behind a symbolic link. `dir` is a path as tidyPath() gives it; "" or "."
// (the working directory) gives `name` alone.
std::string joinListed(std::string_view dir, std::string_view name, PathStyle style = kNativeStyle);

}  // namespace lumcrest::platform
