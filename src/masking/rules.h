// The rule table: the built-in masking rules, looked up by lower-case name. Built once while
// the program initialises, before main runs, and read-only afterwards, so both threads may
// read it without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "regex/regex.h"

namespace lumcrest::masking {

// One row of the rule table: everything file masking relies on about a rule, in one place.
struct RuleRow {
  const char* name;         // as a task names it, lower case
  const char* pattern;      // in the syntax of regex/regex.h
  const char* replacement;  // the template; "$n" names group n
  // The screen bit (masking/prefilter.h) whose condition every match of `pattern` meets, or
  // kUnscreened: the rule is then searched for on every line.
  uint32_t screenBit;
};
inline constexpr uint32_t kUnscreened = ~0u;

// The rows of the built-in rules, in table order.
std::span<const RuleRow> ruleRows();

// Checks the promises a row makes, on which the masking of a line with several rules rests
// (the screen tests each line once, as read, and its answers must hold after the rules before
// have changed it; the rules' searches start where the screen says):
//   - the pattern compiles;
//   - the template writes no text of its own but asterisks and, between two asterisks, a dot:
//     so a template adds no byte that a screen condition looks for;
//   - the template begins with group 1, which opens the pattern: the text in front of a match
//     and the match's first group stay where they were;
//   - the template ends with an asterisk or with the group that closes the pattern;
//   - the screen bit is one rule bit, or kUnscreened.
// The error names the row and the promise broken.
Error checkRow(const RuleRow& row);

// checkRow() for every row of `rows`, and no screen bit used by two rows. The first failure.
Error checkRows(std::span<const RuleRow> rows);

// Rule name -> compiled pattern, and rule name -> replacement template ("$n" names group n),
// for the rules "phone", "email", "id", "ip" and "secret". A pattern that failed to compile
// (none does) would be missing from regexLib, and its rule from the table.
extern const std::map<std::string, regex::Regex, std::less<>> regexLib;
extern const std::map<std::string, std::string, std::less<>> replaceLib;

// One compiled rule: its pattern and its replacement template, made ready for the pattern.
struct Rule {
  const regex::Regex* pattern = nullptr;
  regex::Replacement replacement;    // replacement.inPlace: it moves no text
  uint32_t screenBit = kUnscreened;  // RuleRow::screenBit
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

// applyRule() for a line in which every position from which the rule's pattern matches begins a
// match whose mark at `part` is marked in `marks`, and none begins in front of `from`
// (regex::replaceAtMarks()): no search runs. For a rule regex::marksFit() allows with that
// part; false, and `out` untouched, for any other.
bool applyRuleAtMarks(const Rule& rule, std::string_view in, regex::LineBuffer& out,
                      regex::MarkBits marks, size_t part, size_t from,
                      size_t* firstBegin = nullptr);

// applyRule() for a rule whose replacement moves no text (Replacement::inPlace), made in `line`
// itself. False, and `line` unchanged, when there is no match or the rule is not such a rule.
bool applyRuleInPlace(const Rule& rule, std::span<char> line, size_t from = 0,
                      size_t until = std::string_view::npos, size_t* firstBegin = nullptr);

}  // namespace lumcrest::masking
