// Pattern parser: recursive descent over the syntax listed in regex.h, producing a Node tree and
// the character sets its leaves refer to. Only a group opens a deeper level of the tree, and
// groups nest at most kMaxNesting deep, which bounds the recursion here and in every walk of
// the tree. Case folding is applied here, to the sets, so the matchers never think about case.
#include <algorithm>
#include <string>

#include "regex/internal.h"
#include "regex/utf8.h"

namespace lumcrest::regex {

// Puts the ranges in the form CharSet promises: sorted, disjoint, not adjacent. The compaction
// works in place, since the write index `w` does not overtake the read index `i`.
void normalize(CharSet& set) {
  auto& r = set.ranges;
  std::sort(r.begin(), r.end());
  std::size_t w = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    // The `+ 1` joins ranges that merely touch: a-c and d-f become a-f. The max on the next line
    // keeps a-z whole when c-d, which lies inside it, comes after.
    if (w > 0 && r[i].first <= r[w - 1].second + 1) {
      r[w - 1].second = std::max(r[w - 1].second, r[i].second);
    } else {
      r[w++] = r[i];
    }
  }
  r.resize(w);
}

namespace {

// Complements the set over 0 to kMaxCodePoint by collecting the gaps between its ranges, which is
// why they must be normalized first. The set {\n} gives [0, 9] and [11, 0x10FFFF].
void negate(CharSet& set) {
  normalize(set);
  std::vector<std::pair<char32_t, char32_t>> out;
  char32_t next = 0;
  for (auto [lo, hi] : set.ranges) {
    // A range starting at `next` leaves no gap. For one starting at 0 the test also keeps the
    // unsigned `lo - 1` from wrapping around.
    if (lo > next) out.push_back({next, lo - 1});
    next = hi + 1;
  }
  if (next <= kMaxCodePoint) out.push_back({next, kMaxCodePoint});
  set.ranges = std::move(out);
  // Undecodable bytes lie outside the ranges, so the complement has to flip them separately; this
  // is how `.` and [^a] come to match them.
  set.invalid = !set.invalid;
}

// Adds [lo, hi] to the set, with the simple case folding orbit of every ASCII letter in it
// when `fold` is on (k also folds with U+212A, s with U+017F).
void addRange(CharSet& set, char32_t lo, char32_t hi, bool fold) {
  // Ranges are appended as they come, overlapping or not; negate() and addSet() tidy them later.
  set.ranges.push_back({lo, hi});
  if (!fold) return;
  // Stopping at 0x80 bounds the work for a wide range. It loses no folding, as readChar() refuses
  // non-ASCII characters when `fold` is on.
  for (char32_t c = lo; c <= hi && c < 0x80; ++c) {
    const char32_t lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (lower < 'a' || lower > 'z') continue;
    set.ranges.push_back({lower, lower});
    set.ranges.push_back({lower - 32, lower - 32});
    if (lower == 'k') set.ranges.push_back({0x212A, 0x212A});
    if (lower == 's') set.ranges.push_back({0x17F, 0x17F});
  }
}

void addPerl(CharSet& set, char kind, bool fold) {
  switch (kind) {
    case 'd':
      set.ranges.push_back({'0', '9'});
      break;
    case 'w':
      set.ranges.push_back({'0', '9'});
      set.ranges.push_back({'_', '_'});
      // Going through addRange() lets \w under (?i) take U+212A and U+017F as well.
      addRange(set, 'A', 'Z', fold);
      addRange(set, 'a', 'z', fold);
      break;
    default:  // 's'
      // Two ranges rather than one, because \v (11) lies between \n (10) and \f (12) and is not
      // part of \s.
      set.ranges.push_back({'\t', '\n'});
      set.ranges.push_back({'\f', '\r'});
      set.ranges.push_back({' ', ' '});
      break;
  }
}

bool isPunct(char32_t c) {
  return c < 0x80 && ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
                      (c >= '{' && c <= '~'));
}

struct Parser {
  std::string_view src;
  std::size_t pos = 0;
  bool fold = false;
  Parsed out;
  std::string error;
  int depth = 0;  // groups open at `pos`

  // Keeps the first error only, so a failure reported further up cannot hide its cause. The offset
  // is `pos` at the time of the call and counts from the start of the whole pattern, a leading
  // (?i) included.
  bool fail(std::string what) {
    if (error.empty()) error = what + " at offset " + std::to_string(pos);
    return false;
  }
  bool atEnd() const { return pos >= src.size(); }
  // Requires !atEnd().
  char peek() const { return src[pos]; }

  // Sets are only appended, so the index returned stays valid for the node that stores it.
  int addSet(CharSet set) {
    normalize(set);
    out.sets.push_back(std::move(set));
    return static_cast<int>(out.sets.size()) - 1;
  }

