// Windows implementation of the platform layer.
//
// Paths arrive as UTF-8 and are converted to UTF-16 here (systemPath), so every file-system
// call uses the wide-character API and names in any script work whatever the system's ANSI code
// page is; names read back from the system are converted to UTF-8 again. A path that holds a NUL
// byte or bytes that are not UTF-8 names no file: the call fails with an error naming it. Each
// path is handed over in its extended-length form ("\\?\C:\...", see extendedLengthPath), so
// neither the length limit of 260 characters nor the rewriting of names such as "aux.log" or
// "name." applies: the file opened is the file listed. Both "\" and "/" separate path elements.
// Permission bits do not exist on Windows and are ignored. Error reasons are the system's own
// message text (FormatMessageW) in UTF-8.
#include <windows.h>

#include <climits>
#include <iterator>

#include "platform/os_path.h"
#include "platform/platform.h"

namespace lumcrest::platform {
namespace {

std::string str(std::string_view s) { return std::string(s); }

// UTF-8 to UTF-16 for console text. Bytes that are not valid UTF-8 become U+FFFD; paths go
// through systemPath instead, which refuses them.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

int lastError() { return static_cast<int>(::GetLastError()); }

std::wstring toWide(const std::u16string& u) { return std::wstring(u.begin(), u.end()); }

// The working directory, which relative paths are resolved against; "" when the system cannot
// tell it.
std::string workingDir() {
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring w(size, L'\0');
  DWORD n = ::GetCurrentDirectoryW(size, w.data());
  if (n == 0 || n >= size) return {};
  w.resize(n);
  return narrow(w);
}

// The reason `path` names no file ("path holds a NUL byte", "path is not valid UTF-8"), or "".
std::string_view refusal(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return kNulByteReason;
  std::u16string u;
  if (!utf8ToUtf16(path, u)) return kNotUtf8Reason;
  return {};
}

// `path` as the wide-character calls take it: in UTF-16 and its extended-length form. Error:
// "<op> <path>: <reason>" for a path that names no file.
Result<std::wstring> systemPath(std::string_view op, std::string_view path) {
  Result<std::wstring> r;
  if (std::string_view why = refusal(path); !why.empty()) {
    r.error = pathError(op, path, why);
    return r;
  }
  std::u16string u;
  // The working directory comes from the system and converts; should it not, the path goes as
  // it was given.
  if (!utf8ToUtf16(extendedLengthPath(path, workingDir()), u)) (void)utf8ToUtf16(path, u);
  r.value = toWide(u);
  return r;
}

// Both paths of a rename. Error: "rename <from> <to>: <reason>".
Error renamePaths(std::string_view from, std::string_view to, std::wstring& wFrom,
                  std::wstring& wTo) {
  std::string_view why = refusal(from);
  if (why.empty()) why = refusal(to);
  if (!why.empty()) {
    return Error{"rename " + shownPath(from) + " " + shownPath(to) + ": " + std::string(why),
                 std::string(why)};
  }
  wFrom = systemPath("rename", from).value;
  wTo = systemPath("rename", to).value;
  return {};
}

Error opError(std::string_view op, std::string_view path, int code) {
  std::string reason = systemReason(code);
  return Error{str(op) + " " + str(path) + ": " + reason, reason};
}

Error renameError(std::string_view from, std::string_view to, int code) {
  std::string reason = systemReason(code);
  return Error{"rename " + str(from) + " " + str(to) + ": " + reason, reason};
}

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t asInt(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// The handle values of InputFile/OutputFile use -1 for "none", which is INVALID_HANDLE_VALUE.
void closeHandle(std::intptr_t h) {
  if (h != -1) ::CloseHandle(asHandle(h));
}

// Errors that mean "there is nothing at this path": the file, a directory on the way, the
// drive or the network share does not exist, or the name is one no file can have.
bool isMissingError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

bool isDirectory(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// Length of the root of `p` that is never created: "C:" or "C:\", "\" (the current drive's
// root), "\\server\share\" and the long-path forms "\\?\C:\" and "\\?\UNC\server\share\".
size_t rootLength(std::string_view p) {
  auto skipElement = [&](size_t i) {
    while (i < p.size() && !isSep(p[i])) ++i;
    return i;
  };
  auto skipSeps = [&](size_t i) {
    while (i < p.size() && isSep(p[i])) ++i;
    return i;
  };
  auto driveAt = [&](size_t i) {
    return i + 1 < p.size() && p[i + 1] == ':' &&
           ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z'));
  };
  if (p.size() >= 4 && isSep(p[0]) && isSep(p[1]) && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
    if (driveAt(4)) return skipSeps(6);
    if (p.substr(4, 4) == "UNC\\" || p.substr(4, 4) == "UNC/") {
      return skipSeps(skipElement(skipSeps(skipElement(8))));
    }
    return skipSeps(skipElement(4));
  }
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    return skipSeps(skipElement(skipSeps(skipElement(skipSeps(2)))));
  }
  if (driveAt(0)) return skipSeps(2);
  return skipSeps(0);
}

// Owns a FindFirstFileW search handle.
struct FindHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  FindHandle() = default;
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  }
};

FileSnapshot snapshotOf(DWORD sizeHigh, DWORD sizeLow, FILETIME written) {
  return FileSnapshot{(std::uint64_t{sizeHigh} << 32) | sizeLow,
                      static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) |
                                                written.dwLowDateTime)};
}

}  // namespace

