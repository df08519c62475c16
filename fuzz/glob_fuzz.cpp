// The file-name pattern matcher against a plain matcher written from the pattern syntax
// (memoised search over every way to split the name), and pattern expansion over a fake tree,
// in both path styles, checked for what every result must satisfy; also the whole input as a
// pattern, NUL bytes and all, which must name nothing, and the pattern repeated into one of
// thousands of elements, which must expand as safely as a short one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glob.h"

namespace {

using namespace lumcrest::platform;

void check(bool ok, const char* what, std::string_view pattern, std::string_view name = "") {
  if (!ok) {
    std::fprintf(stderr, "glob: %s\n  pattern [%.*s]\n  name    [%.*s]\n", what,
                 static_cast<int>(pattern.size()), pattern.data(), static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
}

// One character at the front of `s`: a valid UTF-8 sequence, or else one byte (as a value
// above every code point). Bytes above F4 begin no sequence. Returns {value, length}.
std::pair<uint32_t, size_t> character(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned c = b(0);
  if (c < 0x80) return {c, 1};
  const size_t n = c > 0xF4 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  const std::pair<uint32_t, size_t> invalid{0x110000u + c, 1};
  if (n == 0 || n > s.size()) return invalid;
  uint32_t v = c & (0x7Fu >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return invalid;
    v = (v << 6) | (b(i) & 0x3Fu);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return invalid;
  return {v, n};
}

struct Token {
  enum Kind { byte, any, star, set };
  Kind kind = byte;
  char b = 0;
  bool negated = false;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// The pattern as tokens; false when it is ill-formed (a set never closed, or empty).
bool tokenize(std::string_view p, std::vector<Token>& out) {
  while (!p.empty()) {
    const char c = p[0];
    p.remove_prefix(1);
    if (c == '*') {
      out.push_back(Token{Token::star, 0, false, {}});
    } else if (c == '?') {
      out.push_back(Token{Token::any, 0, false, {}});
    } else if (c != '[') {
      out.push_back(Token{Token::byte, c, false, {}});
    } else {
      Token t{Token::set, 0, false, {}};
      if (!p.empty() && p[0] == '^') {
        t.negated = true;
        p.remove_prefix(1);
      }
      while (true) {
        if (p.empty()) return false;
        if (p[0] == ']') {
          p.remove_prefix(1);
          if (t.ranges.empty()) return false;
          break;
        }
        auto [lo, n] = character(p);
        p.remove_prefix(n);
        uint32_t hi = lo;
        if (p.size() >= 2 && p[0] == '-' && p[1] != ']') {
          auto [h, m] = character(p.substr(1));
          hi = h;
          p.remove_prefix(1 + m);
        }
        t.ranges.push_back({lo, hi});
      }
      out.push_back(std::move(t));
    }
  }
  return true;
}

// Does tokens[ti..] match name[ni..]? Memoised over (ti, ni).
bool matches(const std::vector<Token>& tokens, std::string_view name, size_t ti, size_t ni,
             std::vector<signed char>& memo) {
  signed char& m = memo[ti * (name.size() + 1) + ni];
  if (m >= 0) return m;
  bool r = false;
  if (ti == tokens.size()) {
    r = ni == name.size();
  } else {
    const Token& t = tokens[ti];
    if (t.kind == Token::star) {
      // Any run of whole characters, none included.
      for (size_t at = ni;; at += character(name.substr(at)).second) {
        if (matches(tokens, name, ti + 1, at, memo)) {
          r = true;
          break;
        }
        if (at == name.size()) break;
      }
    } else if (ni < name.size()) {
      const std::pair<uint32_t, size_t> ch = character(name.substr(ni));
      const uint32_t c = ch.first;
      const size_t n = ch.second;
      if (t.kind == Token::byte) {
        r = name[ni] == t.b && matches(tokens, name, ti + 1, ni + 1, memo);
      } else {
        bool ok = true;
        if (t.kind == Token::set) {
          bool in = std::any_of(t.ranges.begin(), t.ranges.end(),
                                [&](auto rg) { return rg.first <= c && c <= rg.second; });
          ok = in != t.negated;
        }
        r = ok && matches(tokens, name, ti + 1, ni + n, memo);
      }
    }
  }
  m = r;
  return r;
}

// A fixed tree, keyed by cleaned path.
const std::map<std::string, std::vector<std::string>>& tree() {
  static const std::map<std::string, std::vector<std::string>> t = {
      {".", {"logs", "a.log", "b.txt", "日志", "[x]", "x*y"}},
      {"logs", {"20260101", "20260102", "2026", "old.maskok", "a.log", "b.log", "c.LOG"}},
      {"logs/20260101", {"app.log", "app.log.101010.maskok", "db.log", "x"}},
      {"logs/20260102", {"app.log", "é.log", "\xff.log"}},
      {"logs/2026", {"01", "02"}},
      {"logs/2026/01", {"a.log"}},
      {"logs/2026/02", {}},
      {"日志", {"一.log", "二.txt"}},
  };
  return t;
}

// A path as the key of the tree: cleaned, with "/" between elements.
std::string key(const std::string& p, PathStyle style) {
  std::string k = cleanPath(p, style);
  std::replace(k.begin(), k.end(), '\\', '/');
  return k;
}

bool isDir(const std::string& p, PathStyle style) {
  return !p.empty() && tree().count(key(p, style)) > 0;
}

bool exists(const std::string& p, PathStyle style) {
  if (p.empty()) return false;
  if (isDir(p, style)) return true;
  const std::string k = key(p, style);
  const size_t slash = k.rfind('/');
  auto it = tree().find(slash == std::string::npos ? "." : k.substr(0, slash));
  const std::string file = slash == std::string::npos ? k : k.substr(slash + 1);
  return it != tree().end() &&
         std::find(it->second.begin(), it->second.end(), file) != it->second.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view name = cut == std::string_view::npos ? "" : input.substr(cut + 1);

  // One element against one name.
  std::vector<Token> tokens;
  const bool wellFormed = tokenize(pattern, tokens);
  const MatchResult got = matchName(pattern, name);
  if (!wellFormed) {
    check(got == MatchResult::badPattern, "ill-formed pattern not refused", pattern, name);
  } else {
    std::vector<signed char> memo((tokens.size() + 1) * (name.size() + 1), -1);
    const bool want = matches(tokens, name, 0, 0, memo);
    check(got == (want ? MatchResult::match : MatchResult::noMatch), "match result differs",
          pattern, name);
  }

  // The whole pattern as a path over the fake tree (the part before any NUL), the whole input
  // when it holds a NUL, and the pattern repeated as the elements of a deep one. Walking a deep
  // pattern costs far more than the rest, so one input in 16 (by its size) gets one.
  std::string deep;
  if (!pattern.empty() && size % 16 == 0) {
    while (deep.size() < 30000) {
      deep += pattern;
      deep += '/';
    }
    deep += pattern;
  }
  for (PathStyle style : {PathStyle::posix, PathStyle::windows}) {
    GlobFs fs;
    fs.exists = [style](const std::string& p) { return exists(p, style); };
    fs.isDir = [style](const std::string& p) { return isDir(p, style); };
    fs.list = [style](const std::string& d) {
      auto it = tree().find(key(d, style));
      return it == tree().end() ? std::vector<std::string>{} : it->second;
    };
    if (cut != std::string_view::npos) {
      check(expandPattern(input, fs, style).empty(), "a pattern holding a NUL named a path", input);
    }
    const auto checkResults = [&](std::string_view pat) {
      const std::vector<std::string> paths = expandPattern(pat, fs, style);
      const SplitPath sp = splitPath(pat, style);
      std::set<std::string> seen;
      for (const std::string& p : paths) {
        check(exists(p, style), "a result that does not exist", pat, p);
        check(seen.insert(p).second, "a result given twice", pat, p);
        if (hasWildcard(pat)) {
          check(matchName(sp.file, baseName(p, style)) == MatchResult::match,
                "a result whose name does not match the last element", pat, p);
        } else {
          check(p == pat, "a pattern without wildcards named something else", pat, p);
        }
      }
      if (!hasWildcard(pat)) {
        check(paths.size() == (exists(std::string(pat), style) ? 1u : 0u),
              "a pattern without wildcards that exists was not named", pat);
      }
    };
    if (pattern.size() <= 200) checkResults(pattern);
    if (!deep.empty() && hasWildcard(pattern)) checkResults(deep);
  }
  return 0;
}
