// The screen may only ever clear a rule's bit for lines the rule cannot match.
#include "masking/prefilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "masking/rules.h"

namespace lumcrest::masking {
namespace {

const char* const kRules[] = {"phone", "email", "id", "ip", "secret"};

// Every rule that changes `line` must have its bit set.
void expectNoMissedRule(const std::string& line) {
  const uint32_t candidates = candidateRules(line);
  EXPECT_EQ(candidateRules(line, /*widest=*/false), candidates) << "vector widths disagree";
  std::string out;
  for (const char* name : kRules) {
    if (applyRule(*findRule(name), line, out)) {
      EXPECT_NE(candidates & ruleBit(name), 0u)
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
      {"fourteen digits", "id 12345678901234", kPhoneBit | kIdBit},
      {"phone across the chunk boundary", pad60 + "13812345678", kPhoneBit},
      {"id across the chunk boundary", pad63 + "123456789012345678", kPhoneBit | kIdBit},
      {"version with three parts", "v1.2.3 and 10.0.1", 0},
      {"ip", "client 192.168.1.20 port", kIpBit},
      {"ip across the chunk boundary", pad60 + "192.168.100.200", kIpBit},
      {"ip with wide numbers only", "1.22.333.4", kIpBit},
      {"e-mail", "a@b.cd", kEmailBit},
      {"key word then separator", "password=x", kSecretBit},
      {"separator behind a blank", "token : x", kSecretBit},
      {"upper-case key word end", "AUTH:x", kSecretBit},
      {"separator at the start of a chunk", pad60 + "auth=x", kSecretBit},
      {"clock time is no credential", "at 04:57:21 ok", 0},
      {"empty line", "", 0},
      {"exactly one chunk", pad64, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(candidateRules(c.line), c.want) << c.label;
    EXPECT_EQ(candidateRules(c.line, /*widest=*/false), c.want) << c.label << " (baseline)";
    expectNoMissedRule(c.line);
  }
}

TEST(PrefilterTest, NeverScreensOutAMatchOnGeneratedLines) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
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

}  // namespace
}  // namespace lumcrest::masking
