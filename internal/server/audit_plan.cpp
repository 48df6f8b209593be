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
  if (!tax_line.starts_with("RENT:")) return std::string(tax_line);
  std::string_view key = tax_line.substr(5);
  const bool partnership = book.info().type == "mmllc";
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

auditPlan planAudit(std::string_view book_id, const ledger::Book& book, const auditSel& sel) {
  auditPlan p;
  p.sel = sel;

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

  // 2 to 5. The period's entries and their income and expense lines. One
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
  struct onReturn {
    double factor = 1;
    std::vector<std::string> why;
  };
  const std::map<std::string, double> use = biz::UsePct(book);
  std::unordered_map<const ledger::Account*, onReturn> shares;
  auto shareOf = [&](const ledger::Account& a) -> const onReturn& {
    auto known = shares.find(&a);
    if (known != shares.end()) return known->second;
    onReturn r;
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
    return shares.emplace(&a, std::move(r)).first->second;
  };
  std::vector<double> returned;  // per group, in cents
  auto groupOf = [&](const ledger::Account& a) -> const acctGroup& {
    auto known = byAcct.find(&a);
    if (known != byAcct.end()) return known->second;
    std::string line = a.tax_line.empty() ? std::string() : returnLine(book, a.tax_line);
    std::string label = a.tax_line.empty() ? "No tax line: " + a.code + " " + (a.en.empty() ? a.zh : a.en)
                                           : TaxLineLabel(line);
    auto [it, fresh] = groupAt.try_emplace(label, p.groups.size());
    if (fresh) {
      std::string key = a.tax_line.empty() ? "~" + a.code : line.empty() ? "~" : line;
      p.groups.push_back(tGroup{std::move(key), std::move(label), {}, 0, 0, {}});
    }
    return byAcct.emplace(&a, acctGroup{it->second, acctEN(a)}).first->second;
  };
  for (const ledger::Entry* e : ledger::SortedEntries(book, sel.From, sel.To, "", "")) {
    if (!sel.Entries.empty() && !sel.Entries.contains(e->id)) continue;
    if (!sel.Payee.empty() && text::lower(e->payee + " " + e->memo).find(sel.Payee) == std::string::npos) continue;
    bool rows = false;
    for (const auto& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a || (a->type != "income" && a->type != "expense")) continue;
      if (!sel.Lines.empty() && !sel.Lines.contains(a->tax_line)) continue;
      if (!sel.Accts.empty() && !sel.Accts.contains(a->id)) continue;
      const acctGroup& ag = groupOf(*a);
      tGroup& g = p.groups[ag.group];
      std::int64_t amt = a->type == "income" ? l.credit - l.debit : l.debit - l.credit;
      g.Rows.push_back(gRow{e, ag.label, amt, {}});
      g.Total += amt;
      const onReturn& share = shareOf(*a);
      if (returned.size() < p.groups.size()) returned.resize(p.groups.size());
      returned[ag.group] += static_cast<double>(amt) * share.factor;
      for (const auto& why : share.why)
        if (std::ranges::find(g.Limits, why) == g.Limits.end()) g.Limits.push_back(why);
      rows = true;
    }
    // An entry asked for by id counts even when none of its lines qualify.
    if (rows || (!sel.Entries.empty() && sel.Entries.contains(e->id))) p.entries.push_back(e);
  }

  // The return's figure of each group, rounded once as Schedule C rounds
  // its lines.
  for (std::size_t i = 0; i < p.groups.size(); ++i)
    p.groups[i].Return = i < returned.size() ? std::llround(returned[i]) : 0;

  // 6. Group order, then receipt numbers in display order.
  std::stable_sort(p.groups.begin(), p.groups.end(),
                   [](const tGroup& a, const tGroup& b) { return lineSortKey(a.Key) < lineSortKey(b.Key); });
  std::unordered_map<const ledger::Entry*, bool> lacking;  // entry -> needs a receipt it has not
  for (auto& g : p.groups) {
    for (auto& row : g.Rows) {
      auto [it, fresh] = p.byEntry.try_emplace(row.e->id);
      if (fresh) {
        if (auto f = files.find(row.e->id); f != files.end()) {
          for (rcFile file : f->second) {
            file.Ref = fmt::format("R-{:04d}", p.receipts.size() + 1);
            file.Group = g.Label;
            p.receipts.push_back(file);
            it->second.push_back(std::move(file));
          }
        }
        const bool lacks = it->second.empty() && modules::NeedsReceipt(book, *row.e);
        lacking.emplace(row.e, lacks);
        if (lacks) ++p.missing;
      }
      for (const auto& file : it->second) row.refs.push_back(file.Ref);
      row.noReceipt = lacking[row.e];
    }
  }

  // 7. The body's units and what each weighs in the file, by its rows
  // (bytes of compressed drawing as measured on large books, with room for
  // the pages they take).
  std::size_t detailRows = 0;
  for (const auto& g : p.groups) detailRows += g.Rows.size();
  const bool full = !sel.Custom;
  if (full) p.journal = ledger::SortedEntries(book, sel.From, sel.To, "", "");
  bodyUnits& u = p.units;
  std::size_t at = 0;
  if (full) u.statements = at++;
  u.detail = at;
  at += 1 + detailRows;
  if (full) {
    u.mileage = at++;
    u.depreciation = at++;
    u.ledger = at;
    at += 1 + p.journal.size();
  }
  u.end = at;
  const std::int64_t statements = kSectionBytes + kRowBytes * static_cast<std::int64_t>(book.accounts().size() +
                                                                                      p.groups.size());
  const std::int64_t trips = static_cast<std::int64_t>(book.RecIDs("trip").size());
  const std::int64_t assetCount = static_cast<std::int64_t>(book.RecIDs("fixedasset").size());
  auto weight = [&](std::size_t unit) -> std::int64_t {
    if (unit == u.statements) return statements;
    if (unit == u.detail) return kSectionBytes + kRowBytes * static_cast<std::int64_t>(p.groups.size());
    if (unit == u.mileage) return kSectionBytes + kRowBytes * trips;
    if (unit == u.depreciation) return kSectionBytes + kRowBytes * assetCount;
    if (unit == u.ledger) return kSectionBytes;
    if (unit > u.ledger && full) return kLineBytes * static_cast<std::int64_t>(p.journal[unit - u.ledger - 1]->lines.size());
    return kRowBytes;  // a detail row
  };
  std::int64_t bodyWeight = 0;
  for (std::size_t unit = 0; unit < u.end; ++unit) bodyWeight += weight(unit);

  // 8. Volumes under the size budget. A body that fits in the room kept for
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

  // 9. Package id.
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
  auditPlan made = planAudit(b->id, b->book, sel);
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

