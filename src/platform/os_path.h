// What a path must be, and the form it takes, where it crosses into the operating system. Pure
// functions shared by both implementations, so each can be tested on any machine.
//
// A path is a byte string up to the system, which reads it as a C string: a NUL byte would cut
// it short there and name another file. So a path holding one names no file, and every call
// that hands a path to the system checks that first. On Windows the path is turned into UTF-16,
// which fails for bytes that are not UTF-8 (no replacement character is put in their place),
// and into the extended-length form "\\?\C:\..." or "\\?\UNC\server\share\...", which lifts the
// length limit of 260 characters and opens every name as it is spelt: "aux.log", "nul.txt" and
// names that end in a dot or a blank name files, not devices or other files.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace lumcrest::platform {

inline constexpr std::string_view kNulByteReason = "path holds a NUL byte";
inline constexpr std::string_view kNotUtf8Reason = "path is not valid UTF-8";

// `path` as error texts show it: each NUL byte written as the two characters "\0".
std::string shownPath(std::string_view path);

// The error "<op> <path>: <reason>", the path shown as by shownPath.
Error pathError(std::string_view op, std::string_view path, std::string_view reason);

// "<op> <path>: path holds a NUL byte" when `path` holds one; no error otherwise.
Error checkPath(std::string_view op, std::string_view path);

// "rename <from> <to>: path holds a NUL byte" when either path holds one; no error otherwise.
Error checkRenamePaths(std::string_view from, std::string_view to);

// `s` converted from UTF-8 to UTF-16 into `out`. False, leaving `out` unspecified, when `s` is
// not valid UTF-8: a byte that begins no sequence, a sequence cut short, an overlong form, a
// surrogate or a value past U+10FFFF.
bool utf8ToUtf16(std::string_view s, std::u16string& out);

// The extended-length form of Windows path `path`, relative to the working directory `cwd` (an
// absolute path, itself in any form): a relative path is joined to `cwd`, and one that starts
// with a separator to `cwd`'s drive or share; then the path is cleaned lexically (both
// separators become "\", "." and empty elements go, ".." takes away the element before it), as
// the system does no such thing for the extended form, and "\\?\" (drive) or "\\?\UNC\" (share)
// is put in front. Passed on as they are: "" and paths already in a device or extended form
// ("\\?\...", "\\.\..."); a path relative to a drive's own folder ("C:x"), which the system
// resolves; a share path without a share name ("\\server"); anything when `cwd` is neither
// a drive nor a share path and is needed.
std::string extendedLengthPath(std::string_view path, std::string_view cwd);

}  // namespace lumcrest::platform
