#include "masking/mask.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "masking/carriage_returns.h"
#include "masking/line_reader.h"
#include "masking/prefilter.h"
#include "masking/rules.h"

namespace lumcrest::masking {

namespace {
std::atomic<QuietRule> quietRuleUse{QuietRule::adaptive};
}  // namespace

void setQuietRule(QuietRule use) { quietRuleUse.store(use, std::memory_order_relaxed); }
QuietRule quietRule() { return quietRuleUse.load(std::memory_order_relaxed); }

namespace {

// The copy goes out in large blocks: each write call has a fixed cost, and a file system may
// keep a larger write in larger pages of its cache, which costs it less per byte.
constexpr size_t kWriteBlockBytes = 1024 * 1024;
constexpr unsigned kDirPerm = 0755;
constexpr unsigned kCopyPerm = 0666;
constexpr int kMaxMarkerAttempts = 1000;
// Where the first and the last place a rule's matches may begin lie further apart than this,
// the replacement is made at the screen's hits instead of searching (MaskingSink::line()): the
// searches between cost more than reading at each hit. Closer together (one address on a
// line, say), a search from the screen's bound finds the match as soon.
constexpr size_t kSpreadHits = 128;
// How a block of text chooses whether the ip rule is quiet, from the counts of the block before
// (MaskingSink::quietHere()): tried where the lines reported for its hits alone outnumber the
// others kQuietTried times over, kept where the chunks that hold its hits outnumber the lines
// reported kQuietStays times over (on the benchmark's corpora the Java-style blocks, at about
// 3, gained, and the hdfs-style and mixed ones, at 1 and below, lost), and after it was
// stopped, tried again kQuietWait blocks later.
constexpr size_t kQuietTried = 2;
constexpr size_t kQuietStays = 2;
// In text with lines that end with a carriage return the quiet rule's copy takes one more step
// (the rule's copy, then the copy that drops them), and it must save more to be kept.
constexpr size_t kQuietStaysCr = 5;
// ... and only where the chunks with its hits come at least once in this many bytes.
constexpr size_t kQuietCrSpacing = 256;
constexpr int kQuietWait = 8;
static_assert(kMaxLineBytes == 16777216, "kLineTooLongReason names the bound");

// The read buffer and the write block, taken together as one block of memory per file. Past
// the write block, the bytes a copy that drops carriage returns may write over.
// A line longer than kShortLineBytes moves the reading to a larger buffer of its own.
constexpr size_t kReadStorageBytes = kReadBlockBytes + kShortLineBytes;
constexpr size_t kBufferBytes = kReadStorageBytes + kWriteBlockBytes + kCarriageReturnCopySlack;

// Collects output in one block (kWriteBlockBytes of `block`) and writes it out when full. After
// the first failure every further write is dropped and the failure is kept for finish().
class BlockWriter {
 public:
  BlockWriter(platform::OutputFile& file, char* block) : file_(file), buf_(block) {}

  void append(std::string_view s) {
    if (kWriteBlockBytes - used_ < s.size()) {
      flush();
      if (s.size() > kWriteBlockBytes) {
        writeOut(s.data(), s.size());
        return;
      }
    }
    std::memcpy(buf_ + used_, s.data(), s.size());
    used_ += s.size();
  }

  // At least `n` bytes of room behind what is collected, writing it out first when there is
  // less; what is put there is kept by commit().
  std::span<char> room(size_t n) {
    if (kWriteBlockBytes - used_ < n) flush();
    return {buf_ + used_, kWriteBlockBytes - used_};
  }
  void commit(size_t n) { used_ += n; }

  void appendLine(std::string_view s) {
    if (kWriteBlockBytes - used_ > s.size()) {
      std::memcpy(buf_ + used_, s.data(), s.size());
      used_ += s.size();
      buf_[used_++] = '\n';
      return;
    }
    append(s);
    append("\n");
  }

  // append() of text[from, stop), dropping each carriage return that stands in front of a line
  // feed in `text`. The copy reads the text around the part, so the whole text is given.
  void appendDroppingCarriageReturns(std::string_view text, size_t from, size_t stop) {
    for (size_t i = from; i < stop;) {
      if (used_ == kWriteBlockBytes) flush();
      const size_t part = std::min(stop, i + (kWriteBlockBytes - used_));
      used_ += copyDroppingCarriageReturns(text.data(), i, part, text.size(), buf_ + used_);
      i = part;
    }
  }

