#include "tasks/tasks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "masking/line_reader.h"

namespace lumcrest::tasks {

const std::string_view kDefaultTaskFile =
    "# lumcrest 任务配置 | High-Performance Data Masking\n"
    "# 任务名 | 输入路径(支持*和宏) | 输出目录 | 脱敏规则(phone,email,ip,id,secret)\n"
    "日志脱敏 | C:\\logs\\{yyyymmdd}\\*.log | C:\\logs\\masked | phone,email,secret\n";

namespace {

// Length of the White_Space character that begins `s`, or 0.
size_t spaceAtFront(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    const auto d = static_cast<unsigned char>(s[1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if (s.size() >= 3 && (c == 0xE1 || c == 0xE2 || c == 0xE3)) {
    const auto d = static_cast<unsigned char>(s[1]), e = static_cast<unsigned char>(s[2]);
    if (c == 0xE1) return (d == 0x9A && e == 0x80) ? 3 : 0;  // U+1680
    if (c == 0xE3) return (d == 0x80 && e == 0x80) ? 3 : 0;  // U+3000
    if (d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) {
      return 3;  // U+2000-U+200A, U+2028, U+2029, U+202F
    }
    if (d == 0x81 && e == 0x9F) return 3;  // U+205F
  }
  return 0;
}

// Length of the White_Space character that ends `s`, or 0.
size_t spaceAtBack(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (spaceAtFront(tail) == len) return len;
  }
  return 0;
}

// A source over text in memory, for the line reader.
struct TextSource {
  std::string_view text;
  Result<size_t> read(char* buf, size_t size) {
    size_t n = std::min(size, text.size());
    std::memcpy(buf, text.data(), n);
    text.remove_prefix(n);
    return {n, {}};
  }
};

// A source that hands out `head` first, then what `rest` reads.
template <typename Source>
struct PrefixedSource {
  std::string_view head;
  Source& rest;
  Result<size_t> read(char* buf, size_t size) {
    if (head.empty()) return rest.read(buf, size);
    const size_t n = std::min(size, head.size());
    std::memcpy(buf, head.data(), n);
    head.remove_prefix(n);
    return {n, {}};
  }
};

// Written into the UTF-8 text in place of a UTF-16 unit that is no part of a character (a
// surrogate without its partner, or a last byte without its pair). UTF-8 never holds the
// byte, so the line that holds it can be told and left out.
constexpr char kInvalidUnit = '\xFF';

// UTF-16 read from `inner` (behind its byte-order mark), handed out as UTF-8.
template <typename Source>
class Utf16Source {
 public:
  Utf16Source(Source& inner, bool bigEndian) : inner_(inner), bigEndian_(bigEndian) {}

  Result<size_t> read(char* buf, size_t size) {
    size_t out = 0;
    // What does not fit (at most one character's bytes) is kept for the next call.
    const auto put = [&](std::string_view bytes) {
      const size_t n = std::min(bytes.size(), size - out);
      std::memcpy(buf + out, bytes.data(), n);
      out += n;
      spillSize_ = bytes.size() - n;
      std::memmove(spill_, bytes.data() + n, spillSize_);
    };
    if (spillSize_ != 0) {
      char held[sizeof spill_];
      std::memcpy(held, spill_, spillSize_);
      put(std::string_view(held, spillSize_));
    }
    while (out < size) {
      if (end_ - pos_ < 2) {
        if (eof_) {
          if (pending_ != 0 || pos_ < end_) {
            pending_ = 0;
            pos_ = end_;
            put(std::string_view(&kInvalidUnit, 1));
          }
          break;
        }
        // Keep a lone byte, read behind it.
        if (pos_ < end_) raw_[0] = raw_[pos_];
        end_ -= pos_;
        pos_ = 0;
        Result<size_t> r = inner_.read(raw_ + end_, sizeof raw_ - end_);
        if (r.error) return r;
        if (r.value == 0) eof_ = true;
        end_ += r.value;
        continue;
      }
      const auto b0 = static_cast<unsigned char>(raw_[pos_]);
      const auto b1 = static_cast<unsigned char>(raw_[pos_ + 1]);
      pos_ += 2;
      const char32_t unit = bigEndian_ ? (b0 << 8 | b1) : (b1 << 8 | b0);
      if (pending_ != 0) {
        const char32_t high = std::exchange(pending_, 0);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          put(encode(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00)));
          continue;
        }
        put(std::string_view(&kInvalidUnit, 1));
        if (out == size) {  // the unit is read again at the next call
          pos_ -= 2;
          break;
        }
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending_ = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        put(std::string_view(&kInvalidUnit, 1));
      } else {
        put(encode(unit));
      }
    }
    return {out, {}};
  }

