// The rule table: the built-in masking rules, looked up by lower-case name. Built once while
// the program initialises, before main runs, and read-only afterwards, so both threads may
// read it without a lock.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "regex/regex.h"

namespace lumcrest::masking {

// Rule name -> compiled pattern, and rule name -> replacement template ("$n" names group n),
// for the rules "phone", "email", "id", "ip" and "secret". A pattern that failed to compile
// (none does) would be missing from regexLib, and its rule from the table.
extern const std::map<std::string, regex::Regex, std::less<>> regexLib;
extern const std::map<std::string, std::string, std::less<>> replaceLib;

// One compiled rule: its pattern and its replacement template, made ready for the pattern.
struct Rule {
  const regex::Regex* pattern = nullptr;
  regex::Replacement replacement;  // replacement.inPlace: it moves no text
};

// The rule called `name` (already lower-cased and trimmed), or nullptr when the table has no
// such rule.
const Rule* findRule(std::string_view name);

// Replaces every match of the rule's pattern in `in` by its expanded template. When there is
// at least one match, `out` is overwritten with the new line and the result is true; when
// there is none, `out` is left as it was and the result is false (the line stays `in`).
// `out` must not alias `in`. Allocates nothing once `out` and the calling thread's working
// memory have grown to the longest line. A caller that knows no match begins before offset
// `from` of `in` may pass it, and the search starts there; one that knows none begins at or
// after offset `until` may pass that, and no search starts there (nor is a match found there
// replaced). When there is a match and `firstBegin` is given, it receives where the first
// match began.
bool applyRule(const Rule& rule, std::string_view in, std::string& out, size_t from = 0,
               size_t until = std::string_view::npos, size_t* firstBegin = nullptr);

// applyRule() writing the new line to `out`, emptied where it stands (regex::LineBuffer).
bool applyRule(const Rule& rule, std::string_view in, regex::LineBuffer& out, size_t from = 0,
               size_t until = std::string_view::npos, size_t* firstBegin = nullptr);

// applyRule() for a rule whose replacement moves no text (Replacement::inPlace), made in `line`
// itself. False, and `line` unchanged, when there is no match or the rule is not such a rule.
bool applyRuleInPlace(const Rule& rule, std::span<char> line, size_t from = 0,
                      size_t until = std::string_view::npos, size_t* firstBegin = nullptr);

}  // namespace lumcrest::masking
