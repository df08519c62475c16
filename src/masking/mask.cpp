#include "masking/mask.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "masking/line_reader.h"
#include "masking/prefilter.h"
#include "masking/rules.h"

namespace lumcrest::masking {
namespace {

constexpr size_t kWriteBlockBytes = 256 * 1024;
constexpr unsigned kDirPerm = 0755;
constexpr unsigned kCopyPerm = 0666;
constexpr int kMaxMarkerAttempts = 1000;

// Collects output in one block and writes it out when full. After the first failure every
// further write is dropped and the failure is kept for finish().
class BlockWriter {
 public:
  explicit BlockWriter(platform::OutputFile& file)
      : file_(file), buf_(std::make_unique<char[]>(kWriteBlockBytes)) {}

  void append(std::string_view s) {
    if (kWriteBlockBytes - used_ < s.size()) {
      flush();
      if (s.size() > kWriteBlockBytes) {
        writeOut(s.data(), s.size());
        return;
      }
    }
    std::memcpy(buf_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }

  void appendLine(std::string_view s) {
    if (kWriteBlockBytes - used_ > s.size()) {
      std::memcpy(buf_.get() + used_, s.data(), s.size());
      used_ += s.size();
      buf_[used_++] = '\n';
      return;
    }
    append(s);
    append("\n");
  }

  // Writes what is left and closes the file; the first failure of all the writes.
  Error finish() {
    flush();
    Error closed = file_.close();
    if (error_) return std::move(error_);
    return closed;
  }

 private:
  void flush() {
    writeOut(buf_.get(), used_);
    used_ = 0;
  }

  void writeOut(const char* data, size_t size) {
    if (error_ || size == 0) return;
    error_ = file_.write(data, size);
  }

  platform::OutputFile& file_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  Error error_;
};

// One rule of a task, with the screen bit that says when it cannot match.
struct ActiveRule {
  const Rule* rule;
  uint32_t bit;
};

// The task's rules in order: each name lower-cased, trimmed and looked up; names the table
// lacks select nothing.
std::vector<ActiveRule> activeRules(std::string_view rules) {
  std::string lower;
  lower.reserve(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const char c = rules[i];
    // Unicode lower case matters only where it yields ASCII: U+0130 (to "i"), U+212A (to "k").
    if (rules.substr(i).starts_with("\xC4\xB0")) {
      lower += 'i';
      i += 1;
    } else if (rules.substr(i).starts_with("\xE2\x84\xAA")) {
      lower += 'k';
      i += 2;
    } else {
      lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  std::vector<ActiveRule> active;
  std::string_view rest = lower;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view name = tasks::trimSpace(rest.substr(0, comma));
    if (const Rule* r = findRule(name)) active.push_back({r, ruleBit(name)});
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return active;
}

// Writes the masked lines of `in` to `writer`. The error of a read that stopped early.
Error copyMasked(platform::InputFile& in, std::string_view targetFile,
                 const std::vector<ActiveRule>& rules, BlockWriter& writer) {
  LineReader<platform::InputFile> reader(in);
  std::string scratch[2];
  std::string_view line;
  while (reader.next(line)) {
    // The screen speaks of the line as read; once a rule has changed it, every later rule
    // searches for itself.
    const uint32_t candidates = rules.empty() ? 0 : candidateRules(line);
    bool changed = false;
    int which = 0;
    for (const ActiveRule& r : rules) {
      if (!changed && (candidates & r.bit) == 0) continue;
      if (applyRule(*r.rule, line, scratch[which])) {
        line = scratch[which];
        which ^= 1;
        changed = true;
      }
    }
    writer.appendLine(line);
  }
  switch (reader.stop()) {
    case ReadStop::none:
      return {};
    case ReadStop::tooLong:
      return Error{"read " + std::string(targetFile) + ": line longer than 65536 bytes",
                   "line longer than 65536 bytes"};
    case ReadStop::readError:
      return reader.error();
  }
  return {};
}

}  // namespace

Error markDone(std::string_view targetFile, const platform::LocalTime& now) {
  Error last;
  for (int attempt = 0; attempt < kMaxMarkerAttempts; ++attempt) {
    bool existed = false;
    last =
        platform::renameNoReplace(targetFile, doneMarkerPath(targetFile, now, attempt), &existed);
    if (!last || !existed) return last;
  }
  return last;
}

std::string maskedCopyPath(std::string_view outDir, std::string_view targetFile,
                           platform::PathStyle style) {
  return platform::joinPath(outDir, platform::baseName(targetFile, style) + ".masked", style);
}

std::string doneMarkerPath(std::string_view targetFile, const platform::LocalTime& time,
                           int attempt) {
  char stamp[32];
  if (attempt == 0) {
    std::snprintf(stamp, sizeof stamp, ".%02d%02d%02d", time.hour, time.minute, time.second);
  } else {
    std::snprintf(stamp, sizeof stamp, ".%02d%02d%02d.%d", time.hour, time.minute, time.second,
                  attempt);
  }
  std::string path(targetFile);
  path += stamp;
  path += kDoneMarker;
  return path;
}

Error doMask(const tasks::MaskTask& t, std::string_view targetFile) {
  const std::string outDir = tasks::resolveMacros(t.Output);
  if (platform::statPath(outDir).value == platform::FileKind::missing) {
    // A failure shows when the copy cannot be created.
    (void)platform::makeDirs(outDir, kDirPerm);
  }
  const std::string outPath = maskedCopyPath(outDir, targetFile);

  Result<platform::InputFile> in = platform::InputFile::open(targetFile);
  if (in.error) return std::move(in.error);

  const std::string partPath = outPath + std::string(kPartialSuffix);
  Result<platform::OutputFile> out =
      platform::OutputFile::create(partPath, platform::OutputFile::Mode::truncate, kCopyPerm);
  if (out.error) return Error{"open " + outPath + ": " + out.error.reason, out.error.reason};

  BlockWriter writer(out.value);
  Error failed = copyMasked(in.value, targetFile, activeRules(t.Rules), writer);
  Error written = writer.finish();
  if (!failed && written) {
    failed = Error{"write " + outPath + ": " + written.reason, written.reason};
  }
  if (!failed) failed = platform::replaceFile(partPath, outPath);
  if (failed) {
    (void)platform::removeFile(partPath);
    return failed;
  }
  in.value = platform::InputFile();  // closed before the rename, which Windows requires
  return markDone(targetFile, platform::localNow());
}

}  // namespace lumcrest::masking
