// Money-account lists, statement reconciliation and the bank page's
// calculations.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/ledger/report.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/internal.h"

namespace qv::modules::bank {
namespace {

using base::Json;

constexpr size_t kListRows = 1000;

// What the lists need of the transaction and statement records: new
// transactions per account and statement, the latest statement end per
// account. One pass over each kind; with pending false, the transactions
// are not read (the pending counts stay empty).
struct ImportFacts {
  // Views into the transactions' texts; the book outlives the facts.
  std::unordered_map<std::string_view, int, detail::QuickHash> pending_by_account;
  std::unordered_map<std::string_view, int, detail::QuickHash> pending_by_statement;
  ledger::StringMap<std::string> last_end;

  explicit ImportFacts(const ledger::Book& book, bool pending = true) {
    // Only these fields are read: the rest of each record stays unparsed.
    struct StmtPart {
      std::string account, end;
      void bind(base::json::Fields& f) { f("account", account)("end", end); }
    };
    // Consecutive transactions mostly share their statement and account:
    // counted in a run, then added once.
    std::string_view account, statement;
    int run = 0;
    auto flush = [&] {
      if (run == 0) return;
      pending_by_account[account] += run;
      pending_by_statement[statement] += run;
      run = 0;
    };
    if (pending) {
      EachTxn(book, [&](const std::string&, const TxnView& t) {
        if (!t.IsNew()) return;
        if (run > 0 && (t.Account != account || t.Statement != statement)) flush();
        account = t.Account;
        statement = t.Statement;
        ++run;
      });
      flush();
    }
    for (auto& s : ledger::RecAll<StmtPart>(book, "statement")) {
      std::string& last = last_end[s.account];
      if (s.end > last) last = std::move(s.end);
    }
  }
};

template <class Map>
typename Map::mapped_type ValueOr(const Map& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? typename Map::mapped_type{} : it->second;
}

// Debit minus credit per account over all dates, from one pass over the
// journal.
base::Result<ledger::StringMap<std::int64_t>> Nets(const ledger::Book& book) {
  ledger::StringMap<std::int64_t> net;
  auto tb = TRY(ledger::TrialBalance(book, ""));
  for (const auto& r : tb.rows) net[r.account_id] = r.amount;
  return net;
}

// The money accounts of one activity; balances only when nets are given,
// pending counts and statement ends only when facts are.
std::vector<MoneyAcct> Rows(const ledger::Book& book, bool active, const ImportFacts* facts,
                            const ledger::StringMap<std::int64_t>* nets) {
  std::vector<MoneyAcct> out;
  for (const ledger::Account& a : book.accounts()) {
    if (a.active != active || !isMoneyType(a)) continue;
    MoneyAcct m;
    m.ID = a.id;
    m.Code = a.code;
    m.ZH = a.zh;
    m.EN = a.en;
    m.Kind = a.type == "liability" ? "card" : "bank";
    if (nets) {
      // A card's balance is what is owed: credit minus debit.
      std::int64_t n = ValueOr(*nets, a.id);
      m.Balance = a.type == "liability" ? -n : n;
    }
    if (facts) {
      m.Pending = ValueOr(facts->pending_by_account, a.id);
      m.LastStmt = ValueOr(facts->last_end, a.id);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// What reconciling one account's statements reads of the books: its
// entries with what each adds to its balance, the earliest day a statement
// line of it claimed each entry, and where its statements begin.
struct AccountBooks {
  struct Item {
    const ledger::Entry* e;
    std::int64_t amount;
  };
  std::vector<Item> items;  // journal order; opening balances left out
  ledger::StringMap<std::string> cleared;
  // The statement lines of the account in the books: what each adds to the
  // balance, and its day.
  struct Cleared {
    std::string_view statement;
    std::int64_t amount;
    std::int64_t day;
  };
  std::vector<Cleared> lines;
  std::string first_start;  // the earliest Start of its statements, or empty

  AccountBooks(const ledger::Book& book, std::string_view account, std::string_view first) : first_start(first) {
    const ledger::Account* a = book.Account(account);
    const bool owed = a && a->type == "liability";  // a card counts what is owed
    for (const ledger::Entry* e : book.entry_list()) {
      if (e->source.view() == "opening") continue;
      std::int64_t net = 0;
      for (const ledger::Line& l : e->lines)
        if (l.account.view() == account) net += l.debit - l.credit;
      if (net != 0) items.push_back({e, owed ? -net : net});
    }
    EachTxn(book, [&](const std::string&, const TxnView& v) {
      if (v.Account != account || !v.Claims()) return;
      auto [it, added] = cleared.try_emplace(v.Entry, v.Date);
      if (!added && v.Date < it->second) it->second = v.Date;
      if (auto d = base::parse_date(v.Date))
        lines.push_back({v.Statement, owed ? -v.Amount.cents : v.Amount.cents, base::date_days(*d)});
    });
  }
};

// The earliest Start of each account's statements.
ledger::StringMap<std::string> FirstStarts(const ledger::Book& book) {
  struct StartPart {
    std::string account, start;
    void bind(base::json::Fields& f) { f("account", account)("start", start); }
  };
  ledger::StringMap<std::string> out;
  for (auto& s : ledger::RecAll<StartPart>(book, "statement")) {
    if (s.start.empty()) continue;
    auto [it, added] = out.try_emplace(s.account, s.start);
    if (!added && s.start < it->second) it->second = std::move(s.start);
  }
  return out;
}

base::Result<Reconciliation> ReconcileWith(const ledger::Book& book, const Statement& s, int pending,
                                           const AccountBooks& books) {
  Reconciliation r;
  r.Pending = pending;
  r.BookBalance = TRY(ledger::Balance(book, s.Account, "", s.End));
  if (!s.Closing) return r;
  // A day on or before the end; no end is no limit.
  auto by_end = [&s](std::string_view date) { return s.End.empty() || date <= s.End; };
  std::string_view from = books.first_start;
  if (!s.Start.empty() && (from.empty() || s.Start < from)) from = s.Start;
  std::int64_t total = 0, after = 0;
  for (const auto& [e, amount] : books.items) {
    const std::string_view date = e->date.view();
    auto cleared = books.cleared.find(e->id.view());
    if (!by_end(date)) {
      // Dated after the end, but a line of the account by the end cleared it.
      if (cleared != books.cleared.end() && by_end(cleared->second) && cleared->second >= from)
        after = base::add_cents(after, amount).value_or(after);
      continue;
    }
    if (date < from) continue;
    if (cleared != books.cleared.end() && by_end(cleared->second)) continue;
    r.Outstanding.push_back({e->id.str(), std::string(date), e->payee.str(), e->memo.str(), amount});
    total = base::add_cents(total, amount).value_or(total);
  }
  std::ranges::stable_sort(r.Outstanding, {}, &OutstandingItem::Date);
  // An outstanding entry of the amount of a line this statement shows, and
  // within the days of a match of it, may be that money booked a second
  // time: the statement is not called reconciled over it.
  bool doubles = false;
  if (!r.Outstanding.empty()) {
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> shown;
    for (const auto& l : books.lines)
      if (l.statement == s.ID) shown[l.amount].push_back(l.day);
    for (OutstandingItem& item : r.Outstanding) {
      auto d = base::parse_date(item.Date);
      auto it = shown.find(item.Amount.cents);
      if (!d || it == shown.end()) continue;
      const std::int64_t day = base::date_days(*d);
      item.Doubles = std::ranges::any_of(it->second, [day](std::int64_t x) { return std::llabs(x - day) <= 5; });
      doubles = doubles || item.Doubles;
    }
  }
  r.OutstandingTotal = total;
  r.BookedAfterEnd = after;
  r.Difference = Money(*s.Closing + total - r.BookBalance - after);
  r.Reconciled = pending == 0 && *r.Difference == 0 && !doubles;
  return r;
}

// The first value of a query parameter, or empty.
std::string_view First(const Query& q, std::string_view name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? std::string_view() : std::string_view(it->second.front());
}

Json ListOf(const auto& items) {
  Json out = Json::array();
  auto& a = out.get_ref<Json::array_t&>();
  a.reserve(items.size());
  for (const auto& item : items) a.emplace_back(item);
  return out;
}

// A row of a list in the making: its date and id, the list's order.
struct Row {
  detail::DateKey date;
  const std::string* id;
};
// Ids are unique, so the order is total: latest date first, then by id.
bool Later(const Row& a, const Row& b) {
  if (a.date < b.date) return false;
  if (b.date < a.date) return true;
  return *a.id < *b.id;
}

// The rows of a list, read whole, and the number of transactions of every
// status, from one walk over the views.
std::vector<BankTxn> ListedTxns(const ledger::Book& book, std::string_view status, std::string_view account,
                                std::string_view statement, std::map<std::string, int>& counts) {
  int by_state[5] = {};  // the four statuses counted apart: nearly every transaction has one
  std::vector<Row> rows;
  EachTxn(book, [&](const std::string& id, const TxnView& t) {
    if ((!account.empty() && t.Account != account) || (!statement.empty() && t.Statement != statement)) return;
    if (t.state == TxnView::State::Other) ++counts[t.Status];
    else ++by_state[static_cast<int>(t.state)];
    if (status.empty() || t.Status == status) rows.push_back({detail::DateKey(t.Date), &id});
  });
  for (auto [state, name] : {std::pair{TxnView::State::New, "new"}, std::pair{TxnView::State::Posted, "posted"},
                             std::pair{TxnView::State::Matched, "matched"}, std::pair{TxnView::State::Excluded, "excluded"}})
    if (int n = by_state[static_cast<int>(state)]) counts[name] += n;
  // Only the rows kept need sorting.
  size_t kept = std::min(rows.size(), kListRows);
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(), Later);
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());

  std::vector<BankTxn> shown;
  shown.reserve(rows.size());
  for (const Row& r : rows)
    if (auto t = ReadTxn(book, *r.id)) shown.push_back(std::move(*t));
  return shown;
}

}  // namespace

std::vector<std::string> detail::WaitingIDs(const ledger::Book& book, std::string_view account) {
  if (account.empty()) return KeptFirstPage(book, true, SIZE_MAX).ids;
  std::vector<Row> rows;
  EachTxn(book, [&](const std::string& id, const TxnView& t) {
    if (t.IsNew() && t.Account == account) rows.push_back({detail::DateKey(t.Date), &id});
  });
  std::ranges::sort(rows, Later);
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(*r.id);
  return out;
}

void to_json(Json& j, const MoneyAcct& v) {
  j = Json{{"id", v.ID},       {"code", v.Code},       {"zh", v.ZH},
           {"en", v.EN},       {"kind", v.Kind},       {"balance", v.Balance},
           {"pending", v.Pending}, {"last_statement", v.LastStmt}};
}

void to_json(Json& j, const OutstandingItem& v) {
  j = Json{{"entry", v.Entry}, {"date", v.Date}, {"payee", v.Payee}, {"memo", v.Memo}, {"amount", v.Amount}};
  if (v.Doubles) j["doubles"] = true;
}

void to_json(Json& j, const Reconciliation& v) {
  j = Json{{"pending", v.Pending}, {"book_balance", v.BookBalance}};
  if (!v.Outstanding.empty()) {
    j["outstanding"] = ListOf(v.Outstanding);
    j["outstanding_total"] = v.OutstandingTotal;
  }
  if (v.BookedAfterEnd != 0) j["booked_after_end"] = v.BookedAfterEnd;
  if (v.Difference) {
    j["difference"] = *v.Difference;
    j["reconciled"] = v.Reconciled;
  }
}

void to_json(Json& j, const ImportStatus& v) {
  j = Json{{"id", v.ID}, {"zh", v.ZH}, {"en", v.EN}, {"last", v.Last}, {"used", v.Used}};
}

base::Result<std::vector<MoneyAcct>> moneyAccounts(const ledger::Book& book) {
  auto nets = TRY(Nets(book));
  ImportFacts facts(book);
  return Rows(book, true, &facts, &nets);
}

base::Result<std::vector<MoneyAcct>> inactiveMoney(const ledger::Book& book) {
  auto nets = TRY(Nets(book));
  return Rows(book, false, nullptr, &nets);
}

base::Result<Reconciliation> reconcile(const ledger::Book& book, const Statement& s) {
  int pending = 0;
  EachTxn(book, [&](const std::string&, const TxnView& t) { pending += t.IsNew() && t.Statement == s.ID; });
  const auto starts = FirstStarts(book);
  return ReconcileWith(book, s, pending, AccountBooks(book, s.Account, ValueOr(starts, s.Account)));
}

std::vector<ImportStatus> ImportStatuses(const ledger::Book& book) {
  // The statuses carry no pending counts: the transactions, asked for on
  // every page drawing through the to-do badge, are left unread.
  ImportFacts facts(book, false);
  std::vector<ImportStatus> out;
  for (auto& m : Rows(book, true, &facts, nullptr)) {
    std::string name = base::text::lower(m.EN + m.ZH);
    auto has = [&name](std::string_view w) { return name.find(w) != std::string::npos; };
    // Cash drawers are never imported; Cash App is a wallet that is.
    if (has("现金") || has("零用金") || (has("cash") && !has("cash app"))) continue;
    out.push_back({std::move(m.ID), std::move(m.ZH), std::move(m.EN), std::move(m.LastStmt), false});
  }
  // Whether any entry line names each: one pass, looking up only these.
  ledger::StringMap<ImportStatus*> by_id;
  for (auto& s : out) by_id[s.ID] = &s;
  for (const ledger::Entry* e : book.entry_list()) {
    if (by_id.empty()) break;
    for (const ledger::Line& l : e->lines)
      if (auto it = by_id.find(l.account); it != by_id.end()) {
        it->second->Used = true;
        by_id.erase(it);
      }
  }
  std::ranges::stable_sort(out, [](const ImportStatus& a, const ImportStatus& b) { return a.ZH < b.ZH; });
  return out;
}

base::Result<Json> bankAccounts(const ledger::Book& book) {
  auto nets = TRY(Nets(book));
  ImportFacts facts(book);
  return Json{{"accounts", ListOf(Rows(book, true, &facts, &nets))},
              {"inactive", ListOf(Rows(book, false, nullptr, &nets))},
              {"prompt", StatementPrompt}};
}

base::Result<Json> bankList(const ledger::Book& book, const Query& q) {
  const std::string_view status = First(q, "status"), account = First(q, "account"), statement = First(q, "statement");

  // The counts and the rows' order come from the views; only the rows kept
  // are read whole. The review page's own lists (all, or the new ones, of
  // every account) are read from the state kept for the book.
  std::map<std::string, int> counts;
  std::vector<BankTxn> shown;
  if ((status.empty() || status == "new") && account.empty() && statement.empty()) {
    detail::KeptPage page = detail::KeptFirstPage(book, status == "new", kListRows);
    counts = std::move(page.counts);
    shown.reserve(page.ids.size());
    for (const std::string& id : page.ids)
      if (auto t = ReadTxn(book, id)) shown.push_back(std::move(*t));
  } else {
    shown = ListedTxns(book, status, account, statement, counts);
  }
  const Suggestions sug = SuggestFor(book, shown);
  const IDSet repeats = possibleDuplicates(book, shown);

  static const Suggestion none;
  Json list = Json::array();
  auto& arr = list.get_ref<Json::array_t&>();
  arr.reserve(shown.size());
  for (const BankTxn& t : shown) {
    // The transaction and the list's own members, room made for all at once
    // (kept below the size where the allocator sorts its free lists).
    Json row = Json::object();
    auto& o = row.get_ref<Json::object_t&>();
    o.reserve(detail::kTxnMembers + 7);
    detail::AppendTxn(o, t);
    auto it = sug.find(t.ID);
    const Suggestion& s = it == sug.end() ? none : it->second;
    o.emplace_back("match", s.Match ? Json(*s.Match) : Json());
    o.emplace_back("receipt", s.Receipt ? Json(*s.Receipt) : Json());
    o.emplace_back("sug_category", s.Category);
    o.emplace_back("sug_source", s.Source);
    o.emplace_back("possible_duplicate", repeats.contains(t.ID));
    if (s.Pair) o.emplace_back("pair", Json(*s.Pair));
    if (s.Invoice) o.emplace_back("invoice", Json(*s.Invoice));
    arr.push_back(std::move(row));
  }
  Json c = Json::object();
  for (const auto& [k, n] : counts) c[k] = n;
  // Member by member: a reply written as an initializer list is copied
  // whole, a thousand rows with it.
  Json out = Json::object();
  out["txns"] = std::move(list);
  out["counts"] = std::move(c);
  return out;
}

base::Result<Json> bankStatements(const ledger::Book& book) {
  std::vector<Statement> all = ledger::RecAll<Statement>(book, "statement");
  std::ranges::stable_sort(all, [](const Statement& a, const Statement& b) { return a.End > b.End; });
  ImportFacts facts(book);
  const auto starts = FirstStarts(book);
  std::map<std::string, AccountBooks, std::less<>> accounts;  // read once per account
  Json out = Json::array();
  for (const Statement& s : all) {
    auto it = accounts.find(s.Account);
    if (it == accounts.end()) it = accounts.try_emplace(s.Account, book, s.Account, ValueOr(starts, s.Account)).first;
    auto r = TRY(ReconcileWith(book, s, ValueOr(facts.pending_by_statement, s.ID), it->second));
    out.push_back(Json{{"statement", s}, {"reconcile", r}});
  }
  return out;
}

}  // namespace qv::modules::bank