base::Json planJSON(const ledger::Book& book, const auditPlan& p) {
  base::Json groups = base::Json::array();
  for (const auto& g : p.groups) {
    base::Json row = {{"label", g.Label}, {"count", g.Rows.size()}, {"total", ledger::FormatAmount(g.Total)}};
    // The return's figure beside the books' total where a limit or a sign
    // makes them differ.
    if (g.Differs()) {
      row["return"] = ledger::FormatAmount(g.Return);
      row["limits"] = g.Limits;
    }
    groups.push_back(std::move(row));
  }
  base::Json lines = base::Json::object();
  for (const auto& a : book.accounts()) {
    if ((a.type != "income" && a.type != "expense") || a.tax_line.empty()) continue;
    std::string label = lineLabel(book, a.tax_line);
    // Rental keys that share a return line are told apart by what they hold.
    if (a.tax_line.starts_with("RENT:"))
      for (const assets::RentalLine& l : assets::rentalLines())
        if (l.key == std::string_view(a.tax_line).substr(5)) label += " (" + l.label.en + ")";
    lines[a.tax_line] = std::move(label);
  }
  return {{"package", p.id},
          {"volumes", p.vols.size()},
          {"entries", p.entries.size()},
          {"receipts", p.receipts.size()},
          {"missing", p.missing},
          {"groups", std::move(groups)},
          {"custom", p.sel.Custom},
          {"tax_lines", std::move(lines)}};
}

void App::auditPlanAPI(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  auto sel = parseSel(req.query);
  if (!sel) return writeErr(res, 400, "err.bad_request");
  std::shared_lock read(b->rw);
  base::Json j = planJSON(b->book, *planFor(b, *sel));
  j["package"] = packageID(b->id, b->book.last_seq(), *sel);
  writeJSON(res, 200, j);
}

}  // namespace qv::server
