// What the business module's source files share: the registry entries'
// functions and the two halves of the template table. Not for other
// packages: they go through biz.h and the registry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"

namespace qv::biz::detail {

// The first 8 templates and the 12 that follow them, in table order.
std::vector<Industry> FirstIndustries();
std::vector<Industry> MoreIndustries();

// 16 random bytes as 32 lower-case hex characters; fails only when the
// random source does.
base::Result<std::string> NewID();

// The ids of the accounts that at least one line of an entry posts to.
std::unordered_set<std::string> UsedAccounts(const ledger::Book& book);

// Numbers of deleted documents, kept so that no number is given twice: one
// record of kind "docnum" per document kind (the record id), holding in
// "top" the greatest number a deleted document of that kind had.
// The greatest number deleted of the kind; 0 when none was.
std::int64_t DeletedTop(const ledger::Book& book, std::string_view kind);
// The write that raises the kind's mark to n; none when it is there already.
base::Result<std::vector<modules::Op>> KeepNumber(const ledger::Book& book, std::string_view kind, std::int64_t n);

// Kind validators and the delete check of "customind".
base::Result<base::Json> ValidateSettings(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Result<base::Json> ValidateBizUse(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Result<base::Json> RefuseCustomWrite(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Status RefuseCustomDelete(const modules::Ctx& c, std::string_view id);

// Calculation "industries".
base::Result<base::Json> IndustriesCalc(const modules::Ctx& c, const modules::Query& q);

// Actions.
base::Result<modules::ActionResult> IndustriesSet(const modules::Ctx& c, std::string_view raw);
base::Result<modules::ActionResult> CustomIndustrySave(const modules::Ctx& c, std::string_view raw);
base::Result<modules::ActionResult> CustomIndustryDelete(const modules::Ctx& c, std::string_view raw);

}  // namespace qv::biz::detail
