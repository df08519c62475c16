// The screen may only ever clear a rule's bit for lines the rule cannot match.
#include "masking/prefilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "masking/line_reader.h"
#include "masking/rules.h"
#include "platform/cpu.h"
#include "support/test_support.h"

namespace lumcrest::masking {
namespace {

const char* const kRules[] = {"phone", "email", "id", "ip", "secret"};

// Every rule that changes `line` must have its bit set.
void expectNoMissedRule(const std::string& line) {
  const uint32_t candidates = candidateRules(line);
  for (const cpu::Kind use : cpu::kAllKinds) {
    EXPECT_EQ(candidateRules(line, use), candidates)
        << "vector kind " << cpu::name(use) << " disagrees";
  }
  std::string out;
  for (const char* name : kRules) {
    if (applyRule(*findRule(name), line, out)) {
      EXPECT_NE(candidates & findRule(name)->screenBit, 0u)
          << name << " matches but was screened out: \"" << line << "\"";
    }
  }
}

TEST(PrefilterTest, ClearsOnlyRulesThatCannotMatch) {
  struct Case {
    const char* label;
    std::string line;
    uint32_t want;
  };
  const std::string pad63(63, 'x'), pad60(60, 'x'), pad64(64, 'x');
  const Case cases[] = {
      {"nothing", "2026-12-15 04:57:21.123 INFO [main] c.e.App - started", 0},
      {"ten digits is no phone", "call 1381234567 now", 0},
      {"eleven digits", "call 13812345678 now", kPhoneBit},
      {"eleven digits not opening with 1[3-9]", "n 12812345678 23812345678", 0},
      {"a phone's head late in a longer run", "n 9912812345678", 0},
      {"a phone's head late in a longer run", "n 9913812345678", kPhoneBit},
      {"eleven digits with text behind", "call 13812345678 at once", kPhoneBit},
      {"a phone's head more than sixteen digits into a run",
       "n " + std::string(20, '2') + "13812345678 at once", kPhoneBit | kIdBit},
      {"a long run with no phone's head", "n " + std::string(31, '2') + " at once", kIdBit},
      {"fourteen digits holding a phone", "id 13345678901234", kPhoneBit | kIdBit},
      {"fourteen digits and no phone", "id 22345678901234", kIdBit},
      {"phone across the chunk boundary", pad60 + "13812345678", kPhoneBit},
      {"id across the chunk boundary", pad63 + "113456789012345678", kPhoneBit | kIdBit},
      {"version with three parts", "v1.2.3 and 10.0.1", 0},
      {"ip", "client 192.168.1.20 port", kIpBit},
      {"ip across the chunk boundary", pad60 + "192.168.100.200", kIpBit},
      {"ip with wide numbers only", "1.22.333.4", kIpBit},
      {"e-mail", "a@b.cd", kEmailBit},
      {"object ids, thread names and hosts hold no domain",
       "Foo@1a2b3c [pool-1@774] user@host x@y.c a@.cn b@-.1x", 0},
      {"a domain behind the second of two", "Foo@1a2b3c from jo@mail.example.org", kEmailBit},
      {"a domain in capitals, with hyphens and digits", "JO@MAIL-2.EXAMPLE.ORG", kEmailBit},
      {"a domain whose letters fold", "a@b.\xe2\x84\xaa\xc5\xbf", kEmailBit},
      {"a domain cut by the line's end", "a@b.c\nd", 0},
      {"an @ at the end of a chunk", pad63 + "@x.cn", kEmailBit},
      {"key word then separator", "password=x", kSecretBit},
      {"separator behind a blank", "token : x", kSecretBit},
      {"upper-case key word end", "AUTH:x", kSecretBit},
      {"separator at the start of a chunk", pad60 + "auth=x", kSecretBit},
      {"separator at the start of a step of eight chunks", std::string(508, 'x') + "auth=x",
       kSecretBit},
      {"separator at the start of a stretch, a blank in front", std::string(4090, 'x') + "token =x",
       kSecretBit},
      {"key word pairs without the key word across a chunk's end", pad60 + "Hen:2, they=3", 0},
      {"clock time is no credential", "at 04:57:21 ok", 0},
      {"a word ending in t but no key word's last two letters", "port: 8080, count=3", 0},
      {"a key word's last two letters only", "idCard=1, Hen:2, they=3, bath:4, set=5", 0},
      {"k as KELVIN SIGN",
       "to\xe2\x84\xaa"
       "en=x",
       kSecretBit},
      {"k as KELVIN SIGN",
       "api_\xe2\x84\xaa"
       "ey: x",
       kSecretBit},
      {"key word end, blanks and tab before the separator", "Token \t= x", kSecretBit},
      {"a key word's last three letters only", "xord=1, oken:2, pi-key=3, uth=4, ret=5", 0},
      {"s as LONG S", "pa\xc5\xbf\xc5\xbfword=x se\xc5\xbf", kSecretBit},
      {"the separator too near the line's start for a key word", "et=x", 0},
      {"empty line", "", 0},
      {"exactly one chunk", pad64, 0},
  };
  for (const Case& c : cases) {
    for (const cpu::Kind use : cpu::kAllKinds) {
      EXPECT_EQ(candidateRules(c.line, use), c.want)
          << c.label << " (vector kind " << cpu::name(use) << ")";
    }
    expectNoMissedRule(c.line);
  }
}

// The domain behind an "@" is a run of bytes that the screen reads many chunks at a time: a run
// that goes on into the next chunk, into the next step of several chunks (four, eight) or into
// the next stretch, where no "@" stands, still shows its domain; so does one longer than a
// chunk. Runs that hold bytes beyond ASCII other than folded letters, and long runs with no
// "@" in front, show none.
TEST(PrefilterTest, FindsTheDomainBehindAnAtAcrossChunksStepsAndStretches) {
  struct Case {
    const char* label;
    std::string tail;
    uint32_t want;
  };
  const std::string longRun(150, 'b');
  const Case cases[] = {
      {"a short domain", "a@xy.cn", kEmailBit},
      {"an @ and no domain", "Foo@1a2b3c", 0},
      {"a domain longer than two chunks", "a@" + longRun + ".cn", kEmailBit},
      {"a long run with no @ in front", longRun + ".cn.cn", 0},
      {"a long run with no @, then a domain", longRun + ".cn x@y.org", kEmailBit},
      {"letters beyond ASCII that fold to none", "x@b.\xc3\xa9\xc3\xa9", 0},
      {"a folded letter after a long run", "a@" + longRun + ".\xe2\x84\xaa" + "z", kEmailBit},
      {"bytes beyond ASCII in front of the dot", "a@\xc3\xa9" + longRun + ".cn", 0},
  };
  // The tail's "@" (or its first byte) at each offset around the ends of chunks, of steps of
  // four and of eight chunks, and of a stretch.
  for (const size_t end : {64, 256, 512, 4096}) {
    for (size_t pad = end - 8; pad <= end + 1; ++pad) {
      for (const Case& c : cases) {
        const size_t at = c.tail.find('@');
        const size_t lead = at == std::string::npos ? 1 : at + 1;
        const std::string line = std::string(pad - std::min(pad, lead - 1), ' ') + c.tail;
        for (const cpu::Kind use : cpu::kAllKinds) {
          EXPECT_EQ(candidateRules(line, use), c.want)
              << c.label << " at " << pad << " (vector kind " << cpu::name(use) << ")";
        }
        expectNoMissedRule(line);
      }
    }
  }
}

TEST(PrefilterTest, NeverScreensOutAMatchOnGeneratedLines) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  const std::vector<std::string> pieces = {"0",
                                           "1",
                                           "3",
                                           "9",
                                           "13",
                                           "139",
                                           "1234",
                                           "00000",
                                           ".",
                                           ".",
                                           "@",
                                           ":",
                                           "=",
                                           " ",
                                           "\t",
                                           "\r",
                                           "\f",
                                           "\v",
                                           "\"",
                                           "'",
                                           ",",
                                           "-",
                                           "_",
                                           "a",
                                           "Z",
                                           "k",
                                           "s",
                                           "d",
                                           "T",
                                           "o",
                                           "rd",
                                           "en",
                                           "Card",
                                           "password",
                                           "PASSWORD",
                                           "token",
                                           "api_key",
                                           "auth",
                                           "secret",
                                           "Secret",
                                           "\xe2\x84\xaa",
                                           "\xc5\xbf",
                                           "\xef\xbf\xbd",
                                           "\x80",
                                           "\xff",
                                           "\xe2\x84",
                                           "example.com",
                                           "@mail.cn",
                                           "192.168.",
                                           "12345678901234567",
                                           "x",
                                           "%",
                                           "+"};
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    const int count = static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) line += pieces[rng() % pieces.size()];
    expectNoMissedRule(line);
    if (::testing::Test::HasFailure()) break;
  }
}

