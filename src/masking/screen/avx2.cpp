// The screen with AVX2 (built with -mavx2): four chunks at a time, one in each 64-bit lane of
// a 256-bit vector. Each class is made 32 bytes at a time, and only the classes that the
// conditions of a task's rules read (one screen for each set of rules, screenEachRuleSet()).
#include <immintrin.h>

#include "masking/screen/walk.h"
#include "masking/screen/x86.h"

namespace lumcrest::masking::screen {
namespace {

// The masks of four chunks, chunk k in lane k.
struct FourLanes {
  using type = uint64_t __attribute__((vector_size(32)));
  static constexpr int kCount = 4;
  static type previous(type now, type before) {
    return __builtin_shufflevector(before, now, 3, 4, 5, 6);
  }
  template <int shift>
  static type back(type now, type prev) {
    return now << shift | prev >> (64 - shift);
  }
  static uint64_t nonZero(type v) {
    const __m256i zero = _mm256_cmpeq_epi64(reinterpret_cast<__m256i>(v), _mm256_setzero_si256());
    return ~static_cast<uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(zero))) & 0xF;
  }
};

inline uint64_t bits2(__m256i a, __m256i b) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
}

// A table of screen/x86.h in each 16-byte half.
inline __m256i twice(const uint8_t (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// The class bits of each byte.
inline __m256i classesOf(__m256i v) {
  const __m256i byLow = twice(kByLow), byHigh = twice(kByHigh);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(v, nibble));
  const __m256i high =
      _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_and_si256(low, high);
}

// The letters among the bytes of v, "a" to "z" in either case or beyond ASCII, with their top
// bit set (others may have other bits set): a letter is below "a" + 26 after adding 128 - "a"
// to its lower case, as signed bytes, and a byte beyond ASCII has its top bit set already.
inline __m256i lettersOf(__m256i v) {
  const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  const __m256i shift = _mm256_set1_epi8(static_cast<char>(128 - 'a'));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(-128 + 26));
  return _mm256_or_si256(_mm256_cmpgt_epi8(limit, _mm256_add_epi8(lower, shift)), v);
}

// Bit `bit` (1 << k) of every byte, moved to the top bit where movemask reads it.
template <int k>
inline __m256i top(__m256i classes) {
  return k == 7 ? classes : _mm256_slli_epi16(classes, 7 - k);
}

struct Avx2 {
  using Lanes = FourLanes;

