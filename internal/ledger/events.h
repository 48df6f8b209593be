// Payloads of the book's events, as the writers build them. The event types
// are "book.created", "book.renamed", "account.added", "account.updated",
// "account.deleted", "entry.posted", "entry.updated", "entry.deleted",
// "year.closed", "year.reopened", "rec.put", "rec.del" and "audit";
// "account.*" (added, updated) carry an Account, "entry.posted" and
// "entry.updated" an Entry, the others the payloads below.
#pragma once

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/ledger/book.h"

namespace qv::ledger {

struct BookCreated {
  Info info;
  std::vector<Account> accounts;
};
struct BookRenamed {
  std::string name;
};
struct AccountDeleted {
  std::string id;
};
struct EntryDeleted {
  std::string id;
};
struct YearChange {
  int year = 0;
};
struct RecPut {
  std::string kind;
  std::string id;
  base::Json data;  // stored by the book as the exact JSON text of the event
};
struct RecDel {
  std::string kind;
  std::string id;
};
struct Audit {
  std::string action;
  std::string detail;
  std::string by;  // omitted when empty
};

void to_json(base::Json& j, const BookCreated& v);
void to_json(base::Json& j, const BookRenamed& v);
void to_json(base::Json& j, const AccountDeleted& v);
void to_json(base::Json& j, const EntryDeleted& v);
void to_json(base::Json& j, const YearChange& v);
void to_json(base::Json& j, const RecPut& v);
void to_json(base::Json& j, const RecDel& v);
void to_json(base::Json& j, const Audit& v);

}  // namespace qv::ledger
