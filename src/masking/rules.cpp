#include "masking/rules.h"

namespace lumcrest::masking {

// Placeholder table: no rules yet, so every line is copied unchanged.
struct Rule {};

const Rule* findRule(std::string_view) { return nullptr; }

bool applyRule(const Rule&, std::string_view, std::string&) { return false; }

}  // namespace lumcrest::masking
