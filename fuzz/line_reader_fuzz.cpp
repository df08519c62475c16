// The line reader against a plain splitter written from its contract, over inputs handed out
// in pieces of fuzzed sizes, with read blocks of fuzzed sizes and, optionally, a read that
// fails at the end. Long lines come from run-length encoded input, so lines longer than the
// first buffer's room (kShortLineBytes), which make the reader grow its buffer once or several
// times, are within reach of short fuzz inputs. The bound itself (16 MiB) is left to the tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "masking/line_reader.h"
#include "masking/prefilter.h"

namespace {

using lumcrest::Error;
using lumcrest::Result;
using lumcrest::masking::kMaxLineBytes;
using lumcrest::masking::kShortLineBytes;
using lumcrest::masking::LineReader;
using lumcrest::masking::ReadStop;
using lumcrest::masking::ScreenedLine;

struct PieceSource {
  std::string_view text;
  size_t piece;
  bool failAtEnd;
  Result<size_t> read(char* buf, size_t size) {
    if (text.empty() && failAtEnd) return {0, Error{"read f: Input/output error", "EIO"}};
    const size_t n = std::min({size, piece, text.size()});
    std::memcpy(buf, text.data(), n);
    text.remove_prefix(n);
    return {n, {}};
  }
};

struct Outcome {
  std::vector<std::string_view> lines;  // views into the text
  ReadStop stop = ReadStop::none;
};

// The contract: split at LF; drop one CR before it, and one CR ending a final unterminated
// line; a line over kMaxLineBytes (that CR not counted) stops the reading; a failed read stops
// it before the unterminated final line.
Outcome reference(std::string_view text, bool failAtEnd) {
  Outcome out;
  while (true) {
    const size_t lf = text.find('\n');
    const std::string_view raw = text.substr(0, lf);
    const std::string_view line = raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw;
    if (lf == std::string_view::npos && failAtEnd) {
      // Unless the line is over the bound even if a CR LF were to follow.
      out.stop = raw.size() > kMaxLineBytes + 1 ? ReadStop::tooLong : ReadStop::readError;
      return out;
    }
    if (line.size() > kMaxLineBytes) {
      out.stop = ReadStop::tooLong;
      return out;
    }
    if (lf == std::string_view::npos) {
      if (!raw.empty()) out.lines.push_back(line);
      return out;
    }
    out.lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "line reader: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Pieces of a few bytes only for short texts: a line split into tiny reads is moved to the
  // buffer's front on each read, which is quadratic in the line's length.
  const bool runs = data[2] & 2;
  const size_t piece = runs ? 4096 + data[0] * 997 : 1 + data[0] * (data[0] > 200 ? 997 : 1);
  const size_t block = 1 + data[1] * 61;
  const bool failAtEnd = data[2] & 1;
  std::string text;
  if (runs) {
    // Pairs (byte, count): count times 512 copies of the byte, plus the count's rest modulo 7
    // (line feeds only the rest: long lines are the point, not many empty ones).
    // Capped so each run stays fast; a line of some 600 KiB fits.
    for (size_t i = 3; i + 1 < size && text.size() < 10 * kShortLineBytes; i += 2) {
      const size_t at = text.size();
      const size_t n = data[i] == '\n' ? data[i + 1] % 7 : data[i + 1] * 512u + data[i + 1] % 7;
      text.resize(at + n);
      std::memset(text.data() + at, data[i], n);
    }
  } else {
    text.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
  }

  const Outcome want = reference(text, failAtEnd);
  PieceSource source{text, piece, failAtEnd};
  LineReader<PieceSource> reader(source, block);
  size_t count = 0;
  std::string_view line;
  while (reader.next(line)) {
    check(line.size() <= kMaxLineBytes, "a line over the bound was handed out");
    check(count < want.lines.size() && line == want.lines[count], "a line differs");
    ++count;
  }
  check(count == want.lines.size(), "lines missing");
  check(reader.stop() == want.stop, "stopped for another reason than the contract's");
  check(!reader.next(line), "a line after the end");
  if (reader.stop() == ReadStop::readError) {
    check(reader.error().text == "read f: Input/output error", "the read error was lost");
  }

  // The same lines from runs of whole lines split by the screen, as files are masked.
  struct Compare final : lumcrest::masking::LineSink {
    const Outcome* want = nullptr;
    std::string_view span;
    size_t count = 0;
    bool tooLong = false;
    bool line(const ScreenedLine& l) override {
      if (l.bits & lumcrest::masking::kTooLongBit) {
        tooLong = true;
        return false;
      }
      const std::string_view got = span.substr(l.begin, l.end - l.begin);
      check(count < want->lines.size() && got == want->lines[count], "a screened line differs");
      ++count;
      return true;
    }
  } compare;
  compare.want = &want;
  PieceSource spanSource{text, piece, failAtEnd};
  LineReader<PieceSource> spans(spanSource, block);
  while (!compare.tooLong && spans.nextSpan(compare.span)) {
    lumcrest::masking::screenLines(compare.span, compare, /*everyLine=*/true);
  }
  check(compare.count == want.lines.size(), "screened lines missing");
  const ReadStop stop = compare.tooLong ? ReadStop::tooLong : spans.stop();
  check(stop == want.stop, "runs stopped for another reason than the contract's");
  return 0;
}
