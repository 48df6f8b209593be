// Account and entry endpoints: requests turned into the ledger's terms,
// checked by the ledger rules, stored as one event each.
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/report.h"
#include "internal/ledger/scan.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/docs/docs.h"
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
  std::string Stamp;  // the stamp of the entry as the page read it; empty: none
  std::string Date;
  std::string Memo;
  std::string Payee;
  // The vendor record it pays; absent (null) on a correction keeps the
  // stored one, so a page that knows nothing of vendors never drops it.
  std::optional<std::string> Vendor;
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
  return readJSON(req, [&](Fields& f) {
    f("stamp", in.Stamp)("date", in.Date)("memo", in.Memo)("payee", in.Payee)("vendor", in.Vendor)("lines", in.Lines);
  });
}

bool validFunc(std::string_view f) { return f.empty() || f == "program" || f == "mgmt" || f == "fund"; }

// The entry of a request, without id, source or batch. Lines are numbered
// by their place in the request, blank rows of the form included.
base::Result<ledger::Entry> toEntry(const entryIn& in) {
  ledger::Entry e;
  e.date = std::string(base::text::trim_space(in.Date));
  e.memo = in.Memo;
  e.payee = in.Payee;
  if (in.Vendor) e.vendor = std::string(base::text::trim_space(*in.Vendor));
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

// The entries that an attachment record points at, whichever module wrote it, in address order.
// A book holds tens of thousands of these records and the entries page reads them for every
// stretch: each record's own "entry" is read with the ledger's pull reader, without building a
// document.
std::vector<const ledger::Entry*> attachedEntries(const ledger::Book& book) {
  std::vector<const ledger::Entry*> out;
  auto kind = book.records().find("attach");
  if (kind == book.records().end()) return out;
  out.reserve(kind->second.size());
  std::string entry;
  for (const auto& [id, rec] : kind->second) {
    entry.clear();
    ledger::detail::Scanner scan(rec.data);
    auto read = scan.object("attach", [&](std::string_view k, ledger::detail::Scanner& s) {
      return k == "entry" ? s.read_string(k, entry) : s.skip();
    });
    if (!read) continue;  // as a record that does not decode: left out
    if (const ledger::Entry* e = entry.empty() ? nullptr : book.FindEntry(entry)) out.push_back(e);
  }
  std::ranges::sort(out, std::less<>());
  return out;
}

// The entry as stored, with the stamp a save of it sends back.
Json stamped(const ledger::Entry& e) {
  Json j = e;
  j["stamp"] = stampOf(j.dump());
  return j;
}

std::string entryText(const ledger::Entry& e) { return Json(e).dump(); }

Json entryOut(const ledger::Book& book, const ledger::Entry& e) {
  Json j = stamped(e);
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
// bank, card) with no attachment, other than a pay run's.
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

  auto row = [&](const ledger::Entry& e, bool lacks) {
    Json j = entryOut(book, e);
    j["attached"] = std::ranges::binary_search(attached, &e, std::less<>());
    j["missing"] = lacks;
    return j;
  };

  // The figures come out the same in any order, so the entries are read in the order they lie in
  // memory (about the order of posting) rather than by date, which hops across the whole book
  // from one to the next. Which ones pass the filters and lack a receipt is kept by place in the
  // selection, for the stretch of rows. The attachments are in the same order, so whether an
  // entry has one is a step along them.
  std::vector<std::pair<const ledger::Entry*, std::uint32_t>> order(sel.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = {sel[k], k};
  std::ranges::sort(order, std::less<>(), &std::pair<const ledger::Entry*, std::uint32_t>::first);
  auto next_attached = attached.begin();
  std::vector<char> passes(sel.size()), lacking(sel.size());
  struct Source {
    std::string_view name;
    std::uint32_t newest;  // the latest place in the selection
  };
  std::vector<Source> sources;
  std::uint64_t count = 0;
  std::int64_t income = 0, expense = 0, transfers = 0, missing = 0;
  for (const auto& [at, k] : order) {
    const ledger::Entry& e = *at;
    while (next_attached != attached.end() && std::less<>()(*next_attached, at)) ++next_attached;
    const bool has = next_attached != attached.end() && *next_attached == at;
    const std::string_view src = e.source.view().empty() ? std::string_view("manual") : e.source.view();
    auto known = std::ranges::find(sources, src, &Source::name);
    if (known == sources.end()) sources.push_back({src, k});
    else known->newest = std::max(known->newest, k);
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
    // A pay run is documented by the run itself, not by a receipt.
    const bool lacks = spent && paid && !has && src != "payroll";
    missing += lacks;
    lacking[k] = lacks;
    if ((!source.empty() && src != source) || (only_missing && !lacks)) continue;
    passes[k] = 1;
    ++count;
    income += in;
    expense += out;
    if (in == 0 && out == 0) transfers += e.Amount();
  }
  // Sources as the list meets them, newest first.
  std::ranges::sort(sources, std::greater<>(), &Source::newest);
  Json names = Json::array();
  for (const auto& s : sources) names.push_back(s.name);

  Json rows = Json::array();
  std::uint64_t n = 0;
  for (size_t k = sel.size(); k-- > 0 && (limit == 0 || n < offset + limit);) {
    if (!passes[k]) continue;
    if (n++ >= offset) rows.push_back(row(*sel[k], lacking[k]));
  }
  Json opened = nullptr;
  if (const ledger::Entry* o = open.empty() ? nullptr : book.FindEntry(open))
    if (auto at = std::ranges::find(sel, o); at != sel.end()) opened = row(*o, lacking[static_cast<size_t>(at - sel.begin())]);
  return Json{{"count", count},   {"entries", std::move(rows)}, {"expense", expense},
              {"income", income}, {"missing_receipts", missing}, {"open", std::move(opened)},
              {"sources", std::move(names)}, {"transfers", transfers}};
}

}  // namespace

Json accountOut(const ledger::Account& a) {
  Json j = a;
  j["stamp"] = stampOf(j.dump());
  return j;
}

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
  writeJSON(res, 200, accountOut(*made));
}