  Node setNode(CharSet set) {
    Node n;
    n.kind = Node::Kind::Set;
    n.set = addSet(std::move(set));
    return n;
  }

  // Reads one UTF-8 character of the pattern.
  bool readChar(char32_t& c) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(src.data()) + pos;
    const int len = utf8::decode(p, src.size() - pos, c);
    if (len == 0) return fail("invalid UTF-8 in pattern");
    // addRange() knows the folding orbits of ASCII letters only, so other characters are refused
    // rather than matched without folding.
    if (c >= 0x80 && fold) return fail("non-ASCII character under (?i)");
    pos += static_cast<std::size_t>(len);
    return true;
  }

  // After a backslash: a Perl class (into `set`, returning perl=true) or a literal in `c`.
  bool readEscape(char32_t& c, CharSet& set, bool& perl) {
    ++pos;  // the backslash
    if (atEnd()) return fail("trailing backslash");
    const char e = peek();
    perl = false;
    if (e == 'd' || e == 'w' || e == 's') {
      addPerl(set, e, fold);
      perl = true;
      ++pos;
      return true;
    }
    // The two tables are parallel: the position of the letter in the first picks the value in the
    // second.
    static constexpr std::string_view kControls = "tnrfv";
    static constexpr char32_t kControlValues[] = {'\t', '\n', '\r', '\f', '\v'};
    if (auto k = kControls.find(e); k != std::string_view::npos) {
      c = kControlValues[k];
      ++pos;
      return true;
    }
    if (isPunct(static_cast<unsigned char>(e))) {
      c = static_cast<unsigned char>(e);
      ++pos;
      return true;
    }
    return fail("unsupported escape");
  }

  // Tries to read "{n}", "{n,}" or "{n,m}" at pos; on success advances past it.
  bool readCount(int& min, int& max) {
    // Works on a copy of `pos`, so a failed read leaves the parser at the `{`, which can then be
    // taken as a literal, as in "a{,5}".
    std::size_t p = pos + 1;
    auto number = [&](int& v) {
      const std::size_t start = p;
      long value = 0;
      while (p < src.size() && src[p] >= '0' && src[p] <= '9') {
        // The cap keeps a long run of digits from overflowing while staying above kMaxRepeat, so
        // parseRepeat() still rejects the count.
        value = std::min<long>(value * 10 + (src[p] - '0'), 100000);
        ++p;
      }
      v = static_cast<int>(value);
      return p > start;
    };
    if (!number(min)) return false;
    if (p < src.size() && src[p] == '}') {
      max = min;
    } else if (p < src.size() && src[p] == ',') {
      ++p;
      if (p < src.size() && src[p] == '}') {
        max = -1;
      } else if (!number(max) || p >= src.size() || src[p] != '}') {
        return false;
      }
    } else {
      return false;
    }
    pos = p + 1;
    return true;
  }

  bool parseClass(Node& node) {
    ++pos;  // '['
    CharSet set;
    bool negated = false;
    if (!atEnd() && peek() == '^') {
      negated = true;
      ++pos;
    }
    // A `]` in first place is a literal: "[]a]" holds `]` and `a`, and "[^]]" excludes `]`.
    bool first = true;
    while (true) {
      if (atEnd()) return fail("missing closing ]");
      if (peek() == ']' && !first) break;
      first = false;
      char32_t lo = 0;
      bool perl = false;
      if (peek() == '\\') {
        if (!readEscape(lo, set, perl)) return false;
        // A Perl class cannot begin a range, so a `-` after it is read as the next item: "[\d-z]"
        // holds the digits, `-` and `z`.
        if (perl) continue;
      } else if (!readChar(lo)) {
        return false;
      }
      char32_t hi = lo;
      // A `-` just before the closing bracket is a literal, as in "[a-]".
      if (pos + 1 < src.size() && peek() == '-' && src[pos + 1] != ']') {
        ++pos;
        if (peek() == '\\') {
          if (!readEscape(hi, set, perl)) return false;
          if (perl) return fail("class escape as range end");
        } else if (!readChar(hi)) {
          return false;
        }
        if (hi < lo) return fail("bad character range");
      }
      addRange(set, lo, hi, fold);
    }
    ++pos;  // ']'
    // Negation comes after folding, so "(?i)[^k]" excludes k, K and U+212A; the other order would
    // let each case back in.
    if (negated) negate(set);
    node = setNode(std::move(set));
    return true;
  }

  // Requires a character at `pos` other than `|` and `)`, which parseConcat() has checked.
  bool parseAtom(Node& node) {
    const char c = peek();
    if (c == '(') {
      // parsePattern() has already consumed a leading (?i), so any "(?" met here is refused, "(?:"
      // included.
      if (pos + 1 < src.size() && src[pos + 1] == '?') return fail("flags only at the start");
      if (depth == kMaxNesting) return fail("groups nested too deeply");
      ++pos;
      ++depth;
      node.kind = Node::Kind::Group;
      // The number is taken before the body is parsed, so groups count by their opening
      // parenthesis: in "((a)b)" the outer one is 1 and the inner one 2.
      node.group = ++out.numGroups;
      node.kids.emplace_back();
      if (!parseAlt(node.kids[0])) return false;
      if (atEnd() || peek() != ')') return fail("missing closing )");
      ++pos;
      --depth;
      return true;
    }
    if (c == '[') return parseClass(node);
    if (c == '*' || c == '+' || c == '?') return fail("missing argument to repetition operator");
    if (c == '^' || c == '$') return fail("anchors are not supported");
    if (c == '{') {
      int min = 0, max = 0;
      const std::size_t save = pos;
      // A well-formed count with nothing before it is an error, reported at its `{`; any other `{`
      // falls through and is read as a literal.
      if (readCount(min, max)) {
        pos = save;
        return fail("missing argument to repetition operator");
      }
    }
    CharSet set;
    if (c == '.') {
      ++pos;
      set.ranges.push_back({'\n', '\n'});
      negate(set);
      node = setNode(std::move(set));
      return true;
    }
    char32_t lit = 0;
    if (c == '\\') {
      bool perl = false;
      if (!readEscape(lit, set, perl)) return false;
      if (perl) {
        node = setNode(std::move(set));
        return true;
      }
    } else if (!readChar(lit)) {
      return false;
    }
    addRange(set, lit, lit, fold);
    node = setNode(std::move(set));
    return true;
  }

  // Wraps an atom in at most one Repeat: a second operator, as in "a**", is refused. Without this
  // limit, operators could deepen the tree without opening a group.
  bool parseRepeat(Node& node) {
    Node atom;
    if (!parseAtom(atom)) return false;
    bool repeated = false;
    while (!atEnd()) {
      int min = 0, max = 0;
      const char c = peek();
      if (c == '*') {
        min = 0, max = -1, ++pos;
      } else if (c == '+') {
        min = 1, max = -1, ++pos;
      } else if (c == '?') {
        min = 0, max = 1, ++pos;
      } else if (c != '{' || !readCount(min, max)) {
        // A `{` that is no count ends the loop and becomes the next atom.
        break;
      }
      if (repeated) return fail("bad repetition operator");
      if (!atEnd() && peek() == '?') return fail("non-greedy repetition is not supported");
      // A `max` of -1 (no limit) passes these tests. So does {0}, which yields a Repeat with no
      // copies.
      if (min > kMaxRepeat || max > kMaxRepeat || (max >= 0 && max < min)) {
        return fail("bad repetition count");
      }
      Node rep;
      rep.kind = Node::Kind::Repeat;
      rep.min = min;
      rep.max = max;
      rep.kids.push_back(std::move(atom));
      atom = std::move(rep);
      repeated = true;
    }
    node = std::move(atom);
    return true;
  }

  // Stops in front of `|`, `)` or the end and leaves that character to the caller. With nothing
  // before it, as in "()" or "a|", the node keeps no kids and matches empty text.
  bool parseConcat(Node& node) {
    node.kind = Node::Kind::Concat;
    while (!atEnd() && peek() != '|' && peek() != ')') {
      node.kids.emplace_back();
      if (!parseRepeat(node.kids.back())) return false;
    }
    return true;
  }

  // A single alternative is returned bare, without an Alt around it, so an Alt has at least two
  // kids. Their order is their priority.
  bool parseAlt(Node& node) {
    Node first;
    if (!parseConcat(first)) return false;
    if (atEnd() || peek() != '|') {
      node = std::move(first);
      return true;
    }
    node.kind = Node::Kind::Alt;
    node.kids.push_back(std::move(first));
    while (!atEnd() && peek() == '|') {
      ++pos;
      node.kids.emplace_back();
      if (!parseConcat(node.kids.back())) return false;
    }
    return true;
  }
};

}  // namespace

Result<Parsed> parsePattern(std::string_view pattern) {
  Parser p;
  p.src = pattern;
  if (pattern.substr(0, 4) == "(?i)") {
    p.fold = true;
    p.pos = 4;
  }
  Result<Parsed> result;
  // parseAlt() succeeds short of the end only at a `)` that no group opened, as in "a)b".
  if (p.parseAlt(p.out.root) && !p.atEnd()) p.fail("unmatched )");
  if (!p.error.empty()) {
    result.error.text = "pattern " + std::string(pattern) + ": " + p.error;
    return result;
  }
  result.value = std::move(p.out);
  return result;
}

}  // namespace lumcrest::regex