// Every byte value, in each role a class plays and at offsets either side of the vector
// lanes, gets the same bits from every kind of vectors; also where only some rules are screened
// for, as the screen may then tell the classes apart in other ways.
TEST(PrefilterTest, EveryVectorKindClassifiesEveryByteAlike) {
  for (int value = 0; value < 256; ++value) {
    const char b = static_cast<char>(value);
    const std::string one(1, b);
    const std::string shapes[] = {std::string(20, b), one + "=",           "x" + one + ":",
                                  "a" + one,          "1" + one + "2.3.4", "1.2" + one + "3.4",
                                  "token" + one + "x"};
    for (const std::string& shape : shapes) {
      for (size_t pad : {0, 15, 30, 31, 32, 62, 63, 190, 191, 253, 254, 255}) {
        const std::string line = std::string(pad, 'w') + shape;
        const uint32_t baseline = candidateRules(line, cpu::Kind::portable);
        for (const cpu::Kind use : cpu::kAllKinds) {
          ASSERT_EQ(candidateRules(line, use), baseline)
              << "byte " << value << " in \"" << line << "\", vector kind " << cpu::name(use);
          for (const uint32_t wanted : {kPhoneBit | kIdBit, uint32_t{kEmailBit}, uint32_t{kIpBit},
                                        kAllRuleBits & ~kSecretBit}) {
            ASSERT_EQ(candidateRules(line, use, wanted), baseline & wanted)
                << "byte " << value << " in \"" << line << "\", vector kind " << cpu::name(use)
                << ", rules " << wanted;
          }
        }
      }
    }
  }
}