 private:
  // `cp` as UTF-8, in a buffer of the object's valid until the next call.
  std::string_view encode(char32_t cp) {
    char* e = encoded_;
    if (cp < 0x80) {
      *e++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *e++ = static_cast<char>(0xC0 | cp >> 6);
      *e++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *e++ = static_cast<char>(0xE0 | cp >> 12);
      *e++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *e++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *e++ = static_cast<char>(0xF0 | cp >> 18);
      *e++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *e++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *e++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return std::string_view(encoded_, static_cast<size_t>(e - encoded_));
  }

  Source& inner_;
  bool bigEndian_;
  char raw_[4096];
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  char32_t pending_ = 0;  // a high surrogate waiting for its low one
  char encoded_[4];
  char spill_[4] = {};  // what the last call had no room for: part of one character
  size_t spillSize_ = 0;
};

template <typename Source>
std::vector<MaskTask> readTaskLines(Source& source, bool fromUtf16) {
  std::vector<MaskTask> tasks;
  masking::LineReader<Source> reader(source, 16 * 1024);
  std::string_view raw;
  while (reader.next(raw)) {
    if (fromUtf16 && raw.find(kInvalidUnit) != std::string_view::npos) continue;
    std::string_view line = trimSpace(raw);
    if (line.empty() || line[0] == '#') continue;
    std::string_view fields[4];
    size_t count = 0;
    while (count < 4) {
      size_t bar = line.find('|');
      fields[count++] = trimSpace(line.substr(0, bar));
      if (bar == std::string_view::npos) break;
      line.remove_prefix(bar + 1);
    }
    if (count < 4) continue;
    tasks.push_back(MaskTask{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                             std::string(fields[3])});
  }
  return tasks;
}

// The tasks of a task file: UTF-16 behind a byte-order mark (FF FE little-endian, FE FF
// big-endian), UTF-8 otherwise.
template <typename Source>
std::vector<MaskTask> readTasks(Source& source) {
  char mark[2];
  size_t have = 0;
  while (have < 2) {
    Result<size_t> r = source.read(mark + have, 2 - have);
    if (r.error) return {};  // the reading ends before any line does
    if (r.value == 0) break;
    have += r.value;
  }
  if (have == 2 && (mark[0] == '\xFF' && mark[1] == '\xFE')) {
    Utf16Source<Source> utf16(source, false);
    return readTaskLines(utf16, true);
  }
  if (have == 2 && (mark[0] == '\xFE' && mark[1] == '\xFF')) {
    Utf16Source<Source> utf16(source, true);
    return readTaskLines(utf16, true);
  }
  PrefixedSource<Source> utf8{std::string_view(mark, have), source};
  return readTaskLines(utf8, false);
}

void appendDigits(std::string& out, int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t n = spaceAtFront(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = spaceAtBack(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

void ensureConfig() {
  Result<platform::FileKind> st = platform::statPath(kTaskFile);
  if (st.error || st.value != platform::FileKind::missing) return;
  Result<platform::OutputFile> f =
      platform::OutputFile::create(kTaskFile, platform::OutputFile::Mode::exclusive, 0644);
  if (f.error) return;
  if (f.value.write(kDefaultTaskFile.data(), kDefaultTaskFile.size()) || f.value.close()) {
    // A half-written default would be read as a broken task list; leave none instead.
    (void)platform::removeFile(kTaskFile);
  }
}

std::vector<MaskTask> parseTasks() {
  Result<platform::InputFile> f = platform::InputFile::open(kTaskFile);
  if (f.error) return {};
  return readTasks(f.value);
}

std::vector<MaskTask> parseTaskText(std::string_view text) {
  TextSource source{text};
  return readTasks(source);
}

std::string resolveMacros(std::string_view s) { return resolveMacros(s, platform::localNow()); }

std::string resolveMacros(std::string_view s, const platform::LocalTime& now) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    std::string_view rest = s.substr(i);
    if (rest[0] == '{') {
      if (rest.starts_with("{yyyymmdd}")) {
        appendDigits(out, now.year, 4);
        appendDigits(out, now.month, 2);
        appendDigits(out, now.day, 2);
        i += 10;
        continue;
      }
      if (rest.starts_with("{yyyy}")) {
        appendDigits(out, now.year, 4);
        i += 6;
        continue;
      }
      if (rest.starts_with("{mm}")) {
        appendDigits(out, now.month, 2);
        i += 4;
        continue;
      }
      if (rest.starts_with("{dd}")) {
        appendDigits(out, now.day, 2);
        i += 4;
        continue;
      }
    }
    out += rest[0];
    ++i;
  }
  return out;
}

}  // namespace lumcrest::tasks
