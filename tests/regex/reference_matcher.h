// A deliberately plain matcher to check the engine against: it decodes the line into
// characters, then tries the pattern at each character position in turn with a recursive
// backtracker that follows the leftmost-first rules literally (alternatives left to right,
// repetitions taking as many copies as they can first). Exponential in the worst case, so only
// for short lines. It shares no code with the engine: its own decoder, parser, case folding and
// template expansion.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumcrest::reference {

// A character of the line and the half-open byte range it came from. The matcher counts in these,
// so only `begin` and `end` lead back to byte offsets.
struct Char {
  std::int32_t cp;  // -1: a byte that does not begin a valid UTF-8 sequence
  std::size_t begin, end;
};

// The entries cover the line without gaps or overlaps, and none is empty. "a\xE2\x84" followed by
// "b" gives four: 'a', -1, -1, 'b'.
inline std::vector<Char> decodeLine(std::string_view s) {
  std::vector<Char> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte's top bits; 0 marks a continuation byte or a lead of
    // 0xF8 and up. 0xF5 to 0xF7 pass here and fall to the 0x10FFFF limit below.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    std::int32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point that needs each length, indexed by `len`. C0 AF decodes to 0x2F, which
    // is below 0x80, so the overlong form is refused.
    static constexpr std::int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      // Only one byte is given up, and decoding resumes at the next. The surrogate ED A0 80
      // therefore becomes three undecodable characters.
      out.push_back({-1, i, i + 1});
      ++i;
    } else {
      out.push_back({cp, i, i + static_cast<std::size_t>(len)});
      i += static_cast<std::size_t>(len);
    }
  }
  return out;
}

// Characters that simple case folding makes equal to c, c included.
inline std::vector<std::int32_t> foldOrbit(std::int32_t c) {
  std::int32_t lower = c;
  if (c >= 'A' && c <= 'Z') lower = c + 32;
  if (c == 0x212A) lower = 'k';
  if (c == 0x17F) lower = 's';
  // Anything that does not fold to an ASCII letter stands only for itself.
  if (lower < 'a' || lower > 'z') return {c};
  std::vector<std::int32_t> orbit{lower, lower - 32};
  if (lower == 'k') orbit.push_back(0x212A);
  if (lower == 's') orbit.push_back(0x17F);
  return orbit;
}

// A syntax tree node. Alt holds one Cat per alternative, while Rep and Group hold exactly one kid.
// A Cat without kids matches the empty text.
struct Node {
  enum Kind { Set, Cat, Alt, Rep, Group } kind = Cat;
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;  // Set
  bool negated = false;                                       // Set
  std::vector<Node> kids;
  // `max` is -1 for an open count; `group` counts from 1.
  int min = 0, max = 0, group = 0;
};

struct Pattern {
  Node root;
  // Applied when a character is tested, so the ranges in the tree stay as written.
  bool fold = false;
  int groups = 0;
  bool ok = true;
};

