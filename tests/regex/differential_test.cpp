// The engine against the reference matcher (reference_matcher.h) on generated lines drawn from
// an alphabet full of traps: digit runs around the lengths the rules count, both letter cases,
// the characters that fold onto k and s, undecodable and truncated bytes, quotes, separators
// and key word fragments. Set LUMCREST_SEED to replay a run; the seed is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "regex/reference_matcher.h"
#include "regex/regex.h"
#include "support/test_support.h"

namespace lumcrest::regex {
namespace {

struct Rule {
  const char* pattern;
  const char* replacement;
};

// The masking rules' rows, and a few patterns that press on other corners of the engine:
// alternation order, optional and nested groups, counted repetition of groups, folding, and
// one that keeps a single character, so a character split wrongly shows.
const std::vector<Rule> kRules = {
    {R"((1[3-9]\d)\d{4}(\d{4}))", "$1****$2"},
    {R"((?i)([a-z0-9._%+-])([a-z0-9._%+-]+)(@[a-z0-9.-]+\.[a-z]{2,}))", "$1***$3"},
    {R"((\d{4})\d{10}(\w{4}))", "$1**********$2"},
    {R"((\d{1,3}\.\d{1,3}\.)\d{1,3}\.\d{1,3})", "$1*.*"},
    {R"((?i)(password|token|api_key|auth|secret)(\s*[:=]\s*["']?)([^"'\s,]+)(["']?))",
     "$1$2******$4"},
};
const std::vector<Rule> kExtras = {
    {R"((a|ab)(c|bcd)(d*))", "[$1|$2|$3]"},
    {R"((?i)(k|s)+(\w)?)", "<$1$2>"},
    {R"(x(y)?z|(\d{2,3})+)", "{$1,$2}"},
    {R"((?i)[^a-c\s]+(@|=)?)", "($1)"},
    {R"(((\d)\.)+(\d))", "$1$2$3$4$x$"},
    {R"(([^a-z])(\d))", "<$1|$2>"},
    {R"((\d)[a-c.]{2}(\w))", "<$2$1>"},
    // Bounded runs: a fixed run and a varying one of the same set, a varying one at the end.
    {R"((\d{2})\d{1,2}[.:](\w{2,3}))", "<$1|$2>"},
    // Bounded runs that may span more than the 16 bytes one short read covers.
    {R"((\d{1,9})[.:](\w{8,12}))", "<$1|$2>"},
    // Bounded runs short enough to be searched by windows, of five sets, the last one
    // overlapping the sets before it.
    {R"(([a-c]{1,4})\.[a-c]{1,4}\.(\d{2,4})-(\w{1,3}))", "<$1|$2|$3>"},
    // Bounded runs whose set takes more byte ranges than are read as masks.
    {R"(([acegikmoq]{1,3})(\d))", "<$1|$2>"},
    // A run of anything but "@" in front of an address: long matches over blanks and words.
    {R"((?i)([a-z0-9._%+-])([^@]+)(@[a-z0-9.-]+\.[a-z]{2,}))", "$1***$3"},
    // A loop over a negated set that only three bytes leave.
    {R"(([^,:=]+)[:=](\d+))", "<$1|$2>"},
    // A folded word in front of a required byte, at a bounded distance: the word's capitals lie
    // outside the byte range its first letters take.
    {R"((?i)(token)=(\w+))", "<$1|$2>"},
    // An alternation of equal widths: a fixed width that is no plain shape.
    {R"((\d)(ab|c\d)(\w))", "<$3|$1>"},
    // Shapes of other widths, with positions whose sets take one byte range and positions
    // whose sets take several.
    {R"(([0-9a-f]{2}):(\d{2}))", "<$2|$1>"},
    {R"((\d)[a-f]\w{14}(\d))", "<$2|$1>"},
};

// The masking rules, then the extra patterns.
std::vector<Rule> allPatterns() {
  std::vector<Rule> all = kRules;
  all.insert(all.end(), kExtras.begin(), kExtras.end());
  return all;
}

// The ways of searching the masking rules do not take (the backtracker, the capture automaton
// without skipping, fixed offsets behind the forward automaton) are kept for the patterns
// compile() accepts beyond them: each way must be taken by a pattern this test runs.
TEST(Differential, ThePatternsTakeEveryWayOfSearching) {
  std::set<std::string_view> ways;
  for (const std::vector<Rule>* rules : {&kRules, &kExtras}) {
    for (const Rule& rule : *rules) {
      Result<Regex> r = compile(rule.pattern);
      ASSERT_FALSE(r.error) << r.error.text;
      ways.insert(searchWay(r.value));
    }
  }
  EXPECT_EQ(ways, (std::set<std::string_view>{"shape", "runs", "fixed offsets", "anchored captures",
                                              "captures", "backtrack"}));
}

std::string randomLine(std::mt19937& rng) {
  static const std::vector<std::string> kTokens = {
      ".",
      "-",
      "_",
      "%",
      "+",
      "@",
      "@",
      "\"",
      "'",
      ":",
      "=",
      ",",
      " ",
      " ",
      "\t",
      "\v",
      "\r",
      "\f",
      "\xE2\x84\xAA",
      "\xC5\xBF",
      "\xEF\xBF\xBD",
      "\x80",
      "\xFF",
      "\xE2\x84",
      "\xC5",
      "\xED\xA0\x80",
      "\xC0\xAF",
      "\xE4\xB8\xAD",
      "pass",
      "word",
      "password",
      "tok",
      "token",
      "auth",
      "api_key",
      "secret",
      "PassWord",
      "TOKEN",
      "ToKen",
      "com",
      "cn",
      "x",
      "y",
      "z",
  };
  std::uniform_int_distribution<int> kind(0, 9), tokens(0, 24);
  std::string line;
  const int length = tokens(rng);
  for (int i = 0; i < length; ++i) {
    switch (kind(rng)) {
      case 0:
      case 1:
        line.push_back(static_cast<char>('0' + rng() % 10));
        break;
      case 2: {  // a digit run of 10 to 20, often shaped like a mobile number
        const int n = 10 + static_cast<int>(rng() % 11);
        std::string run;
        if (rng() % 2) {
          run.push_back('1');
          run.push_back(static_cast<char>('3' + rng() % 7));
        }
        while (static_cast<int>(run.size()) < n) run.push_back(static_cast<char>('0' + rng() % 10));
        line += run;
        break;
      }
      case 3:
        line.push_back(static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26));
        break;
      default:
        line += kTokens[rng() % kTokens.size()];
    }
  }
  return line;
}

struct Compiled {
  Regex re;
  Template tmpl;
};

Compiled compileOrFail(const Rule& rule) {
  Result<Regex> r = compile(rule.pattern);
  EXPECT_FALSE(r.error) << r.error.text;
  return {std::move(r.value), parseTemplate(rule.replacement)};
}

std::string engineApply(const std::vector<const Compiled*>& chain, std::string line,
                        Scratch& scratch) {
  std::string out;
  for (const Compiled* c : chain) {
    if (replaceAll(c->re, c->tmpl, line, out, scratch)) line.swap(out);
  }
  return line;
}

std::string referenceApply(const std::vector<const Rule*>& chain, std::string line) {
  for (const Rule* r : chain) line = reference::replaceAll(r->pattern, r->replacement, line);
  return line;
}

TEST(Differential, EachPatternAloneAndRuleOrdersAgreeWithTheReference) {
  const int seed = static_cast<int>(testing::testSeed());
  std::cout << "differential " << testing::seedTrace(static_cast<unsigned>(seed)) << "\n";
  std::mt19937 rng(static_cast<unsigned>(seed));

  const std::vector<Rule> all = allPatterns();
  std::vector<Compiled> compiled;
  for (const Rule& r : all) compiled.push_back(compileOrFail(r));

  // Chains by index into `all`: each pattern alone, then orders of the masking rules.
  std::vector<std::vector<int>> chains;
  for (int i = 0; i < static_cast<int>(all.size()); ++i) chains.push_back({i});
  chains.push_back({0, 2});
  chains.push_back({2, 0});
  chains.push_back({0, 1, 4});
  chains.push_back({4, 3, 2, 1, 0});
  chains.push_back({3, 0, 2, 4, 1});

  Scratch scratch;
  int failures = 0;
  for (int n = 0; n < 3000 && failures < 5; ++n) {
    // A third of the lines are several joined, so that searches cross windows of 64 bytes.
    std::string line = randomLine(rng);
    for (int parts = n % 3 == 0 ? 1 + static_cast<int>(rng() % 5) : 0; parts > 0; --parts) {
      line += " " + randomLine(rng);
    }
    for (const auto& chain : chains) {
      std::vector<const Compiled*> engineChain;
      std::vector<const Rule*> referenceChain;
      for (int i : chain) {
        engineChain.push_back(&compiled[static_cast<std::size_t>(i)]);
        referenceChain.push_back(&all[static_cast<std::size_t>(i)]);
      }
      const std::string want = referenceApply(referenceChain, line);
      const std::string got = engineApply(engineChain, line, scratch);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << ", line " << n << ", first pattern "
                      << all[static_cast<std::size_t>(chain[0])].pattern << " (chain of "
                      << chain.size() << ")\n  line: " << ::testing::PrintToString(line)
                      << "\n  want: " << ::testing::PrintToString(want)
                      << "\n  got:  " << ::testing::PrintToString(got);
      }
    }
  }
}

