// The receipt module's read-only decisions: rules and classification,
// receipt lists, look-alikes, entries a receipt may belong to and the
// yearly receipt check.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "internal/base/text.h"
#include "internal/modules/scan/internal.h"
#include "internal/modules/scan/scan.h"

namespace qv::scan {
namespace {

using base::Json;

// Lower case as utf8proc maps it; plain ASCII, the usual case, directly.
std::string Lower(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return base::text::lower(s);
  return base::text::ascii_lower(s);
}

bool Active(const ledger::Book& book, std::string_view id) {
  const ledger::Account* a = book.Account(id);
  return a && a->active;
}

bool HasLineOf(const ledger::Entry& e, std::int64_t amount) {
  return std::ranges::any_of(e.lines,
                             [amount](const ledger::Line& l) { return l.debit == amount || l.credit == amount; });
}

EntryRow RowOf(const ledger::Entry& e, int days) { return EntryRow{e.id, e.date, e.payee, e.memo, e.Amount(), days}; }

// The day number of a real "YYYY-MM-DD" date.
std::optional<std::int64_t> DayOf(std::string_view date) {
  auto d = base::parse_date(date);
  if (!d) return std::nullopt;
  return base::date_days(*d);
}

// A receipt's reference date: its own, else the day it was uploaded.
std::string_view RefDate(const Receipt& r) { return r.Date.empty() ? r.Uploaded : r.Date; }

// The entries that could match receipts of the given totals, gathered in
// one pass: by amount, each list ordered by date, so a receipt looks only
// at the days around its own.
class Candidates {
 public:
  static constexpr int kWindow = 7;  // days either side

  struct Hit {
    const ledger::Entry* e;
    int days;
    std::int64_t day;  // the entry's
  };

  Candidates(const ledger::Book& book, const std::unordered_set<std::int64_t>& totals) {
    IDSet linked = linkedEntries(book);
    std::vector<std::int64_t> amounts;  // of one entry, each once
    for (const ledger::Entry* e : book.entry_list()) {
      amounts.clear();
      for (const ledger::Line& l : e->lines)
        for (std::int64_t amount : {l.debit, l.credit})
          if (amount > 0 && totals.contains(amount) && std::ranges::find(amounts, amount) == amounts.end())
            amounts.push_back(amount);
      if (amounts.empty()) continue;
      auto day = DayOf(e->date);
      if (!day || linked.contains(e->id)) continue;
      for (std::int64_t amount : amounts) by_amount_[amount].push_back({*day, e});
    }
    for (auto& [amount, list] : by_amount_)
      std::ranges::sort(list, [](const Item& a, const Item& b) { return a.day < b.day; });
  }

  // Nearest first, then by entry id. An undated receipt (its date not
  // read) was most likely paid before it was uploaded, at any time of the
  // weeks before: its candidates run from kUndatedDays before the upload to
  // a week after, newest first.
  std::vector<Hit> For(const Receipt& r) const {
    std::vector<Hit> out;
    if (r.Total <= 0) return out;
    auto ref = DayOf(RefDate(r));
    auto it = by_amount_.find(r.Total);
    if (!ref || it == by_amount_.end()) return out;
    const bool dated = !r.Date.empty();
    const auto& list = it->second;
    auto from = std::ranges::lower_bound(list, *ref - (dated ? kWindow : kUndatedDays), {}, &Item::day);
    for (auto p = from; p != list.end() && p->day <= *ref + kWindow; ++p)
      out.push_back({p->e, static_cast<int>(std::llabs(p->day - *ref)), p->day});
    std::ranges::sort(out, [dated](const Hit& a, const Hit& b) {
      if (!dated && a.day != b.day) return a.day > b.day;
      if (dated && a.days != b.days) return a.days < b.days;
      return a.e->id < b.e->id;
    });
    return out;
  }

 private:
  struct Item {
    std::int64_t day;
    const ledger::Entry* e;
  };

