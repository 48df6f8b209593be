// The registry functions of the payment receipts. Not for other packages:
// they go through biz.h and the registry.
#pragma once

#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/modules/modules.h"

namespace qv::biz::detail {

// Validator of kind "payrcpt": numbering, one receipt per entry, the
// vendor's name as payee, signature fields only with a signature.
base::Result<base::Json> ValidatePayReceipt(const modules::Ctx& c, std::string_view id, std::string_view raw);
// Calculation "payrcpts": PayReceipts of the book.
base::Result<base::Json> PayReceiptsCalc(const modules::Ctx& c, const modules::Query& q);

}  // namespace qv::biz::detail