std::string systemReason(int code) {
  wchar_t buf[1024];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buf, static_cast<DWORD>(std::size(buf)),
                             nullptr);
  // The system's texts end with a line break (and sometimes blanks before it); the text
  // itself, its final full stop included, is kept as the system wrote it.
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' ||
                   buf[n - 1] == L'\t')) {
    --n;
  }
  if (n == 0) return "error " + std::to_string(code);
  return narrow(std::wstring_view(buf, n));
}

int diskFullCode() { return ERROR_DISK_FULL; }

Result<FileKind> statPath(std::string_view path) {
  Result<std::wstring> w = systemPath("stat", path);
  if (w.error) return {FileKind::other, std::move(w.error)};
  DWORD attrs = ::GetFileAttributesW(w.value.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    if (isMissingError(code)) return {FileKind::missing, {}};
    return {FileKind::other, opError("stat", path, static_cast<int>(code))};
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {FileKind::directory, {}};
  if (attrs & FILE_ATTRIBUTE_DEVICE) return {FileKind::other, {}};
  return {FileKind::file, {}};
}

Error makeDirs(std::string_view path, unsigned /*mode*/) {
  // Create each prefix that ends before a separator, then the whole path, starting after
  // the root (a drive, a share or "\"), which cannot be created.
  if (Result<std::wstring> whole = systemPath("mkdir", path); whole.error) return whole.error;
  const size_t root = rootLength(path);
  for (size_t i = root + 1; i <= path.size(); ++i) {
    if (i != path.size() && !isSep(path[i])) continue;
    if (isSep(path[i - 1])) continue;
    std::string_view prefix = path.substr(0, i);
    if (int code = takeFault(Op::mkdir)) return opError("mkdir", prefix, code);
    const std::wstring w = systemPath("mkdir", prefix).value;
    if (::CreateDirectoryW(w.c_str(), nullptr)) continue;
    int err = lastError();
    // "Already exists", but also "access denied" on a folder one may enter but not create
    // (a share's or a protected parent): an existing directory is all that is needed.
    if (isDirectory(w)) continue;
    return opError("mkdir", prefix, err);
  }
  return {};
}

// ---- Files still being written -----------------------------------------------------------

Result<FileSnapshot> snapshotPath(std::string_view path) {
  Result<std::wstring> w = systemPath("stat", path);
  if (w.error) return {{}, std::move(w.error)};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(w.value.c_str(), GetFileExInfoStandard, &data)) {
    return {{}, opError("stat", path, lastError())};
  }
  return {snapshotOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime), {}};
}

Result<Writers> writersOf(std::string_view path) {
  // Reading while denying others the right to write fails on every handle that may write. The
  // handle is closed at once, so a writer that opens the file in the meantime meets a refusal
  // for no longer than that.
  Result<std::wstring> w = systemPath("open", path);
  if (w.error) return {Writers::unknown, std::move(w.error)};
  HANDLE h = ::CreateFileW(w.value.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = lastError();
    if (err == ERROR_SHARING_VIOLATION) return {Writers::some, {}};
    return {Writers::unknown, opError("open", path, err)};
  }
  ::CloseHandle(h);
  return {Writers::none, {}};
}

