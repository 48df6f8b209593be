// The registry of the business module alone, for the server's tests that
// drive its kinds and actions through the routes.
#pragma once

#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace qv::server::testing {

inline const modules::Registry& BizRegistry() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::testing::ScopedProviders hooks;  // the module's tax hooks stay out of the process-wide lists
    biz::Register(out);
    return out;
  }();
  return r;
}

}  // namespace qv::server::testing
