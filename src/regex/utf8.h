// UTF-8 decoding as the matchers see it: a valid sequence (shortest form, no surrogate, at most
// U+10FFFF) is one character; any other byte is one undecodable character of its own. Decoding
// backwards from a character boundary yields the same characters as decoding forwards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/utf8.h"
#include "regex/program.h"

namespace lumcrest::regex::utf8 {

using lumcrest::utf8::decode;
using lumcrest::utf8::isContinuation;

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
