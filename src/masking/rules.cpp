#include "masking/rules.h"

namespace lumcrest::masking {

namespace {

struct Row {
  const char* name;
  const char* pattern;
  const char* replacement;
};

constexpr Row kRows[] = {
    {"phone", R"((1[3-9]\d)\d{4}(\d{4}))", "$1****$2"},
    {"email", R"((?i)([a-z0-9._%+-])([a-z0-9._%+-]+)(@[a-z0-9.-]+\.[a-z]{2,}))", "$1***$3"},
    {"id", R"((\d{4})\d{10}(\w{4}))", "$1**********$2"},
    {"ip", R"((\d{1,3}\.\d{1,3}\.)\d{1,3}\.\d{1,3})", "$1*.*"},
    {"secret", R"((?i)(password|token|api_key|auth|secret)(\s*[:=]\s*["']?)([^"'\s,]+)(["']?))",
     "$1$2******$4"},
};

std::map<std::string, regex::Regex, std::less<>> buildRegexLib() {
  std::map<std::string, regex::Regex, std::less<>> lib;
  for (const Row& row : kRows) {
    Result<regex::Regex> compiled = regex::compile(row.pattern);
    if (!compiled.error) lib.emplace(row.name, std::move(compiled.value));
  }
  return lib;
}

std::map<std::string, std::string, std::less<>> buildReplaceLib() {
  std::map<std::string, std::string, std::less<>> lib;
  for (const Row& row : kRows) lib.emplace(row.name, row.replacement);
  return lib;
}

}  // namespace

// Defined in this order so that each is built before the next one reads it.
const std::map<std::string, regex::Regex, std::less<>> regexLib = buildRegexLib();
const std::map<std::string, std::string, std::less<>> replaceLib = buildReplaceLib();

namespace {

std::map<std::string, Rule, std::less<>> buildRules() {
  std::map<std::string, Rule, std::less<>> rules;
  for (const auto& [name, pattern] : regexLib) {
    auto tmpl = replaceLib.find(name);
    if (tmpl != replaceLib.end()) {
      rules.emplace(name, Rule{&pattern, regex::prepareReplacement(
                                             pattern, regex::parseTemplate(tmpl->second))});
    }
  }
  return rules;
}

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

bool applyRuleInPlace(const Rule& rule, std::span<char> line, size_t from, size_t until,
                      size_t* firstBegin) {
  return regex::replaceInPlace(*rule.pattern, rule.replacement, line, scratch, from, until,
                               firstBegin);
}

}  // namespace lumcrest::masking
