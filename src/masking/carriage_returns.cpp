#include "masking/carriage_returns.h"

#include <bit>
#include <cstdint>

#include "platform/cpu.h"

#ifdef LUMCREST_X86_VECTORS
#include <emmintrin.h>
#include <immintrin.h>
#define LUMCREST_CR_SSE2 1
#define LUMCREST_CR_AVX512 1
#endif

namespace lumcrest::masking {
namespace {

#ifdef LUMCREST_CR_AVX512
// 64 bytes a round while as many are left: the carriage returns that a line feed follows are
// dropped from the round, the rest packed at its front by one compress and stored as a whole
// block. Returns the bytes written and moves i on.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) size_t copy64(const char* text, size_t& i,
                                                                      size_t stop, size_t n,
                                                                      char* to) {
  const __m512i cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
  size_t written = 0;
  while (stop - i >= 64) {
    const __m512i v = _mm512_loadu_si512(text + i);
    const uint64_t lineFeedBehind = i + 64 < n && text[i + 64] == '\n';
    const uint64_t drop =
        _mm512_cmpeq_epi8_mask(v, cr) & (_mm512_cmpeq_epi8_mask(v, lf) >> 1 | lineFeedBehind << 63);
    _mm512_storeu_si512(to + written, _mm512_maskz_compress_epi8(~drop, v));
    written += 64 - static_cast<size_t>(std::popcount(drop));
    i += 64;
  }
  return written;
}
#endif

}  // namespace

size_t copyDroppingCarriageReturns(const char* text, size_t from, size_t stop, size_t n, char* to,
                                   cpu::Kind use) {
  size_t i = from, written = 0;
#ifdef LUMCREST_CR_AVX512
  if (use >= cpu::Kind::avx512 && cpu::has(cpu::Kind::avx512))
    written = copy64(text, i, stop, n, to);
#else
  (void)use;
#endif
#ifdef LUMCREST_CR_SSE2
  // 16 bytes a round: one without a carriage return is stored whole, one with a carriage
  // return up to it (its other bytes are stored too, and written over).
  const __m128i cr = _mm_set1_epi8('\r');
  // Moves on past the first carriage return in `found` (bits of the round at i), written up
  // to it; it is kept unless a line feed follows.
  const auto pastCarriageReturn = [&](unsigned found) {
    const auto k = static_cast<size_t>(std::countr_zero(found));
    written += k;
    i += k + 1;
    if (i >= n || text[i] != '\n') to[written++] = '\r';
  };
  while (stop - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + written), v);
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    if (found == 0) {
      written += 16;
      i += 16;
      continue;
    }
    pastCarriageReturn(found);
  }
  // Fewer than 16 bytes left, mostly the line feed and the end of a line in front of a line
  // that is masked: rounds of 16 all the same, where the text holds 16 bytes, the ones past
  // `stop` stored into the slack and not counted.
  while (i < stop && n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + written), v);
    const auto left = static_cast<unsigned>(stop - i);
    const auto found =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))) & ((1u << left) - 1);
    if (found == 0) {
      written += left;
      i = stop;
      break;
    }
    pastCarriageReturn(found);
  }
#endif
  for (; i < stop; ++i) {
    if (text[i] != '\r' || i + 1 >= n || text[i + 1] != '\n') to[written++] = text[i];
  }
  return written;
}

}  // namespace lumcrest::masking
