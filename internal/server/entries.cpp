// Account and entry endpoints: requests turned into the ledger's terms,
// checked by the ledger rules, stored as one event each.
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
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

}  // namespace

void App::addAccount(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  ledger::Account a;
  if (auto r = readJSON(req,
                        [&](Fields& f) {
                          f("id", a.id)("code", a.code)("type", a.type)("zh", a.zh)("en", a.en)("tax_line", a.tax_line)(
                              "parent", a.parent)("active", a.active)("note", a.note)("industry", a.industry);
                        });
      !r)
    return fail(res, r.error());
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  auto made = b->book.NewAccount(std::move(a));
  if (!made) return fail(res, made.error());
  if (!apply(res, b->id, *b, "account.added", *made)) return;
  writeJSON(res, 200, *made);
}

void App::updateAccount(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::optional<std::string> zh, en, tax_line, note;
  std::optional<bool> active;
  if (auto r = readJSON(req,
                        [&](Fields& f) { f("zh", zh)("en", en)("tax_line", tax_line)("note", note)("active", active); });
      !r)
    return fail(res, r.error());
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  auto changed = b->book.UpdateAccount(req.param("aid"), zh, en, tax_line, note, active);
  if (!changed) return fail(res, changed.error());
  if (!apply(res, b->id, *b, "account.updated", *changed)) return;
  writeJSON(res, 200, *changed);
}

void App::listEntries(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::shared_lock read(b->rw);
  auto sel = ledger::SortedEntries(b->book, req.query_value("from"), req.query_value("to"), req.query_value("q"),
                                   req.query_value("account"));
  size_t keep = sel.size();
  if (auto limit = base::atoi(req.query_value("limit")); limit && *limit > 0 && static_cast<std::uint64_t>(*limit) < keep)
    keep = static_cast<size_t>(*limit);
  Json list = Json::array();
  for (auto it = sel.rbegin(); it != sel.rend() && list.size() < keep; ++it) {
    const ledger::Entry& e = **it;
    Json j = e;
    j["amount"] = e.Amount();
    auto year = ledger::YearOf(e.date);
    j["locked"] = year && b->book.IsClosed(*year);
    list.push_back(std::move(j));
  }
  writeJSON(res, 200, list);
}

void App::postEntry(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  entryIn in;
  if (auto r = readEntry(req, in); !r) return fail(res, r.error());
  auto e = toEntry(in);
  if (!e) return fail(res, e.error());
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  auto checked = b->book.CheckEntry(std::move(*e));
  if (!checked) return fail(res, checked.error());
  if (!apply(res, b->id, *b, "entry.posted", *checked)) return;
  writeJSON(res, 200, *b->book.FindEntry(checked->id));
}

void App::updateEntry(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  entryIn in;
  if (auto r = readEntry(req, in); !r) return fail(res, r.error());
  auto e = toEntry(in);
  if (!e) return fail(res, e.error());
  e->id = req.param("eid");
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  // A correction never changes where an entry came from.
  if (const ledger::Entry* old = b->book.FindEntry(e->id)) {
    e->source = old->source;
    e->batch = old->batch;
  }
  auto checked = b->book.CheckUpdate(std::move(*e));
  if (!checked) return fail(res, checked.error());
  if (!apply(res, b->id, *b, "entry.updated", *checked)) return;
  writeJSON(res, 200, *b->book.FindEntry(checked->id));
}

void App::deleteEntry(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  auto payload = b->book.CheckDelete(req.param("eid"));
  if (!payload) return fail(res, payload.error());
  if (!apply(res, b->id, *b, "entry.deleted", *payload)) return;
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace qv::server