  // Writes what is left and closes the file; the first failure of all the writes.
  Error finish() {
    flush();
    Error closed = file_.close();
    if (error_) return std::move(error_);
    return closed;
  }

 private:
  void flush() {
    writeOut(buf_, used_);
    used_ = 0;
  }

  void writeOut(const char* data, size_t size) {
    if (error_ || size == 0) return;
    error_ = file_.write(data, size);
  }

  platform::OutputFile& file_;
  char* buf_;
  size_t used_ = 0;
  Error error_;
};

// One rule of a task, with the screen bit that says when it cannot match.
struct ActiveRule {
  const Rule* rule;
  uint32_t bit;
  int index;  // the position of `bit` for a rule the screen knows, else -1
  // The screen's hits are marks of the rule's matches that its replacement can be made at
  // (kHitReach, regex::marksFit()).
  bool byMarks = false;
  // Where the screen's hits place each match exactly (kHitReach) and every match is one shape
  // that holds no asterisk: the width of its matches (regex::shapeWidthWithout()), else 0.
  size_t shapeWidth = 0;
  // For a replacement that writes over the match (Replacement::inPlace): the longest stretch of
  // asterisks it writes, as offsets from the match's beginning (none where starsEnd is 0).
  size_t starsBegin = 0, starsEnd = 0;
};

// The longest stretch of asterisks among the literal pieces an in-place replacement writes, as
// offsets from a match's beginning; {0, 0} for none.
std::pair<size_t, size_t> starsWritten(const regex::Replacement& replacement) {
  std::pair<size_t, size_t> longest{0, 0};
  if (!replacement.inPlace) return longest;
  for (const regex::Replacement::Literal& literal : replacement.literals) {
    for (size_t i = 0; i < literal.text.size();) {
      size_t j = i;
      while (j < literal.text.size() && literal.text[j] == '*') ++j;
      if (j - i > longest.second - longest.first) {
        longest = {literal.offset + i, literal.offset + j};
      }
      i = j + 1;
    }
  }
  return longest;
}

// The task's rules in order: each name lower-cased, trimmed and looked up; names the table
// lacks select nothing.
std::vector<ActiveRule> activeRules(std::string_view rules) {
  std::string lower;
  lower.reserve(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const char c = rules[i];
    // Unicode lower case matters only where it yields ASCII: U+0130 (to "i"), U+212A (to "k").
    if (rules.substr(i).starts_with("\xC4\xB0")) {
      lower += 'i';
      i += 1;
    } else if (rules.substr(i).starts_with("\xE2\x84\xAA")) {
      lower += 'k';
      i += 2;
    } else {
      lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  std::vector<ActiveRule> active;
  std::string_view rest = lower;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view name = tasks::trimSpace(rest.substr(0, comma));
    if (const Rule* r = findRule(name)) {
      const uint32_t bit = r->screenBit;
      const int index = (bit & ~kAllRuleBits) != 0 ? -1 : std::countr_zero(bit);
      const bool byMarks = index >= 0 && kHitReach[index].known() &&
                           regex::marksFit(*r->pattern, r->replacement, kHitReach[index].run);
      const bool exact = index >= 0 && kHitReach[index].known() &&
                         kHitReach[index].nearest == kHitReach[index].farthest;
      const auto [starsBegin, starsEnd] = starsWritten(r->replacement);
      active.push_back({r, bit, index, byMarks,
                        exact ? regex::shapeWidthWithout(*r->pattern, '*') : 0, starsBegin,
                        starsEnd});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return active;
}

// Masks the lines the screen reports and copies the text between them as it stands: a line
// the screen reports on no rule, that had no carriage return dropped, is already its own
// masked copy; so is one that only rules whose replacement moves no text changed, as they make
// their changes in the text itself. The screen does not report the lines that only end with a
// carriage return: where it says the text may hold such, the copy drops the carriage return in
// front of each line feed.
class MaskingSink final : public LineSink {
 public:
  MaskingSink(const std::vector<ActiveRule>& rules, BlockWriter& writer)
      : rules_(rules), writer_(writer) {
    // A rule the screen knows nothing of (none of the built-in ones) must see every line.
    for (const ActiveRule& r : rules_) {
      screened_ |= r.bit & kAllRuleBits;
      everyLine_ = everyLine_ || (r.bit & ~kAllRuleBits) != 0;
    }
    // The first rule made at the screen's hits whose matches hold no line feed or carriage
    // return (ip) may be quiet (setQuietRule()): then no line is reported for it, and it is
    // applied to the text between the lines reported as that is copied, several lines at a
    // time, the same as line by line. On a line reported for another rule, it takes its turn
    // among the rules there.
    for (size_t k = 0; k < rules_.size() && !everyLine_ && quietBit_ == 0; ++k) {
      if (!rules_[k].byMarks) continue;
      bool endsNoLine = true;
      for (const std::string& set : regex::runSetBytes(*rules_[k].rule->pattern)) {
        endsNoLine = endsNoLine && set.find_first_of("\r\n") == std::string::npos;
      }
      if (!endsNoLine) continue;
      quietBit_ = rules_[k].bit;
      quietRule_ = k;
    }
    // For each combination of rule bits the screen may report, the rules to apply, in order,
    // and the last of them whose replacement moves text.
    for (uint32_t bits = 0; bits < byBits_.size(); ++bits) {
      lastMoving_[bits] = kNoRule;
      for (size_t k = 0; k < rules_.size(); ++k) {
        if (((bits | ~kAllRuleBits) & rules_[k].bit) == 0) continue;
        if (!rules_[k].rule->replacement.inPlace) lastMoving_[bits] = byBits_[bits].size();
        byBits_[bits].push_back(k);
      }
    }
  }

  // Screens and masks the run of whole lines `text`, which the masking may write over. False
  // when a line is over the bound.
  bool maskSpan(std::span<char> editable) {
    const std::string_view text(editable.data(), editable.size());
    editable_ = editable.data();
    text_ = text;
    copied_ = 0;
    carriageReturns_ = false;
    stretchBefore_ = ~size_t{0};
    quiet_ = quietHere();
    blockBytes_ = text.size();
    if (!screenLines(text, *this, everyLine_, cpu::kWidestKind, screened_, everyLine_, quiet_))
      return false;
    if (copied_ < text.size()) {
      appendText(copied_, text.size());
      if (text.back() != '\n') writer_.append("\n");  // the final line had none
    }
    return true;
  }

  void carriageReturnsBehind() override {
    carriageReturns_ = true;
    carriageReturnsSeen_ = true;
  }

  // The lines of the stretch not reported go out, the quiet rule applied, up to the line that
  // goes on into the next stretch (which has hits there too).
  void stretchWalked(size_t stretch, size_t linesEnd, bool carriageReturns) override {
    carriageReturns_ = carriageReturns_ || carriageReturns;
    carriageReturnsSeen_ = carriageReturnsSeen_ || carriageReturns;
    const uint64_t* hits = hits_[rules_[quietRule_].index];
    for (size_t c = 0; c < kStretchChunks; ++c) quietHits_ += hits[c] != 0;
    copyQuiet(linesEnd, stretch);
    // The line that goes on into the next stretch has its first hits here.
    std::memcpy(twoStretches_, hits, sizeof twoStretches_ / 2);
    stretchBefore_ = stretch;
  }
  void hitMasks(const uint64_t (*hits)[kStretchChunks]) override { hits_ = hits; }

  bool line(const ScreenedLine& l) override {
    ++reported_[l.bits & kAllRuleBits];
    return quiet_ != 0 ? maskQuietLine(l) : maskLine<false>(l);
  }

 private:
  // Whether the ip rule is quiet in the next block of text: as setQuietRule() says or, by
  // default, as the counts of the block before say it costs less. A line reported costs
  // more with a quiet rule (its hits are read again, and the line is written out on its own);
  // a line that holds only the quiet rule's hits costs much less (the screen reports no line,
  // and the copy makes the replacements at the hits). The first block goes without. Without,
  // the lines reported for the quiet rule's hits alone are counted against those reported for
  // other rules; with, the chunks that hold its hits against all the lines reported (which now
  // include lines reported for a hit that proved none, an "@" without a domain, say, which
  // the count without cannot tell from those with only its hits). After a block that stopped
  // it, it waits kQuietWait blocks before it is tried again.
  uint32_t quietHere() {
    const QuietRule use = quietRule();
    bool quiet = use == QuietRule::always;
    if (use == QuietRule::adaptive && quietBit_ != 0) {
      size_t all = 0, others = 0;
      for (uint32_t bits = 0; bits < reported_.size(); ++bits) {
        all += reported_[bits];
        if ((bits & ~quietBit_) != 0) others += reported_[bits];
      }
      if (quiet_ != 0) {
        all -= reported_[quietBit_];  // left to the quiet copy (maskQuietLine())
        // With carriage returns every part with a hit is copied twice, so the hits must also
        // lie close enough together.
        quiet = carriageReturnsSeen_ ? quietHits_ > kQuietStaysCr * all &&
                                           quietHits_ * kQuietCrSpacing >= blockBytes_
                                     : quietHits_ > kQuietStays * all;
        if (!quiet) quietWait_ = kQuietWait;
      } else if (quietWait_ > 0) {
        --quietWait_;
      } else {
        quiet = reported_[quietBit_] > kQuietTried * others;
      }
    }
    quietHits_ = 0;
    carriageReturnsSeen_ = false;
    reported_.fill(0);
    return quiet ? quietBit_ : 0;
  }

  // line(), with a quiet rule or without: the two are kept apart so that a text screened
  // without one pays nothing for it.
  [[gnu::noinline]] bool maskQuietLine(const ScreenedLine& l) {
    // A line the screen reports with no rule bit but the quiet rule's (it holds an "@" or a
    // separator that proved nothing) is left to the quiet copy, with the text around it.
    if ((l.bits & ~quiet_ & (kAllRuleBits | kTooLongBit)) == 0) {
      carriageReturns_ =
          carriageReturns_ || (l.bits & (kCarriageReturnBit | kCarriageReturnsBeforeBit)) != 0;
      carriageReturnsSeen_ = carriageReturnsSeen_ || carriageReturns_;
      return true;
    }
    return maskLine<true>(l);
  }
  template <bool kQuiet>
  [[gnu::always_inline]] bool maskLine(const ScreenedLine& l) {
    if (l.bits & kTooLongBit) return false;
    carriageReturns_ = carriageReturns_ || (l.bits & kCarriageReturnsBeforeBit) != 0;
    if constexpr (kQuiet) {
      copyQuiet(l.begin, stretchOf(l));
      carriageReturnsSeen_ =
          carriageReturnsSeen_ || carriageReturns_ || (l.bits & kCarriageReturnBit) != 0;
    }
    std::string_view line = text_.substr(l.begin, l.end - l.begin);
    // The screen's bits hold for the line after other rules changed it, too. A template
    // keeps text of the line and adds asterisks (and, for ip, a dot between two of them), and
    // each begins with the group that opens its pattern and ends with the group that closes it
    // or with an asterisk (checkRows() holds every row of the rule table to this): so every stretch
    // of the new line without an asterisk is a stretch of the line as read, or that lone dot. A
    // match of phone, id or ip, and the key word and separator of a secret, hold no asterisk, and
    // an e-mail match needs an "@", which no template adds. Bits outside the rule bits stand for
    // rules the screen knows nothing of. The screen also tells where each rule's first match may
    // begin in the line as read. A rule that changes the line leaves the text in front of its first
    // match as it stands, and its template keeps that match's first group (and, for secret, the
    // second) in place with an asterisk behind: so up to an asterisk at or behind the first match,
    // the new line is the line as read at the same offsets. A later rule's match (all of phone, id
    // and ip; the key word and separator of a secret) holds no asterisk; one that begins in front
    // of that first match therefore lies in the line as read, at the same offset, so it begins no
    // earlier than the screen says. The search starts at the lesser of the two (an e-mail search
    // starts at the line's start in any case). A rule that writes over a copy (see
    // Replacement::inPlace) moves nothing, and only asterisks differ: offsets keep their meaning.
    // The last rule that moves text writes the new line straight into the output block, behind the
    // text in front of the line.
    size_t unchanged = std::string_view::npos;  // the line is the line as read in front of this
    int which = 0;
    char* edit = editable_ + l.begin;  // where the line stands, for the rules that write over it
    bool asRead = true;                // it stands in the text, perhaps written over
    bool inBlock = false;              // it stands in the output block, behind the text in front
    // With a quiet rule its bit says nothing: it is applied to every line reported.
    // The asterisks the last rule that wrote over the line wrote in its first match, while the
    // line keeps its offsets: [starsBegin, starsEnd), none where starsEnd is 0.
    size_t starsBegin = 0, starsEnd = 0;
    const uint32_t bits = (kQuiet ? l.bits | quiet_ : l.bits) & kAllRuleBits;
    const std::vector<size_t>& todo = byBits_[bits];
    const size_t lastMoving = lastMoving_[bits];
    for (size_t j = 0; j < todo.size(); ++j) {
      const ActiveRule& r = rules_[todo[j]];
      size_t from = 0, until = std::string_view::npos;
      bool quietAtHits = false;
      if (kQuiet && r.bit == quiet_) {
        // The screen's bounds of a quiet rule's matches stand only where the line's other hits
        // showed them. On a line that stands as read in the screen's stretch it is made at its
        // hits; elsewhere its bounds come from them (quietBounds()).
        quietAtHits = unchanged == std::string_view::npos && l.begin >= stretchOf(l);
        size_t earliest = l.begin, latest = kNoBound;                     // offsets in the text
        if (!quietAtHits && !quietBounds(l, earliest, latest)) continue;  // no hit: no match
        from = std::min(earliest - l.begin, unchanged);
        if (unchanged == std::string_view::npos && latest != kNoBound) until = latest - l.begin;
      } else if (r.index >= 0) {
        from = std::min(l.from[r.index] - l.begin, unchanged);
        // Where the screen says the rule's matches begin at the latest holds for the line as
        // read, and so while the rules before have moved nothing.
        if (unchanged == std::string_view::npos && l.until[r.index] != kNoBound) {
          until = l.until[r.index] - l.begin;
          // A match of such a shape begins at one of the screen's hits less kHitReach, from
          // `from` to before `until`, in the line as read; it holds no asterisk, so one that
          // would overlap asterisks written since is no match. Where every such beginning
          // would (a phone number written over inside the digits id's hits stand for), there
          // is none.
          if (r.shapeWidth > 0 && starsEnd > 0 && from + r.shapeWidth > starsBegin &&
              until <= starsEnd) {
            continue;
          }
        }
      }
      size_t first = 0;
      if (r.rule->replacement.inPlace) {
        if (applyRuleInPlace(*r.rule, std::span<char>(edit, line.size()), from, until, &first) &&
            r.starsEnd > 0) {
          starsBegin = first + r.starsBegin;
          starsEnd = first + r.starsEnd;
        }
        continue;
      }
      // Where the line lies in the screen's stretch and stands as read, the rule's hits there
      // are marks of its matches (kHitReach): where they are spread, the replacement is made at
      // them, without a search (which would cost more between them than they do).
      const bool byMarks = quietAtHits || (r.byMarks && until != std::string_view::npos &&
                                           until - from > kSpreadHits && l.begin >= stretchOf(l));
      regex::LineBuffer& out = scratch_[which];
      if (j == lastMoving) {
        appendText(copied_, l.begin);
        copied_ = l.begin;
        // Room for the line grown by half: more moves it out of the block, as it may.
        const std::span<char> room = writer_.room(line.size() + line.size() / 2 + 64);
        out.startIn(room.data(), room.size());
      } else {
        out.start();
      }
      const bool changed =
          byMarks ? applyRuleAtMarks(*r.rule, line, out,
                                     regex::MarkBits{hits_[r.index], l.begin - stretchOf(l)},
                                     kHitReach[r.index].run, from, &first)
                  : applyRule(*r.rule, line, out, from, until, &first);
      if (changed) {
        line = out.view();
        edit = out.data();
        which ^= 1;
        asRead = false;
        inBlock = j == lastMoving && out.onLoan();
        unchanged = std::min(unchanged, first);
      }
    }
    // A line that still stands in the text goes out with the text around it; without its
    // carriage return, the text in front and the line go out in one piece. With a quiet rule,
    // the text behind the lines reported goes out with that rule applied, so the line goes now.
    if (asRead && (l.bits & kCarriageReturnBit) == 0 && !kQuiet) return true;
    if (inBlock) {
      writer_.commit(line.size());
      writer_.append("\n");
    } else if (asRead) {
      appendText(copied_, l.end);
      writer_.append("\n");
    } else {
      appendText(copied_, l.begin);
      writer_.appendLine(line);
    }
    copied_ = l.next;
    carriageReturns_ = false;
    return true;
  }

 private:
  // For the quiet rule on the line `l`, what the screen tells of other rules (ScreenedLine::from
  // and until): where its first match may begin, and where none begins at or behind, from its
  // hits in the line where it lies within the stretch (kHitReach); from its start, and no
  // bound, where it does not. False when it holds no hit, and so no match.
  bool quietBounds(const ScreenedLine& l, size_t& earliest, size_t& latest) {
    regex::MarkBits marks;
    if (!quietMarks(l.begin, stretchOf(l), marks)) {
      earliest = l.begin;
      latest = kNoBound;
      return true;
    }
    const int r = rules_[quietRule_].index;
    const uint64_t* hits = marks.words;
    const size_t stretch = l.begin - marks.origin;              // where bit 0 of the words stands
    const size_t lo = l.begin - stretch, hi = l.end - stretch;  // the line's bits
    if (lo >= hi) return false;
    size_t firstHit = kNoBound, lastHit = 0;
    for (size_t c = lo / 64; c <= (hi - 1) / 64; ++c) {
      uint64_t m = hits[c];
      if (c == lo / 64) m &= ~uint64_t{0} << (lo % 64);
      if (c == (hi - 1) / 64) m &= ~uint64_t{0} >> (63 - (hi - 1) % 64);
      if (m == 0) continue;
      if (firstHit == kNoBound) firstHit = 64 * c + static_cast<size_t>(std::countr_zero(m));
      lastHit = 64 * c + 63 - static_cast<size_t>(std::countl_zero(m));
    }
    if (firstHit == kNoBound) return false;
    const HitReach reach = kHitReach[r];
    earliest = std::max(l.begin, stretch + firstHit - std::min(firstHit, reach.farthest));
    latest = stretch + lastHit + 1 - std::min(lastHit + 1, reach.nearest);
    return latest > earliest;
  }

  // The quiet rule's hits for text from `begin` on, in the stretch at `stretch` (where the screen
  // is) and, where it began in the one before, in that one too: false where it began earlier.
  bool quietMarks(size_t begin, size_t stretch, regex::MarkBits& marks) {
    if (begin >= stretch) {
      marks = {hits_[rules_[quietRule_].index], begin - stretch};
      return true;
    }
    if (stretch < 64 * kStretchChunks || begin < stretch - 64 * kStretchChunks ||
        stretchBefore_ != stretch - 64 * kStretchChunks) {
      return false;
    }
    std::memcpy(twoStretches_ + kStretchChunks, hits_[rules_[quietRule_].index],
                sizeof twoStretches_ / 2);
    marks = {twoStretches_, begin - stretchBefore_};
    return true;
  }

  // Writes text_[copied_, stop), whole lines that are not reported, with the quiet rule applied
  // at its hits in the stretch beginning at `stretch`, which holds them, save the first where it
  // began in a stretch before: that one is searched. A final line without a line feed gets one.
  void copyQuiet(size_t stop, size_t stretch) {
    if (copied_ >= stop) return;
    const ActiveRule& r = rules_[quietRule_];
    for (size_t p = copied_; p < stop;) {
      size_t q = stop;
      if (p < stretch) {
        const size_t lf = text_.find('\n', p);
        q = lf == std::string_view::npos || lf >= stop ? stop : lf + 1;
      }
      const std::string_view part = text_.substr(p, q - p);
      regex::LineBuffer& out = scratch_[0];
      // Straight into the output block where no carriage return is to be dropped: the rule's
      // replacement makes no text longer than the part by more than the room left.
      if (carriageReturns_) {
        out.start();
      } else {
        const std::span<char> room = writer_.room(part.size() + part.size() / 2 + 64);
        out.startIn(room.data(), room.size());
      }
      regex::MarkBits marks;
      const bool changed =
          quietMarks(p, stretch, marks)
              ? applyRuleAtMarks(*r.rule, part, out, marks, kHitReach[r.index].run, 0)
              : applyRule(*r.rule, part, out);
      if (!changed) {
        appendText(p, q);
      } else if (carriageReturns_) {
        writer_.appendDroppingCarriageReturns(out.view(), 0, out.size());
      } else if (out.onLoan()) {
        writer_.commit(out.size());
      } else {
        writer_.append(out.view());
      }
      p = q;
    }
    if (stop == text_.size() && text_.back() != '\n') writer_.append("\n");
    copied_ = stop;
  }

  // Writes text_[from, stop) as read, dropping the carriage return in front of each line feed
  // where the screen said the text not yet written may hold such.
  void appendText(size_t from, size_t stop) {
    if (carriageReturns_) {
      writer_.appendDroppingCarriageReturns(text_, from, stop);
    } else {
      writer_.append(text_.substr(from, stop - from));
    }
  }

  const std::vector<ActiveRule>& rules_;
  const uint64_t (*hits_)[kStretchChunks] = nullptr;          // of the stretch the screen is in
  std::array<std::vector<size_t>, kAllRuleBits + 1> byBits_;  // indices into rules_
  static constexpr size_t kNoRule = ~size_t{0};
  std::array<size_t, kAllRuleBits + 1> lastMoving_;  // an index into byBits_[bits], or kNoRule
  BlockWriter& writer_;
  regex::LineBuffer scratch_[2];
  std::string_view text_;
  char* editable_ = nullptr;      // text_, to write over
  size_t copied_ = 0;             // the text before this is written
  bool carriageReturns_ = false;  // the text behind copied_ may hold lines ending "\r\n"
  uint32_t screened_ = 0;         // the bits of the task's rules that the screen knows
  uint32_t quietBit_ = 0;         // the bit of the rule that may be quiet (MaskingSink()), or none
  uint32_t quiet_ = 0;            // quietBit_ where the block being masked has it quiet, else none
  // Of the block masked before (quietHere()): the lines reported, by their rule bits, and where
  // the quiet rule was quiet, the count of its hits.
  std::array<size_t, kAllRuleBits + 1> reported_{};
  size_t quietHits_ = 0;
  int quietWait_ = 0;                 // blocks to go before the quiet rule is tried again
  bool carriageReturnsSeen_ = false;  // where quiet, the block held lines ending "\r\n"
  size_t blockBytes_ = 0;             // of the block being masked
  size_t quietRule_ = 0;              // and its index in rules_
  // The quiet rule's hits in the stretch before the screen's (stretchWalked()), and behind them
  // a copy of those in the screen's, for the line that spans both.
  uint64_t twoStretches_[2 * kStretchChunks] = {};
  size_t stretchBefore_ = ~size_t{0};
  bool everyLine_ = false;
};

// Writes the masked lines of `in` to `writer`, reading into `storage` (and into a buffer of the
// reader's own while the file's lines outgrow it). The error of a read that stopped early.
Error copyMasked(platform::InputFile& in, std::span<char> storage, std::string_view targetFile,
                 const std::vector<ActiveRule>& rules, BlockWriter& writer) {
  LineReader<platform::InputFile> reader(in, storage);
  MaskingSink sink(rules, writer);
  std::span<char> span;
  ReadStop stop = ReadStop::none;
  while (reader.nextSpan(span)) {
    if (!sink.maskSpan(span)) {
      stop = ReadStop::tooLong;
      break;
    }
  }
  if (stop == ReadStop::none) stop = reader.stop();
  switch (stop) {
    case ReadStop::none:
      return {};
    case ReadStop::tooLong:
      return Error{"read " + std::string(targetFile) + ": " + std::string(kLineTooLongReason),
                   std::string(kLineTooLongReason)};
    case ReadStop::readError:
      return reader.error();
    case ReadStop::noMemory:
      return Error{"read " + std::string(targetFile) + ": " + reader.error().reason,
                   reader.error().reason};
  }
  return {};
}

// An error when another program may still be writing `targetFile`, which was `before` when it
// was opened: it holds the file open for writing, or wrote to it since. The probe comes first
// and the snapshot last, so a writer that opened, wrote and closed in between is seen too: what
// goes unseen is only what happens between the snapshot and the rename that follows it.
Error stillBeingWritten(std::string_view targetFile, const platform::FileSnapshot& before) {
  Result<platform::Writers> writers = platform::writersOf(targetFile);
  if (writers.error) return std::move(writers.error);
  Result<platform::FileSnapshot> now = platform::snapshotPath(targetFile);
  if (now.error) return std::move(now.error);
  if (writers.value == platform::Writers::some || !(now.value == before)) {
    return Error{"mask " + std::string(targetFile) + ": " + std::string(kStillBeingWritten),
                 std::string(kStillBeingWritten)};
  }
  return {};
}

}  // namespace

bool needsChangedInput(const Error& e) { return e.reason == kLineTooLongReason; }

Error markDone(std::string_view targetFile, const platform::LocalTime& now) {
  Error last;
  for (int attempt = 0; attempt < kMaxMarkerAttempts; ++attempt) {
    bool existed = false;
    last =
        platform::renameNoReplace(targetFile, doneMarkerPath(targetFile, now, attempt), &existed);
    if (!last || !existed) return last;
  }
  return last;
}

std::string maskedCopyPath(std::string_view outDir, std::string_view targetFile,
                           platform::PathStyle style) {
  return platform::joinPath(outDir, platform::baseName(targetFile, style) + ".masked", style);
}

std::string temporaryCopyPath(std::string_view copyPath, platform::PathStyle style) {
  const platform::SplitPath split = platform::splitPath(copyPath, style);
  std::string_view base = split.file;
  if (base.ends_with(kMaskedSuffix)) base.remove_suffix(kMaskedSuffix.size());
  std::string path(split.dir);
  path += '.';
  path += base;
  path += kTemporarySuffix;
  return path;
}

std::string doneMarkerPath(std::string_view targetFile, const platform::LocalTime& time,
                           int attempt) {
  char stamp[32];
  if (attempt == 0) {
    std::snprintf(stamp, sizeof stamp, ".%02d%02d%02d", time.hour, time.minute, time.second);
  } else {
    std::snprintf(stamp, sizeof stamp, ".%02d%02d%02d.%d", time.hour, time.minute, time.second,
                  attempt);
  }
  std::string path(targetFile);
  path += stamp;
  path += kDoneMarker;
  return path;
}

Error doMask(const tasks::MaskTask& t, std::string_view targetFile) {
  const std::string outDir = tasks::resolveMacros(t.Output);
  if (platform::statPath(outDir).value == platform::FileKind::missing) {
    // A failure shows when the copy cannot be created.
    (void)platform::makeDirs(outDir, kDirPerm);
  }
  const std::string outPath = maskedCopyPath(outDir, targetFile);

  Result<platform::InputFile> in = platform::InputFile::open(targetFile);
  if (in.error) return std::move(in.error);
  // The reading cannot begin without its buffers: reported as a failed read, with the reason.
  Result<platform::MemoryBlock> buffers = platform::MemoryBlock::allocate(kBufferBytes);
  if (buffers.error) {
    return Error{"read " + std::string(targetFile) + ": " + buffers.error.reason,
                 buffers.error.reason};
  }

  const std::string partPath = temporaryCopyPath(outPath);
  Result<platform::OutputFile> out =
      platform::OutputFile::create(partPath, platform::OutputFile::Mode::truncate, kCopyPerm);
  if (out.error) return std::move(out.error);
  // An operator who narrowed an earlier copy's permissions wants the new copy no wider.
  if (Error e = out.value.takePermissionsOf(outPath)) {
    out.value = platform::OutputFile();
    (void)platform::removeFile(partPath);
    return e;
  }
  out.value.reserve(in.value.size());  // the copy is about as long as the input

  char* const memory = buffers.value.data();
  BlockWriter writer(out.value, memory + kReadStorageBytes);
  Error failed = copyMasked(in.value, std::span<char>(memory, kReadStorageBytes), targetFile,
                            activeRules(t.Rules), writer);
  Error written = writer.finish();
  if (!failed && written) {
    failed = Error{"write " + outPath + ": " + written.reason, written.reason};
  }
  if (!failed) failed = platform::replaceFile(partPath, outPath);
  if (failed) {
    (void)platform::removeFile(partPath);
    return failed;
  }
  // Earlier versions' temporary copy of this copy, left by a stop: it holds nothing the copy
  // just written lacks. Where the name is too long for the system there is none to remove.
  (void)platform::removeFile(outPath + std::string(kOldTemporarySuffix));
  const platform::FileSnapshot before = in.value.snapshot();
  in.value = platform::InputFile();  // closed before the rename, which Windows requires
  const platform::LocalTime now = platform::localNow();
  if (Error busy = stillBeingWritten(targetFile, before)) return busy;
  return markDone(targetFile, now);
}

}  // namespace lumcrest::masking
