// The only code that talks to the operating system: files, directories, renames, directory
// listings, the local clock, standard output and sleeping. POSIX (posix.cpp) and Windows
// (windows.cpp) implement this one header; everything above it is portable.
//
// Paths are UTF-8 byte strings on every platform; the Windows side converts them to UTF-16 at
// this boundary. Error texts carry the operation, the path(s) and the system's own reason,
// e.g. "open /logs/a.log: No such file or directory".
//
// Fault injection: tests can make the next matching operation fail (see injectFault), so every
// I/O failure path of the layers above can be provoked on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/path.h"

namespace lumcrest::platform {

// ---- File status -------------------------------------------------------------------------

enum class FileKind { missing, file, directory, other };

// The kind of `path`, following symbolic links. A path that does not exist gives
// FileKind::missing with no error; any other failure of the query (access denied, a name
// too long ...) gives an error "stat <path>: <reason>" and kind `other`.
Result<FileKind> statPath(std::string_view path);

// Creates `path` and every missing parent directory with permission bits `mode` (before the
// process's file-creation mask; ignored on Windows). Succeeds when the directory already
// exists. Error: "mkdir <dir>: <reason>" for the first element that could not be created.
Error makeDirs(std::string_view path, unsigned mode);

// ---- Files still being written -----------------------------------------------------------

// What a file looked like at one moment: its size and the time it was last written. A file
// written to since shows a different snapshot (a write within the clock's granularity that
// keeps the size may not).
struct FileSnapshot {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own units (ns on POSIX, 100 ns on Windows)
  bool operator==(const FileSnapshot&) const = default;
};

// A snapshot of the file at `path`, following symbolic links. Error: "stat <path>: <reason>".
Result<FileSnapshot> snapshotPath(std::string_view path);

enum class Writers { none, some, unknown };

// Whether any process (this one too) holds the file at `path` open for writing, asked without
// ever blocking or disturbing a writer:
//  - Linux: a read lease taken on a fresh read-only descriptor and given back at once; the
//    system refuses it while the file is open for writing anywhere. Where this process may not
//    take one (neither the file's owner nor allowed to lease, or a file system without leases)
//    the answer is `unknown`.
//  - Windows: a read-only open that denies writing, closed at once; it fails with a sharing
//    violation while anyone holds the file open for writing.
//  - other systems: `unknown`.
// Error: "open <path>: <reason>" when the file cannot be opened to ask.
Result<Writers> writersOf(std::string_view path);

// ---- Reading -----------------------------------------------------------------------------

// An input file opened for sequential reading. On Windows it is opened so that other programs
// may keep writing, renaming or deleting it. Closed by the destructor.
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `path` for reading. Errors: "open <path>: <reason>"; a directory (or anything else
  // that is not a regular file) is refused with the reason "is a directory" / "not a regular
  // file", so it is never mistaken for an empty input.
  static Result<InputFile> open(std::string_view path);

  // Reads up to `size` bytes into `buf`; 0 bytes with no error means end of file.
  // Error: "read <path>: <reason>".
  Result<size_t> read(char* buf, size_t size);

  // The file's size when it was opened.
  std::uint64_t size() const { return snapshot_.size; }

  // The file as it was when it was opened.
  const FileSnapshot& snapshot() const { return snapshot_; }

  bool isOpen() const;

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
  FileSnapshot snapshot_;
};

// ---- Writing -----------------------------------------------------------------------------

// A file opened for writing. Closed by the destructor, which ignores errors: call close() to
// learn whether everything reached the file.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  enum class Mode { truncate, exclusive };

  // Creates `path` (or truncates an existing file with Mode::truncate; Mode::exclusive fails
  // when the path exists) with permission bits `perm` before the process's file-creation mask
  // (ignored on Windows). Error: "open <path>: <reason>".
  static Result<OutputFile> create(std::string_view path, Mode mode, unsigned perm);

  // Asks the file system to set aside `bytes` of space for the file, which keeps its size: a
  // file about that long is then written into space taken in one piece, which costs a file
  // system less per page than taking it page by page. Only a hint: nothing happens where the
  // system cannot, and close() gives back what the writes left unused.
  void reserve(std::uint64_t bytes);