// A caller that knows no match begins in front of an offset may start the search there: from
// every offset up to the first match's beginning, the line comes out as when the search starts
// at its beginning, with the same first match. Where a search starts is where a pattern of one
// shape is tested first, near either end of the line or in its middle.
TEST(Differential, SearchesFromWhereTheFirstMatchMayBeginAgreeWithWholeLineOnes) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  const std::vector<Rule> all = allPatterns();
  Scratch scratch;
  for (const Rule& rule : all) {
    const Compiled c = compileOrFail(rule);
    const Replacement prepared = prepareReplacement(c.re, c.tmpl);
    std::string whole, from;
    for (int n = 0; n < 300; ++n) {
      std::string line = randomLine(rng);
      for (int parts = n % 2 == 0 ? 1 + static_cast<int>(rng() % 4) : 0; parts > 0; --parts) {
        line += " " + randomLine(rng);
      }
      const std::vector<std::size_t> starts = reference::matchStarts(rule.pattern, line);
      if (starts.empty()) continue;
      const std::size_t first = *std::min_element(starts.begin(), starts.end());
      std::size_t wholeFirst = 0;
      ASSERT_TRUE(
          replaceAll(c.re, prepared, line, whole, scratch, 0, std::string_view::npos, &wholeFirst));
      for (std::size_t at = 0; at <= first; ++at) {
        std::size_t fromFirst = 0;
        ASSERT_TRUE(
            replaceAll(c.re, prepared, line, from, scratch, at, std::string_view::npos, &fromFirst))
            << rule.pattern << " from " << at << " in " << ::testing::PrintToString(line);
        ASSERT_EQ(from, whole) << rule.pattern << " from " << at << " in "
                               << ::testing::PrintToString(line);
        ASSERT_EQ(fromFirst, wholeFirst) << rule.pattern << " from " << at;
      }
    }
  }
}

