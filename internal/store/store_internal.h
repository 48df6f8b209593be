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

// The member that marks a line of a batch after which more of the same
// batch follows: {"seq":..,"type":..,"at":..,"data":..,"more":true}. The
// last line of a batch, and every single append, go without it, so logs
// written before batches were marked read as finished batches of one.
inline constexpr std::string_view kMoreKey = "more";

// An event's data in the JSON writer's compact form ("null" for an empty
// text); the reader's error when it is not JSON.
base::Result<std::string> compact_data(std::string_view data);

// The compact event JSON around an already-encoded data value; with more,
// the batch mark after the data.
std::string event_json(std::int64_t seq, std::string_view type, const base::Time& at, std::string_view data,
                       bool more = false);
// The same appended to out, with the time as Time::rfc3339 writes it (a
// batch's events share one).
void append_event_json(std::string& out, std::int64_t seq, std::string_view type, std::string_view at,
                       std::string_view data, bool more);

base::Bytes key_aad(std::string_view book_id);
base::Bytes record_aad(std::string_view book_id, std::int64_t seq, std::string_view prev);
base::Bytes blob_aad(std::string_view book_id, std::string_view blob_id);

base::Error tampered(std::string detail);

// The event in a log record's plaintext, as DecodeEvent reads it: views
// into text, or into strings added to `owned` where the event had to be
// re-encoded. False where DecodeEvent fails. *more (when given): whether
// the event carries the batch mark.
bool DecodeEventView(std::string_view text, EventView& out, std::deque<std::string>& owned, bool* more = nullptr);

// How a verified log ends: its last record of a finished batch, and what
// follows it that is to be cut off.
struct LogEnd {
  std::int64_t seq = 0;  // of the last record; 0 when none
  std::string prev;      // LineHash of the last record's line; "" when none
  std::optional<std::uint64_t> cut_at;  // where a torn or blank last line, or an unfinished batch, starts
  bool add_line_feed = false;           // the last record lacks its line feed
  std::uint64_t size = 0;      // bytes read, before any repair: the log's size as found
  std::uint64_t last_at = 0;   // where the last record's line starts; 0 when none
  size_t last_len = 0;         // its length as hashed (no line feed or carriage return)
  size_t unfinished = 0;       // records of an unfinished batch at cut_at
};

// Reads the log and verifies it as Store::Load describes, with the hooks of
// Store::Read; from `from` on, as if the log before it had just been read. The events of a trailing unfinished batch are verified and
// cut off, never handed on: when the log may end in one (MayEndUnfinished),
// the caller reads it once without hooks and repairs it first. An
// unfinished batch found after events of it were handed on is ErrTampered
// ("log changed while it was read"). Changes nothing: the caller repairs
// what LogEnd says.
// Where a verify starts: at the log's start, or after a record already
// verified (its number, the LineHash of its line, the offset after it).
struct LogStart {
  std::uint64_t offset = 0;
  std::int64_t seq = 0;
  std::string_view prev;
};
base::Result<LogEnd> VerifyLog(LogSource& src, std::string_view book_id, std::span<const std::uint8_t> key,
                               const ReadHooks& hooks, size_t piece, const LogStart& from = {});

// False when the log's last record opens under the key and ends a batch;
// true when it may not (a batch mark, or a last record that cannot be read
// from the end of the log: the full read then decides). Reads only the end.
bool MayEndUnfinished(LogSource& src, std::string_view book_id, std::span<const std::uint8_t> key);

}  // namespace qv::store::detail