// Records every line screenLines() reports.
struct Record final : LineSink {
  std::vector<ScreenedLine> lines;
  bool line(const ScreenedLine& l) override {
    lines.push_back(l);
    return true;
  }
};

// Checks, while each line is reported, the hits of the stretch it ends in (stretchOf()): for
// the rules whose hits bound their matches, every position where a match begins in a line
// that lies within that stretch has a hit within the rule's reach behind it, and for the rules
// of runs, at the beginning of the run the reach names.
struct HitCheck final : LineSink {
  std::string_view text;
  const uint64_t (*hits)[kStretchChunks] = nullptr;
  void hitMasks(const uint64_t (*h)[kStretchChunks]) override { hits = h; }
  bool line(const ScreenedLine& l) override {
    const size_t stretch = stretchOf(l);
    if (l.begin < stretch) return true;
    const std::string_view line = text.substr(l.begin, l.end - l.begin);
    for (int r = 0; r < kRuleCount; ++r) {
      if ((l.bits & (1u << r)) == 0 || !kHitReach[r].known()) continue;
      const auto hitAt = [&](size_t q) {  // q: an offset in the line
        const size_t i = l.begin + q - stretch;
        return q < line.size() && (hits[r][i / 64] >> (i % 64) & 1) != 0;
      };
      regex::Match m;
      for (size_t p = 0; regex::findMatch(*findRule(kRules[r])->pattern, line, p, m);
           p = m.begin + 1) {
        bool held = false;
        for (size_t d = kHitReach[r].nearest; d <= kHitReach[r].farthest; ++d) {
          held = held || hitAt(m.begin + d);
        }
        EXPECT_TRUE(held) << kRules[r] << " match at " << m.begin << " without a hit in \"" << line
                          << "\"";
        if (!held) return false;
        const Rule& rule = *findRule(kRules[r]);
        if (!regex::marksFit(*rule.pattern, rule.replacement, kHitReach[r].run)) continue;
        const size_t mark = regex::markOf(*rule.pattern, line, m.begin, kHitReach[r].run);
        EXPECT_TRUE(mark != std::string_view::npos && hitAt(mark))
            << kRules[r] << " match at " << m.begin << " without a hit at its mark in \"" << line
            << "\"";
        if (mark == std::string_view::npos || !hitAt(mark)) return false;
      }
    }
    return true;
  }
};

