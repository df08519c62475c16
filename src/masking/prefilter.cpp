#include "masking/prefilter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LUMCREST_PREFILTER_AVX2 1
#endif

namespace lumcrest::masking {
namespace {

// One bit per byte of a 64-byte chunk, bit i for byte i.
struct Masks {
  uint64_t digit = 0, dot = 0, at = 0, sep = 0, keyEnd = 0;
};

#if defined(__SSE2__)
inline uint64_t bits(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m0))) |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m1))) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m2))) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m3))) << 48;
}

Masks chunkMasks(const char* p) {
  __m128i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  const __m128i digitShift = _mm_set1_epi8(static_cast<char>(128 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(-128 + 10));
  const __m128i lowerBit = _mm_set1_epi8(0x20);
  __m128i digit[4], dot[4], at[4], sep[4], keyEnd[4];
  for (int k = 0; k < 4; ++k) {
    // '0'..'9' shifted to the bottom of the signed range: one compare finds them.
    digit[k] = _mm_cmplt_epi8(_mm_add_epi8(v[k], digitShift), digitLimit);
    dot[k] = _mm_cmpeq_epi8(v[k], _mm_set1_epi8('.'));
    at[k] = _mm_cmpeq_epi8(v[k], _mm_set1_epi8('@'));
    sep[k] = _mm_or_si128(_mm_cmpeq_epi8(v[k], _mm_set1_epi8(':')),
                          _mm_cmpeq_epi8(v[k], _mm_set1_epi8('=')));
    const __m128i lower = _mm_or_si128(v[k], lowerBit);
    __m128i end = _mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('d')),
                               _mm_cmpeq_epi8(lower, _mm_set1_epi8('n')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('y')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('h')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('t')));
    // Blanks that "\s" takes inside a line: space, tab, carriage return, form feed.
    end = _mm_or_si128(end, _mm_cmpeq_epi8(v[k], _mm_set1_epi8(' ')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\t')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\r')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\f')));
    keyEnd[k] = end;
  }
  Masks m;
  m.digit = bits(digit[0], digit[1], digit[2], digit[3]);
  m.dot = bits(dot[0], dot[1], dot[2], dot[3]);
  m.at = bits(at[0], at[1], at[2], at[3]);
  m.sep = bits(sep[0], sep[1], sep[2], sep[3]);
  m.keyEnd = bits(keyEnd[0], keyEnd[1], keyEnd[2], keyEnd[3]);
  return m;
}
#else
Masks chunkMasks(const char* p) {
  Masks m;
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    const unsigned char lower = c | 0x20;
    const uint64_t bit = uint64_t{1} << i;
    if (c >= '0' && c <= '9') m.digit |= bit;
    if (c == '.') m.dot |= bit;
    if (c == '@') m.at |= bit;
    if (c == ':' || c == '=') m.sep |= bit;
    if (lower == 'd' || lower == 'n' || lower == 'y' || lower == 'h' || lower == 't' || c == ' ' ||
        c == '\t' || c == '\r' || c == '\f') {
      m.keyEnd |= bit;
    }
  }
  return m;
}
#endif

#ifdef LUMCREST_PREFILTER_AVX2
// The same masks 32 bytes per compare, on processors that have AVX2.
#define LUMCREST_AVX2 __attribute__((target("avx2")))

LUMCREST_AVX2 inline uint64_t bits2(__m256i a, __m256i b) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
}

LUMCREST_AVX2 inline __m256i eq(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

LUMCREST_AVX2 inline __m256i digitsOf(__m256i v) {
  // As in chunkMasks: '0'..'9' shifted to the bottom of the signed range.
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 10)),
                           _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(128 - '0'))));
}

LUMCREST_AVX2 inline __m256i keyEndsOf(__m256i v) {
  const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  __m256i e = _mm256_or_si256(eq(lower, 'd'), eq(lower, 'n'));
  e = _mm256_or_si256(e, eq(lower, 'y'));
  e = _mm256_or_si256(e, eq(lower, 'h'));
  e = _mm256_or_si256(e, eq(lower, 't'));
  e = _mm256_or_si256(e, eq(v, ' '));
  e = _mm256_or_si256(e, eq(v, '\t'));
  e = _mm256_or_si256(e, eq(v, '\r'));
  return _mm256_or_si256(e, eq(v, '\f'));
}

LUMCREST_AVX2 Masks chunkMasksAvx2(const char* p) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  Masks m;
  m.digit = bits2(digitsOf(v0), digitsOf(v1));
  m.dot = bits2(eq(v0, '.'), eq(v1, '.'));
  m.at = bits2(eq(v0, '@'), eq(v1, '@'));
  m.sep =
      bits2(_mm256_or_si256(eq(v0, ':'), eq(v0, '=')), _mm256_or_si256(eq(v1, ':'), eq(v1, '=')));
  m.keyEnd = bits2(keyEndsOf(v0), keyEndsOf(v1));
  return m;
}

const bool haveAvx2 = __builtin_cpu_supports("avx2");

Masks masksOf(const char* p, bool widest) {
  return widest && haveAvx2 ? chunkMasksAvx2(p) : chunkMasks(p);
}
#else
Masks masksOf(const char* p, bool) { return chunkMasks(p); }
#endif

// A mask and the same mask of the chunk before, so that shifting towards later bytes carries
// bits over the chunk boundary.
struct Carried {
  uint64_t now = 0, before = 0;
  // Bit i set when bit i - k was set (k from 1 to 63).
  uint64_t back(int k) const { return now << k | before >> (64 - k); }
  void push(uint64_t m) {
    before = now;
    now = m;
  }
};

}  // namespace

uint32_t ruleBit(std::string_view name) {
  if (name == "phone") return kPhoneBit;
  if (name == "email") return kEmailBit;
  if (name == "id") return kIdBit;
  if (name == "ip") return kIpBit;
  if (name == "secret") return kSecretBit;
  return ~0u;
}

uint32_t candidateRules(std::string_view line, bool widest) {
  uint32_t found = 0;
  // Runs of digits ending at each byte: at least 1, 2, 4, 8 long.
  Carried d1, d2, d4, d8, keyEnd, dot, step, twoSteps;
  char tail[64];
  for (size_t at = 0; at < line.size(); at += 64) {
    const char* p = line.data() + at;
    if (line.size() - at < 64) {
      // Zero bytes match none of the classes.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, line.size() - at);
      p = tail;
    }
    const Masks m = masksOf(p, widest);
    if (m.at) found |= kEmailBit;

    d1.push(m.digit);
    d2.push(d1.now & d1.back(1));
    d4.push(d2.now & d2.back(2));
    d8.push(d4.now & d4.back(4));
    if (d8.now & d2.back(8) & d1.back(10)) found |= kPhoneBit;
    if (d8.now & d4.back(8) & d2.back(12)) found |= kIdBit;

    // A digit with a dot before it and a digit before that: the start of a number after a dot.
    dot.push(m.dot);
    step.push(d1.now & dot.back(1) & d1.back(2));
    twoSteps.push(step.now & (step.back(2) | step.back(3) | step.back(4)));
    if (twoSteps.now & (twoSteps.back(2) | twoSteps.back(3) | twoSteps.back(4))) found |= kIpBit;

    keyEnd.push(m.keyEnd);
    if (m.sep & keyEnd.back(1)) found |= kSecretBit;
  }
  return found;
}

}  // namespace lumcrest::masking
