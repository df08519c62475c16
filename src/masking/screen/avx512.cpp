// The screen with AVX-512 F, BW, VBMI, VBMI2 and GFNI (built with the flags of each): eight
// chunks at a time, one in each 64-bit lane, their classes' masks put into lanes by vector
// steps alone (classLanes()), and each shift that carries bits from lane to lane one
// instruction.
#include "masking/screen/avx512.h"

#include <immintrin.h>

#include "masking/screen/walk.h"

namespace lumcrest::masking::screen {
namespace {

// The bytes 8 * j + i, for i and j from 0 to 7, at 8 * i + j: gathers byte i of each 8-byte
// group into group i.
struct GatherBytes {
  uint8_t bytes[64];
};
constexpr GatherBytes kGatherBytes = [] {
  GatherBytes g{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) g.bytes[8 * i + j] = static_cast<uint8_t>(8 * j + i);
  }
  return g;
}();

// The masks of eight chunks, by class bit: out[b], lane k is the mask of the bytes of chunk k
// whose class bits hold 1 << b. Without a move from a mask register per class and chunk:
//   1. In each 8-byte group, an affine step over GF(2) whose matrix is the group itself turns
//      the eight bytes' class bits around: byte b of the result holds class bit b of the eight
//      bytes, the group's last byte in bit 0.
//   2. A byte permutation gathers byte b of the eight groups into the 8-byte group b: the
//      chunk's mask of class bit b, each byte's bits in reverse order.
//   3. The eight chunks' vectors are transposed as an 8 x 8 matrix of 64-bit lanes.
// The bits of each byte are put in order by reverseBytes(). The zero-masked forms, with every
// element kept, as the unmasked ones draw a spurious warning from some compilers.
inline void classLanes(const __m512i (&classes)[8], __m512i (&out)[8]) {
  const __mmask64 kAll = ~__mmask64{0};
  const __m512i units = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201));
  const __m512i gather = _mm512_loadu_si512(kGatherBytes.bytes);
  __m512i a[8], b[8];
  for (int k = 0; k < 8; ++k) {
    a[k] = _mm512_maskz_permutexvar_epi8(
        kAll, gather, _mm512_maskz_gf2p8affine_epi64_epi8(kAll, units, classes[k], 0));
  }
  // a[k] lane b: chunk k, class bit b. Lanes of two, then of four, then all eight chunks.
  for (int k = 0; k < 8; k += 2) {
    b[k] = _mm512_maskz_unpacklo_epi64(0xFF, a[k], a[k + 1]);      // lanes 0, 2, 4, 6 of both
    b[k + 1] = _mm512_maskz_unpackhi_epi64(0xFF, a[k], a[k + 1]);  // lanes 1, 3, 5, 7
  }
  const __m512i low = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  constexpr int kFirsts[] = {0, 1, 4, 5};
  for (int k : kFirsts) {
    a[k] = _mm512_maskz_permutex2var_epi64(0xFF, b[k], low, b[k + 2]);
    a[k + 2] = _mm512_maskz_permutex2var_epi64(0xFF, b[k], high, b[k + 2]);
  }
  // a[0]: class bits 0 and 4 of chunks 0 to 3; a[1]: 1 and 5; a[2]: 2 and 6; a[3]: 3 and 7;
  // a[4] to a[7] the same of chunks 4 to 7.
  for (int k = 0; k < 4; ++k) {
    out[k] = _mm512_maskz_shuffle_i64x2(0xFF, a[k], a[k + 4], 0x44);
    out[k + 4] = _mm512_maskz_shuffle_i64x2(0xFF, a[k], a[k + 4], 0xEE);
  }
}

// Each byte's bits in reverse order.
inline __m512i reverseBytes(__m512i v) {
  return _mm512_maskz_gf2p8affine_epi64_epi8(
      ~__mmask64{0}, v, _mm512_set1_epi64(static_cast<long long>(0x8040201008040201)), 0);
}

// EightLanes, each shift across lanes one instruction (VPSHLDQ) for three.
struct EightLanesVbmi2 {
  using type = EightLanes::type;
  static constexpr int kCount = 8;
  static type previous(type now, type before) { return EightLanes::previous(now, before); }
  template <int shift>
  static type back(type now, type prev) {
    return reinterpret_cast<type>(
        _mm512_shldi_epi64(reinterpret_cast<__m512i>(now), reinterpret_cast<__m512i>(prev), shift));
  }
  static uint64_t nonZero(type v) { return EightLanes::nonZero(v); }
};

struct Avx512 {
  using Lanes = EightLanesVbmi2;

  // The masks of the eight chunks at `p`, those of the classes moved straight into lanes, every
  // class made where any is wanted.
  template <uint32_t>
  static void chunks(const char* p, bool classes, bool, ChunkMasks<EightLanesVbmi2>& out) {
    __m512i byte[8], byClass[8];
    for (int k = 0; k < 8; ++k) {
      const __m512i v = _mm512_loadu_si512(p + 64 * k);
      if (classes) byte[k] = classesOf64(v);
      out.lineFeed[k] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
      out.carriageReturn[k] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    }
    if (!classes) return;
    classLanes(byte, byClass);
    for (int b = 0; b < 8; ++b) byClass[b] = reverseBytes(byClass[b]);
    using Mask = EightLanes::type;
    const __m512i keyEnd = _mm512_ternarylogic_epi64(  // any of the four classes of kDhn to kBlank
        byClass[0], byClass[1], _mm512_or_si512(byClass[2], byClass[3]), 0xFE);
    out.digit = reinterpret_cast<Mask>(byClass[4]);
    out.dot = reinterpret_cast<Mask>(byClass[6]);
    out.keyEnd = reinterpret_cast<Mask>(keyEnd);
    out.sep = reinterpret_cast<Mask>(byClass[5]);
    out.at = reinterpret_cast<Mask>(byClass[7]);
  }

  // Letters and domain bytes take no class bit of their own, as the others take all eight.
  static void domains(const char* p, ChunkMasks<EightLanesVbmi2>& out) {
    domainsOf64(p, out.letter, out.domain);
  }

  static uint32_t endsPhone16(const char* data, size_t q) { return endsPhone16Sse2(data, q); }
};

}  // namespace

bool screenAvx512(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted) {
  return screenFlattened<Avx512>(data, n, sink, r, wanted);
}

}  // namespace lumcrest::masking::screen
