// Byte scans that skip text: the first occurrence of one of a few bytes, and the first run of
// bytes from one range. With SSE2 (every x86-64 processor) they test 16 bytes per instruction;
// elsewhere the same results come from plain loops. The masks of a 64-byte window (setMasks)
// come from AVX-512 or AVX2 where the processor has it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/cpu.h"

#ifdef LUMCREST_X86_VECTORS
#include <emmintrin.h>
#include <immintrin.h>
#define LUMCREST_REGEX_SSE2 1
#define LUMCREST_REGEX_AVX512 1
#endif

namespace lumcrest::regex::scan {

#ifdef LUMCREST_REGEX_SSE2
// The 16 bytes from t + i on, for a movemask whose bit j stands for byte i + j once shifted
// right by `shift`; a mask taken from it has no bits for bytes at or past n. Reads only bytes
// of [0, n): near n it loads the last 16 bytes before n, and only a text shorter than 16
// bytes is copied (zeros behind it).
inline __m128i load16(const std::uint8_t* t, std::size_t i, std::size_t n, unsigned& shift,
                      unsigned& valid) {
  shift = 0;
  valid = 0xFFFF;
  if (n - i >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
  if (n >= 16) {
    shift = static_cast<unsigned>(i + 16 - n);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + n - 16));
  }
  alignas(16) std::uint8_t tail[16] = {};
  std::memcpy(tail, t + i, n - i);
  valid = (1u << (n - i)) - 1;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
}

// test(v) for the 16 bytes from t + i on (see load16): a movemask, bit j for byte i + j, with
// no bits for bytes at or past n.
template <typename Test>
inline unsigned mask16(const std::uint8_t* t, std::size_t i, std::size_t n, Test test) {
  unsigned shift = 0, valid = 0;
  const __m128i v = load16(t, i, n, shift, valid);
  return (test(v) >> shift) & valid;
}

// Bit i set when byte i of v lies in the range that low and span (high - low) give.
inline unsigned inRange16(__m128i v, __m128i low, __m128i span) {
  const __m128i x = _mm_sub_epi8(v, low);  // in range iff x <= span, unsigned
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, span), x)));
}
#endif

inline std::size_t findAnyOf(const std::uint8_t* t, std::size_t from, std::size_t n,
                             const std::vector<std::uint8_t>& list);

// First position q in [from, n) holding one of `list` (one to three bytes) for which
// accept(q) holds, or n.
template <typename Accept>
std::size_t findAnyOfIf(const std::uint8_t* t, std::size_t from, std::size_t n,
                        const std::vector<std::uint8_t>& list, Accept accept) {
#ifdef LUMCREST_REGEX_SSE2
  if (list.size() > 1) {
    const __m128i a = _mm_set1_epi8(static_cast<char>(list[0]));
    const __m128i b = _mm_set1_epi8(static_cast<char>(list[1]));
    const __m128i c = _mm_set1_epi8(static_cast<char>(list.size() > 2 ? list[2] : list[1]));
    for (std::size_t i = from; i < n; i += 16) {
      unsigned shift = 0, valid = 0;
      const __m128i v = load16(t, i, n, shift, valid);
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                                       _mm_cmpeq_epi8(v, c));
      for (unsigned mask = (static_cast<unsigned>(_mm_movemask_epi8(hit)) >> shift) & valid; mask;
           mask &= mask - 1) {
        const std::size_t q = i + static_cast<std::size_t>(std::countr_zero(mask));
        if (accept(q)) return q;
      }
    }
    return n;
  }
#endif
  for (std::size_t q = findAnyOf(t, from, n, list); q < n; q = findAnyOf(t, q + 1, n, list)) {
    if (accept(q)) return q;
  }
  return n;
}

// First position in [from, n) holding one of `list` (one to eight bytes), or n.
inline std::size_t findAnyOf(const std::uint8_t* t, std::size_t from, std::size_t n,
                             const std::vector<std::uint8_t>& list) {
  if (from >= n || list.empty()) return n;
  if (list.size() == 1) {
    const void* hit = std::memchr(t + from, list[0], n - from);
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - t) : n;
  }
