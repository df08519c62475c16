// The masking rules against the reference matcher of the tests. The first byte picks which
// rules run and in what order; the rest is the line. Lines up to 64 bytes are compared with
// the reference (which backtracks, so longer ones would be slow); longer lines only run through
// the engine, for the sanitizers to watch. At every length, the screen's word on each line is
// checked against the engine: a rule that matches has its bit, and no match of it begins
// before where the screen says the first one may; and on a line the rules change one after
// another, no match begins before where file masking starts each rule's search. A rule that
// masks one for one gives the same line made in place. Behind 65,530 commas, a line is masked as
// it is alone.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "masking/prefilter.h"
#include "masking/rules.h"
#include "platform/cpu.h"
#include "regex/reference_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumcrest;
  if (size == 0) return 0;
  static const char* const kNames[] = {"phone", "email", "id", "ip", "secret"};
  const int first = data[0] % 5, count = 1 + data[0] / 5 % 5;
  const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string got = line, out;
  std::vector<std::string_view> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(kNames[(first + i) % 5]);
    const masking::Rule& rule = *masking::findRule(names.back());
    // A rule that masks one for one makes the same line in place.
    std::string edited = got;
    if (rule.replacement.inPlace) (void)masking::applyRuleInPlace(rule, edited);
    if (masking::applyRule(rule, got, out)) got.swap(out);
    if (rule.replacement.inPlace && edited != got) {
      std::fprintf(stderr, "%s made in place differs\n", std::string(names.back()).c_str());
      __builtin_trap();
    }
  }
  // With the first byte's top bit: the same line behind commas, which no rule's match holds, so
  // that it runs across offset 65,536 (the bound lines once had): masked as it is alone.
  if (data[0] & 0x80) {
    const std::string commas(65530, ',');
    std::string padded = commas + line;
    for (std::string_view name : names) {
      if (masking::applyRule(*masking::findRule(name), padded, out)) padded.swap(out);
    }
    if (padded.compare(0, commas.size(), commas) != 0 || padded.substr(commas.size()) != got) {
      std::fprintf(stderr, "the line behind commas is masked otherwise\n");
      __builtin_trap();
    }
  }
  struct Lines final : masking::LineSink {
    std::vector<masking::ScreenedLine> all;
    bool line(const masking::ScreenedLine& l) override {
      all.push_back(l);
      return true;
    }
  };
  for (const cpu::Kind use : cpu::kAllKinds) {
    Lines lines;
    masking::screenLines(line, lines, /*everyLine=*/true, use);
    for (const masking::ScreenedLine& l : lines.all) {
      const std::string_view text = std::string_view(line).substr(l.begin, l.end - l.begin);
      for (const char* name : kNames) {
        const int r = std::countr_zero(masking::findRule(name)->screenBit);
        regex::Match m;
        if (!regex::findMatch(*masking::findRule(name)->pattern, text, 0, m)) continue;
        if ((l.bits & (1u << r)) == 0 || l.from[r] - l.begin > m.begin) {
          std::fprintf(stderr, "the screen misses %s at %zu (vector kind %s)\n", name, m.begin,
                       cpu::name(use));
          __builtin_trap();
        }
        for (std::size_t p = 0; regex::findMatch(*masking::findRule(name)->pattern, text, p, m);
             p = m.end) {
          if (l.until[r] != masking::kNoBound && m.begin >= l.until[r] - l.begin) {
            std::fprintf(stderr, "%s matches at %zu behind the screen's bound (vector kind %s)\n",
                         name, m.begin, cpu::name(use));
            __builtin_trap();
          }
        }
      }
    }
  }
  // File masking applies the rules one after another and starts each at the lesser of the
  // screen's offset and the first match of every rule before it that moved text: no match of
  // the rule may begin in front of that, nor anywhere when the screen clears its bit.
  Lines whole;
  if (line.find('\n') == std::string::npos) masking::screenLines(line, whole, /*everyLine=*/true);
  if (!whole.all.empty()) {
    const masking::ScreenedLine& l = whole.all.front();
    std::string now = line.substr(l.begin, l.end - l.begin);
    std::size_t unchanged = std::string::npos;
    for (std::string_view name : names) {
      const masking::Rule& rule = *masking::findRule(name);
      const int r = std::countr_zero(masking::findRule(name)->screenBit);
      regex::Match m;
      if (regex::findMatch(*rule.pattern, now, 0, m) &&
          ((l.bits & (1u << r)) == 0 || m.begin < std::min(l.from[r] - l.begin, unchanged))) {
        std::fprintf(stderr, "%s matches at %zu in the changed line before its start\n",
                     std::string(name).c_str(), m.begin);
        __builtin_trap();
      }
      // While the rules before have moved nothing, none of this one begins behind the bound.
      const bool bounded = (l.bits & (1u << r)) != 0 && unchanged == std::string::npos &&
                           l.until[r] != masking::kNoBound;
      for (std::size_t p = 0; bounded && regex::findMatch(*rule.pattern, now, p, m); p = m.end) {
        if (m.begin >= l.until[r] - l.begin) {
          std::fprintf(stderr, "%s matches at %zu in the changed line behind its bound\n",
                       std::string(name).c_str(), m.begin);
          __builtin_trap();
        }
      }
      std::size_t first = 0;
      if (masking::applyRule(rule, now, out, 0, std::string_view::npos, &first)) {
        now.swap(out);
        if (!rule.replacement.inPlace) unchanged = std::min(unchanged, first);
      }
    }
  }
  if (line.size() > 64) return 0;

  std::string want = line;
  for (std::string_view name : names) {
    want = reference::replaceAll(masking::regexLib.find(name)->second.pattern(),
                                 masking::replaceLib.find(name)->second, want);
  }
  if (got != want) {
    std::fprintf(stderr, "mismatch on rules starting with %s (%d rules)\n", kNames[first], count);
    __builtin_trap();
  }
  return 0;
}