// Lines where a match read from a mark may overlap the one taken before it: an address whose
// last number is cut at three digits, with a match behind it that begins in those digits' run;
// runs of the same set on both sides of a separator.
const std::vector<std::string> kMarkTraps = {
    "1.2.3.4567.8.9.1",
    "1.2.3.4.5.6.7.8.9",
    "12.34.56.7890.12.34",
    "9.9.9.9999999.9.9.9",
    "12345.abc:defghijk1234.lmnopqrstu",
    "aaaa.bbbb.1234-abcd.cc.123-x",
};

// A caller that knows a mark of every match (a position it holds at a fixed part) hands the
// replacement the marks instead of letting it search: the line comes out as when the whole line
// is searched, and the first match is the same, whether the marks are every offset of the line
// (most name no match, and some name a match that another one overlaps), exactly the marks of
// the positions where a match begins, or those with some offsets besides; and whether or not
// the caller says where the first possible match begins. Every part of every pattern the marks
// serve is tried.
TEST(Differential, ReplacementsAtMarksAgreeWithWholeLineOnes) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  const std::vector<Rule> all = allPatterns();
  Scratch scratch;
  int served = 0;
  for (const Rule& rule : all) {
    const Compiled c = compileOrFail(rule);
    const Replacement prepared = prepareReplacement(c.re, c.tmpl);
    for (std::size_t part = 0; part < 64; ++part) {
      if (!marksFit(c.re, prepared, part)) continue;
      ++served;
      LineBuffer whole, marked;
      for (std::size_t n = 0; n < 150 + kMarkTraps.size(); ++n) {
        std::string line;
        if (n < kMarkTraps.size()) {
          line = kMarkTraps[n];
        } else {
          line = randomLine(rng);
          for (int parts = n % 2 == 0 ? 1 + static_cast<int>(rng() % 4) : 0; parts > 0; --parts) {
            line += std::string(rng() % 40, ' ') + randomLine(rng);
          }
        }
        const auto shown = [&] {
          return std::string(rule.pattern) + " part " + std::to_string(part) + " in " +
                 ::testing::PrintToString(line);
        };
        std::vector<std::size_t> exact;
        std::size_t exactFirst = line.size();
        for (const std::size_t p : reference::matchStarts(rule.pattern, line)) {
          exactFirst = std::min(exactFirst, p);
          const std::size_t m = markOf(c.re, line, p, part);
          ASSERT_NE(m, std::string_view::npos) << shown() << ": no mark at " << p;
          exact.push_back(m);
        }
        std::vector<std::size_t> every(line.size()), some = exact;
        for (std::size_t i = 0; i < line.size(); ++i) every[i] = i;
        for (int k = static_cast<int>(rng() % 6); k > 0 && !line.empty(); --k) {
          some.push_back(rng() % line.size());
        }
        std::sort(exact.begin(), exact.end());
        exact.erase(std::unique(exact.begin(), exact.end()), exact.end());
        std::sort(some.begin(), some.end());
        some.erase(std::unique(some.begin(), some.end()), some.end());
        whole.start();
        std::size_t wholeFirst = 0;
        const bool changed = replaceAll(c.re, prepared, line, whole, scratch, 0,
                                        std::string_view::npos, &wholeFirst);
        // Where no match begins: in front of the first position from which one does.
        const std::size_t from = exact.empty() ? line.size() : rng() % (exactFirst + 1);
        for (const std::vector<std::size_t>* marks : {&every, &exact, &some}) {
          // The marks as bits, from a bit of a word on as a caller's stretch may put them.
          // The bits in front of the line and behind it are another line's: random.
          const std::size_t origin = rng() % 128;
          std::vector<std::uint64_t> words((origin + line.size()) / 64 + 1);
          for (std::size_t b = 0; b < 64 * words.size(); ++b) {
            if ((b < origin || b >= origin + line.size()) && rng() % 2 == 0) {
              words[b / 64] |= std::uint64_t{1} << (b % 64);
            }
          }
          for (const std::size_t m : *marks) {
            words[(origin + m) / 64] |= std::uint64_t{1} << ((origin + m) % 64);
          }
          const MarkBits bits{words.data(), origin};
          std::size_t markedFirst = 0;
          marked.start();
          ASSERT_EQ(replaceAtMarks(c.re, prepared, line, marked, bits, part, from, &markedFirst),
                    changed)
              << shown();
          if (!changed) continue;
          ASSERT_EQ(marked.view(), whole.view()) << shown();
          ASSERT_EQ(markedFirst, wholeFirst) << shown();
        }
      }
    }
  }
  // The ip rule and the patterns of runs among the others are served.
  EXPECT_GE(served, 3);
}

