// The modules of the tax pages (tax, business, property, planning), for the
// server's tests of a household's return. Their start-up hooks are
// process-wide lists, so a binary registers them once, here.
#pragma once

#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/tax/tax.h"

namespace qv::server::testing {

inline const modules::Registry& TaxRegistry() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::Register(out);
    biz::Register(out);
    assets::Register(out);
    outlook::Register(out);
    return out;
  }();
  return r;
}

}  // namespace qv::server::testing
