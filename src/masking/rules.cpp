/*
 * Keeps the built-in masking rules as one table of rows and derives from it, during static
 * initialization, the compiled patterns, the replacement texts and the lookup table behind
 * findRule(). A row whose pattern does not compile gets no entry there, so looking it up yields
 * null. The applying functions hand a rule's pattern and prepared replacement to the regex
 * functions, most of them with working memory kept per thread. The row checks are separate: the
 * builders do not call them, and they report the first broken condition as an Error.
 */
#include "masking/rules.h"

#include <bit>
#include <vector>

#include "masking/prefilter.h"

namespace lumcrest::masking {

namespace {

constexpr RuleRow kRows[] = {
    {"phone", R"((1[3-9]\d)\d{4}(\d{4}))", "$1****$2", kPhoneBit},
    {"email", R"((?i)([a-z0-9._%+-])([a-z0-9._%+-]+)(@[a-z0-9.-]+\.[a-z]{2,}))", "$1***$3",
     kEmailBit},
    {"id", R"((\d{4})\d{10}(\w{4}))", "$1**********$2", kIdBit},
    {"ip", R"((\d{1,3}\.\d{1,3}\.)\d{1,3}\.\d{1,3})", "$1*.*", kIpBit},
    {"secret", R"((?i)(password|token|api_key|auth|secret)(\s*[:=]\s*["']?)([^"'\s,]+)(["']?))",
     "$1$2******$4", kSecretBit},
};

// Where the pattern's groups stand: whether group 1 opens it (after leading flags such as
// "(?i)"), and which group closes it (0 when it ends with no group's closing parenthesis).
struct GroupEnds {
  bool firstOpens = false;
  int lastCloses = 0;
};

GroupEnds groupEnds(std::string_view p) {
  GroupEnds ends;
  size_t i = 0;
  // A flag group has its ")" before any ":", while "(?:" has the colon first and ends the loop.
  // With no colon at all, find() gives npos, the largest value, so the comparison still holds.
  while (p.substr(i).starts_with("(?") && p.find(')', i) != std::string_view::npos &&
         p.find(':', i) > p.find(')', i)) {
    i = p.find(')', i) + 1;  // a flag group such as "(?i)", which opens nothing
  }
  ends.firstOpens = i < p.size() && p[i] == '(' && !p.substr(i).starts_with("(?");
  // A stack, because a ")" closes the parenthesis opened last, which need not be the highest group
  // number.
  std::vector<int> open;  // the group number of each parenthesis open, 0 for a non-capturing one
  int groups = 0;
  bool inClass = false;
  for (; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      // This test comes before the class test, so an escaped "]" inside a class does not end it,
      // and "\(" opens no group.
      ++i;  // an escaped character, whatever it is
    } else if (inClass) {
      inClass = c != ']';
    } else if (c == '[') {
      inClass = true;
      if (p.substr(i + 1).starts_with("^")) ++i;
      if (p.substr(i + 1).starts_with("]")) ++i;  // a "]" first in a class is a member
    } else if (c == '(') {
      open.push_back(p.substr(i).starts_with("(?") ? 0 : ++groups);
    } else if (c == ')' && !open.empty()) {
      // Each ")" overwrites the result, so only one that is the pattern's last character counts.
      // The phone pattern ends in group 2 and gives 2; the ip pattern ends in "\d{1,3}" and gives
      // 0.
      ends.lastCloses = i + 1 == p.size() ? open.back() : 0;
      open.pop_back();
    }
  }
  return ends;
}

Error rowError(const RuleRow& row, std::string_view broken) {
  return Error{"rule " + std::string(row.name) + ": " + std::string(broken), std::string(broken)};
}

std::map<std::string, regex::Regex, std::less<>> buildRegexLib() {
  std::map<std::string, regex::Regex, std::less<>> lib;
  for (const RuleRow& row : kRows) {
    Result<regex::Regex> compiled = regex::compile(row.pattern);
    if (!compiled.error) lib.emplace(row.name, std::move(compiled.value));
  }
  return lib;
}

std::map<std::string, std::string, std::less<>> buildReplaceLib() {
  std::map<std::string, std::string, std::less<>> lib;
  for (const RuleRow& row : kRows) lib.emplace(row.name, row.replacement);
  return lib;
}

}  // namespace

std::span<const RuleRow> ruleRows() { return kRows; }