  std::unordered_map<std::int64_t, std::vector<Item>> by_amount_;
};

}  // namespace

void to_json(Json& j, const EntryRow& v) {
  // Built member by member into reserved room: the yearly check can list
  // tens of thousands of rows.
  j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(6);
  o.emplace_back("id", v.ID);
  o.emplace_back("date", v.Date);
  o.emplace_back("payee", v.Payee);
  o.emplace_back("memo", v.Memo);
  o.emplace_back("amount", v.Amt);
  if (v.Days != 0) o.emplace_back("days_apart", v.Days);
}

void to_json(Json& j, const LinkPair& v) { j = Json{{"receipt", v.Receipt}, {"entry", v.Entry}, {"others", v.Others}}; }

void to_json(Json& j, const Mismatch& v) {
  j = Json{{"receipt", v.Receipt}, {"vendor", v.Vendor},     {"receipt_total", v.RTotal},
           {"entry", v.Entry},     {"entry_amount", v.EAmt}, {"date", v.Date}};
}

// ---- rules and classification ------------------------------------------------------

bool ruleHits(std::string_view text, const Rule& rule) {
  auto kws = splitKW(rule.Keyword);
  auto occurs = [text](const std::string& k) { return text.find(k) != std::string_view::npos; };
  if (rule.Mode == "all") return !kws.empty() && std::ranges::all_of(kws, occurs);
  return std::ranges::any_of(kws, occurs);
}

std::vector<Classifier::Prepared> Classifier::PrepareRules(const ledger::Book& book) {
  std::vector<Prepared> out;
  for (auto& r : ledger::RecAll<Rule>(book, "catrule")) {
    Prepared p;
    p.keywords = splitKW(r.Keyword);
    p.usable = r.Account.empty() || Active(book, r.Account);
    p.rule = std::move(r);
    out.push_back(std::move(p));
  }
  std::ranges::stable_sort(out, [](const Prepared& a, const Prepared& b) {
    if (a.rule.Priority != b.rule.Priority) return a.rule.Priority < b.rule.Priority;
    if (a.keywords.size() != b.keywords.size()) return a.keywords.size() > b.keywords.size();
    return a.rule.Keyword.size() > b.rule.Keyword.size();
  });
  return out;
}

std::optional<Rule> Classifier::FirstRule(const std::vector<Prepared>& rules, std::string_view vendor,
                                          std::string_view text) {
  std::string v = Lower(vendor);
  // The vendor's name alone first: a rule naming the vendor beats one that
  // only matches the rest of the text, whatever their priorities.
  for (const std::string& candidate : {v, v + "\n" + Lower(text)}) {
    if (base::text::trim_space(candidate).empty()) continue;
    for (const Prepared& p : rules) {
      if (!p.usable) continue;
      auto occurs = [&candidate](const std::string& k) { return candidate.find(k) != std::string::npos; };
      bool hit = p.rule.Mode == "all" ? !p.keywords.empty() && std::ranges::all_of(p.keywords, occurs)
                                      : std::ranges::any_of(p.keywords, occurs);
      if (hit) return p.rule;
    }
  }
  return std::nullopt;
}

Classifier::Classifier(const ledger::Book& book) : book_(&book), rules_(PrepareRules(book)) {
  for (const auto& r : ledger::RecAll<Receipt>(book, "receipt"))
    if (r.Status == "posted" && !r.Account.empty()) ++votes_[Lower(r.Vendor)].receipts[{r.Account, r.PayAccount}];
  for (const ledger::Entry* e : book.entry_list()) {
    if (e->payee.empty()) continue;
    Votes* v = nullptr;
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a || !a->active || (a->type != "income" && a->type != "expense")) continue;
      if (!v) v = &votes_[Lower(e->payee)];
      ++(a->type == "income" ? v->income : v->expense)[a->id];
    }
  }
}

std::optional<Rule> Classifier::MatchRule(std::string_view vendor, std::string_view text) const {
  return FirstRule(rules_, vendor, text);
}

Classification Classifier::Classify(std::string_view vendor, std::string_view text, std::string_view ai_code,
                                    std::string_view doc_type) const {
  const bool income = doc_type == "invoice";
  if (auto r = MatchRule(vendor, text)) return {r->Account, r->PayAccount, "rule", r->ID};

  std::string v = Lower(base::text::trim_space(vendor));
  if (auto it = votes_.find(v); !v.empty() && it != votes_.end()) {
    std::map<std::pair<std::string, std::string>, int> tally = it->second.receipts;
    for (const auto& [account, n] : income ? it->second.income : it->second.expense) tally[{account, ""}] += n;
    // Most votes; between equals the smaller account id, then the smaller
    // payment account id: the map's order.
    const std::pair<const std::pair<std::string, std::string>, int>* best = nullptr;
    for (const auto& kv : tally)
      if (!best || kv.second > best->second) best = &kv;
    if (best && best->second > 0 && Active(*book_, best->first.first))
      return {best->first.first, best->first.second, "history", ""};
  }

  if (!ai_code.empty())
    if (const ledger::Account* a = detail::ModelCategory(*book_, ai_code, doc_type)) return {a->id, "", "ai", ""};
  return {};
}

namespace detail {
const ledger::Account* ModelCategory(const ledger::Book& book, std::string_view code, std::string_view doc_type) {
  const ledger::Account* a = book.AccountByCode(code);
  return a && a->active && a->type == (doc_type == "invoice" ? "income" : "expense") ? a : nullptr;
}
}  // namespace detail

std::optional<Rule> MatchRule(const ledger::Book& book, std::string_view vendor, std::string_view text) {
  return Classifier::FirstRule(Classifier::PrepareRules(book), vendor, text);
}