// Screening `text` as a block of lines tells each line what screening it alone tells; the ip
// condition may also be met across a line feed (a line searched for nothing).
void expectEachLinesOwnBits(const std::string& text) {
  const auto shown = [&] {
    return text.size() < 300 ? text : "a text of " + std::to_string(text.size()) + " bytes";
  };
  for (const cpu::Kind use : cpu::kAllKinds) {
    HitCheck hits;
    hits.text = text;
    ASSERT_TRUE(screenLines(text, hits, /*everyLine=*/false, use)) << shown();
    Record all, some;
    ASSERT_TRUE(screenLines(text, all, /*everyLine=*/true, use));
    ASSERT_TRUE(screenLines(text, some, /*everyLine=*/false, use));
    std::vector<ScreenedLine> flagged;
    size_t at = 0;
    for (const ScreenedLine& l : all.lines) {
      ASSERT_EQ(l.begin, at) << shown();
      const size_t lf = text.find('\n', l.begin);
      const size_t stop = lf == std::string::npos ? text.size() : lf;
      const bool cr = stop > l.begin && text[stop - 1] == '\r';
      ASSERT_EQ(l.end, cr ? stop - 1 : stop) << shown();
      EXPECT_EQ((l.bits & kCarriageReturnBit) != 0, cr) << shown();
      EXPECT_EQ((l.bits & kTooLongBit) != 0, l.end - l.begin > kMaxLineBytes) << shown();
      const std::string line = text.substr(l.begin, l.end - l.begin);
      const uint32_t own = candidateRules(line);
      EXPECT_EQ(l.bits & kAllRuleBits & ~kIpBit, own & ~kIpBit) << shown();
      EXPECT_EQ(l.bits & own, own) << shown();
      // Where the screen says a rule's first match may begin: no match begins before, and
      // for phone, whose condition is exact, the first one begins there.
      for (int r = 0; r < kRuleCount; ++r) {
        if ((l.bits & (1u << r)) == 0) continue;
        ASSERT_GE(l.from[r], l.begin) << shown();
        regex::Match m;
        if (!regex::findMatch(*findRule(kRules[r])->pattern, line, 0, m)) continue;
        EXPECT_LE(l.from[r] - l.begin, m.begin) << kRules[r] << " in \"" << line << "\"";
        if (r == 0) {
          EXPECT_EQ(l.from[r] - l.begin, m.begin) << "phone in \"" << line << "\"";
        }
        // Where the screen says matches begin at the latest: none of them begins behind.
        for (size_t p = 0; regex::findMatch(*findRule(kRules[r])->pattern, line, p, m); p = m.end) {
          if (l.until[r] == kNoBound) break;
          EXPECT_LT(m.begin, l.until[r] - l.begin) << kRules[r] << " in \"" << line << "\"";
        }
      }
      if (l.bits != 0) flagged.push_back(l);
      at = l.next;
    }
    EXPECT_EQ(at, text.size());
    ASSERT_EQ(some.lines.size(), flagged.size()) << "only lines with a bit are reported";
    for (size_t i = 0; i < flagged.size(); ++i) {
      EXPECT_EQ(some.lines[i].begin, flagged[i].begin);
      EXPECT_EQ(some.lines[i].bits, flagged[i].bits);
    }
    // Without lines that only end with a carriage return: every other line with a bit is
    // reported as before, and a line left out for its carriage return is announced by the next
    // line reported, or at the end.
    struct Quiet final : LineSink {
      std::vector<ScreenedLine> lines;
      bool behind = false;
      bool line(const ScreenedLine& l) override {
        lines.push_back(l);
        return true;
      }
      void carriageReturnsBehind() override { behind = true; }
    } quiet;
    ASSERT_TRUE(screenLines(text, quiet, false, use, kAllRuleBits, /*carriageReturnLines=*/false));
    size_t q = 0;
    bool leftOut = false;  // a line left out in front of quiet.lines[q] ends with "\r\n"
    for (const ScreenedLine& l : all.lines) {
      const bool reported = q < quiet.lines.size() && quiet.lines[q].begin == l.begin;
      const bool finalCarriageReturn = (l.bits & kCarriageReturnBit) != 0 && l.end + 1 == l.next &&
                                       l.next == text.size() && text.back() != '\n';
      if ((l.bits & ~kCarriageReturnBit) != 0 || finalCarriageReturn) {
        ASSERT_TRUE(reported) << "a line at " << l.begin << " is left out: " << shown();
      }
      if (reported) {
        const ScreenedLine& r = quiet.lines[q++];
        EXPECT_EQ(r.bits & ~kCarriageReturnsBeforeBit, l.bits) << shown();
        EXPECT_EQ(r.end, l.end) << shown();
        if (leftOut) {
          EXPECT_NE(r.bits & kCarriageReturnsBeforeBit, 0u) << shown();
        }
        leftOut = false;
      } else {
        leftOut = leftOut || (l.bits & kCarriageReturnBit) != 0;
      }
    }
    EXPECT_EQ(q, quiet.lines.size()) << shown();
    if (leftOut) {
      EXPECT_TRUE(quiet.behind) << shown();
    }
  }
}