// Parses the syntax the masking rules use; `ok` is false for anything else.
inline Pattern parse(std::string_view p) {
  Pattern pat;
  std::size_t i = 0;
  if (p.substr(0, 4) == "(?i)") pat.fold = true, i = 4;
  // Adds the ranges of a class escape and returns true; for any other letter it leaves the node
  // alone, and the caller takes the letter literally.
  auto perl = [](char e, Node& n) {
    if (e == 'd') n.ranges.push_back({'0', '9'});
    if (e == 'w') n.ranges.insert(n.ranges.end(), {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}, {'_', '_'}});
    if (e == 's')
      n.ranges.insert(n.ranges.end(),
                      {{'\t', '\t'}, {'\n', '\n'}, {'\f', '\f'}, {'\r', '\r'}, {' ', ' '}});
    return e == 'd' || e == 'w' || e == 's';
  };
  // Declared ahead of its body because `atom` calls it for the inside of a group. The parsing
  // lambdas share `i` and `pat` by reference.
  std::function<Node()> alt;
  auto atom = [&]() {
    Node n;
    n.kind = Node::Set;
    const char c = p[i++];
    if (c == '(') {
      n.kind = Node::Group;
      // Numbered before the inside is parsed, so groups count by their opening parenthesis: in
      // (a(b)) the outer one is 1.
      n.group = ++pat.groups;
      n.kids.push_back(alt());
      if (i >= p.size() || p[i] != ')') pat.ok = false;
      ++i;
    } else if (c == '[') {
      if (i < p.size() && p[i] == '^') n.negated = true, ++i;
      while (i < p.size() && p[i] != ']') {
        std::int32_t lo = static_cast<unsigned char>(p[i++]);
        if (lo == '\\' && perl(p[i], n)) {
          ++i;
          continue;
        }
        if (lo == '\\') lo = static_cast<unsigned char>(p[i++]);
        std::int32_t hi = lo;
        // A '-' directly before ']' is no range: [+-] yields '+' and then '-' as single
        // characters.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']')
          hi = static_cast<unsigned char>(p[i + 1]), i += 2;
        n.ranges.push_back({lo, hi});
      }
      ++i;
    } else if (c == '\\') {
      if (!perl(p[i], n))
        n.ranges.push_back({static_cast<unsigned char>(p[i]), static_cast<unsigned char>(p[i])});
      ++i;
    } else {
      n.ranges.push_back({static_cast<unsigned char>(c), static_cast<unsigned char>(c)});
    }
    return n;
  };
  auto repeat = [&]() {
    Node n = atom();
    while (i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?' || p[i] == '{')) {
      Node r;
      r.kind = Node::Rep;
      const char q = p[i++];
      r.min = q == '+' ? 1 : 0;
      r.max = q == '?' ? 1 : -1;
      if (q == '{') {
        std::size_t close = p.find('}', i);
        std::string body(p.substr(i, close - i));
        i = close + 1;
        std::size_t comma = body.find(',');
        // Without a comma `substr` takes the whole body: {3} gives 3 and 3, {2,3} gives 2 and 3,
        // {2,} gives 2 and -1.
        r.min = std::stoi(body.substr(0, comma));
        r.max = comma == std::string::npos ? r.min
                : comma + 1 == body.size() ? -1
                                           : std::stoi(body.substr(comma + 1));
      }
      r.kids.push_back(std::move(n));
      n = std::move(r);
    }
    return n;
  };
  alt = [&]() {
    Node a;
    a.kind = Node::Alt;
    for (;;) {
      Node cat;
      while (i < p.size() && p[i] != '|' && p[i] != ')') cat.kids.push_back(repeat());
      a.kids.push_back(std::move(cat));
      if (i >= p.size() || p[i] != '|') break;
      ++i;
    }
    return a;
  };
  pat.root = alt();
  // `alt` stops at a ')' it did not open, so "ab)" ends with `i` at 2 of 3.
  if (i != p.size()) pat.ok = false;
  return pat;
}

// Matches in continuation-passing style: each step hands the position it reached to `k`, which
// stands for the rest of the pattern. A false from `k` makes the step try its next choice. It
// keeps references, so pattern and text must outlive it.
struct Matcher {
  const Pattern& pat;
  const std::vector<Char>& text;
  // Group g uses slots 2g and 2g+1. The caller sizes and resets them before every attempt; `match`
  // never writes slots 0 and 1.
  std::vector<long> caps;  // character indexes, -1 when unset
  using Cont = std::function<bool(std::size_t)>;

  bool inSet(const Node& n, std::int32_t cp) const {
    // An undecodable byte has no code point to compare, so only a negated set takes it.
    if (cp < 0) return n.negated;
    bool in = false;
    for (std::int32_t c : pat.fold ? foldOrbit(cp) : std::vector<std::int32_t>{cp}) {
      for (auto [lo, hi] : n.ranges) in = in || (c >= lo && c <= hi);
    }
    // Negation comes after the whole orbit is tested, so under (?i) [^k] refuses 'K' and U+212A
    // too.
    return in != n.negated;
  }

  bool match(const Node& n, std::size_t i, const Cont& k) {
    switch (n.kind) {
      case Node::Set:
        return i < text.size() && inSet(n, text[i].cp) && k(i + 1);
      case Node::Cat:
        return cat(n, 0, i, k);
      case Node::Alt:
        for (const Node& kid : n.kids) {
          if (match(kid, i, k)) return true;
        }
        return false;
      case Node::Group: {
        const auto g = static_cast<std::size_t>(n.group);
        const long oldOpen = caps[2 * g], oldClose = caps[2 * g + 1];
        caps[2 * g] = static_cast<long>(i);
        // The end is recorded before `k` runs and put back if `k` fails, so a rejected path leaves
        // no trace. In a repetition the last copy's span remains.
        const bool ok = match(n.kids[0], i, [&](std::size_t j) {
          const long before = caps[2 * g + 1];
          caps[2 * g + 1] = static_cast<long>(j);
          if (k(j)) return true;
          caps[2 * g + 1] = before;
          return false;
        });
        if (!ok) caps[2 * g] = oldOpen, caps[2 * g + 1] = oldClose;
        return ok;
      }
      case Node::Rep:
        return rep(n, 0, i, k);
    }
    return false;
  }

