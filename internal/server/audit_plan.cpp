// The audit package plan: selection, tax-line groups, receipt numbers,
// volumes and package id, and the plan route.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/report.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/pdf/image.h"
#include "internal/server/app.h"
#include "internal/server/audit.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

namespace text = base::text;

constexpr std::int64_t kFirstVolumeUsed = 1'048'576;  // room for the statements of volume 1
constexpr std::int64_t kLaterVolumeUsed = 204'800;    // cover and contents of a later volume
constexpr std::int64_t kVolumeBudget = 18'874'368;
constexpr std::int64_t kUnknownSize = 409'600;
// What the body's pieces weigh in a volume: a section's heading and table
// head, a table row, a general-ledger line (compressed drawing and the
// share of a page).
constexpr std::int64_t kSectionBytes = 4'096;
constexpr std::int64_t kRowBytes = 120;
constexpr std::int64_t kLineBytes = 100;

std::string first(const QueryMap& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

// The keys of a supporting-file record ("attach" or "receipt") that the
// package reads.
struct fileRec {
  std::string entry;
  std::string blob;
  std::string mime;
  std::string filename;
  std::int64_t size = 0;
  void bind(base::json::Fields& f) { f("entry", entry)("blob", blob)("mime", mime)("filename", filename)("size", size); }
};

std::string setText(const std::set<std::string>& s) {
  std::string out = "map[";
  bool firstKey = true;
  for (const auto& k : s) {
    if (!firstKey) out += ' ';
    firstKey = false;
    out += k;
    out += ":true";
  }
  out += ']';
  return out;
}

}  // namespace

std::set<std::string> splitSet(std::string_view in) {
  std::set<std::string> out;
  for (const auto& piece : text::split(in, ',')) {
    std::string_view t = text::trim_space(piece);
    if (!t.empty()) out.emplace(t);
  }
  return out;
}

std::string clipS(std::string_view in, std::size_t n) { return text::cut(in, n); }

std::optional<auditSel> parseSel(const QueryMap& q) {
  auto year = base::atoi(first(q, "year"));
  if (!year || *year < 1990 || *year > 2100) return std::nullopt;
  auditSel s;
  s.Year = static_cast<int>(*year);
  s.From = fmt::format("{:04d}-01-01", s.Year);
  s.To = fmt::format("{:04d}-12-31", s.Year);
  s.Lines = splitSet(first(q, "lines"));
  s.Accts = splitSet(first(q, "accounts"));
  s.Entries = splitSet(first(q, "entries"));
  s.Payee = text::lower(text::trim_space(first(q, "payee")));
  s.Request = clipS(text::trim_space(first(q, "request")), 60);
  s.Taxpayer = clipS(text::trim_space(first(q, "taxpayer")), 80);
  // Bounds outside the year are ignored, never an error.
  std::string from = first(q, "from"), to = first(q, "to");
  if (!from.empty() && from > s.From && from <= s.To) s.From = from;
  if (!to.empty() && to < s.To && to >= s.From) s.To = to;
  s.Custom = !s.Lines.empty() || !s.Accts.empty() || !s.Entries.empty() || !s.Payee.empty() || !from.empty() ||
             !to.empty();
  return s;
}

std::string TaxLineLabel(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return "Other (no tax line)";
  static const std::map<std::string_view, std::string_view> kNames = {
      {"C", "Schedule C"},     {"A", "Schedule A"},   {"D", "Schedule D"},  {"E", "Schedule E"},
      {"S1", "Schedule 1"},    {"1040", "Form 1040"}, {"1065", "Form 1065"}, {"NP", "Form 990"},
      {"CA", "Canada"},        {"TW", "Taiwan"},      {"CN", "China"},
      {"8825", "Form 8825"},   {"1065K", "Form 1065 Schedule K"}};
  // An employee's own work expenses (uniforms, tools, dues): no line of a
  // form of this return, but Form 2106 and the state returns that allow them.
  if (key.substr(0, colon) == "EMP")
    return fmt::format("Employee work expenses (Form 2106 / state return), {}", key.substr(colon + 1));
  auto it = kNames.find(key.substr(0, colon));
  if (it == kNames.end()) return std::string(key);
  return fmt::format("{}, line {}", it->second, key.substr(colon + 1));
}

std::string lineSortKey(std::string_view key) {
  if (!key.empty() && key[0] == '~') return "zz" + std::string(key);
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::string(key);
  std::string_view prefix = key.substr(0, colon), rest = key.substr(colon + 1);
  std::size_t i = 0;
  std::uint64_t n = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    // Absurdly long numbers stop growing instead of wrapping.
    if (n < 1'000'000'000'000'000ULL) n = n * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    ++i;
  }
  return fmt::format("{}:{:05d}{}", prefix, n, rest.substr(i));
}

std::string returnLine(const ledger::Book& book, std::string_view tax_line) {
  if (tax_line.find(':') == std::string_view::npos) return "";
  const bool partnership = book.info().type == "mmllc";
  // A partnership's chart codes name the lines of page 1 as the form has
  // them now (the other deductions moved to line 21).
  if (partnership && tax_line.starts_with("1065:")) return biz::Form1065Line(tax_line);
  if (!tax_line.starts_with("RENT:")) return std::string(tax_line);
  std::string_view key = tax_line.substr(5);
  for (const assets::RentalLine& l : assets::rentalLines()) {
    if (l.key != key) continue;
    // A partnership's royalties are no rental real estate: Schedule K, line 7.
    if (partnership) return l.f8825.empty() ? "1065K:7" : "8825:" + l.f8825;
    return "E:" + l.sched_e;
  }
  return std::string(tax_line);
}

