#include "platform/glob.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/utf8.h"

namespace lumcrest::platform {
namespace {

// Decodes one character at the front of `s`: a valid UTF-8 sequence gives its code point, any
// other byte b gives 0x110000 + b, a value no code point takes, so invalid bytes only ever
// equal themselves. Advances `s` past the character.
uint32_t nextChar(std::string_view& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  char32_t cp = 0;
  const int len = utf8::decode(p, s.size(), cp);
  if (len == 0) {
    s.remove_prefix(1);
    return 0x110000u + p[0];
  }
  s.remove_prefix(static_cast<size_t>(len));
  return cp;
}

// Parses the set that begins at `p` (just behind "["). On success advances `p` behind the
// closing "]" and, when `ch` is given, sets *matched to whether the set takes it.
bool parseSet(std::string_view& p, const uint32_t* ch, bool* matched) {
  bool negate = false;
  if (!p.empty() && p[0] == '^') {
    negate = true;
    p.remove_prefix(1);
  }
  bool any = false, hit = false;
  while (true) {
    if (p.empty()) return false;  // never closed
    if (p[0] == ']') {
      if (!any) return false;  // an empty set
      p.remove_prefix(1);
      break;
    }
    uint32_t lo = nextChar(p);
    uint32_t hi = lo;
    if (p.size() >= 2 && p[0] == '-' && p[1] != ']') {
      p.remove_prefix(1);
      hi = nextChar(p);
    }
    any = true;
    if (ch != nullptr && lo <= *ch && *ch <= hi) hit = true;
  }
  if (matched != nullptr) *matched = hit != negate;
  return true;
}

bool wellFormed(std::string_view p) {
  while (!p.empty()) {
    if (p[0] == '[') {
      p.remove_prefix(1);
      if (!parseSet(p, nullptr, nullptr)) return false;
    } else {
      p.remove_prefix(1);
    }
  }
  return true;
}

// Matches a well-formed element whose literal text is UTF-8 (literalsAreUtf8()). A "*" is
// retried at each later start only while no later "*" has been reached, which keeps the work
// at pattern length times name length, and mostly at name length. That is exact when every
// element ends at a character boundary of the name, as read from its start: a literal that is
// UTF-8 does, as its bytes decode in the name as in the pattern. A literal byte that stops
// inside a character of the name would let a later "*" read other characters from there than
// an earlier one, which then could have taken the match.
bool matchWholeCharacters(std::string_view pat, std::string_view name) {
  std::string_view starPat, starName;
  bool haveStar = false;
  while (true) {
    if (!pat.empty() && pat[0] == '*') {
      while (!pat.empty() && pat[0] == '*') pat.remove_prefix(1);
      if (pat.empty()) return true;
      haveStar = true;
      starPat = pat;
      starName = name;
      continue;
    }
    if (!name.empty() && !pat.empty()) {
      bool ok = false;
      std::string_view p = pat, n = name;
      if (p[0] == '?') {
        p.remove_prefix(1);
        nextChar(n);
        ok = true;
      } else if (p[0] == '[') {
        p.remove_prefix(1);
        uint32_t c = nextChar(n);
        parseSet(p, &c, &ok);
      } else {
        ok = p[0] == n[0];
        p.remove_prefix(1);
        n.remove_prefix(1);
      }
      if (ok) {
        pat = p;
        name = n;
        continue;
      }
    } else if (pat.empty() && name.empty()) {
      return true;
    }
    // Mismatch: let the last "*" take one more character, if there is one.
    if (!haveStar || starName.empty()) return false;
    nextChar(starName);
    pat = starPat;
    name = starName;
  }
}

// matchWholeCharacters() for any well-formed element: walks the pattern once, keeping the set
// of name positions that the pattern so far can end at. A "*" extends the set by whole
// characters, read from each position in it; every other element moves each position over
// what it takes. It works at pattern length times name length on every name.
bool matchPositions(std::string_view pat, std::string_view name) {
  const size_t n = name.size();
  std::vector<char> at(n + 1, 0), next(n + 1, 0);
  at[0] = 1;
  // The length of the character at name position i (< n).
  const auto charLength = [&](size_t i) {
    std::string_view rest = name.substr(i);
    nextChar(rest);
    return name.size() - i - rest.size();
  };
  while (!pat.empty()) {
    if (pat[0] == '*') {
      pat.remove_prefix(1);
      for (size_t i = 0; i < n; ++i) {
        if (at[i]) at[i + charLength(i)] = 1;
      }
      continue;
    }
    std::fill(next.begin(), next.end(), 0);
    std::string_view rest = pat;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      if (!at[i]) continue;
      rest = pat;
      if (rest[0] == '?') {
        rest.remove_prefix(1);
        next[i + charLength(i)] = 1;
      } else if (rest[0] == '[') {
        rest.remove_prefix(1);
        std::string_view c = name.substr(i);
        const uint32_t ch = nextChar(c);
        bool ok = false;
        parseSet(rest, &ch, &ok);
        if (ok) next[n - c.size()] = 1;
      } else {
        rest.remove_prefix(1);
        if (name[i] == pat[0]) next[i + 1] = 1;
      }
      any = true;
    }
    if (!any) return false;  // no position is left to go on from
    pat = rest;
    at.swap(next);
  }
  return at[n] != 0;
}

// Whether the literal bytes of a well-formed element, each run of them between wildcards and
// sets taken on its own, are UTF-8.
bool literalsAreUtf8(std::string_view p) {
  while (!p.empty()) {
    if (p[0] == '*' || p[0] == '?') {
      p.remove_prefix(1);
    } else if (p[0] == '[') {
      p.remove_prefix(1);
      parseSet(p, nullptr, nullptr);
    } else {
      const size_t run = std::min(p.find_first_of("*?["), p.size());
      const auto* b = reinterpret_cast<const unsigned char*>(p.data());
      for (size_t i = 0; i < run;) {
        char32_t cp = 0;
        const int len = utf8::decode(b + i, run - i, cp);
        if (len == 0) return false;
        i += static_cast<size_t>(len);
      }
      p.remove_prefix(run);
    }
  }
  return true;
}

// Matches a well-formed element, the quick way where that is exact.
bool matchWellFormed(std::string_view pat, std::string_view name) {
  return literalsAreUtf8(pat) ? matchWholeCharacters(pat, name) : matchPositions(pat, name);
}

}  // namespace

