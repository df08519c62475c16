// The copy of text whose lines may end with a carriage return and a line feed: the masked copy
// ends each line with a line feed alone.
#pragma once

#include <cstddef>

#include "masking/prefilter.h"
#include "platform/cpu.h"

namespace lumcrest::masking {

// The bytes past its room that copyDroppingCarriageReturns() may write over.
inline constexpr size_t kCarriageReturnCopySlack = 15;

// Copies text[from, stop) to `to`, dropping each carriage return that a line feed follows in
// text[0, n) (the byte at `stop`, when stop < n, tells for the last one), and returns the bytes
// written. `to` must not overlap the text and must have room for stop - from bytes and
// kCarriageReturnCopySlack more: the vector copies store whole blocks, and the last one, of
// the few bytes left, may reach that far (what it leaves there means nothing). With AVX-512
// (BW and VBMI2, chosen at start-up) 64 bytes go at a time; with SSE2, 16; elsewhere one.
// `use` limits the kind of vector code (platform/cpu.h), as for the screen; an x86-64 build
// copies with SSE2 at the least (tests run every kind).
size_t copyDroppingCarriageReturns(const char* text, size_t from, size_t stop, size_t n, char* to,
                                   cpu::Kind use = cpu::kWidestKind);

}  // namespace lumcrest::masking