#ifdef LUMCREST_REGEX_SSE2
  if (list.size() > 3) {
    __m128i want[8];
    for (std::size_t k = 0; k < 8; ++k) {
      want[k] = _mm_set1_epi8(static_cast<char>(list[k < list.size() ? k : 0]));
    }
    for (std::size_t i = from; i < n; i += 16) {
      unsigned shift = 0, valid = 0;
      const __m128i v = load16(t, i, n, shift, valid);
      __m128i hit = _mm_cmpeq_epi8(v, want[0]);
      for (std::size_t k = 1; k < 8; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, want[k]));
      const unsigned mask = (static_cast<unsigned>(_mm_movemask_epi8(hit)) >> shift) & valid;
      if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    return n;
  }
  return findAnyOfIf(t, from, n, list, [](std::size_t) { return true; });
#else
  for (std::size_t i = from; i < n; ++i) {
    for (std::uint8_t x : list) {
      if (t[i] == x) return i;
    }
  }
  return n;
#endif
}

// One past the last position in [lo, hi) holding one of `list` (at most three bytes), or lo
// when there is none.
inline std::size_t pastLastAnyOf(const std::uint8_t* t, std::size_t lo, std::size_t hi,
                                 const std::vector<std::uint8_t>& list) {
  if (list.empty()) return lo;
  std::size_t q = hi;
#ifdef LUMCREST_REGEX_SSE2
  __m128i want[3];
  for (std::size_t k = 0; k < 3; ++k) {
    want[k] = _mm_set1_epi8(static_cast<char>(list[k < list.size() ? k : 0]));
  }
  while (q - lo >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + q - 16));
    const __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(v, want[0]),
                     _mm_or_si128(_mm_cmpeq_epi8(v, want[1]), _mm_cmpeq_epi8(v, want[2])));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (bits != 0) return q - 16 + static_cast<std::size_t>(32 - std::countl_zero(bits));
    q -= 16;
  }
#endif
  for (; q > lo; --q) {
    for (std::uint8_t x : list) {
      if (t[q - 1] == x) return q;
    }
  }
  return lo;
}

// Bit j set when t[at + j] is in [lo, hi], for at + j < n and j < 64. Reads nothing outside
// [0, n).
inline std::uint64_t rangeMask(const std::uint8_t* t, std::size_t at, std::size_t n,
                               std::uint8_t lo, std::uint8_t hi) {
  std::uint64_t mask = 0;
  const std::size_t avail = n - at < 64 ? n - at : 64;
#ifdef LUMCREST_REGEX_SSE2
  const __m128i low = _mm_set1_epi8(static_cast<char>(lo));
  const __m128i span = _mm_set1_epi8(static_cast<char>(hi - lo));
  const auto inRange = [&](__m128i v) { return inRange16(v, low, span); };
  for (std::size_t k = 0; k < 4 && 16 * k < avail; ++k) {
    mask |= static_cast<std::uint64_t>(mask16(t, at + 16 * k, n, inRange)) << (16 * k);
  }
  return mask;
#else
  for (std::size_t j = 0; j < avail; ++j) {
    if (static_cast<std::uint8_t>(t[at + j] - lo) <= static_cast<std::uint8_t>(hi - lo)) {
      mask |= std::uint64_t{1} << j;
    }
  }
  return mask;
#endif
}

// rangeMask() for the 16 bytes from `at` on.
inline std::uint64_t rangeMask16(const std::uint8_t* t, std::size_t at, std::size_t n,
                                 std::uint8_t lo, std::uint8_t hi) {
#ifdef LUMCREST_REGEX_SSE2
  const __m128i low = _mm_set1_epi8(static_cast<char>(lo));
  const __m128i span = _mm_set1_epi8(static_cast<char>(hi - lo));
  return mask16(t, at, n, [&](__m128i v) { return inRange16(v, low, span); });
#else
  return rangeMask(t, at, n, lo, hi) & 0xFFFF;
#endif
}

