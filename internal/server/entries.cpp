// Account and entry endpoints: requests turned into the ledger's terms,
// checked by the ledger rules, stored as one event each.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/report.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

using base::Json;
using base::json::Fields;

// One line of an entry request; amounts as the user typed them.
struct lineIn {
  std::string Account;
  std::string Debit;
  std::string Credit;
  std::string Memo;
  std::string Person;
  std::string Class;
  std::string Func;
};

// The entry request of POST and PUT.
struct entryIn {
  std::string Date;
  std::string Memo;
  std::string Payee;
  std::vector<lineIn> Lines;
};

// Lines are part of a request body: read as strictly as the body.
base::Status read_value(const Json& j, lineIn& l) {
  return base::json::read_object(j, [&](Fields& f) {
    f("account", l.Account)("debit", l.Debit)("credit", l.Credit)("memo", l.Memo)("person", l.Person)(
        "class", l.Class)("func", l.Func);
  });
}

base::Status readEntry(const Request& req, entryIn& in) {
  return readJSON(req, [&](Fields& f) { f("date", in.Date)("memo", in.Memo)("payee", in.Payee)("lines", in.Lines); });
}

bool validFunc(std::string_view f) { return f.empty() || f == "program" || f == "mgmt" || f == "fund"; }

// The entry of a request, without id, source or batch. Lines are numbered
// by their place in the request, blank rows of the form included.
base::Result<ledger::Entry> toEntry(const entryIn& in) {
  ledger::Entry e;
  e.date = std::string(base::text::trim_space(in.Date));
  e.memo = in.Memo;
  e.payee = in.Payee;
  int n = 0;
  for (const auto& l : in.Lines) {
    ++n;
    auto debit = TRY(ledger::ParseAmount(l.Debit));
    auto credit = TRY(ledger::ParseAmount(l.Credit));
    if (debit == 0 && credit == 0 && l.Account.empty()) continue;
    if (debit < 0 || credit < 0) return base::fail(ledger::ValidationError("err.line_one_side", n));
    if (l.Person.size() > 40 || l.Class.size() > 40 || !validFunc(l.Func)) return base::fail(base::json::bad_request());
    e.lines.push_back(ledger::Line{l.Account, debit, credit, l.Memo, l.Person, l.Class, l.Func});
  }
  return e;
}

// The "entry" member of a record's JSON object, read without building the document: a book
// holds tens of thousands of attachment records and the entries page reads them on every stretch.
class EntryMember : public nlohmann::json_sax<Json> {
 public:
  explicit EntryMember(std::string& out) : out_(out) {}
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& s) override {
    if (!want_) return true;
    out_ = std::move(s);
    return false;  // found: stop reading
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    want_ = depth_ == 1 && k == "entry";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    want_ = false;
    return true;
  }
  bool open() {
    ++depth_;
    return value();
  }
  bool close() {
    --depth_;
    return true;
  }
  std::string& out_;
  int depth_ = 0;
  bool want_ = false;
};

// The entries that an attachment record points at, whichever module wrote it.
std::unordered_set<std::string, ledger::StringHash, std::equal_to<>> attachedEntries(const ledger::Book& book) {
  std::unordered_set<std::string, ledger::StringHash, std::equal_to<>> out;
  auto kind = book.records().find("attach");
  if (kind == book.records().end()) return out;
  out.reserve(kind->second.size());
  std::string entry;
  for (const auto& [id, rec] : kind->second) {
    entry.clear();
    EntryMember reader(entry);
    Json::sax_parse(rec.data, &reader);
    if (!entry.empty()) out.insert(entry);
  }
  return out;
}

Json entryOut(const ledger::Book& book, const ledger::Entry& e) {
  Json j = e;
  j["amount"] = e.Amount();
  auto year = ledger::YearOf(e.date);
  j["locked"] = year && book.IsClosed(*year);
  return j;
}

