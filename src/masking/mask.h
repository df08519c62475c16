// File masking: one input file of one task becomes a masked copy in the task's output
// directory, and the input is marked done by renaming it.
//
// The copy is written under a temporary name beside its final name (see temporaryCopyPath) and
// renamed over it only once every line is written, so a copy under the final name is always
// complete: a failure before that point leaves no partial copy, and a copy that existed before
// is left as it was. A copy that replaces an earlier one keeps the earlier one's permission bits.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/platform.h"
#include "tasks/tasks.h"

namespace lumcrest::masking {

inline constexpr std::string_view kDoneMarker = ".maskok";
inline constexpr std::string_view kMaskedSuffix = ".masked";
inline constexpr std::string_view kTemporarySuffix = ".mask~";
// Earlier versions wrote the copy as "<copy>.partial"; such a leftover is removed (see doMask).
inline constexpr std::string_view kOldTemporarySuffix = ".partial";
inline constexpr std::string_view kStillBeingWritten =
    "still being written; masked again on a later pass";

// The reason doMask() gives for an input with a line longer than kMaxLineBytes (16 MiB, its
// line ending not counted).
inline constexpr std::string_view kLineTooLongReason = "line longer than 16777216 bytes";

// How the ip rule (the first of a task's rules whose replacements are made at the screen's
// hits) is applied. Quiet, the screen reports no line for its hits, and it is applied to the
// text between the lines reported as that text is copied, several lines at a time; on a line
// reported for other rules it takes its turn among them. Otherwise it is applied to the lines
// the screen reports for it. Quiet costs less where most lines that hold its matches hold no
// other rule's, more elsewhere: by default (`adaptive`) each block of text read goes the way
// the block before says costs less. Every way gives the same copy; tests and the benchmark
// choose one with setQuietRule() (for every file masked after the call).
enum class QuietRule { adaptive, always, never };
void setQuietRule(QuietRule use);
QuietRule quietRule();

// Masks `targetFile` with the rules of task `t`:
//  1. creates the task's output directory (macros resolved) with its parents when missing;
//  2. writes "<output>/<base name>.masked": every input line passed through the task's rules
//     in order, each followed by a line feed; an earlier copy of that name is replaced, and its
//     permission bits are kept (POSIX);
//  3. renames the input to its done-marker name (see doneMarkerPath), never replacing a file,
//     unless another program may still be writing it (below).
// Errors, after which the input keeps its name and a later pass tries again:
//  - "open <targetFile>: <reason>": the input cannot be opened, or is no regular file;
//  - "open <temporary copy>: <reason>": the copy cannot be created under its temporary name
//    (for instance "path holds a NUL byte" for an output folder with a NUL byte in it);
//  - "stat <copy>: <reason>", "chmod <temporary copy>: <reason>": the earlier copy's
//    permission bits cannot be read or given to the new copy;
//  - "read <targetFile>: line longer than 16777216 bytes" (kLineTooLongReason) or
//    "read <targetFile>: <reason>": the input could not be read to its end; no copy is left
//    under the copy's name;
//  - "write <copy>: <reason>": writing, flushing or closing the copy failed; no copy is left;
//  - "rename <from> <to>: <reason>": the complete copy could not take its name, or the input
//    could not be marked done; in the second case the copy is complete and stays.
//  - "mask <targetFile>: still being written; masked again on a later pass": another program
//    holds the input open for writing (where the system can tell, see platform::writersOf), or
//    its size or modification time changed since it was opened. The copy of what was read is
//    complete and stays; the input is not marked done.
//  - "open <targetFile>: <reason>" or "stat <targetFile>: <reason>": the input could not be
//    looked at again before being marked done; the copy stays.
Error doMask(const tasks::MaskTask& t, std::string_view targetFile);

// Whether doMask() refused the input with `e` for what only a change of the file can cure (a
// line over the bound): masking the same file again would fail the same way.
bool needsChangedInput(const Error& e);

// The masked copy's path: `outDir` joined with the base name of `targetFile` and ".masked",
// cleaned lexically; an empty `outDir` gives the bare file name.
std::string maskedCopyPath(std::string_view outDir, std::string_view targetFile,
                           platform::PathStyle style = platform::kNativeStyle);

// The name the copy is written under until it is complete: "." + the input's base name +
// ".mask~", in the copy's folder ("out/a.log.masked" -> "out/.a.log.mask~"). It is exactly as
// long as the copy's own name, so whatever name the copy can have, the system accepts this one
// too. Leftovers are cleaned up by rule, never by guessing: a temporary copy left by a stop is
// the one the next masking of the same input truncates and renames, and a "<copy>.partial"
// beside a copy just written (the temporary name of earlier versions) is removed.
std::string temporaryCopyPath(std::string_view copyPath,
                              platform::PathStyle style = platform::kNativeStyle);

// The done-marker name: "<targetFile>.<HHMMSS>.maskok", or with `attempt` n > 0
// "<targetFile>.<HHMMSS>.<n>.maskok", for when the first name is taken.
std::string doneMarkerPath(std::string_view targetFile, const platform::LocalTime& time,
                           int attempt);

// Renames `targetFile` to the first free done-marker name for time `now`: attempt 0, then 1,
// 2, ... An existing file is never replaced. Error: "rename <from> <to>: <reason>".
Error markDone(std::string_view targetFile, const platform::LocalTime& now);

}  // namespace lumcrest::masking
