// The ledger's user-facing refusals and its shared not-found error.
#pragma once

#include <string>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace qv::ledger {

// A validation error: message key "err.*" and its arguments (integers and
// texts), answered by the server with 400.
template <class... Args>
base::Error ValidationError(std::string key, Args&&... args) {
  base::Json a = base::Json::array();
  (a.push_back(base::Json(std::forward<Args>(args))), ...);
  return base::Error::validation(std::move(key), std::move(a));
}

// The shared "not found" error (Code::NotFound), answered with 404.
base::Error ErrNotFound();

}  // namespace qv::ledger
