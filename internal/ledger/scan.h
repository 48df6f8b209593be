// Internal to the ledger package: a small pull reader of JSON text, used to
// decode event payloads without building a document (replay speed).
//
// It accepts exactly the JSON grammar (RFC 8259): one value, white space
// around it, nothing else. Invalid UTF-8 inside strings reads as U+FFFD per
// bad byte. Reading follows the lenient rules: null leaves a field as it was,
// a value of the wrong type fails (Code::Other), and object() hands every
// member to the caller, who skips what it does not know.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/shared_text.h"
#include "internal/base/time.h"

namespace qv::ledger::detail {

class Scanner {
 public:
  // With a pool, read_text shares equal texts through it (replay reads
  // the same account ids, dates and payees over and over).
  explicit Scanner(std::string_view text, base::SharedTextPool* pool = nullptr) : s_(text), pool_(pool) {}

  // Succeeds when only white space is left.
  base::Status finish();

  // Calls member(key, *this) for each member of an object; the callback must
  // consume the value (with one of the readers below or skip()). null reads
  // as an object without members; any other value fails.
  template <class F>
  base::Status object(std::string_view what, F&& member);
  // Calls element(*this) for each element of an array; null reads as an
  // empty array (the callback is never called and *was_null is set).
  template <class F>
  base::Status array(std::string_view what, F&& element, bool* was_null = nullptr);

  base::Status read_string(std::string_view key, std::string& out);
  // As read_string; shared through the pool unless `unique` (a text that
  // no other value repeats, such as an entry's id).
  base::Status read_text(std::string_view key, base::SharedText& out, bool unique = false);
  base::Status read_int(std::string_view key, std::int64_t& out);
  base::Status read_bool(std::string_view key, bool& out);
  base::Status read_time(std::string_view key, base::Time& out);
  // Skips one value of any type, checking its grammar; raw (when given)
  // receives its exact text.
  base::Status skip(std::string_view* raw = nullptr);

  // The next value's first byte after white space (0 at the end).
  char peek();
  // Reads a number token's text (grammar checked), positioned at it.
  base::Status number_text(std::string_view& out);
  // Reads a string value into out (no null handling), positioned at it.
  base::Status string_text(std::string& out) {
    out.clear();
    return string_value(&out);
  }

 private:
  base::Status string_value(std::string* out);
  // Positioned just after an opening quote: when the string is valid UTF-8
  // without escapes or control bytes, gives its text, moves past the
  // closing quote and answers true; else false, not moving.
  bool plain_text(std::string_view& out);
  base::Status key(std::string_view& out);
  base::Status literal(std::string_view word);
  base::Status skip_depth(int depth, std::string_view* raw);
  base::Error syntax(std::string_view what) const;
  void ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++i_;
    }
  }
  bool at_null() {
    if (i_ >= s_.size() || s_[i_] != 'n' || s_.compare(i_, 4, "null") != 0) return false;
    i_ += 4;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string key_buf_;
  base::SharedTextPool* pool_ = nullptr;
};

// Matches keys of the same size ignoring ASCII case.
bool KeyIsFolded(std::string_view key, std::string_view name);
// Matches keys exactly or ignoring ASCII case. Inline: decoders try it on
// every member against each name they know, and most tries differ in size.
[[gnu::always_inline]] inline bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  return key == name || KeyIsFolded(key, name);
}
base::Error TypeError(std::string_view key, std::string_view want);

template <class F>
base::Status Scanner::object(std::string_view what, F&& member) {
  ws();
  if (at_null()) return {};
  if (i_ >= s_.size() || s_[i_] != '{') return std::unexpected(TypeError(what, "an object"));
  ++i_;
  ws();
  if (i_ < s_.size() && s_[i_] == '}') {
    ++i_;
    return {};
  }
  while (true) {
    std::string_view k;
    TRY(key(k));
    TRY(member(k, *this));
    ws();
    if (i_ >= s_.size()) return std::unexpected(syntax("unexpected end in object"));
    char c = s_[i_++];
    if (c == '}') return {};
    if (c != ',') return std::unexpected(syntax("expected ',' or '}'"));
  }
}

template <class F>
base::Status Scanner::array(std::string_view what, F&& element, bool* was_null) {
  ws();
  if (at_null()) {
    if (was_null) *was_null = true;
    return {};
  }
  if (i_ >= s_.size() || s_[i_] != '[') return std::unexpected(TypeError(what, "a list"));
  ++i_;
  ws();
  if (i_ < s_.size() && s_[i_] == ']') {
    ++i_;
    return {};
  }
  while (true) {
    TRY(element(*this));
    ws();
    if (i_ >= s_.size()) return std::unexpected(syntax("unexpected end in list"));
    char c = s_[i_++];
    if (c == ']') return {};
    if (c != ',') return std::unexpected(syntax("expected ',' or ']'"));
  }
}

}  // namespace qv::ledger::detail