Classification Classify(const ledger::Book& book, std::string_view vendor, std::string_view text,
                        std::string_view ai_code, std::string_view doc_type) {
  return Classifier(book).Classify(vendor, text, ai_code, doc_type);
}

std::string DefaultPay(const ledger::Book& book, std::string_view doc_type) {
  std::string_view type = book.info().type;
  std::string_view first = "1000", second = "1002";
  if (doc_type == "bill" && type == "nonprofit") {
    first = "2000", second = "2250";
  } else if (doc_type == "bill" && modules::OneOf(type, "sole_prop", "smllc", "mmllc")) {
    first = "2100", second = "2202";
  } else if (doc_type == "invoice" && type != "personal") {
    first = "1100", second = "1122";
  }
  for (std::string_view code : {first, second})
    if (const ledger::Account* a = book.AccountByCode(code); a && a->active) return a->id;
  return {};
}

// ---- lists ---------------------------------------------------------------------------

Receipt View(const ledger::Book& book, Receipt r) {
  if (!r.Entry.empty() && !book.FindEntry(r.Entry)) {
    r.Entry.clear();
    r.Attach.clear();
    r.Status = "review";
  }
  r.OCRText.clear();
  return r;
}

namespace {

// List over receipts already read.
std::vector<Receipt> ListOf(const ledger::Book& book, std::vector<Receipt> all, int year, std::string_view status) {
  struct Keyed {
    std::string key;  // date followed by upload date
    Receipt r;
  };
  std::vector<Keyed> kept;
  for (auto& stored : all) {
    Receipt r = View(book, std::move(stored));
    if (year != 0 && ledger::YearOf(RefDate(r)) != year) continue;
    if (status == "open" ? r.Status == "posted" : !status.empty() && r.Status != status) continue;
    std::string key = r.Date + r.Uploaded;
    kept.push_back({std::move(key), std::move(r)});
  }
  std::ranges::sort(kept, [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key > b.key;
    return a.r.ID > b.r.ID;
  });
  std::vector<Receipt> out;
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.r));
  return out;
}

}  // namespace

std::vector<Receipt> List(const ledger::Book& book, int year, std::string_view status) {
  return ListOf(book, ledger::RecAll<Receipt>(book, "receipt"), year, status);
}

namespace {
// Only the entry of each attachment is read, whichever module wrote it.
struct AttachLink {
  std::string entry;
  void bind(base::json::Fields& f) { f("entry", entry); }
};
}  // namespace

IDSet linkedEntries(const ledger::Book& book) {
  IDSet out;
  for (auto& l : ledger::RecAll<AttachLink>(book, "attach")) out.insert(std::move(l.entry));
  return out;
}

std::optional<std::string> AttachedEntry(const ledger::Book& book, std::string_view id) {
  AttachLink l;
  if (!book.Rec("attach", id, l)) return std::nullopt;
  return std::move(l.entry);
}

std::vector<Receipt> Similar(const ledger::Book& book, const Receipt& r) {
  std::vector<Receipt> out;
  if (r.Total <= 0 || r.Date.empty()) return out;
  std::string vendor = Lower(base::text::trim_space(r.Vendor));
  for (auto& o : ledger::RecAll<Receipt>(book, "receipt")) {
    if (o.ID == r.ID || o.Total != r.Total || o.Date != r.Date) continue;
    std::string ov = Lower(base::text::trim_space(o.Vendor));
    bool vendors =
        vendor.empty() || ov.empty() || vendor.find(ov) != std::string::npos || ov.find(vendor) != std::string::npos;
    bool invoice = !r.InvoiceNo.empty() && o.InvoiceNo == r.InvoiceNo;
    if (!vendors && !invoice) continue;
    o.OCRText.clear();
    out.push_back(std::move(o));
  }
  return out;
}

// ---- entries for receipts ----------------------------------------------------------

std::vector<EntryRow> Matches(const ledger::Book& book, const Receipt& r) {
  std::vector<EntryRow> out;
  if (r.Total <= 0) return out;
  for (const auto& h : Candidates(book, {r.Total}).For(r)) out.push_back(RowOf(*h.e, h.days));
  return out;
}

std::vector<LinkPair> Linkable(const ledger::Book& book, const base::Time& /*now*/) {
  std::vector<Receipt> open;
  std::unordered_set<std::int64_t> totals;
  for (auto& r : ledger::RecAll<Receipt>(book, "receipt")) {
    if (r.Status == "posted" || !r.Entry.empty() || r.Total <= 0) continue;
    totals.insert(r.Total);
    open.push_back(std::move(r));
  }
  std::vector<LinkPair> out;
  if (open.empty()) return out;
  Candidates found(book, totals);
  std::unordered_set<const ledger::Entry*> claimed;
  for (auto& r : open) {
    auto hits = found.For(r);
    auto free = std::ranges::find_if(hits, [&](const Candidates::Hit& h) { return !claimed.contains(h.e); });
    if (free == hits.end()) continue;
    claimed.insert(free->e);
    r.OCRText.clear();
    out.push_back({std::move(r), RowOf(*free->e, free->days), static_cast<int>(hits.size()) - 1});
  }
  std::ranges::stable_sort(out, [](const LinkPair& a, const LinkPair& b) { return a.Entry.Date > b.Entry.Date; });
  return out;
}