std::string lineLabel(const ledger::Book& book, std::string_view tax_line) {
  return TaxLineLabel(returnLine(book, tax_line));
}

std::string usd(std::int64_t cents) {
  std::string s = ledger::FormatAmount(cents);
  // FormatAmount puts the minus sign first, so the dollar sign follows it
  // (and INT64_MIN needs no absolute value).
  if (cents < 0) return "-$" + s.substr(1);
  return "$" + s;
}

std::string acctEN(const ledger::Account& a) { return a.code + " " + (a.en.empty() ? a.zh : a.en); }

std::string selText(const auditSel& s) {
  return fmt::format("{{Year:{} From:{} To:{} Lines:{} Accts:{} Entries:{} Payee:{} Request:{} Taxpayer:{} Custom:{}}}",
                     s.Year, s.From, s.To, setText(s.Lines), setText(s.Accts), setText(s.Entries), s.Payee, s.Request,
                     s.Taxpayer, s.Custom ? "true" : "false");
}

std::size_t tGroup::Count() const {
  return static_cast<std::size_t>(std::ranges::count_if(Rows, [](const gRow& r) { return !r.capital; }));
}
std::size_t tGroup::Purchases() const { return Rows.size() - Count(); }

namespace {

bool businessBook(const ledger::Book& book) {
  return book.info().country == "US" && std::ranges::find(biz::kBiz, book.info().type) != biz::kBiz.end();
}

// Accumulated depreciation or amortization: the fixed assets' contra
// accounts.
bool contraAsset(const ledger::Account& a) {
  for (std::string_view c : {"1590", "1690"})
    if (a.code == c || a.parent == c) return true;
  return text::lower(a.en).find("accumulated") != std::string::npos;
}

// Property whose cost the depreciation schedule recovers: equipment,
// vehicles, buildings, improvements, intangibles (asset codes from 1500,
// as the receipt check takes them for non-current).
bool capitalAccount(const ledger::Account& a) { return a.type == "asset" && a.code >= "1500" && !contraAsset(a); }

// Paid from cash, a bank or a card, as the receipt check reads it.
bool paidOut(const ledger::Book& book, const ledger::Entry& e) {
  for (const auto& l : e.lines) {
    const ledger::Account* a = book.Account(l.account);
    if (a && l.credit > 0 && (a->type == "liability" || (a->type == "asset" && a->code < "1500"))) return true;
  }
  return false;
}

// The return a line is on and how it counts in that return's net.
std::pair<std::string, int> formOf(std::string_view line) {
  auto after = [&](std::string_view prefix) { return line.substr(prefix.size()); };
  if (line.starts_with("C:")) {
    const std::string_view n = after("C:");
    return {"Schedule C", n == "1" || n == "6" ? 1 : -1};
  }
  if (line.starts_with("1065:")) {
    const std::string_view n = after("1065:");
    return {"Form 1065", n == "1a" || n == "4" || n == "5" || n == "6" || n == "7" ? 1 : -1};
  }
  if (line.starts_with("E:")) {
    const std::string_view n = after("E:");
    return {"Schedule E", n == "3" || n == "4" ? 1 : -1};
  }
  if (line.starts_with("8825:")) return {"Form 8825", after("8825:") == "2" ? 1 : -1};
  return {"", 0};
}

std::string netLabel(std::string_view form) {
  if (form == "Schedule C") return "Net profit (Schedule C, line 31)";
  if (form == "Form 1065") return "Ordinary business income (Form 1065, line 23)";
  if (form == "Schedule E") return "Rents and royalties less expenses (Schedule E, line 21, all properties)";
  return "Net rental real estate income (Form 8825, all properties)";
}

std::int64_t centsOf(double dollars) { return std::llround(dollars * 100); }

std::string dollarText(std::int64_t cents) { return usd(cents); }

std::string milesText(double miles) {
  std::string s = ledger::FormatAmount(std::llround(miles * 10) * 10);  // "1,234.50"
  return s.substr(0, s.size() - 1);                                     // one decimal
}

}  // namespace

fileState judgeFile(std::string_view bytes) {
  if (bytes.starts_with("%PDF")) {
    // A PDF ends with its end-of-file marker (readers allow a little after it).
    const std::string_view tail = bytes.substr(bytes.size() > 1024 ? bytes.size() - 1024 : 0);
    return tail.find("%%EOF") == std::string_view::npos ? fileState::damaged : fileState::ok;
  }
  return pdf::wholeImage(bytes) ? fileState::ok : fileState::damaged;
}

