// One event of a book's log as the store hands it out.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/time.h"

namespace qv::store {

struct Event {
  std::int64_t seq = 0;
  std::string type;
  base::Time at;
  std::string data;  // raw JSON text
};

}  // namespace qv::store
