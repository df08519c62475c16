#include "masking/carriage_returns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "support/test_support.h"

namespace lumcrest::masking {
namespace {

// The copy byte by byte, as the line reader ends lines.
std::string reference(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
  }
  return out;
}

// The copy made in parts ending at `stops` (the last at the text's end), with the vectors
// `use`; no part writes past the room it is given and the slack behind it.
// The text is read from a block of its own size, so that a read past it shows under the
// address checker.
std::string copied(const std::string& text, const std::vector<size_t>& stops, cpu::Kind use) {
  const auto exact = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), exact.get());
  std::string out(text.size() + 64, '#');
  size_t from = 0, written = 0;
  for (const size_t stop : stops) {
    const size_t room = written + (stop - from) + kCarriageReturnCopySlack;
    const std::string beyond = out.substr(room);
    written +=
        copyDroppingCarriageReturns(exact.get(), from, stop, text.size(), &out[written], use);
    EXPECT_EQ(out.substr(room), beyond) << "written past the room";
    from = stop;
  }
  out.resize(written);
  return out;
}

TEST(CarriageReturnsTest, DropsOnlyThoseInFrontOfALineFeed) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\rb\r"},        // lone, and one that ends the text
      {"\r\r\n\n\r", "\r\n\n\r"},  // only the one right in front goes
      {std::string(63, 'x') + "\r\n", std::string(63, 'x') + "\n"},  // across a 64-byte round
      {std::string(15, 'x') + "\r\n", std::string(15, 'x') + "\n"},  // across a 16-byte round
      {std::string(200, '\r') + "\n", std::string(199, '\r') + "\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    for (const cpu::Kind use : cpu::kAllKinds) {
      EXPECT_EQ(copied(c.text, {c.text.size()}, use), c.want) << cpu::name(use);
    }
  }
}

// Texts full of line ends, copied whole and in parts that end anywhere (a part may end right
// behind a carriage return whose line feed opens the next part), give the byte-by-byte copy
// with every kind of vectors.
TEST(CarriageReturnsTest, EveryKindAndEverySplitGivesTheByteByByteCopy) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  const std::string pieces[] = {
      "\r\n", "\r", "\n", "x", "\r\r\n", std::string(40, 'y'), std::string(70, 'z')};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) text += pieces[rng() % std::size(pieces)];
    std::vector<size_t> stops;
    for (size_t at = 0; at < text.size();) {
      at = std::min(text.size(), at + 1 + rng() % 150);
      stops.push_back(at);
    }
    if (stops.empty()) stops.push_back(0);
    const std::string want = reference(text);
    for (const cpu::Kind use : cpu::kAllKinds) {
      ASSERT_EQ(copied(text, {text.size()}, use), want) << cpu::name(use);
      ASSERT_EQ(copied(text, stops, use), want) << cpu::name(use) << " in parts";
    }
  }
}

}  // namespace
}  // namespace lumcrest::masking
