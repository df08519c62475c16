// Tasks: the task file "rules.txt" in the working directory, its default content, reading it
// into MaskTask records, and the date macros of the two path fields.
//
// Format: UTF-8 lines (line feeds, an optional carriage return before each). Every line is
// trimmed of Unicode white space; an empty line or one whose first character is "#" is a
// comment. Any other line is split at every "|"; lines with fewer than four fields are
// skipped; the first four fields, trimmed, become Name, Input, Output and Rules, and further
// fields are ignored. A UTF-8 byte-order mark is not removed: it belongs to the first line.
//
// A file that begins with a UTF-16 byte-order mark (FF FE little-endian, FE FF big-endian), as
// Windows editors save "Unicode" text, is read as UTF-16 and converted to UTF-8, the mark
// dropped; the rules above then apply to the converted text. A line that holds a unit that is
// no part of a character (a surrogate without its partner, a last byte without its pair) is
// skipped whole: any stand-in for the unit would make the line's paths name files the operator
// did not write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lumcrest::tasks {

struct MaskTask {
  std::string Name;    // names the task in status texts
  std::string Input;   // path pattern with wildcards and date macros
  std::string Output;  // directory for the masked copies, with date macros
  std::string Rules;   // rule names separated by commas, any case, blanks allowed
};

inline constexpr std::string_view kTaskFile = "rules.txt";

// The content written when no task file exists (232 bytes).
extern const std::string_view kDefaultTaskFile;

// Writes the default task file when "rules.txt" does not exist. Anything else (the file
// exists, its status cannot be read, the write fails) leaves everything as it is; a file that
// appears between the check and the write is never overwritten.
void ensureConfig();

// The tasks of "rules.txt", in file order; empty when the file cannot be opened. A line over
// the line reader's bound (counted in UTF-8) or a failed read ends the reading; the tasks
// before it are kept.
std::vector<MaskTask> parseTasks();

// The same rules applied to text already in memory.
std::vector<MaskTask> parseTaskText(std::string_view text);

// `s` with "{yyyymmdd}", "{yyyy}", "{mm}" and "{dd}" replaced by the local date, all four
// taken from one reading of the clock. Other text, braces included, is copied unchanged.
std::string resolveMacros(std::string_view s);
std::string resolveMacros(std::string_view s, const platform::LocalTime& now);

// `s` without Unicode White_Space characters at either end.
std::string_view trimSpace(std::string_view s);

}  // namespace lumcrest::tasks
