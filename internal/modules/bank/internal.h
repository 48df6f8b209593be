// Internal to the bank module: what its source files share beyond bank.h.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/modules/modules.h"

namespace qv::modules::bank::detail {

// Compiles the module's fixed regular expressions, so that a bad one stops
// the program at start rather than failing a request.
void WarmPatterns();

// The registration steps after the first: journal import (kinds "acctalias"
// and "importbatch", actions "journal_import" and "journal_undo"), then
// saved sheet mappings (kind "sheetmap", calculation "sheet_preview").
void RegisterJournal(modules::Registry& r);
void RegisterSheetMaps(modules::Registry& r);

// The bytes of an uploaded file of the book. An id that is not a blob id, or
// names nothing stored, is not found (404); a file that does not open under
// the book's key keeps the store's integrity failure.
base::Result<std::string> ReadBlob(const Ctx& ctx, std::string_view id);

}  // namespace qv::modules::bank::detail
