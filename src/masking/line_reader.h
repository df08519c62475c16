// The line reader: splits a byte stream into lines.
//  - A line ends at each line feed (0x0A), which is not part of it; one carriage return right
//    before the line feed goes too, and so does one carriage return at the very end of a final
//    line that has no line feed. Other carriage returns stay in the line.
//  - A final line without a line feed is a line; an input ending with a line feed has no empty
//    line after it; an empty input has no lines.
//  - A line holds at most kMaxLineBytes (16 MiB), its line feed and the carriage return dropped
//    with it not counted. A longer line stops the reading, and so does a failed read; stop()
//    tells which, so callers that must not lose data can refuse a short result.
// Lines are handed out as views into the reader's buffer, valid until the next call. The
// buffer is allocated once, or given by the caller, with room for a line of kShortLineBytes
// behind the bytes of one read; reading a file whose lines fit allocates nothing further. A
// longer line moves the reading into a buffer of its own, twice as large each time until the
// line fits, and it stays at that size: memory grows with the longest line, never with the
// file. A buffer that cannot be had stops the reading too (ReadStop::noMemory).
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/platform.h"

namespace lumcrest::masking {

inline constexpr size_t kMaxLineBytes = size_t{16} << 20;  // its line ending not counted
inline constexpr size_t kShortLineBytes = 65536;  // room for a line before the buffer grows
inline constexpr size_t kReadBlockBytes = 256 * 1024;

enum class ReadStop { none, tooLong, readError, noMemory };

// Source: anything with `Result<size_t> read(char* buf, size_t size)`, 0 bytes meaning the end.
template <typename Source>
class LineReader {
 public:
  explicit LineReader(Source& source, size_t blockBytes = kReadBlockBytes)
      : source_(source),
        capacity_(blockBytes + kShortLineBytes),
        lineRoom_(kShortLineBytes),
        owned_(std::make_unique_for_overwrite<char[]>(capacity_)),
        buf_(owned_.get()) {}

  // Reads into `storage`, which must outlive the reader and hold more than kShortLineBytes:
  // blocks of up to storage.size() - kShortLineBytes bytes behind an unfinished line, until a
  // longer line needs a buffer of the reader's own.
  LineReader(Source& source, std::span<char> storage)
      : source_(source),
        capacity_(storage.size()),
        lineRoom_(kShortLineBytes),
        buf_(storage.data()) {}

  // Sets `line` to the next line and returns true, or returns false at the end of the input or
  // when the reading stopped early (see stop()).
  bool next(std::string_view& line) {
    while (true) {
      if (const char* lf = static_cast<const char*>(
              scan_ < end_ ? std::memchr(buf_ + scan_, '\n', end_ - scan_) : nullptr)) {
        const size_t len = static_cast<size_t>(lf - (buf_ + pos_));
        line = std::string_view(buf_ + pos_, len);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineBytes) return fail(ReadStop::tooLong);
        pos_ = scan_ = pos_ + len + 1;
        return true;
      }
      scan_ = end_;
      if (stop_ != ReadStop::none) return false;
      if (eof_) {
        if (pos_ == end_) return false;
        line = std::string_view(buf_ + pos_, end_ - pos_);
        if (line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineBytes) return fail(ReadStop::tooLong);
        pos_ = scan_ = end_;
        return true;
      }
      if (!makeRoom()) return false;
      fill();
    }
  }

  // Sets `span` to the next run of whole lines, each with its line feed, and at the end of the
  // input the final line without one; returns false at the end of the input or when the
  // reading stopped early. The caller splits the run into lines and checks their lengths: a
  // run may hold a line over the bound. The run lies in the reader's buffer, and the caller may
  // write over it; it is valid until the next call.
  bool nextSpan(std::span<char>& span) {
    while (true) {
      const std::string_view unread(buf_ + scan_, end_ - scan_);
      if (const size_t lf = unread.rfind('\n'); lf != std::string_view::npos) {
        const size_t stop = scan_ + lf + 1;
        span = std::span<char>(buf_ + pos_, stop - pos_);
        pos_ = scan_ = stop;
        return true;
      }
      scan_ = end_;
      if (stop_ != ReadStop::none) return false;
      if (eof_) {
        if (pos_ == end_) return false;
        span = std::span<char>(buf_ + pos_, end_ - pos_);
        pos_ = scan_ = end_;
        return true;
      }
      if (!makeRoom()) return false;
      fill();
    }
  }