// The tests run from cheapest assumption to last: the pattern compiles, the template's literal
// text is only masking, it begins and ends as required, and the screen bit is valid.
Error checkRow(const RuleRow& row) {
  if (Result<regex::Regex> compiled = regex::compile(row.pattern); compiled.error) {
    return rowError(row, "the pattern does not compile: " + compiled.error.text);
  }
  const regex::Template tmpl = regex::parseTemplate(row.replacement);
  for (size_t k = 0; k < tmpl.pieces.size(); ++k) {
    const regex::TemplatePiece& piece = tmpl.pieces[k];
    if (piece.group >= 0) continue;
    const std::string& t = piece.text;
    for (size_t j = 0; j < t.size(); ++j) {
      if (t[j] == '*') continue;
      // The neighbours are looked up within one literal piece: the dot in "*.*" passes, but a dot
      // next to a group reference fails.
      if (t[j] == '.' && j > 0 && j + 1 < t.size() && t[j - 1] == '*' && t[j + 1] == '*') continue;
      return rowError(row, "the template writes text other than asterisks and a dot between two");
    }
  }
  const GroupEnds ends = groupEnds(row.pattern);
  if (tmpl.pieces.empty() || tmpl.pieces.front().group != 1 || !ends.firstOpens) {
    return rowError(row, "the template does not begin with group 1 opening the pattern");
  }
  const regex::TemplatePiece& last = tmpl.pieces.back();
  const bool endsWithAsterisk = last.group < 0 && last.text.ends_with('*');
  // A group at the end must be the one whose parenthesis ends the pattern, as group 3 does for
  // email. Group 0, the whole match, is refused.
  if (!endsWithAsterisk && (last.group <= 0 || last.group != ends.lastCloses)) {
    return rowError(row, "the template ends with neither an asterisk nor the closing group");
  }
  // The mask refuses bits that describe the line, such as kCarriageReturnBit, and the count
  // refuses combinations such as kPhoneBit | kIpBit.
  if (row.screenBit != kUnscreened &&
      ((row.screenBit & ~kAllRuleBits) != 0 || std::popcount(row.screenBit) != 1)) {
    return rowError(row, "the screen bit is not one rule bit");
  }
  return {};
}

// Beyond each row's own checks, no two rows may share a screen bit, since a hit could not be told
// apart. Any number of rows may be kUnscreened.
Error checkRows(std::span<const RuleRow> rows) {
  uint32_t used = 0;
  for (const RuleRow& row : rows) {
    if (Error e = checkRow(row)) return e;
    if (row.screenBit == kUnscreened) continue;
    if (used & row.screenBit) return rowError(row, "the screen bit is another rule's");
    used |= row.screenBit;
  }
  return {};
}

// Defined in this order so that each is built before the next one reads it.
const std::map<std::string, regex::Regex, std::less<>> regexLib = buildRegexLib();
const std::map<std::string, std::string, std::less<>> replaceLib = buildReplaceLib();

namespace {

std::map<std::string, Rule, std::less<>> buildRules() {
  std::map<std::string, Rule, std::less<>> rules;
  for (const RuleRow& row : kRows) {
    const auto compiled = regexLib.find(row.name);
    if (compiled == regexLib.end()) continue;
    const regex::Regex& pattern = compiled->second;
    // The rule points into regexLib instead of holding its own pattern. Map nodes do not move and
    // regexLib is const, so the pointer stays valid as long as that map lives.
    rules.emplace(
        row.name,
        Rule{&pattern, regex::prepareReplacement(pattern, regex::parseTemplate(row.replacement)),
             row.screenBit});
  }
  return rules;
}

// Must stay below regexLib: objects in one source file are initialized in order of definition, and
// buildRules() reads that map. Static initializers in other source files cannot count on this
// table being built.
const std::map<std::string, Rule, std::less<>> ruleTable = buildRules();

// Working memory for the group matcher, one per thread that masks.
thread_local regex::Scratch scratch;

}  // namespace

const Rule* findRule(std::string_view name) {
  auto it = ruleTable.find(name);
  return it == ruleTable.end() ? nullptr : &it->second;
}

bool applyRule(const Rule& rule, std::string_view in, std::string& out, size_t from, size_t until,
               size_t* firstBegin) {
  return regex::replaceAll(*rule.pattern, rule.replacement, in, out, scratch, from, until,
                           firstBegin);
}

bool applyRule(const Rule& rule, std::string_view in, regex::LineBuffer& out, size_t from,
               size_t until, size_t* firstBegin) {
  return regex::replaceAll(*rule.pattern, rule.replacement, in, out, scratch, from, until,
                           firstBegin);
}

bool applyRuleAtMarks(const Rule& rule, std::string_view in, regex::LineBuffer& out,
                      regex::MarkBits marks, size_t part, size_t from, size_t* firstBegin) {
  return regex::replaceAtMarks(*rule.pattern, rule.replacement, in, out, marks, part, from,
                               firstBegin);
}

bool applyRuleInPlace(const Rule& rule, std::span<char> line, size_t from, size_t until,
                      size_t* firstBegin) {
  return regex::replaceInPlace(*rule.pattern, rule.replacement, line, scratch, from, until,
                               firstBegin);
}

}  // namespace lumcrest::masking
