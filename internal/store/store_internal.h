// Pieces shared by the store's source files; not part of its interface.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/crypto.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/store/store.h"

namespace qv::store::detail {

// False when key is not one of `known` but equals one of them ignoring ASCII
// case: the full JSON reader would match it, so the quick path steps aside.
bool known_or_unrelated(std::string_view key, std::initializer_list<std::string_view> known);

// The compact event JSON around an already-encoded data value.
std::string event_json(std::int64_t seq, std::string_view type, const base::Time& at, std::string_view data);

base::Bytes key_aad(std::string_view book_id);
base::Bytes record_aad(std::string_view book_id, std::int64_t seq, std::string_view prev);
base::Bytes blob_aad(std::string_view book_id, std::string_view blob_id);

base::Error tampered(std::string detail);

// The event in a log record's plaintext, as DecodeEvent reads it: views
// into text, or into strings added to `owned` where the event had to be
// re-encoded. False where DecodeEvent fails.
bool DecodeEventView(std::string_view text, EventView& out, std::deque<std::string>& owned);

// How a verified log ends.
struct LogEnd {
  std::int64_t seq = 0;  // of the last record; 0 when none
  std::string prev;      // LineHash of the last record's line; "" when none
  std::optional<std::uint64_t> cut_at;  // where a torn or blank last line starts
  bool add_line_feed = false;           // the last record lacks its line feed
  std::uint64_t size = 0;      // bytes read, before any repair: the log's size as found
  std::uint64_t last_at = 0;   // where the last record's line starts; 0 when none
  size_t last_len = 0;         // its length as hashed (no line feed or carriage return)
};

// Reads the open log fd (named path in errors) from its current position
// and verifies it as Store::Load describes, with the hooks of Store::Read.
// Changes nothing on disk: the caller repairs what LogEnd says.
base::Result<LogEnd> VerifyLog(int fd, const std::string& path, std::string_view book_id,
                               std::span<const std::uint8_t> key, const ReadHooks& hooks, size_t piece);

}  // namespace qv::store::detail
