// The byte scans give the same masks with every kind of vectors the processor has, at every
// position and length, and never read past the end of the text.
#include "regex/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace lumcrest::regex::scan {
namespace {

struct Range {
  std::uint8_t low, high, set;
};

TEST(Scan, RangeAndSetMasksAgreeWithAByteByByteReading) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  for (int round = 0; round < 300; ++round) {
    // Bytes from a small alphabet, so that the ranges find some; the text ends where an
    // allocation of its own size ends, so that a read past it would be caught.
    const std::size_t n = 1 + rng() % 150;
    std::vector<std::uint8_t> text(n);
    for (std::uint8_t& b : text) b = static_cast<std::uint8_t>("09az.@ \x80\xff"[rng() % 10]);
    std::vector<Range> ranges(1 + rng() % 8);
    for (Range& r : ranges) {
      const auto a = static_cast<std::uint8_t>(rng()), b = static_cast<std::uint8_t>(rng());
      r = {std::min(a, b), std::max(a, b), static_cast<std::uint8_t>(rng() % 4)};
    }
    for (std::size_t at = 0; at < n; at += 1 + rng() % 7) {
      std::uint64_t want[8] = {};
      for (std::size_t j = 0; j < 64 && at + j < n; ++j) {
        for (const Range& r : ranges) {
          if (text[at + j] >= r.low && text[at + j] <= r.high) want[r.set] |= std::uint64_t{1} << j;
        }
      }
      // One range alone, over 64 bytes and over 16.
      const Range& first = ranges.front();
      std::uint64_t alone = 0;
      for (std::size_t j = 0; j < 64 && at + j < n; ++j) {
        if (text[at + j] >= first.low && text[at + j] <= first.high) alone |= std::uint64_t{1} << j;
      }
      ASSERT_EQ(rangeMask(text.data(), at, n, first.low, first.high), alone) << at << " of " << n;
      ASSERT_EQ(rangeMask16(text.data(), at, n, first.low, first.high), alone & 0xFFFF)
          << at << " of " << n;
      std::uint64_t got[8] = {}, portable[8] = {}, first16[8] = {};
      setMasks(text.data(), at, n, ranges.data(), ranges.size(), got);
      setMasksPortable(text.data(), at, n, ranges.data(), ranges.size(), portable);
      setMasks16(text.data(), at, n, ranges.data(), ranges.size(), first16);
      for (int s = 0; s < 8; ++s) {
        ASSERT_EQ(got[s], want[s]) << "set " << s << " at " << at << " of " << n;
        ASSERT_EQ(portable[s], want[s]) << "set " << s << " at " << at << " of " << n;
        ASSERT_EQ(first16[s], want[s] & 0xFFFF) << "set " << s << " at " << at << " of " << n;
      }
#ifdef LUMCREST_REGEX_AVX512
      if (cpu::has(cpu::Kind::avx512bw)) {
        std::uint64_t wide[8] = {};
        setMasksAvx512(text.data(), at, n, ranges.data(), ranges.size(), wide);
        for (int s = 0; s < 8; ++s) ASSERT_EQ(wide[s], want[s]) << "AVX-512, set " << s;
      }
      if (cpu::has(cpu::Kind::avx2) && n - at >= 64) {
        std::uint64_t wide[8] = {};
        setMasksAvx2(text.data(), at, ranges.data(), ranges.size(), wide);
        for (int s = 0; s < 8; ++s) ASSERT_EQ(wide[s], want[s]) << "AVX2, set " << s;
      }
#endif
    }
  }
}

}  // namespace
}  // namespace lumcrest::regex::scan