// One stretch of the entry list as the entries page draws it, with the figures the page shows
// over the whole selection, so that the page never needs the whole list: "count" (rows after the
// source and missing-receipt filters), their "income", "expense" and "transfers", the number of
// entries lacking a receipt and the sources over the unfiltered selection, and the entry named by
// "open" when the selection holds it. Each row adds whether it has an attachment and whether it
// lacks a receipt: an expense paid from a liability or from an asset coded before "1500" (cash,
// bank, card) with no attachment.
Json entryPage(const ledger::Book& book, const std::vector<const ledger::Entry*>& sel, const Request& req) {
  const std::string source = req.query_value("source");
  const bool only_missing = req.query_value("missing") == "1";
  const std::string open = req.query_value("open");
  std::uint64_t offset = 0, limit = 0;
  if (auto v = base::atoi(req.query_value("offset")); v && *v > 0) offset = static_cast<std::uint64_t>(*v);
  if (auto v = base::atoi(req.query_value("limit")); v && *v > 0) limit = static_cast<std::uint64_t>(*v);
  const auto attached = attachedEntries(book);
  // What the figures need of a line's account, decided once per account: the lines of an account
  // mostly share one copy of its id text, so the text's address finds it before its letters do.
  enum : unsigned { kIncome = 1, kExpense = 2, kPayer = 4 };
  auto classOf = [](const ledger::Account* a) -> unsigned {
    if (!a) return 0;
    if (a->type == "income") return kIncome;
    if (a->type == "expense") return kExpense;
    return a->type == "liability" || (a->type == "asset" && a->code < "1500") ? unsigned{kPayer} : 0u;
  };
  std::unordered_map<const char*, unsigned> by_address;
  auto lineClass = [&](const base::SharedText& account) {
    const char* at = account.view().data();
    if (auto it = by_address.find(at); it != by_address.end()) return it->second;
    unsigned c = classOf(book.Account(account));
    if (at) by_address.emplace(at, c);
    return c;
  };

  Json rows = Json::array();
  Json opened = nullptr;
  std::vector<std::string_view> sources;
  std::uint64_t count = 0;
  std::int64_t income = 0, expense = 0, transfers = 0, missing = 0;
  for (auto it = sel.rbegin(); it != sel.rend(); ++it) {
    const ledger::Entry& e = **it;
    const std::string_view src = e.source.view().empty() ? std::string_view("manual") : e.source.view();
    if (std::ranges::find(sources, src) == sources.end()) sources.push_back(src);
    std::int64_t in = 0, out = 0;
    bool spent = false, paid = false;
    for (const auto& l : e.lines) {
      const unsigned c = lineClass(l.account);
      if (c & kIncome) in += l.credit - l.debit;
      if (c & kExpense) {
        out += l.debit - l.credit;
        spent = spent || l.debit > 0;
      }
      if ((c & kPayer) && l.credit > 0) paid = true;
    }
    // The attachment lookup only where the answer is asked for: a row drawn, or a paid expense.
    std::optional<bool> has;
    auto attachedTo = [&] {
      if (!has) has = attached.contains(e.id.view());
      return *has;
    };
    const bool lacks = spent && paid && !attachedTo();
    missing += lacks;
    auto row = [&] {
      Json j = entryOut(book, e);
      j["attached"] = attachedTo();
      j["missing"] = lacks;
      return j;
    };
    if (!open.empty() && e.id.view() == open) opened = row();
    if ((!source.empty() && src != source) || (only_missing && !lacks)) continue;
    income += in;
    expense += out;
    if (in == 0 && out == 0) transfers += e.Amount();
    if (count >= offset && (limit == 0 || count - offset < limit)) rows.push_back(row());
    ++count;
  }
  return Json{{"count", count},   {"entries", std::move(rows)}, {"expense", expense},
              {"income", income}, {"missing_receipts", missing}, {"open", std::move(opened)},
              {"sources", sources}, {"transfers", transfers}};
}

}  // namespace

