// One event of a book's log as the store hands it out, and its JSON form
// {"seq","type","at","data"} (the plaintext of a sealed log record).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace qv::store {

struct Event {
  std::int64_t seq = 0;
  std::string type;
  base::Time at;
  std::string data;  // raw JSON text
};

// Compact {"seq":..,"type":..,"at":"<RFC 3339 UTC>","data":<data>}. data must
// be one JSON value (an empty text is written as null) and is written in the
// JSON writer's compact form. Fails when data is not JSON.
base::Result<std::string> EncodeEvent(const Event& ev);

// Reads an event leniently (unknown members ignored, names matched as the
// JSON rules say). data is the text of the "data" member as written when the
// event is in the writer's compact form (else its compact re-encoding);
// "null" when absent. Fails on text that is not such an object, a seq that is
// not an integer, or an "at" that is not RFC 3339.
base::Result<Event> DecodeEvent(std::string_view text);

}  // namespace qv::store