// ---- InputFile ---------------------------------------------------------------------------

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), snapshot_(other.snapshot_) {
  other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    closeHandle(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    snapshot_ = other.snapshot_;
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() { closeHandle(handle_); }

bool InputFile::isOpen() const { return handle_ != -1; }

Result<InputFile> InputFile::open(std::string_view path) {
  Result<InputFile> r;
  if (int code = takeFault(Op::open)) {
    r.error = opError("open", path, code);
    return r;
  }
  Result<std::wstring> sp = systemPath("open", path);
  if (sp.error) {
    r.error = std::move(sp.error);
    return r;
  }
  const std::wstring& w = sp.value;
  // Logs are usually still held open by the program writing them: share everything, so
  // reading neither fails on their handle nor keeps them from writing, renaming or deleting.
  HANDLE h = ::CreateFileW(
      w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    int err = lastError();
    // A directory cannot be opened as a file; say so instead of "access denied".
    if (isDirectory(w)) {
      r.error = Error{"open " + str(path) + ": is a directory", "is a directory"};
    } else {
      r.error = opError("open", path, err);
    }
    return r;
  }
  r.value.handle_ = asInt(h);
  r.value.path_ = str(path);
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    r.error = Error{"open " + r.value.path_ + ": not a regular file", "not a regular file"};
    r.value = InputFile();
    return r;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(h, &info)) {
    r.value.snapshot_ = snapshotOf(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
  }
  return r;
}

Result<size_t> InputFile::read(char* buf, size_t size) {
  if (int code = takeFault(Op::read)) return {0, opError("read", path_, code)};
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(asHandle(handle_), buf, want, &got, nullptr)) {
    return {0, opError("read", path_, lastError())};
  }
  return {static_cast<size_t>(got), {}};
}

// ---- MemoryBlock -------------------------------------------------------------------------

void MemoryBlock::release() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = reserved_ = 0;
}