  // The masks of four chunks at `p`. Each class's masks go straight into the lanes of a
  // vector, not through a Masks record in memory, and only the classes the conditions of the
  // rules in `screened` read are made. A carriage return is rare: one mask of all four chunks
  // tells whether there is any, and only then, and when each chunk's are wanted, are their
  // masks made.
  template <uint32_t screened>
  static void chunks(const char* p, bool, bool carriageReturns, ChunkMasks<FourLanes>& out) {
    using Read = ClassesRead<screened>;
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    // keyEnd: any of the four low class bits; adding 0x7F with saturation sets the top bit.
    const __m256i low4 = _mm256_set1_epi8(0x0F), carry = _mm256_set1_epi8(0x7F);
    uint64_t digit[4] = {}, dot[4] = {}, keyEnd[4] = {}, sep[4] = {}, at[4] = {};
    __m256i anyCarriageReturn = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k + 32));
      out.lineFeed[k] = bits2(_mm256_cmpeq_epi8(v0, lf), _mm256_cmpeq_epi8(v1, lf));
      anyCarriageReturn = _mm256_or_si256(
          anyCarriageReturn, _mm256_or_si256(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr)));
      if constexpr (screened == 0) continue;
      // Each class of the two halves with its top bit set in the bytes of the class.
      __m256i digits[2], dots[2];
      if constexpr (!Read::kSeparators) {
        // Without the key words' ends, each class is one or two compares, cheaper than the
        // lookups: a digit is below "0" + 10 after adding 128 - "0", as signed bytes.
        const __m256i zero = _mm256_set1_epi8(static_cast<char>(128 - '0'));
        const __m256i ten = _mm256_set1_epi8(static_cast<char>(-128 + 10));
        const __m256i dotByte = _mm256_set1_epi8('.');
        const __m256i ats = _mm256_set1_epi8('@');
        for (int h = 0; h < 2; ++h) {
          const __m256i v = h == 0 ? v0 : v1;
          if constexpr (Read::kDigits) digits[h] = _mm256_cmpgt_epi8(ten, _mm256_add_epi8(v, zero));
          if constexpr (Read::kNumbers) dots[h] = _mm256_cmpeq_epi8(v, dotByte);
        }
        if constexpr (Read::kAts) {
          at[k] = bits2(_mm256_cmpeq_epi8(v0, ats), _mm256_cmpeq_epi8(v1, ats));
        }
      } else {
        const __m256i c0 = classesOf(v0), c1 = classesOf(v1);
        digits[0] = top<4>(c0), digits[1] = top<4>(c1);
        dots[0] = top<6>(c0), dots[1] = top<6>(c1);
        if constexpr (Read::kAts) at[k] = bits2(top<7>(c0), top<7>(c1));
        sep[k] = bits2(top<5>(c0), top<5>(c1));
        keyEnd[k] = bits2(_mm256_adds_epu8(_mm256_and_si256(c0, low4), carry),
                          _mm256_adds_epu8(_mm256_and_si256(c1, low4), carry));
      }
      if constexpr (Read::kDigits) digit[k] = bits2(digits[0], digits[1]);
      if constexpr (Read::kNumbers) dot[k] = bits2(dots[0], dots[1]);
    }
    if (_mm256_movemask_epi8(anyCarriageReturn) != 0) {
      if (!carriageReturns) {
        out.carriageReturnsUnmasked = true;
      } else {
        for (int k = 0; k < 4; ++k) {
          const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k));
          const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k + 32));
          out.carriageReturn[k] = bits2(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr));
        }
      }
    }
    out.digit = FourLanes::type{digit[0], digit[1], digit[2], digit[3]};
    out.dot = FourLanes::type{dot[0], dot[1], dot[2], dot[3]};
    out.keyEnd = FourLanes::type{keyEnd[0], keyEnd[1], keyEnd[2], keyEnd[3]};
    out.sep = FourLanes::type{sep[0], sep[1], sep[2], sep[3]};
    out.at = FourLanes::type{at[0], at[1], at[2], at[3]};
  }

  // With the dots too, which chunks() makes only where the ip rule's conditions read them: the
  // e-mail rule's read them only where they read the domains.
  static void domains(const char* p, ChunkMasks<FourLanes>& out) {
    const __m256i zero = _mm256_set1_epi8(static_cast<char>(128 - '0'));
    const __m256i ten = _mm256_set1_epi8(static_cast<char>(-128 + 10));
    uint64_t letter[4], domain[4], dot[4];
    for (int k = 0; k < 4; ++k) {
      __m256i letters[2], domains[2], dots[2];
      for (int h = 0; h < 2; ++h) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k + 32 * h));
        letters[h] = lettersOf(v);
        dots[h] = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'));
        const __m256i digits = _mm256_cmpgt_epi8(ten, _mm256_add_epi8(v, zero));
        const __m256i marks = _mm256_or_si256(dots[h], _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')));
        domains[h] = _mm256_or_si256(_mm256_or_si256(letters[h], digits), marks);
      }
      letter[k] = bits2(letters[0], letters[1]);
      domain[k] = bits2(domains[0], domains[1]);
      dot[k] = bits2(dots[0], dots[1]);
    }
    out.letter = FourLanes::type{letter[0], letter[1], letter[2], letter[3]};
    out.domain = FourLanes::type{domain[0], domain[1], domain[2], domain[3]};
    out.dot = FourLanes::type{dot[0], dot[1], dot[2], dot[3]};
  }

  static uint32_t endsPhone16(const char* data, size_t q) { return endsPhone16Sse2(data, q); }
};

}  // namespace

bool screenAvx2(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted) {
  return screenEachRuleSet<Avx2>(data, n, sink, r, wanted);
}

}  // namespace lumcrest::masking::screen