// First position in [from, n) holding a byte outside [lo, hi], or n.
inline std::size_t findOutsideRange(const std::uint8_t* t, std::size_t from, std::size_t n,
                                    std::uint8_t lo, std::uint8_t hi) {
  for (std::size_t w = from; w < n; w += 64) {
    const std::size_t avail = n - w < 64 ? n - w : 64;
    std::uint64_t outside = ~rangeMask(t, w, n, lo, hi);
    if (avail < 64) outside &= (std::uint64_t{1} << avail) - 1;
    if (outside != 0) return w + static_cast<std::size_t>(std::countr_zero(outside));
  }
  return n;
}

// First position in [from, n) where `k` (2 to 32) bytes in [lo, hi] follow each other, or n.
// Windows of 64 bytes overlap by k - 1 so that no run is missed at a window's edge.
inline std::size_t findRangeRun(const std::uint8_t* t, std::size_t from, std::size_t n,
                                std::uint8_t lo, std::uint8_t hi, int k) {
  const auto len = static_cast<std::size_t>(k);
  for (std::size_t w = from; w + len <= n; w += 64 - (len - 1)) {
    const std::size_t avail = n - w < 64 ? n - w : 64;
    const std::uint64_t m = rangeMask(t, w, n, lo, hi);
    // Bit i of `starts` says "a run of `run` bytes begins at i"; doubling `run` while it
    // stays within k, then one last shift, makes it k.
    std::uint64_t starts = m;
    std::size_t run = 1;
    while (2 * run <= len) {
      starts &= starts >> run;
      run *= 2;
    }
    if (run < len) starts &= starts >> (len - run);
    if (starts) return w + static_cast<std::size_t>(std::countr_zero(starts));
    if (avail < 64) break;
  }
  return n;
}

// The masks of setMasksPortable() for the `avail` bytes from `at` on, byte by byte.
template <typename Range>
inline void setMasksBytewise(const std::uint8_t* t, std::size_t at, std::size_t avail,
                             const Range* ranges, std::size_t count, std::uint64_t* masks) {
  for (std::size_t j = 0; j < avail; ++j) {
    for (std::size_t r = 0; r < count; ++r) {
      if (static_cast<std::uint8_t>(t[at + j] - ranges[r].low) <=
          static_cast<std::uint8_t>(ranges[r].high - ranges[r].low)) {
        masks[ranges[r].set] |= std::uint64_t{1} << j;
      }
    }
  }
}

// For each range k of `ranges` (at most 8, with the set index `set`), sets bit j of
// masks[set] when t[at + j] is in [low, high], for at + j < n and j < 64. `masks` holds one
// entry per set, cleared by the caller. Reads nothing outside [0, n). 16 bytes at a time with
// SSE2, else byte by byte.
template <typename Range>
inline void setMasksPortable(const std::uint8_t* t, std::size_t at, std::size_t n,
                             const Range* ranges, std::size_t count, std::uint64_t* masks) {
  const std::size_t avail = n - at < 64 ? n - at : 64;
#ifdef LUMCREST_REGEX_SSE2
  __m128i low[8], span[8];
  for (std::size_t r = 0; r < count; ++r) {
    low[r] = _mm_set1_epi8(static_cast<char>(ranges[r].low));
    span[r] = _mm_set1_epi8(static_cast<char>(ranges[r].high - ranges[r].low));
  }
  for (std::size_t k = 0; k < 4 && 16 * k < avail; ++k) {
    unsigned shift = 0, valid = 0;
    const __m128i v = load16(t, at + 16 * k, n, shift, valid);
    for (std::size_t r = 0; r < count; ++r) {
      const unsigned in = (inRange16(v, low[r], span[r]) >> shift) & valid;
      masks[ranges[r].set] |= static_cast<std::uint64_t>(in) << (16 * k);
    }
  }
#else
  setMasksBytewise(t, at, avail, ranges, count, masks);
#endif
}