auditPlan planAudit(std::string_view book_id, const ledger::Book& book, const auditSel& sel, const FileCheck& check) {
  auditPlan p;
  p.sel = sel;
  const int year = sel.Year;
  const std::string y = std::to_string(year);
  const bool business = businessBook(book);
  const bool partnership = business && book.info().type == "mmllc";
  const bool us = book.info().country == "US";
  const bool rentals = us && (assets::HasRentalAccounts(book) || !book.RecIDs("property").empty());
  // The whole year of every line it names: the return's own figures apply.
  const bool wholeYear = sel.From == y + "-01-01" && sel.To == y + "-12-31" && sel.Payee.empty() &&
                         sel.Entries.empty() && sel.Accts.empty();
  // The lines of the return that the supporting sections and the
  // year-end postings belong to.
  const std::string carLine = partnership ? biz::Form1065Line("1065:20") : "C:9";
  const std::string depLine = partnership ? "1065:16a" : "C:13";
  const std::string homeLine = "C:30";
  const std::string rentCarLine = returnLine(book, "RENT:auto_travel");
  const std::string rentDepLine = returnLine(book, "RENT:depreciation");
  // A line the selection asks for: by its own code, or by a tax-line code
  // reported on it.
  std::set<std::string> wantedLines;
  for (const auto& k : sel.Lines) {
    wantedLines.insert(k);
    if (std::string l = returnLine(book, k); !l.empty()) wantedLines.insert(l);
  }
  auto wanted = [&](const std::string& line) { return sel.Lines.empty() || wantedLines.contains(line); };

  // 1. Supporting files per entry: attachments first, then receipts; the
  // same file of the same entry counts once.
  std::map<std::string, std::vector<rcFile>, std::less<>> files;
  std::set<std::string, std::less<>> seen;
  for (const char* kind : {"attach", "receipt"}) {
    for (const auto& id : book.RecIDs(kind)) {
      fileRec r;
      if (!book.Rec(kind, id, r) || r.blob.empty() || r.entry.empty()) continue;
      if (!seen.insert(r.entry + r.blob).second) continue;
      files[r.entry].push_back(rcFile{"", book.FindEntry(r.entry), r.blob, r.mime, r.filename, r.size, ""});
    }
  }

  // 2. The return of the year, worked by the calculations that make it:
  // each line's figure in cents.
  const modules::Ctx ctx{book, {{book.info().id, &book}}, base::Time{}, nullptr};
  std::map<std::string, std::int64_t, std::less<>> onReturn;
  std::optional<biz::SchedC> sc;
  if (business) {
    sc = biz::ScheduleC(ctx, book, year);
    if (partnership) {
      for (const auto& l : sc->form1065)
        if (l.line != "1065:8" && l.line != "1065:22" && l.line != "1065:23") onReturn[l.line] = centsOf(l.amount);
    } else {
      for (const auto& l : sc->lines) onReturn[l.line] = centsOf(l.amount);
    }
  }
  if (rentals) {
    const base::Json e = assets::ScheduleE(ctx, book, year);
    const std::string prefix = partnership ? "8825:" : "E:";
    for (const auto& l : e["lines"]) {
      double sum = 0;
      for (const auto& v : l["values"]) sum += v.get<double>();
      onReturn[prefix + l["line"].get<std::string>()] += centsOf(sum);
    }
  }
  for (const auto& [line, cents] : onReturn)
    if (cents != 0) p.returnLines.emplace_back(line, TaxLineLabel(line));

  // 3 to 5. The period's entries and their income and expense lines. One
  // group per return line as the examiner reads it: rental keys sharing a
  // Schedule E line, or codes that name no line, are one group. Each
  // account's group and label are found once.
  std::map<std::string, std::size_t, std::less<>> groupAt;
  struct acctGroup {
    std::size_t group;
    std::string label;
  };
  std::unordered_map<const ledger::Account*, acctGroup> byAcct;
  // What the return takes of each account's amounts, as Schedule C counts
  // them: a factor (a sign flip included) and why it is not 1.
  struct share {
    double factor = 1;
    std::vector<std::string> why;
  };
  const std::map<std::string, double> use = biz::UsePct(book);
  std::unordered_map<const ledger::Account*, share> shares;
  auto shareOf = [&](const ledger::Account& a) -> const share& {
    auto known = shares.find(&a);
    if (known != shares.end()) return known->second;
    share r;
    const bool schedC = a.tax_line.starts_with("C:") || a.tax_line.starts_with("1065:");
    if (schedC && a.type == "expense")
      if (auto u = use.find(a.id); u != use.end() && u->second != 1) {
        r.factor *= u->second;
        r.why.push_back(fmt::format("business-use share {:g}%", u->second * 100));
      }
    if ((a.tax_line == "C:2" || a.tax_line == "1065:2") && a.type == "income") {
      r.factor = -r.factor;
      r.why.push_back("returns and allowances are entered as a positive amount");
    }
    const bool meals = a.code == "6140" || a.parent == "6140" || a.code.starts_with("6140.");
    if (a.tax_line == "C:24b" || (a.type == "expense" && a.tax_line == "1065:20" && meals)) {
      const bool dot = a.note == "dot80";
      r.factor *= dot ? 0.8 : 0.5;
      r.why.push_back(dot ? "meals 80% deductible (hours of service)" : "meals 50% deductible");
    }
    if (business && a.type == "expense" && (a.note == "gift" || a.code == "6210"))
      r.why.push_back("client gifts at most $25 per recipient a year");
    return shares.emplace(&a, std::move(r)).first->second;
  };
  std::vector<double> returned;  // per group, in cents
  auto groupFor = [&](const std::string& key, const std::string& label) -> std::size_t {
    auto [it, fresh] = groupAt.try_emplace(label, p.groups.size());
    if (fresh) {
      tGroup g;
      g.Key = key;
      g.Label = label;
      std::tie(g.Form, g.Sign) = formOf(key);
      p.groups.push_back(std::move(g));
      returned.resize(p.groups.size());
    }
    return it->second;
  };
  auto groupOf = [&](const ledger::Account& a) -> const acctGroup& {
    auto known = byAcct.find(&a);
    if (known != byAcct.end()) return known->second;
    std::string line = a.tax_line.empty() ? std::string() : returnLine(book, a.tax_line);
    // Client gifts reach the other expenses of the return (at most $25 a
    // recipient), whatever line their account names.
    if (business && a.type == "expense" && (a.note == "gift" || a.code == "6210"))
      line = partnership ? biz::Form1065Line("1065:20") : "C:27a";
    std::string label = line.empty() ? a.tax_line.empty() ? "No tax line: " + a.code + " " + (a.en.empty() ? a.zh : a.en)
                                                          : TaxLineLabel(a.tax_line)
                                     : TaxLineLabel(line);
    std::string key = line.empty() ? "~" + a.code : line;
    return byAcct.emplace(&a, acctGroup{groupFor(key, label), acctEN(a)}).first->second;
  };
  // The line an asset purchase's depreciation reaches: a rental property's
  // (by the line's class) on Schedule E or Form 8825, the business's on
  // Schedule C or Form 1065; none for a household's own things.
  std::set<std::string, std::less<>> propertyIDs;
  for (const auto& id : book.RecIDs("property")) propertyIDs.insert(id);
  auto capitalLine = [&](const ledger::Line& l) -> std::string {
    if (!us) return "";
    if (!l.class_.empty() && propertyIDs.contains(l.class_.view())) return rentDepLine;
    return business ? depLine : "";
  };
  for (const ledger::Entry* e : ledger::SortedEntries(book, sel.From, sel.To, "", "")) {
    if (!sel.Entries.empty() && !sel.Entries.contains(e->id)) continue;
    if (!sel.Payee.empty() && text::lower(e->payee + " " + e->memo).find(sel.Payee) == std::string::npos) continue;
    bool rows = false;
    for (const auto& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a) continue;
      if (a->type == "asset") {
        // An asset bought: the invoice supports the depreciation line.
        if (l.debit <= l.credit || e->source.view() == "opening" || !capitalAccount(*a)) continue;
        const std::string line = capitalLine(l);
        if (line.empty() || !wanted(line)) continue;
        if (!sel.Accts.empty() && !sel.Accts.contains(a->id)) continue;
        tGroup& g = p.groups[groupFor(line, TaxLineLabel(line))];
        gRow row;
        row.e = e;
        row.acct = acctEN(*a);
        row.amt = l.debit - l.credit;
        row.capital = true;
        g.Rows.push_back(std::move(row));
        rows = true;
        continue;
      }
      if (a->type != "income" && a->type != "expense") continue;
      if (!sel.Lines.empty() && !sel.Lines.contains(a->tax_line) &&
          !(a->tax_line.empty() ? false : sel.Lines.contains(returnLine(book, a->tax_line))))
        continue;
      if (!sel.Accts.empty() && !sel.Accts.contains(a->id)) continue;
      const acctGroup& ag = groupOf(*a);
      tGroup& g = p.groups[ag.group];
      std::int64_t amt = a->type == "income" ? l.credit - l.debit : l.debit - l.credit;
      gRow row;
      row.e = e;
      row.acct = ag.label;
      row.amt = amt;
      g.Rows.push_back(std::move(row));
      g.Total += amt;
      g.Income = a->type == "income";
      const share& sh = shareOf(*a);
      returned[ag.group] += static_cast<double>(amt) * sh.factor;
      for (const auto& why : sh.why)
        if (std::ranges::find(g.Limits, why) == g.Limits.end()) g.Limits.push_back(why);
      rows = true;
    }
    // An entry asked for by id counts even when none of its lines qualify.
    if (rows || (!sel.Entries.empty() && sel.Entries.contains(e->id))) p.entries.push_back(e);
  }

  // The year-end postings the books do not hold, which the return works
  // out itself.
  std::int64_t depBusiness = 0, depRental = 0;
  const bool depPosted = assets::isPosted(book, "dep", year);
  if (us && !depPosted)
    for (const assets::AssetRow& r : assets::AssetRows(book, year))
      (r.asset.property.empty() ? depBusiness : depRental) += r.current_cents;
  if (!business) depBusiness = 0;
  std::int64_t mileBusiness = 0, mileRental = 0;
  double businessMiles = 0;
  const bool milePosted = assets::isPosted(book, "mile", year);
  if (us && !milePosted) {
    const assets::MileSum m = assets::MileageSummary(book, year);
    for (const auto& r : m.rows) {
      if (r.actual_method) continue;
      if (r.purpose == "business" && business) {
        mileBusiness += centsOf(r.deduction);
        businessMiles += r.miles;
      }
      if (r.purpose == "rental") mileRental += centsOf(r.deduction);
    }
  }

  // The simplified home office.
  if (business && !partnership) {
    const biz::Settings settings = biz::GetSettings(book);
    if (settings.home_office_sqft > 0) {
      p.home.sqft = settings.home_office_sqft;
      p.home.counted = std::min(settings.home_office_sqft, biz::kHomeOfficeMaxSqft);
      p.home.full = centsOf(p.home.counted * biz::kHomeOfficeRate);
      auto it = onReturn.find(homeLine);
      p.home.deduction = it == onReturn.end() ? 0 : it->second;
    }
  }

  // 6. The return's figure beside each line's books total. A selection of
  // the whole year takes the return's own figures and shows the lines the
  // return fills without a transaction (depreciation, mileage, the home
  // office); a narrower one the deductible part of its rows.
  if (wholeYear)
    for (const auto& [line, cents] : onReturn)
      if (cents != 0 && wanted(line)) groupFor(line, TaxLineLabel(line));
  const std::set<std::string> forms = [&] {
    std::set<std::string> f;
    if (business) f.insert(partnership ? "Form 1065" : "Schedule C");
    if (rentals) f.insert(partnership ? "Form 8825" : "Schedule E");
    return f;
  }();
  // On the cash method the return counts a sale on credit when it is paid:
  // the lines whose books the cash basis changes.
  std::set<std::string, std::less<>> cashLines;
  if (business && wholeYear && biz::GetSettings(book).Cash())
    for (const ledger::BasisLine& l : biz::CashBasisLines(book, sel.From, sel.To))
      if (const ledger::Account* a = book.Account(l.account); a && !a->tax_line.empty())
        cashLines.insert(returnLine(book, a->tax_line));
  for (std::size_t i = 0; i < p.groups.size(); ++i) {
    tGroup& g = p.groups[i];
    auto add = [&](std::string why) {
      if (std::ranges::find(g.Limits, why) == g.Limits.end()) g.Limits.push_back(std::move(why));
    };
    if (!forms.contains(g.Form)) {
      g.Form.clear();
      g.Sign = 0;
      if (business && partnership && !g.Key.starts_with("8825:")) {
        // Interest, gifts to charity, royalties: the members' own items.
        g.Return = 0;
        g.Limits = {"not on page 1 of Form 1065: stated separately on Schedule K, or on no line of the return"};
      } else if (business && g.Key.find(':') == std::string::npos) {
        // An account the return never reads.
        g.Return = 0;
        g.Limits = {"not on Schedule C: the account has no line of the return"};
      } else if (business && !g.Key.starts_with("E:")) {
        g.Return = 0;
        g.Limits = {"not on Schedule C"};
      } else {
        g.Return = g.Total;
        g.Limits.clear();
      }
      continue;
    }
    if (!wholeYear) {
      g.Return = std::llround(returned[i]);
      continue;
    }
    auto it = onReturn.find(g.Key);
    g.Return = it == onReturn.end() ? 0 : it->second;
    if (g.Key == carLine && mileBusiness > 0)
      add(fmt::format("standard mileage not yet posted: {} business miles, {}", milesText(businessMiles),
                      dollarText(mileBusiness)));
    if (g.Key == depLine && depBusiness > 0)
      add(fmt::format("depreciation and section 179 from Form 4562, not yet posted: {}", dollarText(depBusiness)));
    if (g.Key == depLine && business && !partnership) {
      const biz::Sec179Lines l = biz::Sec179For(ctx, book, year);
      if (l.carryover > 0 || l.carried_in > 0)
        add(fmt::format("section 179 within the business income (Form 4562 line 11, {}): {} allowed, {} carried over",
                        dollarText(centsOf(l.income)), dollarText(centsOf(l.allowed)), dollarText(centsOf(l.carryover))));
    }
    if (g.Key == depLine && partnership && sc && sc->separate.sec179 != 0)
      add(fmt::format("section 179 of {} is stated separately (Schedule K line 12)",
                      dollarText(centsOf(sc->separate.sec179))));
    if (g.Key == homeLine && p.home.sqft > 0) {
      add(fmt::format("home office, simplified method: {:g} sq ft at ${:g}", p.home.counted, biz::kHomeOfficeRate));
      if (p.home.sqft > biz::kHomeOfficeMaxSqft) add(fmt::format("at most {:g} sq ft", biz::kHomeOfficeMaxSqft));
      if (p.home.deduction < p.home.full) add("limited to the gross income less the other expenses");
    }
    if (g.Key == rentDepLine && depRental > 0)
      add(fmt::format("depreciation of the rental property, not yet posted: {}", dollarText(depRental)));
    if (g.Key == rentCarLine && mileRental > 0)
      add(fmt::format("standard mileage of the rental trips, not yet posted: {}", dollarText(mileRental)));
    if (g.Differs() && cashLines.contains(g.Key))
      add("cash method: an invoice counts when paid, and a debt never received is neither income nor a deduction");
    if (g.Differs() && g.Limits.empty())
      add(g.Form.starts_with("Schedule E") ? "the rental days' share of the expenses (Pub 527)" : "as the return works it out");
  }

  // The nets the lines add to, for the whole package.
  if (!sel.Custom) {
    for (const auto& form : {"Schedule C", "Form 1065", "Schedule E", "Form 8825"}) {
      if (!forms.contains(form)) continue;
      formNet n{form, netLabel(form), 0, 0};
      bool any = false;
      for (const auto& g : p.groups) {
        if (g.Form != form) continue;
        any = true;
        n.Books += g.Income ? g.Total : -g.Total;
        n.Return += g.Sign * g.Return;
      }
      if (any) p.nets.push_back(std::move(n));
    }
  }

  // The year-end postings missing: all of them for the whole package, a
  // custom selection's where it names their lines.
  auto named = [&](const std::string& line) { return !sel.Custom || wantedLines.contains(line); };
  const std::int64_t depMissing = (named(depLine) ? depBusiness : 0) + (named(rentDepLine) ? depRental : 0);
  const std::int64_t mileMissing = (named(carLine) ? mileBusiness : 0) + (named(rentCarLine) ? mileRental : 0);
  if (depMissing > 0) p.unposted.push_back({"depreciation", depMissing});
  if (mileMissing > 0) p.unposted.push_back({"mileage", mileMissing});

  // The supporting sections: the whole package has them all; a custom
  // selection those of the lines it names.
  if (!sel.Custom) {
    p.parts.mileage = true;
    p.parts.depreciation = true;
    p.parts.homeOffice = p.home.sqft > 0;
  } else if (!sel.Lines.empty() && us) {
    p.parts.businessTrips = business && wantedLines.contains(carLine);
    p.parts.rentalTrips = rentals && wantedLines.contains(rentCarLine);
    p.parts.otherTrips = false;
    p.parts.mileage = p.parts.businessTrips || p.parts.rentalTrips;
    p.parts.businessAssets = business && wantedLines.contains(depLine);
    p.parts.rentalAssets = rentals && wantedLines.contains(rentDepLine);
    p.parts.depreciation = p.parts.businessAssets || p.parts.rentalAssets;
    p.parts.homeOffice = p.home.sqft > 0 && wantedLines.contains(homeLine);
  }
  // What the log and the schedule would list; a custom selection leaves
  // out an empty one (the whole package names them all on its cover).
  if (p.parts.mileage)
    for (const auto& t : ledger::RecAll<assets::Trip>(book, "trip"))
      p.parts.trips = p.parts.trips || (t.date >= sel.From && t.date <= sel.To && p.parts.listsTrip(t.purpose));
  if (p.parts.depreciation)
    for (const auto& r : assets::AssetRows(book, year)) p.parts.assets = p.parts.assets || p.parts.listsAsset(r.asset.property);
  if (sel.Custom) {
    p.parts.mileage = p.parts.mileage && p.parts.trips;
    p.parts.depreciation = p.parts.depreciation && p.parts.assets;
  }

  // 7. Group order, then receipt numbers in display order. A file that does
  // not read is no receipt: listed as missing support instead.
  std::stable_sort(p.groups.begin(), p.groups.end(),
                   [](const tGroup& a, const tGroup& b) { return lineSortKey(a.Key) < lineSortKey(b.Key); });
  struct entryState {
    bool lacks = false;
    std::string unreadable;
  };
  std::unordered_map<const ledger::Entry*, entryState> states;
  std::map<std::string, fileState> judged;
  auto stateOf = [&](const std::string& blob) {
    if (!check) return fileState::ok;
    auto [it, fresh] = judged.try_emplace(blob, fileState::ok);
    if (fresh) it->second = check(blob);
    return it->second;
  };
  for (auto& g : p.groups) {
    for (auto& row : g.Rows) {
      auto [it, fresh] = p.byEntry.try_emplace(row.e->id);
      if (fresh) {
        entryState st;
        if (auto f = files.find(row.e->id); f != files.end()) {
          for (rcFile file : f->second) {
            file.Group = g.Label;
            if (const fileState fs = stateOf(file.Blob); fs != fileState::ok) {
              const std::string why = fs == fileState::missing ? "file missing" : "file damaged";
              if (st.unreadable.empty()) st.unreadable = why;
              p.unreadable.push_back(badFile{std::move(file), why});
              continue;
            }
            file.Ref = fmt::format("R-{:04d}", p.receipts.size() + 1);
            p.receipts.push_back(file);
            it->second.push_back(std::move(file));
          }
        }
        const bool capitalPaid = row.capital && paidOut(book, *row.e);
        st.lacks = it->second.empty() && (modules::NeedsReceipt(book, *row.e) || capitalPaid);
        if (!it->second.empty()) st.unreadable.clear();
        if (st.lacks) ++p.missing;
        states.emplace(row.e, std::move(st));
      }
      for (const auto& file : it->second) row.refs.push_back(file.Ref);
      const entryState& st = states[row.e];
      row.noReceipt = st.lacks;
      row.unreadable = st.unreadable;
    }
  }

  // 8. The body's units and what each weighs in the file, by its rows
  // (bytes of compressed drawing as measured on large books, with room for
  // the pages they take).
  std::size_t detailRows = 0;
  for (const auto& g : p.groups) detailRows += g.Rows.size();
  const bool full = !sel.Custom;
  if (full) p.journal = ledger::SortedEntries(book, sel.From, sel.To, "", "");
  bodyUnits& u = p.units;
  std::size_t at = 0;
  u.statements = at++;
  u.detail = at;
  at += 1 + detailRows;
  if (!p.unreadable.empty()) u.unreadable = at++;
  if (p.parts.mileage) u.mileage = at++;
  if (p.parts.depreciation) u.depreciation = at++;
  if (p.parts.homeOffice) u.homeOffice = at++;
  if (full) {
    u.ledger = at;
    at += 1 + p.journal.size();
  }
  u.end = at;
  const std::int64_t statements =
      kSectionBytes +
      kRowBytes * static_cast<std::int64_t>((full ? book.accounts().size() : 0) + p.groups.size() + p.nets.size());
  const std::int64_t trips = static_cast<std::int64_t>(book.RecIDs("trip").size());
  const std::int64_t assetCount = static_cast<std::int64_t>(book.RecIDs("fixedasset").size());
  auto weight = [&](std::size_t unit) -> std::int64_t {
    if (unit == u.statements) return statements;
    if (unit == u.detail) return kSectionBytes + kRowBytes * static_cast<std::int64_t>(p.groups.size());
    if (unit == u.unreadable) return kSectionBytes + kRowBytes * static_cast<std::int64_t>(p.unreadable.size());
    if (unit == u.mileage) return kSectionBytes + kRowBytes * trips;
    if (unit == u.depreciation) return kSectionBytes + kRowBytes * assetCount;
    if (unit == u.homeOffice) return kSectionBytes;
    if (unit == u.ledger) return kSectionBytes;
    if (full && unit > u.ledger) return kLineBytes * static_cast<std::int64_t>(p.journal[unit - u.ledger - 1]->lines.size());
    return kRowBytes;  // a detail row
  };
  std::int64_t bodyWeight = 0;
  for (std::size_t unit = 0; unit < u.end; ++unit) bodyWeight += weight(unit);

  // 9. Volumes under the size budget. A body that fits in the room kept for
  // the statements stays whole in volume 1; a larger one is shared out,
  // volume after volume, each filled to the budget. The receipts follow
  // where the body ends; a heavy file gets a volume of its own.
  std::int64_t used = kFirstVolumeUsed;
  p.vols.emplace_back();
  p.body.push_back(bodyPart{0, u.end});
  if (bodyWeight > kFirstVolumeUsed - kLaterVolumeUsed) {
    used = kLaterVolumeUsed;
    p.body.back().to = 0;
    for (std::size_t unit = 0; unit < u.end; ++unit) {
      const std::int64_t w = weight(unit);
      if (!p.body.back().empty() && used + w > kVolumeBudget) {
        p.vols.emplace_back();
        p.body.push_back(bodyPart{unit, unit});
        used = kLaterVolumeUsed;
      }
      p.body.back().to = unit + 1;
      used += w;
    }
  }
  for (const auto& file : p.receipts) {
    // A recorded size is outside input: capped so the sum cannot overflow
    // (anything above the budget fills a volume alone either way).
    std::int64_t weight = file.Size > 0 ? std::min(file.Size, kVolumeBudget * 1024) : kUnknownSize;
    const bool holds = !p.vols.back().empty() || !p.body.back().empty();
    if (holds && used + weight > kVolumeBudget) {
      p.vols.emplace_back();
      p.body.push_back(bodyPart{u.end, u.end});
      used = kLaterVolumeUsed;
    }
    p.vols.back().push_back(file);
    used += weight;
  }

  // 10. Package id.
  p.id = packageID(book_id, book.last_seq(), sel);
  return p;
}

