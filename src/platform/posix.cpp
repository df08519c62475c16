// POSIX implementation of the platform layer.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/os_path.h"
#include "platform/platform.h"

namespace lumcrest::platform {
namespace {

std::string str(std::string_view s) { return std::string(s); }

Error opError(std::string_view op, std::string_view path, int code) {
  std::string reason = systemReason(code);
  return Error{str(op) + " " + str(path) + ": " + reason, reason};
}

Error renameError(const std::string& from, const std::string& to, int code) {
  std::string reason = systemReason(code);
  return Error{"rename " + from + " " + to + ": " + reason, reason};
}

// Runs a system call that may be interrupted by a signal until it is not.
template <typename F>
auto retryEintr(F f) {
  decltype(f()) r;
  do {
    r = f();
  } while (r == -1 && errno == EINTR);
  return r;
}

FileSnapshot snapshotOf(const struct stat& st) {
  return FileSnapshot{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Owns a file descriptor.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string systemReason(int code) {
  char buf[256];
  // The GNU variant may return a static string instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(code, buf, sizeof buf);
#else
  if (strerror_r(code, buf, sizeof buf) != 0) return "error " + std::to_string(code);
  return buf;
#endif
}

int diskFullCode() { return ENOSPC; }

Result<FileKind> statPath(std::string_view path) {
  if (Error e = checkPath("stat", path)) return {FileKind::other, std::move(e)};
  struct stat st;
  if (::stat(str(path).c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {FileKind::missing, {}};
    return {FileKind::other, opError("stat", path, errno)};
  }
  if (S_ISREG(st.st_mode)) return {FileKind::file, {}};
  if (S_ISDIR(st.st_mode)) return {FileKind::directory, {}};
  return {FileKind::other, {}};
}

Error makeDirs(std::string_view path, unsigned mode) {
  if (Error e = checkPath("mkdir", path)) return e;
  std::string p = str(path);
  if (p.empty()) return {};
  // Create each prefix that ends before a separator, then the whole path.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    if (p[i - 1] == '/') continue;
    std::string prefix = p.substr(0, i);
    if (int code = takeFault(Op::mkdir)) return opError("mkdir", prefix, code);
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return opError("mkdir", prefix, err);
  }
  return {};
}

// ---- Files still being written -----------------------------------------------------------

Result<FileSnapshot> snapshotPath(std::string_view path) {
  if (Error e = checkPath("stat", path)) return {{}, std::move(e)};
  struct stat st;
  if (::stat(str(path).c_str(), &st) != 0) return {{}, opError("stat", path, errno)};
  return {snapshotOf(st), {}};
}

Result<Writers> writersOf(std::string_view path) {
  if (Error e = checkPath("open", path)) return {Writers::unknown, std::move(e)};
#ifdef F_SETLEASE
  // While a lease is held, another process opening the file for writing makes the system signal
  // the holder (SIGIO), whose default action ends the process. The lease lasts two system calls,
  // but one may fall in between: the signal is ignored, as nothing here uses it.
  static const bool sigioIgnored = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return ::sigaction(SIGIO, &ignore, nullptr) == 0;
  }();
  (void)sigioIgnored;
  Descriptor d;
  // O_NONBLOCK: an open that would have to wait for another holder's lease fails instead.
  d.fd = retryEintr(
      [&] { return ::open(str(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
  if (d.fd < 0) return {Writers::unknown, opError("open", path, errno)};
  if (::fcntl(d.fd, F_SETLEASE, F_RDLCK) == 0) {
    (void)::fcntl(d.fd, F_SETLEASE, F_UNLCK);
    return {Writers::none, {}};
  }
  // EAGAIN: the file is open for writing. EACCES, EPERM (not the owner, no right to lease),
  // EINVAL (no leases on this file system, or leases switched off): the system cannot tell.
  return {errno == EAGAIN ? Writers::some : Writers::unknown, {}};
#else
  (void)path;
  return {Writers::unknown, {}};
#endif
}

// ---- InputFile ---------------------------------------------------------------------------

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), snapshot_(other.snapshot_) {
  other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    snapshot_ = other.snapshot_;
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::isOpen() const { return handle_ >= 0; }

Result<InputFile> InputFile::open(std::string_view path) {
  Result<InputFile> r;
  if (int code = takeFault(Op::open)) {
    r.error = opError("open", path, code);
    return r;
  }
  if ((r.error = checkPath("open", path))) return r;
  std::string p = str(path);
  // Without O_NONBLOCK, opening a FIFO would wait for a writer, for ever if none comes; it is
  // refused below like anything else that is no regular file.
  int fd = retryEintr([&] { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    r.error = opError("open", path, errno);
    return r;
  }
  r.value.handle_ = fd;
  r.value.path_ = std::move(p);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    r.error = opError("open", path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    r.error = Error{"open " + r.value.path_ + ": is a directory", "is a directory"};
  } else if (!S_ISREG(st.st_mode)) {
    r.error = Error{"open " + r.value.path_ + ": not a regular file", "not a regular file"};
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    r.error = opError("open", path, errno);
  } else {
    r.value.snapshot_ = snapshotOf(st);
  }
  if (r.error) r.value = InputFile();
  return r;
}

Result<size_t> InputFile::read(char* buf, size_t size) {
  if (int code = takeFault(Op::read)) return {0, opError("read", path_, code)};
  ssize_t n = retryEintr([&] { return ::read(static_cast<int>(handle_), buf, size); });
  if (n < 0) return {0, opError("read", path_, errno)};
  return {static_cast<size_t>(n), {}};
}

// ---- MemoryBlock -------------------------------------------------------------------------

void MemoryBlock::release() {
  if (data_ != nullptr) ::munmap(data_, reserved_);
  data_ = nullptr;
  size_ = reserved_ = 0;
}

Result<MemoryBlock> MemoryBlock::allocate(size_t size) {
  Result<MemoryBlock> r;
  const bool large = size >= kLargeBlockBytes / 2;
  const size_t unit = large ? kLargeBlockBytes : static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  int code = takeFault(Op::allocate);
  if (code == 0 && (size == 0 || size > SIZE_MAX - 2 * unit)) code = EINVAL;
  const size_t reserved = code == 0 ? (size + unit - 1) / unit * unit : 0;
  // A large block is cut out of a mapping one unit longer, so that it can start on a boundary.
  const size_t mapped = large ? reserved + unit : reserved;
  void* m = MAP_FAILED;
  if (code == 0) {
    m = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) code = errno;
  }
  if (code != 0) {
    std::string reason = systemReason(code);
    r.error = Error{"allocate " + std::to_string(size) + " bytes: " + reason, reason};
    return r;
  }
  char* const base = static_cast<char*>(m);
  char* data = base;
  if (large) {
    data = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + unit - 1) & ~(unit - 1));
    if (data > base) ::munmap(base, static_cast<size_t>(data - base));
    if (char* end = data + reserved; end < base + mapped) {
      ::munmap(end, static_cast<size_t>(base + mapped - end));
    }
#ifdef MADV_HUGEPAGE
    // Only a request: without huge pages the block works the same, one small page at a time.
    (void)::madvise(data, reserved, MADV_HUGEPAGE);
#endif
  }
  r.value.data_ = data;
  r.value.size_ = size;
  r.value.reserved_ = reserved;
  return r;
}

// ---- OutputFile --------------------------------------------------------------------------

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      written_(other.written_),
      reserved_(other.reserved_) {
  other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    written_ = other.written_;
    reserved_ = other.reserved_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool OutputFile::isOpen() const { return handle_ >= 0; }

Result<OutputFile> OutputFile::create(std::string_view path, Mode mode, unsigned perm) {
  Result<OutputFile> r;
  if (int code = takeFault(Op::open)) {
    r.error = opError("open", path, code);
    return r;
  }
  if ((r.error = checkPath("open", path))) return r;
  std::string p = str(path);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::exclusive ? O_EXCL : O_TRUNC);
  int fd = retryEintr([&] { return ::open(p.c_str(), flags, perm); });
  if (fd < 0) {
    r.error = opError("open", path, errno);
    return r;
  }
  r.value.handle_ = fd;
  r.value.path_ = std::move(p);
  return r;
}

void OutputFile::reserve(std::uint64_t bytes) {
#ifdef __linux__
  // Space past the end, which the file's size does not show. A request that fails may still
  // have set some aside: close() gives back whatever lies past the end either way.
  if (handle_ >= 0 && bytes > 0) {
    (void)::fallocate(static_cast<int>(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    reserved_ = true;
  }
#else
  (void)bytes;
#endif
}

Error OutputFile::takePermissionsOf(std::string_view path) {
  if (Error e = checkPath("stat", path)) return e;
  struct stat st;
  if (::stat(str(path).c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return opError("stat", path, errno);
  }
  if (!S_ISREG(st.st_mode)) return {};
  if (retryEintr([&] { return ::fchmod(static_cast<int>(handle_), st.st_mode & 0777); }) != 0) {
    return opError("chmod", path_, errno);
  }
  return {};
}

Error OutputFile::write(const char* data, size_t size) {
  while (size > 0) {
    if (int code = takeFault(Op::write)) return opError("write", path_, code);
    ssize_t n = retryEintr([&] { return ::write(static_cast<int>(handle_), data, size); });
    if (n < 0) return opError("write", path_, errno);
    if (n == 0) return opError("write", path_, EIO);
    data += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Error OutputFile::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  int code = takeFault(Op::close);
  // Setting the size it has gives back the space set aside past it.
  if (reserved_ && code == 0 &&
      retryEintr([&] { return ::ftruncate(fd, static_cast<off_t>(written_)); }) != 0) {
    code = errno;
  }
  // close() is not retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) return opError("write", path_, code);
  return {};
}

// ---- Names -------------------------------------------------------------------------------

Error replaceFile(std::string_view from, std::string_view to) {
  if (int code = takeFault(Op::rename)) return renameError(str(from), str(to), code);
  if (Error e = checkRenamePaths(from, to)) return e;
  if (::rename(str(from).c_str(), str(to).c_str()) != 0) {
    return renameError(str(from), str(to), errno);
  }
  return {};
}

Error renameNoReplace(std::string_view from, std::string_view to, bool* existed) {
  *existed = false;
  std::string f = str(from), t = str(to);
  auto fail = [&](int code) {
    *existed = code == EEXIST;
    return renameError(f, t, code);
  };
  if (int code = takeFault(Op::rename)) return fail(code);
  if (Error e = checkRenamePaths(from, to)) return e;
#ifdef SYS_renameat2
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), kNoReplace) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(errno);
#endif
  // The file system cannot rename without replacing: a hard link fails when the target
  // exists, and the old name is removed only once the new one is in place.
  if (::link(f.c_str(), t.c_str()) != 0) return fail(errno);
  if (::unlink(f.c_str()) != 0) {
    int err = errno;
    ::unlink(t.c_str());
    return fail(err);
  }
  return {};
}

Error removeFile(std::string_view path) {
  if (Error e = checkPath("remove", path)) return e;
  if (::unlink(str(path).c_str()) != 0) return opError("remove", path, errno);
  return {};
}

Result<std::vector<std::string>> listDir(std::string_view path) {
  Result<std::vector<std::string>> r;
  if ((r.error = checkPath("list", path))) return r;
  std::string p = path.empty() ? "." : str(path);
  DIR* dir = ::opendir(p.c_str());
  if (dir == nullptr) {
    r.error = opError("list", path, errno);
    return r;
  }
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") r.value.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) r.error = opError("list", path, errno);
  ::closedir(dir);
  return r;
}

// ---- Clock, console, time ----------------------------------------------------------------

LocalTime localNow() {
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void setupConsole() {}

void writeStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void sleepMillis(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace lumcrest::platform
