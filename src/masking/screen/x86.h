// What the x86-64 kinds of the screen share: SSE2 steps, which every x86-64 processor has, and
// the tables that classify a byte by its two halves, with which the 32- and 64-byte kinds make
// their classes. Included by each x86-64 kind's file, compiled for its own instruction set.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

#ifndef LUMCREST_X86_VECTORS
#error "the x86-64 kinds of the screen are built where platform/cpu.h says the build holds them"
#endif

namespace lumcrest::masking::screen {
namespace {

// endsPhone() (screen/primitives.h) for the sixteen positions from q on, of a text that holds
// q + 6: bit j for q + j, by two compares.
inline uint32_t endsPhone16Sse2(const char* data, size_t q) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q - 10));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q - 9));
  const __m128i one = _mm_cmpeq_epi8(first, _mm_set1_epi8('1'));
  // "3" to "9": below "3" + 128 after adding 128 - "3", as signed bytes, and not below 128.
  const __m128i shifted = _mm_add_epi8(second, _mm_set1_epi8(static_cast<char>(128 - '3')));
  const __m128i threeToNine = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 7)));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(one, threeToNine)));
}

// The class bits of a byte, with AVX2 and AVX-512. Each byte is classified by two table
// lookups, one by its low and one by its high four bits, whose AND has a class bit set exactly
// when the byte is in the class; a class that is no such product of nibble sets takes several
// bits (keyEnd: four).
enum ClassBit : uint8_t {
  kDhn = 1,     // D H N, either case: high nibble 4 or 6, low 4, 8 or E
  kTy = 2,      // T Y, either case: high nibble 5 or 7, low 4 or 9
  kSpace = 4,   // 0x20
  kBlank = 8,   // tab, form feed, carriage return: high nibble 0, low 9, C or D
  kDigit = 16,  // 0x30 to 0x39
  kSep = 32,    // ':' '='
  kDot = 64,    // '.'
  kAt = 128,    // '@'
};

// The class bits by a byte's low (0 to F) and by its high four bits; a kind loads them once
// for each 16-byte part of its vectors, as the lookup works within each.
constexpr uint8_t kByLow[16] = {kSpace | kDigit | kAt,
                                kDigit,
                                kDigit,
                                kDigit,
                                kDhn | kTy | kDigit,
                                kDigit,
                                kDigit,
                                kDigit,
                                kDhn | kDigit,
                                kTy | kBlank | kDigit,
                                kSep,
                                0,
                                kBlank,
                                kBlank | kSep,
                                kDhn | kDot,
                                0};
constexpr uint8_t kByHigh[16] = {
    kBlank, 0, kSpace | kDot, kDigit | kSep, kDhn | kAt, kTy, kDhn, kTy, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace
}  // namespace lumcrest::masking::screen
