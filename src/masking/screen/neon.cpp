// The screen with NEON, which every ARM64 processor has: the classes of a chunk from four
// 16-byte compares of each, one chunk at a time. Built with no flags beyond the ARM64 ones.
#include <arm_neon.h>

#include "masking/screen/walk.h"
#include "platform/cpu.h"

#ifndef LUMCREST_NEON_VECTORS
#error "the NEON kind of the screen is built where platform/cpu.h says the build holds it"
#endif

namespace lumcrest::masking::screen {
namespace {

// Bit i for each byte i of the four compares' 64 bytes (each byte all ones or zeros): each
// byte keeps its own bit of its group of eight, and three rounds of pairwise sums gather
// the groups.
inline uint64_t bits(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t s0 = vpaddq_u8(vandq_u8(m0, weights), vandq_u8(m1, weights));
  const uint8x16_t s1 = vpaddq_u8(vandq_u8(m2, weights), vandq_u8(m3, weights));
  const uint8x16_t s2 = vpaddq_u8(s0, s1);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(s2, s2)), 0);
}

inline uint8x16_t is(uint8x16_t x, char c) {
  return vceqq_u8(x, vdupq_n_u8(static_cast<uint8_t>(c)));
}

struct NeonPart {
  uint8x16_t digit, dot, at, sep, keyEnd, lineFeed, carriageReturn, letter, domain;
};

Masks chunkMasks(const char* p) {
  return gatherMasks<NeonPart>(
      [&](int k) {
        const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(p + 16 * k));
        NeonPart c;
        c.digit = vcleq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(9));
        c.dot = is(v, '.');
        c.at = is(v, '@');
        c.lineFeed = is(v, '\n');
        c.carriageReturn = is(v, '\r');
        c.sep = vorrq_u8(is(v, ':'), is(v, '='));
        const uint8x16_t lower = vorrq_u8(v, vdupq_n_u8(0x20));
        uint8x16_t end = vorrq_u8(is(lower, 'd'), is(lower, 'n'));
        end = vorrq_u8(end, vorrq_u8(is(lower, 'y'), is(lower, 'h')));
        end = vorrq_u8(end, is(lower, 't'));
        // Blanks that "\s" takes inside a line: space, tab, carriage return, form feed.
        end = vorrq_u8(end, vorrq_u8(is(v, ' '), is(v, '\t')));
        c.keyEnd = vorrq_u8(end, vorrq_u8(c.carriageReturn, is(v, '\f')));
        // "a" to "z" in either case, or a byte beyond ASCII.
        c.letter = vorrq_u8(vcleq_u8(vsubq_u8(lower, vdupq_n_u8('a')), vdupq_n_u8(25)),
                            vcgeq_u8(v, vdupq_n_u8(0x80)));
        c.domain = vorrq_u8(vorrq_u8(c.letter, c.digit), vorrq_u8(c.dot, is(v, '-')));
        return c;
      },
      [](auto... parts) { return bits(parts...); });
}

using Neon = OneChunkAtATime<chunkMasks, endsPhone16Bytewise>;

}  // namespace

bool screenNeon(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted) {
  return screenText<Neon, kAllRuleBits>(data, n, sink, r, wanted);
}

}  // namespace lumcrest::masking::screen
