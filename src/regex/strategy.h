// How a compiled pattern is searched: chosen once, at compile time, by chooseWay()
// (strategy.cpp, where each way, when it is chosen, why, and its limits are written down).
// search.cpp dispatches on the choice and decides nothing of its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "regex/program.h"

namespace lumcrest::regex {

enum class Way : std::uint8_t {
  Shape,             // a fixed shape of ASCII sets: a shift-and or vector masks; offsets
  Runs,              // bounded runs: one greedy reading per candidate start
  FixedOffsets,      // forward automaton for the end; beginning and groups at fixed offsets
  AnchoredCaptures,  // capture automaton at the first candidate start, else as Captures
  Captures,          // forward automaton for the end; capture automaton for the groups
  Backtrack,         // forward automaton for the end; backtracker for beginning and groups
};

// The way a pattern with these facts and this capture automaton is searched.
Way chooseWay(const Facts& facts, const CaptureDfa& captures);

// The way's name, as above.
std::string_view wayName(Way way);

}  // namespace lumcrest::regex