// ---- the receipt check ----------------------------------------------------------------

void to_json(Json& j, const ReceiptCheck& v) {
  j = Json{{"covered", v.Covered},
           {"mismatched", Json::array()},
           {"missing", Json::array()},
           {"pending", Json::array()},
           {"threshold", v.Threshold},
           {"total", v.Total},
           {"year", v.Year}};
  auto fill = [&j](const char* key, const auto& list) {
    auto& a = j[key].get_ref<Json::array_t&>();
    a.reserve(list.size());
    for (const auto& item : list) a.emplace_back(item);
  };
  fill("mismatched", v.Mismatched);
  fill("missing", v.Missing);
  fill("pending", v.Pending);
}

ReceiptCheck Reconcile(const ledger::Book& book, int year, modules::Money threshold) {
  ReceiptCheck out;
  out.Year = year;
  out.Threshold = threshold;
  const std::string from = fmt::format("{}-01-01", year);
  const std::string to = fmt::format("{}-12-31", year);

  auto receipts = ledger::RecAll<Receipt>(book, "receipt");
  for (const auto& r : receipts) {
    const ledger::Entry* e = r.Entry.empty() ? nullptr : book.FindEntry(r.Entry);
    if (!e || e->date < from || e->date > to || r.Total == 0 || HasLineOf(*e, r.Total)) continue;
    out.Mismatched.push_back({r.ID, r.Vendor, r.Total, e->id, e->Amount(), e->date});
  }
  out.Pending = ListOf(book, std::move(receipts), year, "open");

  // Paid expenses: the largest expense debit reaches the threshold and a
  // credit leaves cash, a bank or a card. Credits to assets from code 1500
  // up (equipment, accumulated depreciation) or to income or equity are no
  // payment. What each account counts as is decided once.
  enum : char { kOther, kExpense, kPayer };
  ledger::StringMap<char> role;
  for (const ledger::Account& a : book.accounts())
    role[a.id] = a.type == "expense"                                               ? kExpense
                 : a.type == "liability" || (a.type == "asset" && a.code < "1500") ? kPayer
                                                                                   : kOther;
  IDSet linked = linkedEntries(book);
  // One pass in posting order, the way the entries lie in memory, making
  // each missing row while its entry is at hand; the rows are then put in
  // date order (then creation time), as the journal lists them.
  struct Key {
    std::uint32_t date;  // YYYYMMDD of a well-formed date: the same order as its text
    bool exact;
    base::Time created;
    std::uint32_t row;
  };
  std::vector<Key> keys;
  for (const ledger::Entry* e : book.entry_list()) {
    if (e->date < from || e->date > to) continue;
    // A pay run is documented by the run itself, not by a receipt.
    if (e->source.view() == "payroll") continue;
    std::int64_t largest = 0;
    bool paid = false;
    for (const ledger::Line& l : e->lines) {
      auto it = role.find(l.account);
      if (it == role.end()) continue;  // an account the book no longer holds
      if (it->second == kExpense) largest = std::max(largest, l.debit);
      if (it->second == kPayer && l.credit > 0) paid = true;
    }
    // An entry without any expense is never a paid expense, whatever the
    // threshold.
    if (largest <= 0 || largest < threshold || !paid) continue;
    ++out.Total;
    if (linked.contains(e->id)) continue;
    auto ymd = base::parse_date(e->date);
    keys.push_back({ymd ? static_cast<std::uint32_t>(ymd->y * 10000 + ymd->m * 100 + ymd->d) : 0, ymd.has_value(),
                    e->created, static_cast<std::uint32_t>(out.Missing.size())});
    out.Missing.push_back(RowOf(*e, 0));
  }
  std::ranges::stable_sort(keys, [&out](const Key& a, const Key& b) {
    if (a.exact && b.exact) {
      if (a.date != b.date) return a.date < b.date;
    } else if (int c = out.Missing[a.row].Date.compare(out.Missing[b.row].Date); c != 0) {
      return c < 0;
    }
    return a.created < b.created;
  });
  std::vector<EntryRow> sorted;
  sorted.reserve(keys.size());
  for (const Key& k : keys) sorted.push_back(std::move(out.Missing[k.row]));
  out.Missing = std::move(sorted);
  out.Covered = out.Total - static_cast<int>(out.Missing.size());
  return out;
}

}  // namespace qv::scan
