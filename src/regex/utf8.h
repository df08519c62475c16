// UTF-8 decoding as the matchers see it: a valid sequence (shortest form, no surrogate, at most
// U+10FFFF) is one character; any other byte is one undecodable character of its own. Decoding
// backwards from a character boundary yields the same characters as decoding forwards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "regex/program.h"

namespace lumcrest::regex::utf8 {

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

// Class of a non-ASCII code point.
inline std::uint8_t classOfCodePoint(const ClassMap& cm, char32_t cp) {
  auto it = std::upper_bound(cm.bounds.begin(), cm.bounds.end(), cp);
  return cm.ids[static_cast<std::size_t>(it - cm.bounds.begin()) - 1];
}

// Class and byte length of the character at t[i], i < n.
inline std::uint8_t classAt(const ClassMap& cm, const std::uint8_t* t, std::size_t i, std::size_t n,
                            int& len) {
  const std::uint8_t b = t[i];
  if (b < 0x80) {
    len = 1;
    return cm.ascii[b];
  }
  char32_t cp = 0;
  len = decode(t + i, n - i, cp);
  if (len == 0) {
    len = 1;
    return cm.invalid;
  }
  return classOfCodePoint(cm, cp);
}

// Class and byte length of the character that ends at t[i], lo < i, where i is a character
// boundary and lo one too.
inline std::uint8_t classBefore(const ClassMap& cm, const std::uint8_t* t, std::size_t lo,
                                std::size_t i, int& len) {
  const std::uint8_t b = t[i - 1];
  if (b < 0x80) {
    len = 1;
    return cm.ascii[b];
  }
  std::size_t j = i - 1;
  const std::size_t floor = i - lo > 4 ? i - 4 : lo;
  while (j > floor && isContinuation(t[j])) --j;
  char32_t cp = 0;
  if (!isContinuation(t[j]) && decode(t + j, i - j, cp) == static_cast<int>(i - j)) {
    len = static_cast<int>(i - j);
    return classOfCodePoint(cm, cp);
  }
  len = 1;
  return cm.invalid;
}

}  // namespace lumcrest::regex::utf8
