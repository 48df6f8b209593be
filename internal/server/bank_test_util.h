// The registry of the bank module alone, for the server's tests that drive
// its kinds and actions through the routes.
#pragma once

#include "internal/modules/bank/bank.h"
#include "internal/modules/modules.h"

namespace qv::server::testing {

inline const modules::Registry& BankRegistry() {
  static const modules::Registry r = [] {
    modules::Registry out;
    modules::bank::Register(out);
    return out;
  }();
  return r;
}

}  // namespace qv::server::testing