// Lines of 64 KiB and more, too long for the reference: generated lines joined by commas, which
// no match of the masking rules holds, so the reference masks each part alone. Their matches lie
// on either side of offset 65,536, and the rules' automata and skips run over long texts.
TEST(Differential, LongLinesOfTheMaskingRulesAgreeWithTheReferencePartByPart) {
  const int seed = static_cast<int>(testing::testSeed());
  std::cout << "differential " << testing::seedTrace(static_cast<unsigned>(seed)) << "\n";
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::vector<Compiled> compiled;
  for (const Rule& r : kRules) compiled.push_back(compileOrFail(r));
  const std::vector<std::vector<int>> chains = {{0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0}};
  Scratch scratch;
  for (int n = 0; n < 4; ++n) {
    std::vector<std::string> parts;
    std::size_t size = 0;
    while (size < 60000 + rng() % 60000) {
      parts.push_back(randomLine(rng));
      size += parts.back().size() + 1;
    }
    std::string line = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) line += "," + parts[i];
    for (const auto& chain : chains) {
      std::vector<const Compiled*> engineChain;
      std::vector<const Rule*> referenceChain;
      for (int i : chain) {
        engineChain.push_back(&compiled[static_cast<std::size_t>(i)]);
        referenceChain.push_back(&kRules[static_cast<std::size_t>(i)]);
      }
      std::string want = referenceApply(referenceChain, parts[0]);
      for (std::size_t i = 1; i < parts.size(); ++i) {
        want += "," + referenceApply(referenceChain, parts[i]);
      }
      const std::string got = engineApply(engineChain, line, scratch);
      ASSERT_EQ(got.size(), want.size())
          << "seed " << seed << ", chain of " << chain.size() << " from "
          << kRules[static_cast<std::size_t>(chain[0])].pattern;
      ASSERT_TRUE(got == want) << "seed " << seed << ", chain of " << chain.size() << " from "
                               << kRules[static_cast<std::size_t>(chain[0])].pattern;
    }
  }
}

}  // namespace
}  // namespace lumcrest::regex
