// UTF-8 decoding shared by every part that reads text as characters: a valid sequence (shortest
// form, no surrogate, at most U+10FFFF) is one character; any other byte is one character of its
// own that decodes to nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumcrest::utf8 {

inline bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence at p (at most `avail` bytes are readable), storing its code point
// in cp; 0 when the byte at p does not begin a valid sequence.
inline int decode(const std::uint8_t* p, std::size_t avail, char32_t& cp) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 < 0xC2 || b0 > 0xF4) return 0;
  if (b0 < 0xE0) {
    if (avail < 2 || !isContinuation(p[1])) return 0;
    cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (avail < 2 || p[1] < lo || p[1] > hi) return 0;
  if (avail < 3 || !isContinuation(p[2])) return 0;
  if (b0 < 0xF0) {
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (avail < 4 || !isContinuation(p[3])) return 0;
  cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
       (p[3] & 0x3F);
  return 4;
}

}  // namespace lumcrest::utf8