void App::addAccount(const Request& req, Response& res) {
  bookState* b = book(req, res);
  if (!b) return;
  ledger::Account a;
  if (auto r = readJSON(req,
                        [&](Fields& f) {
                          f("id", a.id)("code", a.code)("type", a.type)("zh", a.zh)("en", a.en)("tax_line", a.tax_line)(
                              "parent", a.parent)("active", a.active)("note", a.note)("industry", a.industry);
                        });
      !r)
    return fail(res, r.error());
  auto made = b->book.NewAccount(std::move(a));
  if (!made) return fail(res, made.error());
  if (!apply(res, req.param("id"), *b, "account.added", *made)) return;
  writeJSON(res, 200, *made);
}

void App::updateAccount(const Request& req, Response& res) {
  bookState* b = book(req, res);
  if (!b) return;
  std::optional<std::string> zh, en, tax_line, note;
  std::optional<bool> active;
  if (auto r = readJSON(req,
                        [&](Fields& f) { f("zh", zh)("en", en)("tax_line", tax_line)("note", note)("active", active); });
      !r)
    return fail(res, r.error());
  auto changed = b->book.UpdateAccount(req.param("aid"), zh, en, tax_line, note, active);
  if (!changed) return fail(res, changed.error());
  if (!apply(res, req.param("id"), *b, "account.updated", *changed)) return;
  writeJSON(res, 200, *changed);
}

void App::listEntries(const Request& req, Response& res) {
  bookState* b = book(req, res);
  if (!b) return;
  auto sel = ledger::SortedEntries(b->book, req.query_value("from"), req.query_value("to"), req.query_value("q"),
                                   req.query_value("account"));
  if (req.query_value("totals") == "1") return writeJSON(res, 200, entryPage(b->book, sel, req));
  size_t keep = sel.size();
  if (auto limit = base::atoi(req.query_value("limit")); limit && *limit > 0 && static_cast<std::uint64_t>(*limit) < keep)
    keep = static_cast<size_t>(*limit);
  Json list = Json::array();
  for (auto it = sel.rbegin(); it != sel.rend() && list.size() < keep; ++it) {
    list.push_back(entryOut(b->book, **it));
  }
  writeJSON(res, 200, list);
}

void App::postEntry(const Request& req, Response& res) {
  bookState* b = book(req, res);
  if (!b) return;
  entryIn in;
  if (auto r = readEntry(req, in); !r) return fail(res, r.error());
  auto e = toEntry(in);
  if (!e) return fail(res, e.error());
  auto checked = b->book.CheckEntry(std::move(*e));
  if (!checked) return fail(res, checked.error());
  if (!apply(res, req.param("id"), *b, "entry.posted", *checked)) return;
  writeJSON(res, 200, *b->book.FindEntry(checked->id));
}

void App::updateEntry(const Request& req, Response& res) {
  bookState* b = book(req, res);
  if (!b) return;
  entryIn in;
  if (auto r = readEntry(req, in); !r) return fail(res, r.error());
  auto e = toEntry(in);
  if (!e) return fail(res, e.error());
  e->id = req.param("eid");
  // A correction never changes where an entry came from.
  if (const ledger::Entry* old = b->book.FindEntry(e->id)) {
    e->source = old->source;
    e->batch = old->batch;
  }
  auto checked = b->book.CheckUpdate(std::move(*e));
  if (!checked) return fail(res, checked.error());
  if (!apply(res, req.param("id"), *b, "entry.updated", *checked)) return;
  writeJSON(res, 200, *b->book.FindEntry(checked->id));
}

void App::deleteEntry(const Request& req, Response& res) {
  bookState* b = book(req, res);
  if (!b) return;
  auto payload = b->book.CheckDelete(req.param("eid"));
  if (!payload) return fail(res, payload.error());
  if (!apply(res, req.param("id"), *b, "entry.deleted", *payload)) return;
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace qv::server
