// The reader's lines, one at a time, and the same lines from its runs of whole lines split by
// the screen, which is how files are masked: both ways must agree with the contract.
#include "masking/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "masking/prefilter.h"

namespace lumcrest::masking {
namespace {

// Hands out the text in pieces of `chunk` bytes, then fails with a read error if asked to.
struct ChunkSource {
  std::string text;
  size_t chunk;
  bool failAtEnd = false;
  size_t pos = 0;

  // Zero bytes without an error mean the end of the input. With failAtEnd the error comes only
  // after the whole text was handed out, so the reader already holds the complete lines when it
  // meets the failure.
  Result<size_t> read(char* buf, size_t size) {
    if (pos == text.size() && failAtEnd) return {0, Error{"read x: Input/output error", "EIO"}};
    size_t n = std::min({size, chunk, text.size() - pos});
    std::copy_n(text.data() + pos, n, buf);
    pos += n;
    return {n, {}};
  }
};

struct ReadOutcome {
  std::vector<std::string> lines;
  ReadStop stop;
};

// Collects every line of the runs it screens; stops at a line over the bound.
struct Collect final : LineSink {
  // The run being screened. It must be set before each screenLines call, because a line's begin
  // and end are offsets into that run.
  std::string_view text;
  std::vector<std::string>* lines;
  bool tooLong = false;
  bool line(const ScreenedLine& l) override {
    // Checked before the line is stored, so `lines` ends with the last line before the one over
    // the bound, as the cases expect of both ways.
    if (l.bits & kTooLongBit) {
      tooLong = true;
      return false;
    }
    // Copied into a string of its own, since the lines outlive the reader that readAll creates.
    lines->emplace_back(text.substr(l.begin, l.end - l.begin));
    return true;
  }
};

enum class Way { lines, spans };

// Reads the whole text one way and returns its lines and the reason it ended. `chunk` caps what
// the source gives per read, while `block` goes to the reader, so the two can be set to disagree.
ReadOutcome readAll(Way way, const std::string& text, size_t chunk, size_t block = 4096,
                    bool failAtEnd = false) {
  ChunkSource src{text, chunk, failAtEnd};
  LineReader<ChunkSource> reader(src, block);
  ReadOutcome out;
  std::string_view view;
  if (way == Way::lines) {
    while (reader.next(view)) out.lines.emplace_back(view);
  } else {
    Collect collect;
    collect.lines = &out.lines;
    while (reader.nextSpan(view)) {
      collect.text = view;
      // Asks for every line, not just those a rule might match, since the full list is compared.
      if (!screenLines(view, collect, /*everyLine=*/true)) break;
    }
    // Here the sink met the long line and ended the loop, so the outcome is set by hand to match
    // what the other way gets from reader.stop().
    if (collect.tooLong) {
      out.stop = ReadStop::tooLong;
      return out;
    }
  }
  out.stop = reader.stop();
  return out;
}

const Way kWays[] = {Way::lines, Way::spans};
const char* wayName(Way w) { return w == Way::lines ? " [lines]" : " [spans]"; }

using Lines = std::vector<std::string>;

TEST(LineReaderTest, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  struct Case {
    const char* label;
    std::string text;
    Lines want;
  };
  // The text with a NUL byte is given its length, 4, because a string built from the bare literal
  // would end at the NUL.
  const Case cases[] = {
      {"empty input", "", {}},
      {"one terminated line", "a\n", {"a"}},
      {"final line without line feed", "a\nb", {"a", "b"}},
      {"two line feeds give an empty line", "a\n\nb\n", {"a", "", "b"}},
      {"only a line feed", "\n", {""}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"only one CR removed", "a\r\r\n", {"a\r"}},
      {"CR inside stays", "a\rb\n", {"a\rb"}},
      {"CR at the very end of a final line", "a\nb\r", {"a", "b"}},
      {"lone CR final line", "\r", {""}},
      {"NUL bytes kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"invalid UTF-8 kept", "\xff\xfe\n", {"\xff\xfe"}},
  };
  for (const Case& c : cases) {
    for (Way way : kWays) {
      // One byte per read parts every CR from its LF, so the CR must be held until the next byte
      // is known; 4096 is more than any text here.
      for (size_t chunk : {1, 3, 4096}) {
        ReadOutcome r = readAll(way, c.text, chunk);
        EXPECT_EQ(r.lines, c.want) << c.label << " (chunk " << chunk << ")" << wayName(way);
        EXPECT_EQ(r.stop, ReadStop::none) << c.label << wayName(way);
      }
    }
  }
}

// Lines longer than the first buffer's room grow it; lines over kMaxLineBytes (its line ending
// not counted) stop the reading.
TEST(LineReaderTest, ReadsLinesOfAnyLengthUpToTheBound) {
  const auto xs = [](size_t n) { return std::string(n, 'x'); };
  const std::string max = xs(kMaxLineBytes), over = xs(kMaxLineBytes + 1);
  struct Case {
    const char* label;
    std::string text;
    Lines want;
    ReadStop wantStop;
  };
  // The bound counts content only: kMaxLineBytes followed by CR LF passes although it takes two
  // bytes more. Past the bound the earlier "a" is still delivered, and the "b" behind it never is.
  const Case cases[] = {
      {"65535 bytes and LF", "a\n" + xs(65535) + "\nb\n", {"a", xs(65535), "b"}, ReadStop::none},
      {"65536 bytes and LF", "a\n" + xs(65536) + "\nb\n", {"a", xs(65536), "b"}, ReadStop::none},
      {"65536 bytes, CR, LF", "a\n" + xs(65536) + "\r\nb\n", {"a", xs(65536), "b"}, ReadStop::none},
      {"65537 bytes unterminated", "a\n" + xs(65537), {"a", xs(65537)}, ReadStop::none},
      {"long lines between short ones, each longer than the one before",
       "a\n" + xs(70000) + "\nb\n" + xs(300000) + "\r\n\n" + xs(1100000) + "\nc",
       {"a", xs(70000), "b", xs(300000), "", xs(1100000), "c"},
       ReadStop::none},
      {"the bound and LF", "a\n" + max + "\nb\n", {"a", max, "b"}, ReadStop::none},
      {"the bound, CR, LF", "a\n" + max + "\r\nb\n", {"a", max, "b"}, ReadStop::none},
      {"the bound unterminated", "a\n" + max, {"a", max}, ReadStop::none},
      {"the bound and CR unterminated", "a\n" + max + "\r", {"a", max}, ReadStop::none},
      {"one over and LF", "a\n" + over + "\nb\n", {"a"}, ReadStop::tooLong},
      {"one over, CR, LF", "a\n" + over + "\r\nb\n", {"a"}, ReadStop::tooLong},
      {"one over unterminated", "a\n" + over, {"a"}, ReadStop::tooLong},
      {"far over, no LF at all", xs(kMaxLineBytes + 300000), {}, ReadStop::tooLong},
  };
  for (const Case& c : cases) {
    for (Way way : kWays) {
      // 9977 is no divisor of the buffer sizes, so reads end at shifting places within the long
      // lines; 1 MiB gives large reads.
      for (size_t chunk : {size_t{9977}, size_t{1} << 20}) {
        ReadOutcome r = readAll(way, c.text, chunk);
        // Compared inside EXPECT_TRUE so that a failure does not print lines of many megabytes.
        EXPECT_TRUE(r.lines == c.want) << c.label << " (chunk " << chunk << ")" << wayName(way);
        EXPECT_EQ(r.stop, c.wantStop) << c.label << " (chunk " << chunk << ")" << wayName(way);
      }
    }
  }
}

TEST(LineReaderTest, ManyLinesAcrossBlockBoundariesArriveIntact) {
  std::string text;
  Lines want;
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 0 to 299 letters and the line's number follows, so a lost, repeated or
    // swapped line shows. For i = 9, 333 % 300 gives 33 times 'j', then "9".
    std::string line(static_cast<size_t>(i * 37 % 300), static_cast<char>('a' + i % 26));
    line += std::to_string(i);
    want.push_back(line);
    text += line + (i % 3 == 0 ? "\r\n" : "\n");
  }
  for (Way way : kWays) {
    // Reads of 1000 bytes against blocks of 1024 keep the two boundaries out of step, and lines of
    // up to 303 bytes fall across both.
    ReadOutcome r = readAll(way, text, 1000, 1024);
    EXPECT_EQ(r.lines, want) << wayName(way);
    EXPECT_EQ(r.stop, ReadStop::none) << wayName(way);
  }
}

TEST(LineReaderTest, AFailedReadStopsAfterTheCompleteLines) {
  for (Way way : kWays) {
    // "partial" has no line feed and the read after it fails, so it must not be passed on as a
    // final line, as "b" in "a\nb" is when the input simply ends.
    ReadOutcome r = readAll(way, "a\nb\npartial", 4096, 4096, /*failAtEnd=*/true);
    EXPECT_EQ(r.lines, (Lines{"a", "b"})) << wayName(way);
    EXPECT_EQ(r.stop, ReadStop::readError) << wayName(way);
  }
}

}  // namespace
}  // namespace lumcrest::masking