std::string packageID(std::string_view book_id, std::int64_t seq, const auditSel& sel) {
  std::string idText = fmt::format("{}|{}|{}", book_id, seq, selText(sel));
  auto digest = base::sha256(std::span(reinterpret_cast<const std::uint8_t*>(idText.data()), idText.size()));
  return text::upper(base::hex_encode(std::span(digest.data(), 6)));
}

std::unordered_set<std::string> planEntryIDs(const auditPlan& plan) {
  std::unordered_set<std::string> out;
  auto add = [&out](const ledger::Entry* e) {
    if (e) out.insert(e->id.str());
  };
  for (const tGroup& g : plan.groups)
    for (const gRow& r : g.Rows) add(r.e);
  for (const ledger::Entry* e : plan.journal) add(e);
  for (const ledger::Entry* e : plan.entries) add(e);
  for (const rcFile& f : plan.receipts) add(f.Entry);
  for (const auto& [id, files] : plan.byEntry) out.insert(id);
  return out;
}

bool onlyAuditSince(const ledger::Book& book, std::uint64_t stamp) {
  auto since = book.TouchedSince(stamp);
  return since && std::ranges::all_of(*since, [](const ledger::Touch& t) { return t.what == ledger::Touch::What::None; });
}

std::shared_ptr<const auditPlan> App::planFor(const bookRef& b, const auditSel& sel) {
  const std::string key = selText(sel);
  const base::Time now = Now();
  {
    std::lock_guard lock(mu);
    std::erase_if(plans, [&](const cachedPlan& c) { return c.book.expired() || now > c.made.add_seconds(600); });
    for (const cachedPlan& c : plans)
      if (c.book.lock() == b && c.sel == key && onlyAuditSince(b->book, c.stamp)) return c.plan;
  }
  auditPlan made = planAudit(b->id, b->book, sel, fileCheck(b));
  // Without them the balance sheet still balances: the closed years'
  // income then stays in retained earnings.
  if (auto closes = yearCloses(b->book)) made.closes = std::move(*closes);
  auto plan = std::make_shared<const auditPlan>(std::move(made));
  std::lock_guard lock(mu);
  // Made of a book locked or deleted meanwhile: not kept, as the lock let
  // go of every plan already (it marks the books gone under mu too).
  if (b->gone != bookState::Gone::No) return plan;
  std::erase_if(plans, [&](const cachedPlan& c) { return c.book.lock() == b && c.sel == key; });
  plans.push_back(cachedPlan{b, key, b->book.stamp(), now, plan});
  // A plan of a large book is tens of megabytes: only the latest are kept.
  if (plans.size() > 2) plans.erase(plans.begin());
  return plan;
}

