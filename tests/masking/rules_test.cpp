// The rule table as file masking uses it: rules looked up by name and applied in a task's
// order, each to the output of the one before.
#include "masking/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "masking/prefilter.h"

namespace lumcrest::masking {
namespace {

// Runs `line` through the named rules in order, the way a masked copy is written.
std::string maskLine(const std::vector<std::string>& names, std::string line) {
  std::string out;
  for (const std::string& name : names) {
    const Rule* rule = findRule(name);
    EXPECT_NE(rule, nullptr) << name;
    if (rule && applyRule(*rule, line, out)) line.swap(out);
  }
  return line;
}

TEST(Rules, TableHoldsTheFiveRules) {
  const RuleRow rows[] = {
      {"phone", R"((1[3-9]\d)\d{4}(\d{4}))", "$1****$2", kPhoneBit},
      {"email", R"((?i)([a-z0-9._%+-])([a-z0-9._%+-]+)(@[a-z0-9.-]+\.[a-z]{2,}))", "$1***$3",
       kEmailBit},
      {"id", R"((\d{4})\d{10}(\w{4}))", "$1**********$2", kIdBit},
      {"ip", R"((\d{1,3}\.\d{1,3}\.)\d{1,3}\.\d{1,3})", "$1*.*", kIpBit},
      {"secret", R"((?i)(password|token|api_key|auth|secret)(\s*[:=]\s*["']?)([^"'\s,]+)(["']?))",
       "$1$2******$4", kSecretBit},
  };
  ASSERT_EQ(regexLib.size(), 5u);
  ASSERT_EQ(replaceLib.size(), 5u);
  ASSERT_EQ(ruleRows().size(), 5u);
  for (const RuleRow& row : rows) {
    ASSERT_TRUE(regexLib.count(row.name)) << row.name;
    EXPECT_EQ(regexLib.find(row.name)->second.pattern(), row.pattern);
    EXPECT_EQ(replaceLib.find(row.name)->second, row.replacement);
    ASSERT_NE(findRule(row.name), nullptr);
    EXPECT_EQ(findRule(row.name)->screenBit, row.screenBit) << row.name;
  }
  EXPECT_EQ(findRule("Phone"), nullptr) << "names arrive lower-cased; the table is exact";
  EXPECT_EQ(findRule("mobile"), nullptr);
  EXPECT_EQ(findRule(""), nullptr);
}

// The built-in rows keep the promises the masking of a line with several rules rests on, and a
// row that breaks one is caught, such as a rule whose template writes an address of its own
// (an "@" that the e-mail screen, run on the line as read, never saw).
// How the engine searches each rule (regex/strategy.cpp). The bound of a line's cost stated in
// regex/search.cpp rests on these ways; a rule that starts taking another one (the backtracker,
// say) has to be weighed again.
TEST(Rules, EachRuleIsSearchedTheWayItsBoundAssumes) {
  const struct {
    const char* name;
    std::string_view way;
  } cases[] = {
      {"phone", "shape"}, {"email", "anchored captures"},  {"id", "shape"},
      {"ip", "runs"},     {"secret", "anchored captures"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(regexLib.count(c.name)) << c.name;
    EXPECT_EQ(regex::searchWay(regexLib.find(c.name)->second), c.way) << c.name;
  }
}

TEST(Rules, RowsKeepThePromisesMaskingRestsOn) {
  EXPECT_EQ(checkRows(ruleRows()).text, "");
  const char* const email = R"((?i)([a-z0-9._%+-])([a-z0-9._%+-]+)(@[a-z0-9.-]+\.[a-z]{2,}))";
  struct Case {
    RuleRow row;
    const char* broken;  // a part of the error text
  };
  const Case cases[] = {
      {{"mailto", email, "$1***@masked.example", kUnscreened}, "template writes text"},
      {{"mailto", email, "$1***$3 (masked)", kUnscreened}, "template writes text"},
      {{"dots", R"((\d+)\.(\d+))", "$1.*", kUnscreened}, "template writes text"},
      {{"dots", R"((\d+)\.(\d+))", "$1*.", kUnscreened}, "template writes text"},
      {{"lead", R"(x(\d+))", "$1*", kUnscreened}, "begin with group 1"},
      {{"lead", R"((\d)\d+(\d))", "*$2", kUnscreened}, "begin with group 1"},
      {{"tail", R"((\d)(\d+)x)", "$1*$2", kUnscreened}, "ends with neither"},
      {{"tail", R"((\d)((\d)+))", "$1*$3", kUnscreened}, "ends with neither"},
      {{"tail", R"((\d)(\d)[)])", "$1*$2", kUnscreened}, "ends with neither"},
      {{"bad", R"((\d)", "$1*", kUnscreened}, "does not compile"},
      {{"bits", R"((\d+))", "$1*", kPhoneBit | kIdBit}, "not one rule bit"},
      {{"bits", R"((\d+))", "$1*", kCarriageReturnBit}, "not one rule bit"},
  };
  for (const Case& c : cases) {
    const Error e = checkRow(c.row);
    EXPECT_NE(e.text.find(c.broken), std::string::npos)
        << c.row.pattern << " with " << c.row.replacement << ": \"" << e.text << "\"";
    EXPECT_TRUE(e.text.starts_with("rule " + std::string(c.row.name) + ": ")) << e.text;
  }
  // Sound rows of other shapes pass: a group that closes the pattern around a nested one, an
  // escaped parenthesis, a template ending in asterisks.
  const RuleRow good[] = {
      {"nest", R"(((\d)\d)\d((\d)+))", "$1*$3", kUnscreened},
      {"paren", R"((\()\d+(\)))", "$1*$2", kUnscreened},
      {"stars", R"((?i)(k)ey=\w+)", "$1**", kUnscreened},
  };
  for (const RuleRow& row : good) EXPECT_EQ(checkRow(row).text, "") << row.pattern;
  // Two rows may not claim one screen bit.
  const RuleRow twice[] = {{"a", R"((\d+))", "$1*", kIdBit}, {"b", R"((\w+))", "$1*", kIdBit}};
  EXPECT_NE(checkRows(twice).text.find("another rule's"), std::string::npos);
}

TEST(Rules, EdgeCases) {
  struct Case {
    std::vector<std::string> rules;
    std::string in, want;
  };
  const std::vector<std::string> all = {"phone", "email", "id", "ip", "secret"};
  const Case cases[] = {
      {{"phone"}, "call 13812345678 now", "call 138****5678 now"},
      {{"phone"}, "138123456789", "138****56789"},
      {{"phone"}, "12812345678 1381234567", "12812345678 1381234567"},
      {{"phone", "id"}, "000013912345678000", "0000139****5678000"},
      {{"id", "phone"}, "000013912345678000", "0000**********8000"},
      {{"id"}, "123456789012345678", "1234**********5678"},
      {{"id"}, "12345678901234567X", "1234**********567X"},
      {{"email"}, "john.smith@example.com", "j***@example.com"},
      {{"email"},
       "2024-05-01 10:00:00 INFO login by alice@corp.example.cn ok",
       "2024-05-01 10:00:00 INFO login by a***@corp.example.cn ok"},
      {{"email"}, "new user alice.smith@example.com", "new user a***@example.com"},
      {{"email"}, R"({"email":"bob@x.com"})", R"({"email":"b***@x.com"})"},
      {{"email"}, "to: <Jo_Ng+tag@Mail.Example.ORG>", "to: <J***@Mail.Example.ORG>"},
      {{"email"}, "mail from x@y.cn", "mail from x@y.cn"},
      {{"email"}, "Foo@1a2b3c and @774] and user@host", "Foo@1a2b3c and @774] and user@host"},
      {{"email"}, "a b@c.de", "a b@c.de"},
      {{"email"}, "ab@c.de,cd@e.fg", "a***@c.de,c***@e.fg"},
      {{"email"}, "a@example.com", "a@example.com"},
      {{"email"}, "Bob.Lee@EXAMPLE.COM", "B***@EXAMPLE.COM"},
      {{"email"}, "\xE2\x84\xAAim@x.org", "\xE2\x84\xAA***@x.org"},
      {{"email"}, "x@yy@mail.com", "x@y***@mail.com"},
      {{"email"}, "bob@localhost is up", "bob@localhost is up"},
      {{"ip"}, "client 192.168.1.20 port", "client 192.168.*.* port"},
      {{"ip"}, "10.0.0.1:8080", "10.0.*.*:8080"},
      {{"ip"}, "1.2.3.4.5", "1.2.*.*.5"},
      {{"ip"}, "version 1.2.3 and 1234.5.6.7", "version 1.2.3 and 1234.5.*.*"},
      {{"secret"}, "password=hunter2", "password=******"},
      {{"secret"}, R"(Token: "abc123", next)", R"(Token: "******", next)"},
      {{"secret"}, "oauth=xyz", "oauth=******"},
      {{"secret"}, "author=bob", "author=bob"},
      {{"secret"}, "api_key:k1, secret=s2", "api_key:******, secret=******"},
      {{"secret"}, "PASSWORD \t= 'p@ss w'", "PASSWORD \t= '****** w'"},
      {{"secret"}, "pa\xC5\xBF\xC5\xBFword=x", "pa\xC5\xBF\xC5\xBFword=******"},
      {{"secret"}, "password\v=x", "password\v=x"},
      {all, "2024-05-01 12:00:00 INFO nothing to see here",
       "2024-05-01 12:00:00 INFO nothing to see here"},
      {all, "", ""},
      {{"phone"}, "\xFF\xFE 13812345678 \x80\r", "\xFF\xFE 138****5678 \x80\r"},
      {all, "u 13812345678 from 10.1.2.3 token=abc", "u 138****5678 from 10.1.*.* token=******"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& r : c.rules) label += r + " ";
    EXPECT_EQ(maskLine(c.rules, c.in), c.want) << label << "on " << testing::PrintToString(c.in);
  }
}

TEST(Rules, NoMatchLeavesTheOutputAlone) {
  std::string out = "previous";
  EXPECT_FALSE(applyRule(*findRule("email"), "no address here", out));
  EXPECT_EQ(out, "previous");
  EXPECT_TRUE(applyRule(*findRule("ip"), "at 1.2.3.4", out));
  EXPECT_EQ(out, "at 1.2.*.*");
}

}  // namespace
}  // namespace lumcrest::masking