// Screening for some of the rules tells each line what screening for all of them tells of
// those rules: the same lines (those with a bit among them, or a bit of their own), the same
// bits, and the same bounds of where their matches begin. Every set of rules, every kind of
// vectors, and lines that only end with a carriage return reported or not.
void expectWantedRulesAlone(const std::string& text) {
  const auto shown = [&] {
    return text.size() < 300 ? text : "a text of " + std::to_string(text.size()) + " bytes";
  };
  for (const cpu::Kind use : cpu::kAllKinds) {
    for (const bool carriageReturnLines : {true, false}) {
      Record all;
      ASSERT_TRUE(screenLines(text, all, false, use, kAllRuleBits, carriageReturnLines));
      for (uint32_t wanted = 0; wanted <= kAllRuleBits; ++wanted) {
        SCOPED_TRACE("rules " + std::to_string(wanted) + ", vector kind " +
                     std::string(cpu::name(use)) + ", carriage return lines " +
                     std::to_string(carriageReturnLines));
        Record some;
        ASSERT_TRUE(screenLines(text, some, false, use, wanted, carriageReturnLines));
        // A line left with no bit but its carriage return may go unreported where such lines
        // need not be, unless it is the final line and has no line feed.
        size_t i = 0;
        for (ScreenedLine want : all.lines) {
          want.bits &= wanted | ~kAllRuleBits;
          const uint32_t own = want.bits & ~kCarriageReturnsBeforeBit;
          const bool finalLine = want.next == text.size() && text.back() != '\n';
          const bool must =
              (own & ~kCarriageReturnBit) != 0 || (own != 0 && (carriageReturnLines || finalLine));
          const bool reported = i < some.lines.size() && some.lines[i].begin == want.begin;
          if (!reported) {
            ASSERT_FALSE(must) << "line at " << want.begin << " is left out: " << shown();
            continue;
          }
          ASSERT_NE(own, 0u) << "line at " << want.begin << " has no bit: " << shown();
          const ScreenedLine& got = some.lines[i++];
          EXPECT_EQ(got.end, want.end) << shown();
          // Which of the lines in front only end with a carriage return depends on which lines
          // are reported; that bit is checked where every rule is screened for.
          EXPECT_EQ(got.bits & ~kCarriageReturnsBeforeBit, own)
              << "line at " << got.begin << ": " << shown();
          for (int r = 0; r < kRuleCount; ++r) {
            if ((own & (1u << r)) == 0) continue;
            EXPECT_EQ(got.from[r], want.from[r]) << kRules[r] << ": " << shown();
            EXPECT_EQ(got.until[r], want.until[r]) << kRules[r] << ": " << shown();
          }
        }
        EXPECT_EQ(i, some.lines.size())
            << "a line is reported that screening for all is not: " << shown();
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

const std::vector<std::string> kBlockPieces = {"13812345678",
                                               "a@b.cn",
                                               "12345678901234",
                                               "10.1.2.3",
                                               "token=x",
                                               "paSSword =",
                                               "idCard=1",
                                               "1.2",
                                               ".3",
                                               "x",
                                               "\n",
                                               "\r\n",
                                               "\r",
                                               "   ",
                                               std::string(70, 'w'),
                                               "9"};

TEST(PrefilterTest, ABlockOfLinesGetsEachLinesOwnBits) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    const int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) text += kBlockPieces[rng() % kBlockPieces.size()];
    expectEachLinesOwnBits(text);
    expectWantedRulesAlone(text);
    if (::testing::Test::HasFailure()) break;
  }
}

// Texts of many kilobytes are screened in parts; lines that run across the parts, lines of
// 64 KiB and more, and hits at the edges of the parts get the same bits.
TEST(PrefilterTest, LongBlocksAndLongLinesGetEachLinesOwnBits) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  for (int n = 0; n < 12; ++n) {
    std::string text;
    const int count = 500 + static_cast<int>(rng() % 3000);
    for (int i = 0; i < count; ++i) {
      const uint32_t pick = rng() % 200;
      if (pick == 0) {
        // A line without a line feed for 64 KiB or about, a hit somewhere in it or none.
        std::string lineText(kShortLineBytes - 2 + rng() % 4, 'w');
        if (rng() % 2) lineText.replace(rng() % (lineText.size() - 20), 11, "13812345678");
        text += lineText;
      } else {
        text += kBlockPieces[pick % kBlockPieces.size()];
      }
    }
    expectEachLinesOwnBits(text);
    if (::testing::Test::HasFailure()) break;
  }
  // Lines of several MiB with hits at their start, in their middle and at their end, and lines
  // at the bound, with and without a carriage return: only the one over it is too long.
  {
    const std::string w(3 << 20, 'w');
    std::string text = "13812345678 " + w + " a@b.cn " + w + " password=x\n";
    text += w + "10.1.2.3\r\n" + std::string(kMaxLineBytes, 'w') + "\r\n";
    text += std::string(kMaxLineBytes - 11, 'w') + "13812345678\n";
    text += std::string(kMaxLineBytes + 1, 'w') + "\nx@y.cn";
    expectEachLinesOwnBits(text);
    if (::testing::Test::HasFailure()) return;
  }
  // Hits and line ends at and either side of boundaries where the screen splits its work (every
  // 4 KiB), and a carriage return that ends a line without a hit there.
  for (const size_t boundary : {size_t{4096}, size_t{16384}, size_t{32768}}) {
    for (size_t shift = 0; shift < 24; ++shift) {
      std::string text(boundary - 12 + shift, 'w');
      text += "13812345678\r\nx@y.cn\n";
      text.insert(boundary - 30, "\n");
      expectEachLinesOwnBits(text);
      expectWantedRulesAlone(text);
      std::string plain(boundary - 3 + shift % 6, 'w');
      plain += "\r\nzz\n";
      expectEachLinesOwnBits(plain);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace lumcrest::masking