void App::updateAccount(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::optional<std::string> zh, en, tax_line, note;
  std::optional<bool> active;
  std::string stamp;
  if (auto r = readJSON(req,
                        [&](Fields& f) {
                          f("zh", zh)("en", en)("tax_line", tax_line)("note", note)("active", active)("stamp", stamp);
                        });
      !r)
    return fail(res, r.error());
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  if (!stamp.empty()) {
    for (const ledger::Account& a : b->book.accounts()) {
      if (a.id != req.param("aid")) continue;
      const std::string was = Json(a).dump();
      if (!stampHolds(stamp, &was)) return writeErr(res, 409, "err.conflict");
    }
  }
  auto changed = b->book.UpdateAccount(req.param("aid"), zh, en, tax_line, note, active);
  if (!changed) return fail(res, changed.error());
  if (!apply(res, b->id, *b, "account.updated", *changed)) return;
  writeJSON(res, 200, accountOut(*changed));
}

void App::listEntries(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::shared_lock read(b->rw);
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
  writeJSON(res, 200, stamped(*b->book.FindEntry(checked->id)));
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
  const ledger::Entry* old = b->book.FindEntry(e->id);
  // Saved over from another window since this page read it: refused, so
  // neither save is silently undone.
  if (old && !in.Stamp.empty()) {
    const std::string was = entryText(*old);
    if (!stampHolds(in.Stamp, &was)) return writeErr(res, 409, "err.conflict");
  }
  // A correction never changes where an entry came from.
  if (old) {
    e->source = old->source;
    e->batch = old->batch;
    if (!in.Vendor) e->vendor = old->vendor;
    // A pay run's entry keeps the run's date and amounts: the run is
    // corrected on the payroll page, which the reports follow.
    if (auto st = biz::CheckPayrollEntryChange(b->book, *old, *e); !st) return fail(res, st.error());
  }
  auto checked = b->book.CheckUpdate(std::move(*e));
  if (!checked) return fail(res, checked.error());
  if (!apply(res, b->id, *b, "entry.updated", *checked)) return;
  writeJSON(res, 200, stamped(*b->book.FindEntry(checked->id)));
}

void App::deleteEntry(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  auto payload = b->book.CheckDelete(req.param("eid"));
  if (!payload) return fail(res, payload.error());
  // Its attachment records go with it; a file nothing else holds stays
  // listed as a document.
  auto after = docs::EntryGone(b->book, req.param("eid"));
  if (!after) return fail(res, after.error());
  std::vector<modules::Op> ops{modules::Op{"entry.deleted", Json(*payload)}};
  for (auto& op : *after) ops.push_back(std::move(op));
  if (!applyOps(res, b->id, *b, std::move(ops))) return;
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace qv::server
