/*
 * Prepares paths for system calls and words the errors about them. checkPath and checkRenamePaths
 * refuse a NUL byte, and their reports go through shownPath so that the byte stays visible.
 * extendedLengthPath makes a path absolute against the given directory, cleans it and adds the
 * prefix for long Windows paths; utf8ToUtf16 converts the text. The functions share no state.
 */
#include "platform/os_path.h"

#include "platform/path.h"
#include "platform/utf8.h"

namespace lumcrest::platform {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

bool isDriveAt(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// "\\?\", "\\.\" and the same with slashes: forms the system takes as they stand.
bool isDeviceForm(std::string_view p) {
  return p.size() >= 4 && isSep(p[0]) && isSep(p[1]) && (p[2] == '?' || p[2] == '.') && isSep(p[3]);
}

// Holds for device forms too, so extendedLengthPath sorts those out first.
bool isUncAt(std::string_view p) { return p.size() >= 2 && isSep(p[0]) && isSep(p[1]); }

// `cwd` without an extended-length prefix: "\\?\C:\x" -> "C:\x", "\\?\UNC\s\t" -> "\\s\t".
std::string plainDir(std::string_view cwd) {
  if (isDeviceForm(cwd)) {
    std::string_view rest = cwd.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") &&
        isSep(rest[3])) {
      return "\\\\" + std::string(rest.substr(4));
    }
    return std::string(rest);
  }
  return std::string(cwd);
}

// The drive ("C:") or share ("\\server\share") that begins `dir`, or "" for neither.
std::string_view rootOf(std::string_view dir) {
  if (isDriveAt(dir)) return dir.substr(0, 2);
  if (!isUncAt(dir)) return {};
  size_t i = 2;
  while (i < dir.size() && !isSep(dir[i])) ++i;
  // A missing server name, or nothing behind the separator, means no root. "\\srv\share\x" gives
  // "\\srv\share": i stops at 5, the share begins at 6 and ends before 11.
  if (i == 2 || i + 1 >= dir.size()) return {};
  ++i;
  const size_t share = i;
  while (i < dir.size() && !isSep(dir[i])) ++i;
  return i == share ? std::string_view() : dir.substr(0, i);
}

}  // namespace

std::string shownPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

Error pathError(std::string_view op, std::string_view path, std::string_view reason) {
  return Error{std::string(op) + " " + shownPath(path) + ": " + std::string(reason),
               std::string(reason)};
}

Error checkPath(std::string_view op, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return pathError(op, path, kNulByteReason);
}

Error checkRenamePaths(std::string_view from, std::string_view to) {
  if (from.find('\0') == std::string_view::npos && to.find('\0') == std::string_view::npos) {
    return {};
  }
  const std::string reason(kNulByteReason);
  return Error{"rename " + shownPath(from) + " " + shownPath(to) + ": " + reason, reason};
}

// On invalid UTF-8 the result is false and out keeps what was converted before the bad sequence.
bool utf8ToUtf16(std::string_view s, std::u16string& out) {
  out.clear();
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const int n = utf8::decode(p + i, s.size() - i, cp);
    if (n == 0) return false;
    i += static_cast<size_t>(n);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // A surrogate pair: U+1F600 leaves 0xF600, whose upper part 0x3D gives 0xD83D and lower part
      // 0x200 gives 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return true;
}

std::string extendedLengthPath(std::string_view path, std::string_view cwd) {
  if (path.empty() || isDeviceForm(path)) return std::string(path);
  // "C:x" is relative to drive C's own current directory, which cwd need not be, so it is returned
  // unchanged.
  if (isDriveAt(path) && (path.size() == 2 || !isSep(path[2]))) return std::string(path);
  std::string full;
  if (isDriveAt(path) || isUncAt(path)) {
    full = path;
  } else {
    const std::string dir = plainDir(cwd);
    const std::string_view root = rootOf(dir);
    if (root.empty()) return std::string(path);
    // With cwd "C:\a\b", "\x" becomes "C:\x" and "x" becomes "C:\a\b\x".
    full = isSep(path[0]) ? std::string(root) : dir + "\\";
    full += path;
  }
  // Cleaned before the prefix goes on, because Windows does not resolve ".." or convert slashes in
  // an extended-length path.
  const std::string cleaned = cleanPath(full, PathStyle::windows);
  if (isDriveAt(cleaned)) return "\\\\?\\" + cleaned;
  // A share path keeps its two leading separators only when it names a server and a share.
  if (!rootOf(cleaned).empty() && isUncAt(cleaned)) return "\\\\?\\UNC\\" + cleaned.substr(2);
  return std::string(path);
}

}  // namespace lumcrest::platform
