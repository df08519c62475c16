#include "tasks/tasks.h"

#include <cstdio>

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

template <typename Source>
std::vector<MaskTask> readTasks(Source& source) {
  std::vector<MaskTask> tasks;
  masking::LineReader<Source> reader(source, 16 * 1024);
  std::string_view raw;
  while (reader.next(raw)) {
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
