// The line reader: splits a byte stream into lines.
//  - A line ends at each line feed (0x0A), which is not part of it; one carriage return right
//    before the line feed goes too, and so does one carriage return at the very end of a final
//    line that has no line feed. Other carriage returns stay in the line.
//  - A final line without a line feed is a line; an input ending with a line feed has no empty
//    line after it; an empty input has no lines.
//  - A line with its line feed must fit in 65,536 bytes (a final line without one holds at most
//    65,535 bytes). A longer line stops the reading, and so does a failed read; stop() tells
//    which, so callers that must not lose data can refuse a short result.
// Lines are handed out as views into the reader's buffer, valid until the next call. The
// buffer is allocated once, or given by the caller; reading a file of any size allocates
// nothing further.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace lumcrest::masking {

inline constexpr size_t kMaxLineBytes = 65536;  // a line with its line feed
inline constexpr size_t kReadBlockBytes = 256 * 1024;

enum class ReadStop { none, tooLong, readError };

// Source: anything with `Result<size_t> read(char* buf, size_t size)`, 0 bytes meaning the end.
template <typename Source>
class LineReader {
 public:
  explicit LineReader(Source& source, size_t blockBytes = kReadBlockBytes)
      : source_(source),
        capacity_(blockBytes + kMaxLineBytes),
        owned_(std::make_unique_for_overwrite<char[]>(capacity_)),
        buf_(owned_.get()) {}

  // Reads into `storage`, which must outlive the reader and hold more than kMaxLineBytes: blocks
  // of up to storage.size() - kMaxLineBytes bytes behind an unfinished line.
  LineReader(Source& source, std::span<char> storage)
      : source_(source), capacity_(storage.size()), buf_(storage.data()) {}

  // Sets `line` to the next line and returns true, or returns false at the end of the input or
  // when the reading stopped early (see stop()).
  bool next(std::string_view& line) {
    while (true) {
      if (const char* lf = static_cast<const char*>(
              scan_ < end_ ? std::memchr(buf_ + scan_, '\n', end_ - scan_) : nullptr)) {
        size_t len = static_cast<size_t>(lf - (buf_ + pos_));
        if (len >= kMaxLineBytes) return fail(ReadStop::tooLong);
        line = std::string_view(buf_ + pos_, len);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = scan_ = pos_ + len + 1;
        return true;
      }
      scan_ = end_;
      if (stop_ != ReadStop::none) return false;
      if (eof_) {
        if (pos_ == end_) return false;
        size_t len = end_ - pos_;
        if (len >= kMaxLineBytes) return fail(ReadStop::tooLong);
        line = std::string_view(buf_ + pos_, len);
        if (line.back() == '\r') line.remove_suffix(1);
        pos_ = scan_ = end_;
        return true;
      }
      if (end_ - pos_ >= kMaxLineBytes) return fail(ReadStop::tooLong);
      fill();
    }
  }

  // Sets `span` to the next run of whole lines, each with its line feed, and at the end of the
  // input the final line without one; returns false at the end of the input or when the
  // reading stopped early. The caller splits the run into lines and checks their lengths: a
  // run may hold a line over the bound. The view is valid until the next call.
  bool nextSpan(std::string_view& span) {
    while (true) {
      const std::string_view unread(buf_ + scan_, end_ - scan_);
      if (const size_t lf = unread.rfind('\n'); lf != std::string_view::npos) {
        const size_t stop = scan_ + lf + 1;
        span = std::string_view(buf_ + pos_, stop - pos_);
        pos_ = scan_ = stop;
        return true;
      }
      scan_ = end_;
      if (stop_ != ReadStop::none) return false;
      if (eof_) {
        if (pos_ == end_) return false;
        span = std::string_view(buf_ + pos_, end_ - pos_);
        pos_ = scan_ = end_;
        return true;
      }
      if (end_ - pos_ >= kMaxLineBytes) return fail(ReadStop::tooLong);
      fill();
    }
  }

  ReadStop stop() const { return stop_; }
  // The read error when stop() is ReadStop::readError.
  const Error& error() const { return error_; }

 private:
  bool fail(ReadStop why) {
    stop_ = why;
    pos_ = scan_ = end_;
    return false;
  }

  // Moves the unfinished line to the front and reads behind it. The line goes as far in as
  // puts its end on a 64-byte boundary, and the reads ask for whole 64-byte blocks: the bytes
  // read then land on such a boundary, from one in the file, which copies them fastest.
  void fill() {
    if (pos_ > 0) {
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

  Source& source_;
  size_t capacity_;
  std::unique_ptr<char[]> owned_;  // the buffer, unless the caller gave one
  char* buf_;
  size_t pos_ = 0;   // start of the current line
  size_t scan_ = 0;  // where the search for the next line feed resumes
  size_t end_ = 0;   // end of the bytes read
  bool eof_ = false;
  ReadStop stop_ = ReadStop::none;
  Error error_;
};

}  // namespace lumcrest::masking
