// Helpers shared by the test binaries: a scratch working directory and small file utilities.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumcrest::testing {

// Creates a fresh directory under the system's temporary directory, makes it the working
// directory, and on destruction returns to the previous one and removes it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Writes `content` to `path`, creating parent directories.
void writeFile(const std::filesystem::path& path, std::string_view content);

// The whole content of `path`; "<missing>" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// `path` written with "/" turned into the platform's preferred separator: what a path that
// the program joined or cleaned looks like ("out\\a.log.masked" on Windows).
std::string nativePath(std::string_view path);

// The names in `dir`, sorted, separated by blanks ("" for an empty or missing directory).
std::string listNames(const std::filesystem::path& dir);

// The seed of a randomised test: LUMCREST_SEED from the environment when set, else a fresh one.
// Print it with the failures (seedTrace()) so that a failing run can be replayed.
unsigned testSeed();

// "seed N (LUMCREST_SEED=N replays it)", for SCOPED_TRACE.
std::string seedTrace(unsigned seed);

}  // namespace lumcrest::testing