  // Writes all `size` bytes. Error: "write <path>: <reason>".
  Error write(const char* data, size_t size);

  // Gives the file the permission bits (read, write and execute of owner, group and others) of
  // the regular file at `path`, for a file that is to replace it; nothing when `path` names no
  // regular file, and nothing on Windows. Errors: "stat <path>: <reason>" when the query fails
  // other than for a missing file, "chmod <this file>: <reason>".
  Error takePermissionsOf(std::string_view path);

  // Closes the file, reporting a failure to write back what was written.
  // Error: "write <path>: <reason>".
  Error close();

  bool isOpen() const;

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
  std::uint64_t written_ = 0;  // the file's size: it is written from its start, in order
  bool reserved_ = false;      // space past the end may be set aside
};

// ---- Memory ------------------------------------------------------------------------------

// A block of memory taken from the operating system as it stands, zero-filled, for the large
// buffers of masking a file. On Linux a block of half kLargeBlockBytes or more is rounded up to
// whole units of kLargeBlockBytes, starts on such a boundary and is asked to be backed by huge
// pages of that size (transparent huge pages, where the system allows them): its first use then
// costs one page fault instead of one per 4 KiB, which on a virtual machine is a large share of
// masking a file, and the processor maps it with one translation entry. Released by the
// destructor.
class MemoryBlock {
 public:
  static constexpr size_t kLargeBlockBytes = size_t{2} << 20;

  MemoryBlock() = default;
  MemoryBlock(MemoryBlock&& other) noexcept { take(other); }
  MemoryBlock& operator=(MemoryBlock&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  ~MemoryBlock() { release(); }

  // At least `size` bytes (size > 0). Error: "allocate <size> bytes: <reason>".
  static Result<MemoryBlock> allocate(size_t size);

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();  // gives the block back to the system
  void take(MemoryBlock& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
  }

  char* data_ = nullptr;
  size_t size_ = 0;      // as asked for
  size_t reserved_ = 0;  // as taken from the system
};

// ---- Names -------------------------------------------------------------------------------

// Renames `from` to `to`, replacing a file that `to` names. Error: "rename <from> <to>: <reason>".
Error replaceFile(std::string_view from, std::string_view to);

// Renames `from` to `to` only when `to` does not exist, as one atomic step (renameat2 with
// RENAME_NOREPLACE, or link and unlink where the file system lacks it; MoveFileExW without
// MOVEFILE_REPLACE_EXISTING on Windows). `*existed` is set when it failed because `to` exists.
// Error: "rename <from> <to>: <reason>".
Error renameNoReplace(std::string_view from, std::string_view to, bool* existed);

// Removes a file. Error: "remove <path>: <reason>".
Error removeFile(std::string_view path);

// The entry names of directory `path` (without "." and ".."), in the order the system gives
// them. Error: "list <path>: <reason>".
Result<std::vector<std::string>> listDir(std::string_view path);

// ---- Clock, console, time ----------------------------------------------------------------

struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;
};

// One reading of the local clock in the local time zone.
LocalTime localNow();

// Prepares standard output for UTF-8 text (the console code page on Windows).
void setupConsole();

// Writes `text` to standard output and flushes it. Failures are ignored: the console is the
// only report there is.
void writeStdout(std::string_view text);

void sleepMillis(int64_t ms);

// ---- Fault injection (tests) -------------------------------------------------------------

enum class Op { open, read, write, close, rename, mkdir, allocate };

// Makes the `nth` (1-based) call of `op` from now on fail with the system error `code`
// (an errno value on POSIX, a GetLastError value on Windows). `nth` 0 clears it.
void injectFault(Op op, int nth, int code);
void clearFaults();

// The error code of an injected fault for this call of `op`, or 0. Used by the implementations.
int takeFault(Op op);

// The system's text for error `code` (strerror / FormatMessageW), UTF-8, no trailing newline.
std::string systemReason(int code);

// A "disk full" error code, for tests.
int diskFullCode();

}  // namespace lumcrest::platform