void App::judgeFiles(const bookRef& b, const auditSel& sel) {
  std::vector<std::string> blobs;
  {
    std::shared_lock read(b->rw);
    if (b->gone != bookState::Gone::No) return;
    std::set<std::string, std::less<>> seen;
    for (const char* kind : {"attach", "receipt"})
      for (const auto& id : b->book.RecIDs(kind)) {
        fileRec r;
        if (!b->book.Rec(kind, id, r) || r.blob.empty() || !store::ValidBlobID(r.blob)) continue;
        const ledger::Entry* e = r.entry.empty() ? nullptr : b->book.FindEntry(r.entry);
        if (!e || e->date < sel.From || e->date > sel.To) continue;
        if (seen.insert(r.blob).second) blobs.push_back(r.blob);
      }
  }
  {
    std::lock_guard lock(mu);
    std::erase_if(blobs, [&](const std::string& blob) { return fileVerdicts.contains(b->id + "/" + blob); });
  }
  for (const auto& blob : blobs) {
    auto bytes = st->GetBlob(b->id, b->key.span(), blob);
    // A file not found may come back: it is asked of the store each time.
    if (!bytes && bytes.error().code() != base::Code::Tampered) continue;
    const fileState verdict =
        bytes ? judgeFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
              : fileState::damaged;  // it does not open under this book's key
    std::lock_guard lock(mu);
    fileVerdicts[b->id + "/" + blob] = verdict;
  }
}