  bool nextSpan(std::string_view& span) {
    std::span<char> editable;
    if (!nextSpan(editable)) return false;
    span = std::string_view(editable.data(), editable.size());
    return true;
  }

  ReadStop stop() const { return stop_; }
  // The read error when stop() is ReadStop::readError; the allocation's when it is
  // ReadStop::noMemory.
  const Error& error() const { return error_; }

 private:
  bool fail(ReadStop why) {
    stop_ = why;
    pos_ = scan_ = end_;
    return false;
  }

  // Room behind the unfinished line for at least one more read: false when the line is over
  // the bound already (it may still get a carriage return before its line feed, which does not
  // count), or when the larger buffer it needs cannot be had.
  bool makeRoom() {
    const size_t unfinished = end_ - pos_;
    if (unfinished > kMaxLineBytes + 1) return fail(ReadStop::tooLong);
    if (unfinished < lineRoom_) return true;
    size_t room = lineRoom_;
    while (room <= unfinished) room = room * 2 < kMaxLineRoom ? room * 2 : kMaxLineRoom;
    const size_t capacity = capacity_ - lineRoom_ + room;
    Result<platform::MemoryBlock> bigger = platform::MemoryBlock::allocate(capacity);
    if (bigger.error) {
      error_ = std::move(bigger.error);
      return fail(ReadStop::noMemory);
    }
    const size_t at = (kAlignment - unfinished % kAlignment) % kAlignment;  // as fill() puts it
    std::memcpy(bigger.value.data() + at, buf_ + pos_, unfinished);
    scan_ = scan_ - pos_ + at;
    end_ = at + unfinished;
    pos_ = at;
    grown_ = std::move(bigger.value);
    owned_.reset();
    buf_ = grown_.data();
    capacity_ = capacity;
    lineRoom_ = room;
    return true;
  }

  // Moves the unfinished line to the front and reads behind it. The line goes as far in as
  // puts its end on a 64-byte boundary, and the reads ask for whole 64-byte blocks: the bytes
  // read then land on such a boundary, from one in the file, which copies them fastest. A line
  // at the front already stays where it is while there is room behind it: reads that return
  // less than asked for (from a pipe, say) would otherwise move a long line again and again.
  void fill() {
    if (pos_ >= kAlignment || (pos_ > 0 && capacity_ - end_ < kAlignment)) {
      const size_t unfinished = end_ - pos_;
      const size_t at = (kAlignment - unfinished % kAlignment) % kAlignment;
      std::memmove(buf_ + at, buf_ + pos_, unfinished);
      end_ = at + unfinished;
      scan_ = scan_ - pos_ + at;
      pos_ = at;
    }
    size_t room = capacity_ - end_;
    if (room > kAlignment) room -= room % kAlignment;
    Result<size_t> r = source_.read(buf_ + end_, room);
    if (r.error) {
      error_ = std::move(r.error);
      stop_ = ReadStop::readError;
      return;
    }
    if (r.value == 0) eof_ = true;
    end_ += r.value;
  }

  static constexpr size_t kAlignment = 64;
  // The most room a line needs: the bound, a carriage return and the alignment of fill(). A
  // multiple of kAlignment, as kShortLineBytes is, so that the unfinished line and its alignment
  // always leave room behind them.
  static constexpr size_t kMaxLineRoom = kMaxLineBytes + kAlignment;
  static_assert(kShortLineBytes % kAlignment == 0 && kMaxLineRoom % kAlignment == 0);

  Source& source_;
  size_t capacity_;
  size_t lineRoom_;                // capacity_ less the room for one read
  std::unique_ptr<char[]> owned_;  // the first buffer, unless the caller gave one
  platform::MemoryBlock grown_;    // the buffer, once a long line needed a larger one
  char* buf_;
  size_t pos_ = 0;   // start of the current line
  size_t scan_ = 0;  // where the search for the next line feed resumes
  size_t end_ = 0;   // end of the bytes read
  bool eof_ = false;
  ReadStop stop_ = ReadStop::none;
  Error error_;
};

}  // namespace lumcrest::masking
