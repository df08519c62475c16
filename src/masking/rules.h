// The rule table: the built-in masking rules, looked up by lower-case name. Built once while
// the program initialises, before main runs, and read-only afterwards, so both threads may
// read it without a lock.
#pragma once

#include <string>
#include <string_view>

namespace lumcrest::masking {

// One compiled rule: its pattern and its replacement template.
struct Rule;

// The rule called `name` (already lower-cased and trimmed), or nullptr when the table has no
// such rule.
const Rule* findRule(std::string_view name);

// Replaces every match of the rule's pattern in `in` by its expanded template. When there is
// at least one match, `out` is overwritten with the new line and the result is true; when
// there is none, `out` is left as it was and the result is false (the line stays `in`).
// Allocates nothing once `out` has grown to the longest line.
bool applyRule(const Rule& rule, std::string_view in, std::string& out);

}  // namespace lumcrest::masking