FileCheck App::fileCheck(const bookRef& b) {
  return [this, b](const std::string& blob) {
    if (!store::ValidBlobID(blob) || !st->backend().HasBlob(b->id, blob)) return fileState::missing;
    std::lock_guard lock(mu);
    auto it = fileVerdicts.find(b->id + "/" + blob);
    return it == fileVerdicts.end() ? fileState::ok : it->second;
  };
}

base::Json planJSON(const ledger::Book& book, const auditPlan& p) {
  base::Json groups = base::Json::array();
  for (const auto& g : p.groups) {
    base::Json row = {{"label", g.Label}, {"count", g.Count()}, {"total", ledger::FormatAmount(g.Total)}};
    // The return's figure beside the books' total where a limit, a sign or
    // a figure the books do not hold yet makes them differ.
    if (g.Differs()) {
      row["return"] = ledger::FormatAmount(g.Return);
      row["limits"] = g.Limits;
    }
    if (g.Purchases() > 0) row["purchases"] = g.Purchases();
    groups.push_back(std::move(row));
  }
  base::Json lines = base::Json::object();
  std::set<std::string> reached;  // the return lines the accounts' codes reach
  for (const auto& a : book.accounts()) {
    if ((a.type != "income" && a.type != "expense") || a.tax_line.empty()) continue;
    std::string label = lineLabel(book, a.tax_line);
    // Rental keys that share a return line are told apart by what they hold.
    if (a.tax_line.starts_with("RENT:"))
      for (const assets::RentalLine& l : assets::rentalLines())
        if (l.key == std::string_view(a.tax_line).substr(5)) label += " (" + l.label.en + ")";
    lines[a.tax_line] = std::move(label);
    reached.insert(a.tax_line);
    reached.insert(returnLine(book, a.tax_line));
  }
  // Lines the return fills that no account names (the home office,
  // depreciation or mileage worked out by the return).
  for (const auto& [code, label] : p.returnLines)
    if (!reached.contains(code)) lines[code] = label;
  base::Json nets = base::Json::array();
  for (const auto& n : p.nets)
    nets.push_back({{"label", n.Label}, {"books", ledger::FormatAmount(n.Books)}, {"return", ledger::FormatAmount(n.Return)}});
  base::Json unposted = base::Json::array();
  for (const auto& u : p.unposted) unposted.push_back({{"what", u.What}, {"amount", ledger::FormatAmount(u.Cents)}});
  base::Json unreadable = base::Json::array();
  for (const auto& b : p.unreadable) {
    base::Json f = {{"name", b.File.Name}, {"why", b.Why == "file missing" ? "missing" : "damaged"}, {"line", b.File.Group}};
    if (b.File.Entry) {
      f["date"] = b.File.Entry->date.str();
      f["payee"] = b.File.Entry->payee.str();
    }
    unreadable.push_back(std::move(f));
  }
  base::Json parts = base::Json::array();
  if (p.units.mileage != bodyUnits::npos && p.parts.trips) parts.push_back("mileage");
  if (p.units.depreciation != bodyUnits::npos && p.parts.assets) parts.push_back("depreciation");
  if (p.units.homeOffice != bodyUnits::npos) parts.push_back("home_office");
  return {{"package", p.id},
          {"volumes", p.vols.size()},
          {"entries", p.entries.size()},
          {"receipts", p.receipts.size()},
          {"missing", p.missing},
          {"groups", std::move(groups)},
          {"custom", p.sel.Custom},
          {"tax_lines", std::move(lines)},
          {"nets", std::move(nets)},
          {"unposted", std::move(unposted)},
          {"unreadable", std::move(unreadable)},
          {"parts", std::move(parts)}};
}

void App::auditPlanAPI(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  auto sel = parseSel(req.query);
  if (!sel) return writeErr(res, 400, "err.bad_request");
  judgeFiles(b, *sel);
  std::shared_lock read(b->rw);
  base::Json j = planJSON(b->book, *planFor(b, *sel));
  j["package"] = packageID(b->id, b->book.last_seq(), *sel);
  writeJSON(res, 200, j);
}

}  // namespace qv::server