  // For (a|ab)(c|bcd) on "abcd", 'a' is tried first; 'c' fails at 'b', then "bcd" succeeds, so
  // "ab" is never tried.
  bool cat(const Node& n, std::size_t idx, std::size_t i, const Cont& k) {
    if (idx == n.kids.size()) return k(i);
    return match(n.kids[idx], i, [&](std::size_t j) { return cat(n, idx + 1, j, k); });
  }

  bool rep(const Node& n, int count, std::size_t i, const Cont& k) {
    if (n.max < 0 || count < n.max) {
      const bool more = match(n.kids[0], i, [&](std::size_t j) {
        // Stops (a|)* from recursing forever at one position. Copies below the minimum may still
        // be empty, so that (a|){2} can match empty text.
        if (j == i && count >= n.min) return false;  // an empty copy adds nothing
        return rep(n, count + 1, j, k);
      });
      if (more) return true;
    }
    // Reached only once every longer choice has failed. In \d{1,3}\d{2} on "1234" the run first
    // takes three, then gives one back.
    return count >= n.min && k(i);
  }
};

// The byte offsets of the characters of `line` at which a match of `pattern` begins (every one,
// not only those of the matches a replacement takes).
inline std::vector<std::size_t> matchStarts(std::string_view pattern, std::string_view line) {
  const Pattern pat = parse(pattern);
  const std::vector<Char> text = decodeLine(line);
  Matcher m{pat, text, {}};
  std::vector<std::size_t> starts;
  for (std::size_t start = 0; start < text.size(); ++start) {
    m.caps.assign(static_cast<std::size_t>(2 * pat.groups + 2), -1);
    // Accepting any end is enough, as only the existence of a match counts.
    if (m.match(pat.root, start, [](std::size_t) { return true; })) {
      starts.push_back(text[start].begin);
    }
  }
  return starts;
}

// Replaces every leftmost-first match of `pattern` in `line` by the expansion of `tmpl`.
inline std::string replaceAll(std::string_view pattern, std::string_view tmpl,
                              std::string_view line) {
  const Pattern pat = parse(pattern);
  const std::vector<Char> text = decodeLine(line);
  Matcher m{pat, text, {}};
  std::string out;
  std::size_t from = 0;    // character index
  std::size_t copied = 0;  // byte offset
  // The index one past the last character maps to the line's length.
  auto byteAt = [&](long c) {
    return static_cast<std::size_t>(c) < text.size() ? text[static_cast<std::size_t>(c)].begin
                                                     : line.size();
  };
  // The position behind the last character is tried too, since an empty match can begin there.
  while (from <= text.size()) {
    std::size_t start = from, end = 0;
    bool found = false;
    for (; start <= text.size() && !found; ++start) {
      m.caps.assign(static_cast<std::size_t>(2 * pat.groups + 2), -1);
      found = m.match(pat.root, start, [&](std::size_t j) {
        end = j;
        return true;
      });
    }
    if (!found) break;
    // The loop's increment ran once more after the successful attempt.
    --start;
    m.caps[0] = static_cast<long>(start);
    m.caps[1] = static_cast<long>(end);
    out.append(line.substr(copied, byteAt(static_cast<long>(start)) - copied));
    for (std::size_t t = 0; t < tmpl.size();) {
      if (tmpl[t] != '$') {
        out.push_back(tmpl[t++]);
        continue;
      }
      // The name is the longest run of letters, digits and underscores, so "$1x" asks for "1x",
      // not for group 1, and expands to nothing.
      std::size_t e = t + 1;
      while (e < tmpl.size() &&
             (std::isalnum(static_cast<unsigned char>(tmpl[e])) || tmpl[e] == '_'))
        ++e;
      const std::string name(tmpl.substr(t + 1, e - t - 1));
      t = e;
      if (name.empty()) {
        out.push_back('$');
        continue;
      }
      // The length limit keeps `std::stoi` within the range of int.
      if (name.find_first_not_of("0123456789") != std::string::npos || name.size() > 6) continue;
      const auto g = static_cast<std::size_t>(std::stoi(name));
      if (g > static_cast<std::size_t>(pat.groups) || m.caps[2 * g] < 0) continue;
      out.append(
          line.substr(byteAt(m.caps[2 * g]), byteAt(m.caps[2 * g + 1]) - byteAt(m.caps[2 * g])));
    }
    copied = byteAt(static_cast<long>(end));
    // After an empty match the search moves on one character, or it would find the same match
    // again. `copied` stays at the match's end, so the skipped character still reaches the output:
    // a* replaced by # turns "b" into "#b#".
    from = end > start ? end : end + 1;
  }
  out.append(line.substr(copied));
  return out;
}

}  // namespace lumcrest::reference
