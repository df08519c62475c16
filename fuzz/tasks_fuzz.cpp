// The task-file parser against a plain parser written from the file format: lines split as the
// line reader does, Unicode White_Space trimmed code point by code point, comments skipped,
// fields split at every "|"; a file behind a UTF-16 byte-order mark decoded unit by unit first,
// the lines that hold a unit that is no character skipped (such a unit counts one byte towards
// the line's bound).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "masking/line_reader.h"
#include "tasks/tasks.h"

namespace {

using lumcrest::tasks::MaskTask;

// The code point at the front of `s` and its length in bytes; a byte that does not begin a
// valid sequence is a unit of its own, with no code point (-1).
std::pair<long, size_t> decode(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned c = b(0);
  if (c < 0x80) return {c, 1};
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || n > s.size()) return {-1, 1};
  long v = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {-1, 1};
    v = (v << 6) | (b(i) & 0x3F);
  }
  static const long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return {-1, 1};
  return {v, n};
}

bool whiteSpace(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string trim(std::string_view s) {
  std::vector<std::pair<long, size_t>> units;
  for (std::string_view rest = s; !rest.empty();) {
    units.push_back(decode(rest));
    rest.remove_prefix(units.back().second);
  }
  size_t first = 0, last = units.size(), from = 0, len = s.size();
  while (first < last && whiteSpace(units[first].first)) from += units[first++].second;
  while (last > first && whiteSpace(units[last - 1].first)) len -= units[--last].second;
  return std::string(s.substr(from, len - from));
}

void appendUtf8(std::string& out, long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 bytes (behind the mark) as UTF-8; `bad` gets the numbers of the lines that held a
// unit that is no character, written as one "?".
std::string fromUtf16(std::string_view bytes, bool bigEndian, std::vector<bool>& bad) {
  std::vector<long> units;  // -1: a last byte without its pair
  for (size_t i = 0; i < bytes.size(); i += 2) {
    if (i + 1 == bytes.size()) {
      units.push_back(-1);
      break;
    }
    const long a = static_cast<unsigned char>(bytes[i]),
               b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(bigEndian ? (a << 8 | b) : (b << 8 | a));
  }
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const long u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u < 0 || high || low) {
      out += '?';
      if (bad.size() <= line) bad.resize(line + 1);
      bad[line] = true;
    } else {
      appendUtf8(out, u);
      if (u == '\n') ++line;
    }
  }
  return out;
}

std::vector<MaskTask> reference(std::string_view file) {
  std::vector<bool> bad;
  std::string converted;
  std::string_view text = file;
  if (file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF")) {
    converted = fromUtf16(file.substr(2), file[0] == '\xFE', bad);
    text = converted;
  }
  std::vector<MaskTask> tasks;
  for (size_t number = 0; !text.empty(); ++number) {
    const size_t lf = text.find('\n');
    std::string_view raw = text.substr(0, lf);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (raw.size() > lumcrest::masking::kMaxLineBytes) break;  // the reader's bound ends it
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (number < bad.size() && bad[number]) continue;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      fields.push_back(trim(std::string_view(line).substr(start, bar - start)));
    }
    fields.push_back(trim(std::string_view(line).substr(start)));
    if (fields.size() < 4) continue;
    tasks.push_back(MaskTask{fields[0], fields[1], fields[2], fields[3]});
  }
  return tasks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<MaskTask> got = lumcrest::tasks::parseTaskText(text);
  const std::vector<MaskTask> want = reference(text);
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) {
    same = got[i].Name == want[i].Name && got[i].Input == want[i].Input &&
           got[i].Output == want[i].Output && got[i].Rules == want[i].Rules;
  }
  if (!same) {
    std::fprintf(stderr, "tasks: %zu parsed, %zu by the format\n", got.size(), want.size());
    std::abort();
  }
  return 0;
}