// Large pages need a privilege that a service account seldom holds: plain pages here.
Result<MemoryBlock> MemoryBlock::allocate(size_t size) {
  Result<MemoryBlock> r;
  int code = takeFault(Op::allocate);
  void* m = nullptr;
  if (code == 0 && size == 0) code = ERROR_INVALID_PARAMETER;
  if (code == 0) {
    m = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (m == nullptr) code = lastError();
  }
  if (code != 0) {
    std::string reason = systemReason(code);
    r.error = Error{"allocate " + std::to_string(size) + " bytes: " + reason, reason};
    return r;
  }
  r.value.data_ = static_cast<char*>(m);
  r.value.size_ = r.value.reserved_ = size;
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
    closeHandle(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    written_ = other.written_;
    reserved_ = other.reserved_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { closeHandle(handle_); }

bool OutputFile::isOpen() const { return handle_ != -1; }

Result<OutputFile> OutputFile::create(std::string_view path, Mode mode, unsigned /*perm*/) {
  Result<OutputFile> r;
  if (int code = takeFault(Op::open)) {
    r.error = opError("open", path, code);
    return r;
  }
  Result<std::wstring> w = systemPath("open", path);
  if (w.error) {
    r.error = std::move(w.error);
    return r;
  }
  DWORD disposition = mode == Mode::exclusive ? CREATE_NEW : CREATE_ALWAYS;
  HANDLE h = ::CreateFileW(w.value.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    r.error = opError("open", path, lastError());
    return r;
  }
  r.value.handle_ = asInt(h);
  r.value.path_ = str(path);
  return r;
}

// Windows keeps no permission bits; a read-only attribute is not carried over.
Error OutputFile::takePermissionsOf(std::string_view /*path*/) { return {}; }

// A hint that this system's build does not act on.
void OutputFile::reserve(std::uint64_t /*bytes*/) {}

Error OutputFile::write(const char* data, size_t size) {
  while (size > 0) {
    if (int code = takeFault(Op::write)) return opError("write", path_, code);
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!::WriteFile(asHandle(handle_), data, want, &done, nullptr)) {
      return opError("write", path_, lastError());
    }
    if (done == 0) return opError("write", path_, ERROR_WRITE_FAULT);
    data += done;
    size -= done;
    written_ += done;
  }
  return {};
}

Error OutputFile::close() {
  if (handle_ == -1) return {};
  HANDLE h = asHandle(handle_);
  handle_ = -1;
  int code = takeFault(Op::close);
  if (!::CloseHandle(h) && code == 0) code = lastError();
  if (code != 0) return opError("write", path_, code);
  return {};
}

// ---- Names -------------------------------------------------------------------------------

Error replaceFile(std::string_view from, std::string_view to) {
  if (int code = takeFault(Op::rename)) return renameError(from, to, code);
  std::wstring wFrom, wTo;
  if (Error e = renamePaths(from, to, wFrom, wTo)) return e;
  if (!::MoveFileExW(wFrom.c_str(), wTo.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return renameError(from, to, lastError());
  }
  return {};
}

Error renameNoReplace(std::string_view from, std::string_view to, bool* existed) {
  *existed = false;
  auto fail = [&](int code) {
    *existed = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return renameError(from, to, code);
  };
  if (int code = takeFault(Op::rename)) return fail(code);
  std::wstring wFrom, wTo;
  if (Error e = renamePaths(from, to, wFrom, wTo)) return e;
  // Without MOVEFILE_REPLACE_EXISTING the system itself refuses an existing target, so the
  // check and the rename are one step.
  if (!::MoveFileExW(wFrom.c_str(), wTo.c_str(), 0)) return fail(lastError());
  return {};
}

Error removeFile(std::string_view path) {
  Result<std::wstring> w = systemPath("remove", path);
  if (w.error) return w.error;
  if (!::DeleteFileW(w.value.c_str())) return opError("remove", path, lastError());
  return {};
}

Result<std::vector<std::string>> listDir(std::string_view path) {
  Result<std::vector<std::string>> r;
  Result<std::wstring> dir = systemPath("list", path.empty() ? "." : path);
  if (dir.error) {
    r.error = Error{"list " + shownPath(path) + ": " + dir.error.reason, dir.error.reason};
    return r;
  }
  std::wstring query = dir.value;
  // "C:" alone is the current folder of drive C, not its root: no separator after it.
  if (query.back() != L'\\' && query.back() != L'/' && !(query.size() == 2 && query[1] == L':')) {
    query += L'\\';
  }
  query += L'*';
  FindHandle find;
  WIN32_FIND_DATAW data;
  find.h =
      ::FindFirstFileExW(query.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find.h == INVALID_HANDLE_VALUE) {
    int err = lastError();
    // An empty drive root has no "." entry, so nothing at all matches "*" there.
    if (err == ERROR_FILE_NOT_FOUND && isDirectory(dir.value)) return r;
    r.error = opError("list", path, err);
    return r;
  }
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") r.value.push_back(narrow(name));
  } while (::FindNextFileW(find.h, &data));
  if (int err = lastError(); err != ERROR_NO_MORE_FILES) r.error = opError("list", path, err);
  return r;
}

// ---- Clock, console, time ----------------------------------------------------------------

LocalTime localNow() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

void setupConsole() { ::SetConsoleOutputCP(CP_UTF8); }

void writeStdout(std::string_view text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (::GetConsoleMode(out, &mode)) {
    // A real console: write UTF-16, which shows every character whatever the console's
    // code page and font fallback, and never splits a multi-byte sequence across writes.
    std::wstring w = widen(text);
    std::wstring_view rest = w;
    while (!rest.empty()) {
      DWORD want = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
      DWORD done = 0;
      if (!::WriteConsoleW(out, rest.data(), want, &done, nullptr) || done == 0) return;
      rest.remove_prefix(done);
    }
    return;
  }
  // A pipe or a file: the UTF-8 bytes as they are.
  while (!text.empty()) {
    DWORD want = text.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(text.size());
    DWORD done = 0;
    if (!::WriteFile(out, text.data(), want, &done, nullptr) || done == 0) return;
    text.remove_prefix(done);
  }
}

void sleepMillis(int64_t ms) {
  while (ms > 0) {
    DWORD step = ms > INT_MAX ? INT_MAX : static_cast<DWORD>(ms);
    ::Sleep(step);
    ms -= step;
  }
}

}  // namespace lumcrest::platform
