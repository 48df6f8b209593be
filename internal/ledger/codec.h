// Internal to the ledger package: readers of the book's records from JSON
// text with the lenient rules (keys exact or ignoring ASCII case, unknown
// keys skipped, null keeps a field, a wrong type fails with Code::Other).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/ledger/book.h"
#include "internal/ledger/scan.h"

namespace qv::ledger::detail {

base::Status ScanInfo(Scanner& s, Info& out);
base::Status ScanAccount(Scanner& s, Account& out);
base::Status ScanLine(Scanner& s, Line& out);
base::Status ScanEntry(Scanner& s, Entry& out);

// recBrief of a JSON text.
std::string ScanRecBrief(std::string_view raw);

}  // namespace qv::ledger::detail
