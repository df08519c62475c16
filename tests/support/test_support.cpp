/*
 * Gives tests a private working directory, file helpers and a seed that can be replayed.
 * ScratchDir changes the current path of the whole process, so relative names passed to the
 * helpers resolve inside it until its destructor goes back.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace lumcrest::testing {

namespace fs = std::filesystem;

unsigned testSeed() {
  if (const char* s = std::getenv("LUMCREST_SEED")) {
    return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  }
  // Keeps a fresh seed to six digits at most, short to copy into LUMCREST_SEED.
  return std::random_device{}() % 1000000;
}

std::string seedTrace(unsigned seed) {
  return "seed " + std::to_string(seed) + " (LUMCREST_SEED=" + std::to_string(seed) +
         " replays it)";
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  std::error_code ec;
  for (int i = 0; i < 100; ++i) {
    path_ = fs::temp_directory_path() / ("lumcrest-test-" + std::to_string(rd()));
    // A name already taken makes create_directory() return false, and the loop draws another.
    if (fs::create_directory(path_, ec)) break;
  }
  previous_ = fs::current_path();
  fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Leave first: Windows does not remove a process's current directory. The error_code overloads
  // keep failures here from throwing out of the destructor.
  fs::current_path(previous_, ec);
  // Restore write access that a test may have taken away, so everything can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator yields a directory before it descends, so access is restored in time to enter
    // it.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, ec);
  fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Binary mode keeps "\n" and "\r\n" as given on Windows.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string nativePath(std::string_view path) {
  std::string out(path);
#ifdef _WIN32
  std::replace(out.begin(), out.end(), '/', '\\');
#endif
  return out;
}

std::string listNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

}  // namespace lumcrest::testing