bool hasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?[") != std::string_view::npos;
}

MatchResult matchName(std::string_view pattern, std::string_view name) {
  if (!wellFormed(pattern)) return MatchResult::badPattern;
  return matchWellFormed(pattern, name) ? MatchResult::match : MatchResult::noMatch;
}

std::vector<std::string> expandPattern(std::string_view pattern, const GlobFs& fs,
                                       PathStyle style) {
  if (pattern.find('\0') != std::string_view::npos) return {};  // names no file
  if (!hasWildcard(pattern)) {
    std::string p(pattern);
    if (fs.exists(p)) return {std::move(p)};
    return {};
  }
  // The elements in front of the first one with a wildcard are one directory, taken as it
  // stands; a wildcard inside a volume prefix ("\\server\sh*") is ill-formed.
  const size_t wild = pattern.find_first_of("*?[");
  size_t wildEnd = wild;
  while (wildEnd < pattern.size() && !isSeparator(pattern[wildEnd], style)) ++wildEnd;
  const SplitPath front = splitPath(pattern.substr(0, wildEnd), style);
  if (!hasWildcard(front.file)) return {};
  // A last element that is empty ("dir/*/") names nothing, as no entry's name is empty.
  if (isSeparator(pattern.back(), style)) return {};
  // The rest, one element after another, empty ones (repeated separators) left out. Each
  // element expands every path of the one before it, so a pattern of any depth takes no more
  // stack, and no more memory beside its paths, than one of two elements.
  const std::string_view elements = pattern.substr(front.dir.size());
  const auto nextElement = [style](std::string_view& rest) {
    while (!rest.empty() && isSeparator(rest[0], style)) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end], style)) ++end;
    const std::string_view element = rest.substr(0, end);
    rest.remove_prefix(end);
    return element;
  };
  for (std::string_view rest = elements; !rest.empty();) {
    if (!wellFormed(nextElement(rest))) return {};
  }
  // Paths are joined without cleaning (joinListed), so each is the path that was listed.
  std::vector<std::string> paths{front.dir.empty() ? std::string() : tidyPath(front.dir, style)};
  const std::string workingDir = ".";
  for (std::string_view rest = elements; !rest.empty() && !paths.empty();) {
    const std::string_view element = nextElement(rest);
    std::vector<std::string> next;
    for (const std::string& dir : paths) {
      const std::string& listed = dir.empty() ? workingDir : dir;
      if (!fs.isDir(listed)) continue;
      std::vector<std::string> names = fs.list(listed);
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        if (matchWellFormed(element, name)) next.push_back(joinListed(dir, name, style));
      }
    }
    paths.swap(next);
  }
  return paths;
}

std::vector<std::string> globFiles(std::string_view pattern) {
  GlobFs fs;
  fs.exists = [](const std::string& p) {
    Result<FileKind> r = statPath(p);
    return !r.error && r.value != FileKind::missing;
  };
  fs.isDir = [](const std::string& p) { return statPath(p).value == FileKind::directory; };
  fs.list = [](const std::string& d) {
    Result<std::vector<std::string>> r = listDir(d);
    return r.error ? std::vector<std::string>{} : std::move(r.value);
  };
  return expandPattern(pattern, fs);
}

}  // namespace lumcrest::platform
