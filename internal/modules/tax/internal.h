// What the tax module's source files share: the registry entries' functions
// and the compiled patterns. Not for other packages: they go through tax.h
// and the registry.
#pragma once

#include <re2/re2.h>

#include <optional>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace qv::tax::detail {

// The three patterns of the tax documents, compiled on first use; a pattern
// that does not compile stops the program.
struct Patterns {
  RE2 blob;    // an empty or well-formed attachment id
  RE2 amount;  // a dollar amount with cents in recognised text
  RE2 object;  // from the first "{" to the last "}"
  Patterns();
};
const Patterns& Pattern();

// Kind validators.
base::Result<base::Json> ValidateMember(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Result<base::Json> ValidateProfile(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Result<base::Json> ValidateTaxDoc(const modules::Ctx& c, std::string_view id, std::string_view raw);

// Calculations "household" and "taxdoc_forms".
base::Result<base::Json> HouseholdCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> FormsCalc(const modules::Ctx& c, const modules::Query& q);

// Action "taxdoc_extract".
base::Result<modules::ActionResult> Extract(const modules::Ctx& c, std::string_view raw);

// The year a whole-number text names, when it is one from lo to hi and is
// written as its plain decimal digits (so the record a year is looked up by
// is the one it was stored under).
std::optional<int> YearText(std::string_view text, int lo, int hi);

}  // namespace qv::tax::detail
