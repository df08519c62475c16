// File-name patterns. A pattern is a path whose elements may hold wildcards:
//   *        any run of characters, also none
//   ?        exactly one character (one UTF-8 encoded code point; a byte that does not begin
//            a valid sequence counts as one character)
//   [set]    one character out of a set of single characters and ranges ("a-z"), negated
//            when the set begins with "^"; "]" closes the set
// Every other character matches itself, byte for byte, case-sensitively. A pattern that is
// ill-formed (a "[" never closed, an empty set "[]" or "[^]") matches nothing. A "-" at either end
// of a set is a member, and a reversed range takes no character. Names
// beginning with "." are not special. On Windows "\" and "/" both separate elements and "\"
// is never an escape.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"

namespace lumcrest::platform {

// True when `pattern` holds a wildcard ("*", "?" or "[").
bool hasWildcard(std::string_view pattern);

enum class MatchResult { match, noMatch, badPattern };

// Matches one name against one pattern element (no separators in either).
MatchResult matchName(std::string_view pattern, std::string_view name);

// What expandPattern needs of a file system.
struct GlobFs {
  // True when the path exists (as anything).
  std::function<bool(const std::string& path)> exists;
  // The entry names of a directory; empty when it is missing, no directory or unreadable.
  std::function<std::vector<std::string>(const std::string& dir)> list;
  // True when the path is a directory.
  std::function<bool(const std::string& path)> isDir;
};

// Expands `pattern` into the paths it names:
//  - without a wildcard it names itself when that path exists, else nothing;
//  - otherwise it is split at its last separator; a directory part with wildcards is expanded
//    first by these same rules (an empty directory part is the working directory); each
//    directory, in that order, is listed, its names sorted in ascending byte order, and every
//    name matching the last element is joined to its directory with one separator.
// Results are joined with joinListed(), never cleaned: "link/../y/*.log" gives
// "link/../y/a.log", the path whose folder was listed, whatever "link" points to. The
// expansion goes element by element, so a pattern of any depth is safe to expand. An
// ill-formed pattern names nothing, and so does one holding a NUL byte, which no path can.
std::vector<std::string> expandPattern(std::string_view pattern, const GlobFs& fs,
                                       PathStyle style = kNativeStyle);

// expandPattern over the real file system.
std::vector<std::string> globFiles(std::string_view pattern);

}  // namespace lumcrest::platform