// setMasksPortable() for the 16 bytes from `at` on only: one load with SSE2. Ranges that hold
// their bounds spread over 16 bytes (`lows` and `spans`) have them loaded, not made.
template <typename Range>
inline void setMasks16(const std::uint8_t* t, std::size_t at, std::size_t n, const Range* ranges,
                       std::size_t count, std::uint64_t* masks) {
#ifdef LUMCREST_REGEX_SSE2
  unsigned shift = 0, valid = 0;
  const __m128i v = load16(t, at, n, shift, valid);
  for (std::size_t r = 0; r < count; ++r) {
    __m128i low, span;
    if constexpr (requires { ranges[r].lows; }) {
      low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ranges[r].lows.data()));
      span = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ranges[r].spans.data()));
    } else {
      low = _mm_set1_epi8(static_cast<char>(ranges[r].low));
      span = _mm_set1_epi8(static_cast<char>(ranges[r].high - ranges[r].low));
    }
    masks[ranges[r].set] |= (inRange16(v, low, span) >> shift) & valid;
  }
#else
  const std::size_t avail = n - at < 16 ? n - at : 16;
  setMasksBytewise(t, at, avail, ranges, count, masks);
#endif
}

#ifdef LUMCREST_REGEX_AVX512
// setMasksPortable() with AVX-512 (BW): the 64 bytes in one load that reads only those before
// n, and one compare per range.
template <typename Range>
__attribute__((target("avx2,avx512f,avx512bw"))) void setMasksAvx512(const std::uint8_t* t,
                                                                     std::size_t at, std::size_t n,
                                                                     const Range* ranges,
                                                                     std::size_t count,
                                                                     std::uint64_t* masks) {
  const std::size_t avail = n - at < 64 ? n - at : 64;
  const __mmask64 valid = avail == 64 ? ~__mmask64{0} : (__mmask64{1} << avail) - 1;
  const __m512i v = _mm512_maskz_loadu_epi8(valid, t + at);
  for (std::size_t r = 0; r < count; ++r) {
    const __m512i x = _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(ranges[r].low)));
    const __m512i span = _mm512_set1_epi8(static_cast<char>(ranges[r].high - ranges[r].low));
    masks[ranges[r].set] |= _mm512_cmple_epu8_mask(x, span) & valid;
  }
}

// setMasksPortable() with AVX2, for a window of 64 bytes that lies wholly before n: two loads,
// and two compares per range.
template <typename Range>
__attribute__((target("avx2"))) void setMasksAvx2(const std::uint8_t* t, std::size_t at,
                                                  const Range* ranges, std::size_t count,
                                                  std::uint64_t* masks) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at + 32));
  for (std::size_t r = 0; r < count; ++r) {
    const __m256i low = _mm256_set1_epi8(static_cast<char>(ranges[r].low));
    const __m256i span = _mm256_set1_epi8(static_cast<char>(ranges[r].high - ranges[r].low));
    const __m256i x0 = _mm256_sub_epi8(v0, low), x1 = _mm256_sub_epi8(v1, low);
    const auto in0 = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(x0, span), x0)));
    const auto in1 = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(x1, span), x1)));
    masks[ranges[r].set] |= std::uint64_t{in0} | std::uint64_t{in1} << 32;
  }
}
#endif

// setMasksPortable(), with AVX-512 or AVX2 where the processor has it.
template <typename Range>
inline void setMasks(const std::uint8_t* t, std::size_t at, std::size_t n, const Range* ranges,
                     std::size_t count, std::uint64_t* masks) {
#ifdef LUMCREST_REGEX_AVX512
  if (cpu::has(cpu::Kind::avx512bw)) {
    setMasksAvx512(t, at, n, ranges, count, masks);
    return;
  }
  if (cpu::has(cpu::Kind::avx2) && n - at >= 64) {
    setMasksAvx2(t, at, ranges, count, masks);
    return;
  }
#endif
  setMasksPortable(t, at, n, ranges, count, masks);
}

}  // namespace lumcrest::regex::scan
