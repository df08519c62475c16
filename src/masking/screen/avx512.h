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

// The letters and the domain bytes (screen/primitives.h, Masks) of the 64 bytes v.
inline void lettersAndDomain(__m512i v, uint64_t& letter, uint64_t& domain) {
  const __m512i lower = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  const __m512i alphabet = _mm512_sub_epi8(lower, _mm512_set1_epi8('a'));
  letter = _mm512_cmple_epu8_mask(alphabet, _mm512_set1_epi8(25)) | _mm512_movepi8_mask(v);
  const __m512i digits = _mm512_sub_epi8(v, _mm512_set1_epi8('0'));
  domain = letter | _mm512_cmple_epu8_mask(digits, _mm512_set1_epi8(9)) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('.')) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-'));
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

// The masks `m` of eight chunks in lanes, built from pairs, and those from halves, as
// inserting one lane after another would chain eight dependent instructions.
inline EightLanes::type lanesOf(const uint64_t (&m)[8]) {
  using Pair = uint64_t __attribute__((vector_size(16)));
  using Four = uint64_t __attribute__((vector_size(32)));
  const Pair a{m[0], m[1]}, b{m[2], m[3]}, c{m[4], m[5]}, d{m[6], m[7]};
  const Four low = __builtin_shufflevector(a, b, 0, 1, 2, 3);
  const Four high = __builtin_shufflevector(c, d, 0, 1, 2, 3);
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The letters and the domain bytes of the eight chunks at p, in lanes.
template <typename Mask>
inline void domainsOf64(const char* p, Mask& letters, Mask& domains) {
  uint64_t letter[8], domain[8];
  for (int k = 0; k < 8; ++k)
    lettersAndDomain(_mm512_loadu_si512(p + 64 * k), letter[k], domain[k]);
  letters = reinterpret_cast<Mask>(lanesOf(letter));
  domains = reinterpret_cast<Mask>(lanesOf(domain));
}

}  // namespace
}  // namespace lumcrest::masking::screen
