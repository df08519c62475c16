// What the two AVX-512 kinds of the screen share: eight chunks at a time, one in each 64-bit
// lane of a 512-bit vector, and the class bits of 64 bytes by the lookups of screen/x86.h.
// Included by the files of both, each compiled for its own instruction set (at least AVX-512 F
// and BW).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "masking/screen/x86.h"

namespace lumcrest::masking::screen {
namespace {

// The class tables four times over, for lookups in each 16-byte quarter of a 64-byte vector.
struct FourTimes {
  uint8_t bytes[64];
};
constexpr FourTimes fourTimes(const uint8_t (&table)[16]) {
  FourTimes f{};
  for (int i = 0; i < 64; ++i) f.bytes[i] = table[i % 16];
  return f;
}
constexpr FourTimes kByLow4 = fourTimes(kByLow), kByHigh4 = fourTimes(kByHigh);

// The class bits of each of the 64 bytes.
inline __m512i classesOf64(__m512i v) {
  const __m512i byLow = _mm512_loadu_si512(kByLow4.bytes);
  const __m512i byHigh = _mm512_loadu_si512(kByHigh4.bytes);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  return _mm512_and_si512(
      _mm512_shuffle_epi8(byLow, _mm512_and_si512(v, nibble)),
      _mm512_shuffle_epi8(byHigh, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
}

// The bytes whose class bits share a bit with `bits`.
inline uint64_t withClass(__m512i classes, int bits) {
  return _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(bits)));
}

// The masks of eight chunks, chunk k in lane k.
struct EightLanes {
  using type = uint64_t __attribute__((vector_size(64)));
  static constexpr int kCount = 8;
  // One instruction (valignq), where a compiler may take two for the generic shuffle. In its
  // zero-masked form with every lane kept, as the unmasked one draws a spurious warning from
  // some compilers.
  static type previous(type now, type before) {
    return reinterpret_cast<type>(_mm512_maskz_alignr_epi64(0xFF, reinterpret_cast<__m512i>(now),
                                                            reinterpret_cast<__m512i>(before), 7));
  }
  template <int shift>
  static type back(type now, type prev) {
    return now << shift | prev >> (64 - shift);
  }
  static uint64_t nonZero(type v) {
    const __m512i x = reinterpret_cast<__m512i>(v);
    return _mm512_test_epi64_mask(x, x);
  }
};

}  // namespace
}  // namespace lumcrest::masking::screen
