// compile() and parseTemplate(): the entry points that build the read-only objects the
// searches in search.cpp work on.
#include "regex/regex.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "regex/internal.h"

namespace lumcrest::regex {

// Compiling runs as a chain in which each step reads what earlier ones filled: the parsed pattern
// gives a forward and a reverse program, the forward one gives the character classes, and both
// automata are built over those classes. The facts and the capture automaton then decide the way
// of searching. A line buffer stands either on its own memory or on a loan, and growing always
// leaves it on its own.
Regex::Regex() = default;
// Defined here because unique_ptr needs the complete detail::Compiled to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

const std::string& Regex::pattern() const {
  // Static, so the returned reference outlives the call.
  static const std::string kNone;
  return compiled_ ? compiled_->pattern : kNone;
}

std::string_view searchWay(const Regex& re) {
  const detail::Compiled* c = detail::Access::of(re);
  return c == nullptr ? std::string_view{} : wayName(c->way);
}

Scratch::Scratch() : work_(std::make_unique<detail::Work>()) {}
Scratch::~Scratch() = default;
Scratch::Scratch(Scratch&&) noexcept = default;
Scratch& Scratch::operator=(Scratch&&) noexcept = default;

Result<Regex> compile(std::string_view pattern) {
  Result<Regex> result;
  Result<Parsed> parsed = parsePattern(pattern);
  if (parsed.error) {
    result.error = parsed.error;
    return result;
  }
  auto re = std::make_unique<detail::Compiled>();
  re->pattern = std::string(pattern);
  Program reverse;
  Error err = buildPrograms(parsed.value, re->prog, reverse);
  if (!err) err = buildClasses(re->prog, re->classes);
  if (!err) err = buildForwardDfa(re->prog, re->classes, re->forward);
  if (!err) err = buildReverseDfa(reverse, re->classes, re->reverse);
  if (err) {
    result.error.text = "pattern " + std::string(pattern) + ": " + err.text;
    return result;
  }
  re->facts = computeFacts(re->prog);
  computeFixedCaptures(parsed.value, re->facts);
  re->loopExits = computeLoopExits(re->prog, re->classes);
  buildCaptureDfa(re->prog, re->classes, re->captures);
  re->way = chooseWay(re->facts, re->captures);
  // The value is set only here, so every failed compile returns a Regex that matches nothing.
  detail::Access::set(result.value, std::move(re));
  return result;
}

Template parseTemplate(std::string_view text) {
  Template tmpl;
  auto literal = [&](std::string_view s) {
    // Neighbouring literals share one piece: "a$-b" arrives as "a", "$" and "-b" and becomes a
    // single "a$-b".
    if (tmpl.pieces.empty() || tmpl.pieces.back().group >= 0) tmpl.pieces.push_back({});
    tmpl.pieces.back().text.append(s);
  };
  auto isNameChar = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      const std::size_t j = std::min(text.find('$', i), text.size());
      literal(text.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && isNameChar(text[j])) ++j;
    if (j == i + 1) {
      literal("$");
      i = j;
      continue;
    }
    const std::string_view name = text.substr(i + 1, j - i - 1);
    bool digits = true;
    long number = 0;
    for (char c : name) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) number = std::min<long>(number * 10 + (c - '0'), INT_MAX);
    }
    // The whole name must be digits: "$1a" adds no piece, not group 1 followed by "a". The clamp
    // to INT_MAX keeps this cast in range.
    if (digits) tmpl.pieces.push_back({{}, static_cast<int>(number)});
    i = j;
  }
  return tmpl;
}

void LineBuffer::append(std::string_view s) {
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (s.empty()) return;
  std::memcpy(room(s.size()), s.data(), s.size());
  size_ += s.size();
}

void LineBuffer::grow(std::size_t n) {
  const std::size_t need = size_ + n;
  if (ownCapacity_ < need) {
    // Doubling keeps repeated appends cheap: with 256 bytes owned, 250 used and 10 wanted, need is
    // 260 and capacity becomes 512.
    const std::size_t capacity = std::max({need, 2 * ownCapacity_, std::size_t{256}});
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);  // written before read
    // Copy before own_ is replaced, since data_ may point into the old block.
    if (size_ > 0) std::memcpy(bigger.get(), data_, size_);
    own_ = std::move(bigger);
    ownCapacity_ = capacity;
  } else if (size_ > 0) {
    std::memcpy(own_.get(), data_, size_);  // from the loan
  }
  data_ = own_.get();
  capacity_ = ownCapacity_;
}

}  // namespace lumcrest::regex
