// The to-do module: everything in a book that needs the user's attention,
// gathered into one ordered list of cards (possible duplicates, expenses
// without receipts, transactions to categorise or review, receipts that match
// entries, bank imports that are due, an estimated-tax payment, stale benefit
// figures, updated tax tables, unsigned payment receipts and contractors
// without a W-9), the per-book to-do settings (kind "todocfg"), duplicate
// detection with its confirmations (kind "dupok") and muted payee-and-amount
// alerts (kind "dupmute"), and the missing-receipts counter the audit-risk
// estimate reads.
//
// Thread-safety: every function is stateless and reads books only through
// its arguments; nothing is cached between calls. Register writes the
// planning module's counter variable and must run at start-up, before any
// request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"

namespace qv::todo {

// Registers, for every book type: kinds "todocfg", "dupok" and "dupmute"
// (all refusing the record routes), actions "todo_config", "dup_ok" and
// "dup_mute", calculations "todo", "todo_count" and "dup_check". Then sets
// outlook::CountMissingReceipts to count MissingReceipts in a date range,
// and registers the bank transactions' view reader (the list counts them
// by it). Call it after the planning module's Register, before any book is
// opened.
void Register(modules::Registry& r);

// The validator of the three kinds: every write through the record routes
// is refused with "err.bad_request"; the actions write them directly.
base::Result<base::Json> readOnly(const modules::Ctx& ctx, std::string_view id, std::string_view raw);

// ---- settings -----------------------------------------------------------------------

// Kind "todocfg", record "main". JSON: dup_days, tax_seen, then import and
// ben_seen, each left out when empty.
struct Config {
  int dup_days = 0;                   // duplicate window in days; below 1 reads as 3
  std::string tax_seen;               // acknowledged tax-table update date
  std::map<std::string, int> import;  // account id -> months (1..12, or -1: off)
  std::string ben_seen;               // acknowledged "benefits_stale" key
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Config& c);

inline constexpr int kDefaultWindow = 3;
inline constexpr int kDefaultMonths = 3;

// The book's settings, the duplicate window defaulted. Never fails: a
// missing or unreadable record reads as the defaults.
Config config(const ledger::Book& book);
// The reminder interval of an account: 3 when missing or 0.
int importMonths(const Config& c, std::string_view account);

// ---- duplicate detection ------------------------------------------------------------------

// An entry as a card or a warning shows it. JSON keys in field order.
struct EntryView {
  std::string id;
  std::string date;
  std::string payee;
  std::string memo;
  modules::Money amount;              // the sum of the line debits
  std::string source;                 // "manual" when the entry has none
  std::vector<std::string> accounts;  // "code zh / en", one per distinct existing account, in line order
  bool locked = false;                // the entry's year is closed
};
void to_json(base::Json& j, const EntryView& v);
EntryView view(const ledger::Book& book, const ledger::Entry& e);

// Kind "dupok": two entries confirmed not to be duplicates.
struct DupOK {
  std::string id;
  std::string a;
  std::string b;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const DupOK& v);

// Kind "dupmute": a payee and amount never to be flagged again.
struct DupMute {
  std::string id;
  std::string payee;  // normalised (norm)
  modules::Money amount;
  std::string label;  // as the user typed it, cleaned, at most 100 characters
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const DupMute& v);

// Lower-cased (Unicode case mapping), then only Unicode letters and decimal
// digits kept: "Corner Cafe #12" -> "cornercafe12".
std::string norm(std::string_view text);
// Whole days between two "YYYY-MM-DD" dates by calendar arithmetic, or 9999
// when either does not read.
int days(std::string_view a, std::string_view b);
// Neither an opening nor an automatic entry, and its debits sum above 0.
bool candidate(const ledger::Entry& e);
// The order-free key of a pair: smaller id, "|", larger id (byte order).
std::string pairKey(std::string_view a, std::string_view b);

using KeySet = std::unordered_set<std::string, ledger::StringHash, std::equal_to<>>;

// The confirmed pair keys and the mute keys (normalised payee, "|", cents)
// of a book, read anew on every use.
struct checker {
  KeySet ok;
  KeySet mute;
};
checker newChecker(const ledger::Book& book);
// Whether a pair of entries of equal amount is not to be reported: their
// pair is confirmed, or either payee with the amount is muted.
bool skip(const checker& c, std::string_view x_id, std::string_view x_payee, std::string_view y_id,
          std::string_view y_payee, std::int64_t amount);

// Groups of candidate entries of equal amount whose dates lie within
// `window` days of a neighbour's (transitively), unless confirmed or muted.
// Each group by date, creation time and id; groups by their first date,
// newest first, then by the first entry's id. Never fails.
std::vector<std::vector<const ledger::Entry*>> Duplicates(const ledger::Book& book, int window);
// The same, kept for the last few books and brought forward with their
// changes (the badge is asked on every page, after every save).
class DupState;
std::shared_ptr<const DupState> KeptDuplicates(const ledger::Book& book, int window);
const std::vector<std::vector<const ledger::Entry*>>& DupGroups(const DupState& s);

// The candidate entries other than `exclude` of that amount within the
// settings' window of `date`, leaving out pairs confirmed with `exclude` and
// muted payees; newest first, then by id. With the new entry's `accounts`,
// those the list would not group with it as paying different LLC members
// are left out too. Never fails.
std::vector<EntryView> DupCheck(const ledger::Book& book, std::string_view date, std::int64_t amount,
                                std::string_view payee, std::string_view exclude,
                                std::span<const std::string> accounts = {});

// ---- the to-do list -----------------------------------------------------------------------

// One card. JSON: kind, then count (left out when 0), entries and data
// (left out when empty).
struct Item {
  std::string kind;
  int count = 0;
  std::vector<EntryView> entries;
  base::Json data = base::Json::object();  // members in ascending key order
};
void to_json(base::Json& j, const Item& i);

// A bank account's import status with its effective reminder interval.
struct importRow {
  std::string id;
  std::string zh;
  std::string en;
  std::string last;  // end of the last imported statement, "" when none
  bool used = false;
  int months = kDefaultMonths;
};
void to_json(base::Json& j, const importRow& r);

// The result of "todo". JSON keys in field order.
struct TodoList {
  std::vector<Item> items;
  Config config;  // dup_days already defaulted
  std::vector<importRow> imports;
  std::vector<DupMute> mutes;  // every "dupmute" record, in record order
};
void to_json(base::Json& j, const TodoList& l);

// The whole list of the context's book at the context's time. Never fails.
TodoList List(const modules::Ctx& ctx);
// The badge number: 1 per card of the single kinds, the count of the
// counting kinds ("missing_receipts", "uncategorized", "bank_review",
// "linkable").
int Count(const modules::Ctx& ctx);
int Count(const std::vector<Item>& items);

// The "import_due" cards: an account is due when `now` is past the end of
// its last statement plus its interval in calendar months (a day beyond the
// month's end carries into the next month), at midnight UTC; one without
// statements is due once an entry line uses it; -1 never. A card's data
// holds the account, its names, the last statement's end ("last"), the
// interval ("months") and, after a statement, the months since its end to
// the nearest whole month ("elapsed").
std::vector<Item> ImportDue(const ledger::Book& book, const Config& c, const base::Time& now);
// One row per account of the bank module's import statuses, in its order.
std::vector<importRow> importList(const ledger::Book& book, const Config& c);
// For personal US books: at most one "est_tax" card, then at most one
// "benefits_stale" card.
std::vector<Item> outlookItems(const modules::Ctx& ctx, const Config& c);
// Entries that look like paid expenses without an attachment: an expense
// debit above 0 and a credit above 0 to a liability or to an asset coded
// before "1500". In no fixed order.
std::vector<const ledger::Entry*> MissingReceipts(const ledger::Book& book);
// MissingReceipts dated from `from` to `to`, both included (text order).
int countMissing(const ledger::Book& book, std::string_view from, std::string_view to);

// ---- actions -------------------------------------------------------------------------------

// "todo_config" {dup_days?, tax_seen?, ben_seen?, import?: {account, months}}:
// the new settings as one "rec.put" and the result. "err.bad_request" for a
// body that does not decode, dup_days outside 1..14, an unknown account or
// months other than -1 and 1..12.
base::Result<modules::ActionResult> actConfig(const modules::Ctx& ctx, std::string_view raw);
// "dup_ok" {ids}: one "dupok" record per pair not yet confirmed; result
// {"saved": n}. "err.bad_request" for fewer than 2 or more than 20 ids;
// not found for an id that is not an entry.
base::Result<modules::ActionResult> actDupOK(const modules::Ctx& ctx, std::string_view raw);
// "dup_mute" {payee?, amount?, remove?}: deletes the mute `remove` (not
// found when absent), else stores a new mute; "err.dup_mute_payee" when
// the payee normalises to nothing or the amount is not above 0.
base::Result<modules::ActionResult> actDupMute(const modules::Ctx& ctx, std::string_view raw);

}  // namespace qv::todo
