// A one-pass screen for the built-in rules. For every line, file masking first asks which
// rules could match at all; a rule whose condition fails is not searched on that line. Each
// condition is one that every match of the rule's pattern must meet, so a clear bit proves
// there is no match, and a set bit only sends the line to the rule's own search:
//   phone   an ASCII digit run of 11 ("1[3-9]\d" and eight more digits)
//   id      an ASCII digit run of 14 ("\d{4}\d{10}" before the "\w{4}")
//   ip      three "digit, dot, digit" steps, each starting 2 to 4 bytes after the one
//           before ("\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}")
//   email   an "@" (the pattern holds one literally)
//   secret  a ":" or "=" right behind d, n, y, h or t in either case, or behind a blank (the
//           key words all end in one of these letters, and "\s*" may stand between)
// All five are tested together, 64 bytes at a time, with vector compares where the machine
// has them (AVX2 when the processor has it, else SSE2, on x86-64) and the same masks built
// byte by byte elsewhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumcrest::masking {

enum RuleBit : uint32_t {
  kPhoneBit = 1u << 0,
  kEmailBit = 1u << 1,
  kIdBit = 1u << 2,
  kIpBit = 1u << 3,
  kSecretBit = 1u << 4,
};

// The screen bit of a built-in rule name, or ~0 (always search) for any other name.
uint32_t ruleBit(std::string_view name);

// The bits of the rules that may match somewhere in `line`. `widest` uses the widest vectors
// the processor has (AVX2 where present); false keeps to the baseline (SSE2), for tests that
// must cover both.
uint32_t candidateRules(std::string_view line, bool widest = true);

}  // namespace lumcrest::masking
