// The screen with SSE2, which every x86-64 processor has: the classes of a chunk from four
// 16-byte compares of each, one chunk at a time. Built with no flags beyond the x86-64 ones.
#include "masking/screen/walk.h"
#include "masking/screen/x86.h"

namespace lumcrest::masking::screen {
namespace {

inline uint64_t bits(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m0))) |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m1))) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m2))) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m3))) << 48;
}

struct Sse2Part {
  __m128i digit, dot, at, sep, keyEnd, lineFeed, carriageReturn, letter, domain;
};

Masks chunkMasks(const char* p) {
  const __m128i digitShift = _mm_set1_epi8(static_cast<char>(128 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(-128 + 10));
  const __m128i lowerBit = _mm_set1_epi8(0x20);
  const __m128i letterShift = _mm_set1_epi8(static_cast<char>(128 - 'a'));
  const __m128i letterLimit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  return gatherMasks<Sse2Part>(
      [&](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        Sse2Part c;
        // '0'..'9' shifted to the bottom of the signed range: one compare finds them.
        c.digit = _mm_cmplt_epi8(_mm_add_epi8(v, digitShift), digitLimit);
        c.dot = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
        c.at = _mm_cmpeq_epi8(v, _mm_set1_epi8('@'));
        c.lineFeed = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
        c.carriageReturn = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
        c.sep = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
        const __m128i lower = _mm_or_si128(v, lowerBit);
        __m128i end = _mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('d')),
                                   _mm_cmpeq_epi8(lower, _mm_set1_epi8('n')));
        end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('y')));
        end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('h')));
        end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('t')));
        // Blanks that "\s" takes inside a line: space, tab, carriage return, form feed.
        end = _mm_or_si128(end, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
        end = _mm_or_si128(end, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        end = _mm_or_si128(end, c.carriageReturn);
        end = _mm_or_si128(end, _mm_cmpeq_epi8(v, _mm_set1_epi8('\f')));
        c.keyEnd = end;
        // "a" to "z" in either case, the same way as the digits; a byte beyond ASCII is a
        // negative one, which a compare with zero finds.
        c.letter = _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(lower, letterShift), letterLimit),
                                _mm_cmplt_epi8(v, _mm_setzero_si128()));
        c.domain = _mm_or_si128(_mm_or_si128(c.letter, c.digit),
                                _mm_or_si128(c.dot, _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))));
        return c;
      },
      [](auto... parts) { return bits(parts...); });
}

using Sse2 = OneChunkAtATime<chunkMasks, endsPhone16Sse2>;

}  // namespace

bool screenSse2(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted) {
  return screenText<Sse2, kAllRuleBits>(data, n, sink, r, wanted);
}

}  // namespace lumcrest::masking::screen
