// Internal to the ledger package: lenient readers of event payloads.
// Keys match exactly or ignoring ASCII case; unknown keys are ignored; null
// leaves a field as it was; a value of the wrong type fails (Code::Other).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"

namespace qv::ledger::codec {

bool key_is(std::string_view key, std::string_view name);
base::Error type_error(std::string_view key, std::string_view want);

base::Status read_string(const base::Json& v, std::string_view key, std::string& out);
base::Status read_int(const base::Json& v, std::string_view key, std::int64_t& out);
base::Status read_time(const base::Json& v, std::string_view key, base::Time& out);

// Calls f(key, value) for each member whose value is not null. Null itself
// reads as nothing; any other non-object fails.
template <class F>
base::Status members(const base::Json& j, std::string_view what, F&& f) {
  if (j.is_null()) return {};
  if (!j.is_object()) return std::unexpected(type_error(what, "an object"));
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& v = it.value();
    if (v.is_null()) continue;
    TRY(f(std::string_view(it.key()), v));
  }
  return {};
}

// The exact text of the value of the last top-level member of a JSON object
// text whose key matches name (as key_is does); empty when there is none.
// The text must already have parsed as JSON.
std::string_view raw_member(std::string_view object_text, std::string_view name);

}  // namespace qv::ledger::codec
