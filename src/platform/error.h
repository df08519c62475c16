// Failures as values. Every function that can fail returns an Error beside (or instead of) its
// result; an Error with empty text means success. Texts read like the system's own reports:
// "open <path>: <reason>", "write <path>: <reason>", "rename <from> <to>: <reason>", the reason
// being what the operating system says.
#pragma once

#include <string>
#include <utility>

namespace lumcrest {

struct [[nodiscard]] Error {
  std::string text;    // the whole report; empty when the operation succeeded
  std::string reason;  // the system's reason alone, when the error came from the system

  // True when this holds a failure: `if (Error e = f()) report(e.text);`
  explicit operator bool() const { return !text.empty(); }
  bool ok() const { return text.empty(); }
};

// A result and the error that may stand in its place.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error error;
};

}  // namespace lumcrest
