// One volume of the audit file package as a PDF, and its download route.
#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/crypto.h"
#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/report.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/util.h"
#include "internal/ocr/ocr.h"
#include "internal/pdf/flow.h"
#include "internal/pdf/text.h"
#include "internal/server/app.h"
#include "internal/server/audit.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

namespace text = base::text;
using pdf::Column;

constexpr double kLeft = 54;
constexpr double kRight = 558;
constexpr double kTop = 72;
constexpr double kBottom = 732;
constexpr const char* kDot = "  \u00B7  ";
// How long one HEIC photo may take to convert.
constexpr std::chrono::seconds kHeicLimit{60};
// How long a volume's layout holds its book before it lets a waiting save
// in (at the next page).
constexpr int kAuditHoldMs = 2;

struct tocItem {
  std::string title;
  int level = 0;
  int page = 0;
};

// Trims code points of `set` (UTF-8) from both ends.
std::string trimAny(std::string_view s, std::u32string_view set) {
  auto rs = text::runes(s);
  std::size_t a = 0, b = rs.size();
  while (a < b && set.find(rs[a]) != std::u32string_view::npos) ++a;
  while (b > a && set.find(rs[b - 1]) != std::u32string_view::npos) --b;
  return text::from_runes(std::vector<char32_t>(rs.begin() + static_cast<std::ptrdiff_t>(a),
                                                rs.begin() + static_cast<std::ptrdiff_t>(b)));
}

// "payee · memo" without the dots and spaces an empty half leaves: white
// space, then spaces and middle dots, trimmed from both ends; a memo the
// modules wrote in both languages gives its English half, as the package is
// in English. Made once for each of a year's rows, so the dots (bytes C2
// B7) are cut as bytes.
std::string describe(const ledger::Entry& e) {
  std::string joined;
  const std::string memo = modules::EnglishMemo(e.memo.view());
  joined.reserve(e.payee.size() + memo.size() + 4);
  joined += e.payee.view();
  joined += " \u00B7 ";
  joined += memo;
  std::string_view s = text::trim_space(joined);
  constexpr std::string_view kDotBytes = "\u00B7";
  for (;;) {
    if (s.starts_with(' ')) s.remove_prefix(1);
    else if (s.starts_with(kDotBytes)) s.remove_prefix(kDotBytes.size());
    else break;
  }
  for (;;) {
    if (s.ends_with(' ')) s.remove_suffix(1);
    else if (s.ends_with(kDotBytes)) s.remove_suffix(kDotBytes.size());
    else break;
  }
  return std::string(s);
}

// A count and its noun, singular for one: "1 transaction", "3 files".
std::string count(std::size_t n, std::string_view noun) { return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s"); }

// Dollars of a schedule row as the statements print money.
std::string dollars(double v) { return usd(std::llround(v * 100)); }

// The depreciation method as the examiner reads it.
std::string methodText(std::string_view m) {
  if (m == "SL_MM") return "SL mid-month";
  if (m == "200DB_HY") return "200% DB half-year";
  if (m == "150DB_HY") return "150% DB half-year";
  if (m == "SL_HY") return "ADS SL half-year";
  if (m == "NONE") return "Not depreciated";
  return std::string(m);
}

// Recovery period in years: 27.5, 39, 5.
std::string lifeText(double years) { return fmt::format("{:g}", years); }

// How many contents pages the items need, laid out as drawItems does.
int pagesFor(const std::vector<int>& levels) {
  int pages = 1;
  double b = 112;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i > 0 && b > 702) {
      ++pages;
      b = 72;
    }
    b += (levels[i] == 0 ? 10.5 : 9.5) + 6;
  }
  return pages;
}

struct volume {
  pdf::Doc& doc;
  pdf::Flow f;
  const ledger::Book& book;
  const auditPlan& plan;
  int vol;
  int nvols;
  std::vector<tocItem> toc;

  std::string id;  // the package id printed

  volume(pdf::Doc& d, const ledger::Book& b, const auditPlan& p, int v, std::string_view package)
      : doc(d), f(pdf::NewFlow(d)), book(b), plan(p), vol(v), nvols(static_cast<int>(p.vols.size())), id(package) {}

  bool custom() const { return plan.sel.Custom; }
  const std::vector<rcFile>& files() const { return plan.vols[static_cast<std::size_t>(vol - 1)]; }
  const bodyPart& part() const { return plan.body[static_cast<std::size_t>(vol - 1)]; }
  // The detail rows [a, b) and ledger entries [a, b) of this volume, as
  // indexes into the detail laid group after group and into the journal.
  std::pair<std::size_t, std::size_t> rows(std::size_t head, std::size_t count) const {
    if (head == bodyUnits::npos) return {0, 0};
    const std::size_t first = head + 1;
    const std::size_t a = std::max(part().from, first), b = std::min(part().to, first + count);
    return a < b ? std::pair{a - first, b - first} : std::pair<std::size_t, std::size_t>{0, 0};
  }
  std::size_t detailRows() const {
    std::size_t n = 0;
    for (const auto& g : plan.groups) n += g.Rows.size();
    return n;
  }
  std::pair<std::size_t, std::size_t> detailRange() const { return rows(plan.units.detail, detailRows()); }
  std::pair<std::size_t, std::size_t> ledgerRange() const { return rows(plan.units.ledger, plan.journal.size()); }
  bool hasDetail() const {
    auto [a, b] = detailRange();
    return part().has(plan.units.detail) || a < b;
  }
  bool hasLedger() const {
    auto [a, b] = ledgerRange();
    return part().has(plan.units.ledger) || a < b;
  }
  // Any of the body in this volume.
  bool hasBody() const { return !part().empty(); }
  int pageIndex() const { return static_cast<int>(doc.Pages.size()) - 1; }

  void runningHeader(pdf::Page& pg, int n) {
    std::string head = fmt::format("IRS Audit File Package{}{}{}Tax year {}{}Volume {} of {}", kDot,
                                   book.info().name, kDot, plan.sel.Year, kDot, vol, nvols);
    pg.TextColor(false, pdf::Clip(head, false, 400, 8, doc.font()), kLeft, 40, 8, 0.4);
    std::string pkg = "Package " + id;
    pg.TextColor(false, pkg, kRight - pdf::Width(pkg, false, 8, doc.font()), 40, 8, 0.4);
    pg.Line(kLeft, 46, kRight, 46, 0.4, 0.7);
    pg.TextColor(false,
                 "Copy - not original  \u00B7  Prepared from the taxpayer's records with Qvdesk Ledgers", kLeft, 762, 8,
                 0.4);
    std::string num = fmt::format("Page {}", n);
    pg.TextColor(false, num, kRight - pdf::Width(num, false, 8, doc.font()), 762, 8, 0.4);
  }

  void cover(base::Time now) {
    pdf::Page& pg = f.NewPage();
    pg.TextColor(true, "IRS Audit File Package", 72, 150, 26, 0);
    pg.TextColor(false, fmt::format("Tax year {}", plan.sel.Year), 72, 180, 13, 0);
    if (nvols > 1) pg.TextColor(true, fmt::format("Volume {} of {}", vol, nvols), 300, 180, 13, 0);
    pg.Line(72, 194, 540, 194, 1.2, 0);

    std::vector<std::pair<std::string, std::string>> info;
    info.emplace_back("Taxpayer / business", book.info().name);
    if (!plan.sel.Taxpayer.empty()) info.emplace_back("Taxpayer ID / name", plan.sel.Taxpayer);
    info.emplace_back("Period", plan.sel.From + " to " + plan.sel.To);
    if (!plan.sel.Request.empty()) info.emplace_back("In response to", plan.sel.Request);
    info.emplace_back("Scope", custom() ? "Selected records (custom selection)" : "Complete package for the tax year");
    info.emplace_back("Prepared", now.local_minute_zone());
    info.emplace_back("Package ID", id);
    info.emplace_back("Status", "COPY - NOT ORIGINAL");
    double y = 222;
    for (const auto& [label, value] : info) {
      pg.TextColor(false, label, 72, y, 10, 0.35);
      pg.TextColor(label == "Status", pdf::Clip(value, false, 300, 11, doc.font()), 220, y, 11, 0);
      y += 20;
    }
    const double n = static_cast<double>(info.size());
    pg.TextColor(true, "Contents of this package", 72, 238 + 20 * n, 12, 0);

    const bodyUnits& u = plan.units;
    std::vector<std::string> items;
    if (part().has(u.statements)) {
      if (custom()) items.push_back("Summary of the requested lines");
      else items.insert(items.end(), {"Profit and loss statement", "Balance sheet", "Summary by tax return line"});
    }
    if (part().has(u.detail))
      items.push_back(fmt::format("Transaction detail by tax return line ({}, receipt numbers shown)",
                                  count(plan.entries.size(), "transaction")));
    else if (hasDetail())
      items.push_back("Transaction detail by tax return line, continued");
    if (part().has(u.unreadable))
      items.push_back(fmt::format("Missing supporting documents ({} that cannot be read)",
                                  count(plan.unreadable.size(), "file")));
    if (part().has(u.mileage)) items.push_back("Mileage log");
    if (part().has(u.depreciation)) items.push_back("Depreciation schedule");
    if (part().has(u.homeOffice)) items.push_back("Home office statement (Schedule C, line 30)");
    if (part().has(u.ledger)) items.push_back("General ledger");
    else if (hasLedger()) items.push_back("General ledger, continued");
    if (!files().empty())
      items.push_back(fmt::format("Receipts and supporting documents {} to {} ({})", files().front().Ref,
                                  files().back().Ref, count(files().size(), "file")));
    // A body shared out among volumes says so; else only receipts go on.
    const bool shared = plan.body.size() > 1 && !plan.body[1].empty();
    if (nvols > 1)
      items.push_back(fmt::format("This package has {} volumes; {} continue in the other volumes", nvols,
                                  shared ? "transactions and receipts" : "receipts"));
    if (vol == 1 && !plan.unposted.empty()) items.push_back(unpostedText());
    if (vol == 1 && plan.missing > 0)
      items.push_back(fmt::format("{} {} no receipt on file (marked \"No receipt\")",
                                  count(static_cast<std::size_t>(plan.missing), "expense transaction"),
                                  plan.missing == 1 ? "has" : "have"));
    double line = 262 + 20 * n;
    double last = line;
    for (const auto& item : items) {
      bool firstLine = true;
      for (const auto& l : pdf::Wrap(item, false, 442, 10.5, doc.font())) {
        if (firstLine) pg.TextColor(false, "-", 84, line, 10.5, 0);
        pg.TextColor(false, l, 96, line, 10.5, 0);
        firstLine = false;
        last = line;
        line += 16;
      }
    }
    double ny = last + 34;
    for (const auto& l : pdf::Wrap("These records are copies produced from the taxpayer's bookkeeping software. Receipt "
                                   "images are electronic copies of the originals. Amounts are in US dollars. This "
                                   "package was prepared by the taxpayer and is not tax or legal advice.",
                                   false, 468, 8.5, doc.font())) {
      pg.TextColor(false, l, 72, ny, 8.5, 0.4);
      ny += 12;
    }
    doc.Outline("Cover", 0, 0);
  }

  // A new page unless enough room remains, then a contents item there.
  void section(std::string title, int level) {
    if (f.Y > f.Top + 4 && f.Y + 90 > f.Bottom) f.NewPage();
    toc.push_back(tocItem{std::move(title), level, pageIndex()});
  }

  // The statements read every entry of the book: worked before the first
  // page, so that the volume shows the book as it was when the layout
  // began even where a save of an entry it does not show goes in while the
  // book is let go between pages.
  base::Result<ledger::IncomeStatementReport> is = std::unexpected(base::Error::internal("not read"));
  base::Result<ledger::BalanceSheetReport> bs = std::unexpected(base::Error::internal("not read"));
  void readStatements() {
    is = ledger::IncomeStatement(book, plan.sel.From, plan.sel.To);
    bs = ledger::BalanceSheet(book, plan.sel.To, plan.closes);
  }

  // What the books lack of the year-end postings, and that the return's
  // figures hold it all the same.
  std::string unpostedText() const {
    std::vector<std::string> what;
    for (const auto& u : plan.unposted)
      what.push_back(fmt::format("{} {}", u.What == "mileage" ? "standard mileage" : u.What, usd(u.Cents)));
    return fmt::format("Year-end postings not yet in the books: {}. The return's figures include them, worked out "
                       "as the return works them",
                       fmt::join(what, ", "));
  }

  // The summary's rows: each line's books total beside the return's figure
  // where they differ, and each return's net.
  void summaryTable() {
    std::vector<std::vector<std::string>> rows;
    for (const auto& g : plan.groups) {
      std::string label = g.Label;
      if (g.Purchases() > 0) label += fmt::format(" (and {})", count(g.Purchases(), "asset purchase"));
      rows.push_back({std::move(label), std::to_string(g.Count()), usd(g.Total), g.Differs() ? usd(g.Return) : "",
                      g.Differs() ? fmt::format("{}", fmt::join(g.Limits, "; ")) : ""});
    }
    const std::size_t firstNet = rows.size();
    for (const auto& n : plan.nets) rows.push_back({n.Label, "", usd(n.Books), usd(n.Return), ""});
    const Column sum[] = {{"Tax return line", 4, false, true}, {"Transactions", 1.5, true},
                          {"Books total", 1.6, true},           {"On the return", 1.6, true},
                          {"Why they differ", 3.3, false, true}};
    f.Table(sum, rows, [&](int i) { return static_cast<std::size_t>(i) >= firstNet; }, 9);
    if (!plan.unposted.empty()) {
      f.Space(4);
      f.Para(unpostedText() + ". Post them (depreciation, mileage) so that the books tie to the return.", 9, true, 0);
    }
  }

  base::Status statements() {
    const auditSel& s = plan.sel;
    if (custom()) {
      section("Summary of the requested lines", 0);
      f.Heading("Summary of the requested lines", 14);
      f.Para("\"Books total\" is the sum of the transactions shown. \"On the return\" is the figure the return shows "
             "on the line where it differs, with the reason: for a line asked for in full, the return's own figure for "
             "the year; where the request narrows the period, payee or accounts, the deductible part of the "
             "transactions shown. Asset purchases are listed under the line their depreciation reaches and are not "
             "part of its total.",
             9, false, 0);
      summaryTable();
      return {};
    }
    if (!is) return std::unexpected(is.error());
    section("Profit and loss statement", 0);
    f.Heading(fmt::format("Profit and loss statement ({} to {})", s.From, s.To), 14);
    std::vector<std::vector<std::string>> rows;
    auto add = [&](const ledger::Row& r) {
      rows.push_back({r.code + " " + (r.en.empty() ? r.zh : r.en), lineLabel(book, r.tax_line), usd(r.amount)});
    };
    for (const auto& r : is->income) add(r);
    rows.push_back({"Total income", "", usd(is->total_income)});
    for (const auto& r : is->expenses) add(r);
    rows.push_back({"Total expenses", "", usd(is->total_expenses)});
    rows.push_back({"Net income", "", usd(is->net_income)});
    const Column pl[] = {{"Account", 5}, {"Tax return line", 3}, {"Amount", 2, true}};
    f.Table(pl, rows, [&](int i) { return text::has_prefix(rows[i][0], "Total") || rows[i][0] == "Net income"; }, 9);

    if (!bs) return std::unexpected(bs.error());
    section("Balance sheet", 0);
    f.Heading("Balance sheet as of " + s.To, 14);
    rows.clear();
    auto acct = [&](const ledger::Row& r) { rows.push_back({r.code + " " + (r.en.empty() ? r.zh : r.en), usd(r.amount)}); };
    for (const auto& r : bs->assets) acct(r);
    rows.push_back({"Total assets", usd(bs->total_assets)});
    for (const auto& r : bs->liabilities) acct(r);
    rows.push_back({"Total liabilities", usd(bs->total_liabilities)});
    for (const auto& r : bs->equity) acct(r);
    // Where the closes moved every closed year's income to the accounts
    // above, nothing may be left here.
    if (!bs->closed_into_accounts || bs->retained_earnings != 0)
      rows.push_back({" Retained earnings / current year", usd(bs->retained_earnings)});
    rows.push_back({"Total equity", usd(bs->total_equity)});
    const Column bsc[] = {{"Account", 7}, {"Amount", 3, true}};
    f.Table(bsc, rows, [&](int i) { return text::has_prefix(rows[i][0], "Total"); }, 9);

    section("Summary by tax return line", 0);
    f.Heading("Summary by tax return line", 14);
    // The books' totals are what the detail adds up; where a limit or the
    // return's sign makes the return's figure differ, it stands beside them.
    f.Para("\"Books total\" is the sum of the transactions as recorded. \"On the return\" is the figure the "
           "return shows where it differs from the books (a limit, the return's sign, depreciation, mileage or the "
           "home office worked out by the return, an account on no line), with the reason; empty where they are "
           "the same. The lines of each return add to its net, shown last. Asset purchases are listed under the "
           "line their depreciation reaches and are not part of its total.",
           9, false, 0);
    summaryTable();
    return {};
  }

  // Where the support of a line the return works out stands in the package.
  std::string supportNote(const tGroup& g) const {
    const bodyUnits& u = plan.units;
    std::vector<std::string> where;
    const bool car = g.Key == "C:9" || g.Key == "E:6" || g.Key == "8825:4" || g.Key == "1065:21";
    const bool dep = g.Key == "C:13" || g.Key == "E:18" || g.Key == "8825:14" || g.Key == "1065:16a";
    if (car && u.mileage != bodyUnits::npos) where.push_back("the mileage log");
    if (dep && u.depreciation != bodyUnits::npos) where.push_back("the depreciation schedule");
    if (g.Key == "C:30" && u.homeOffice != bodyUnits::npos) where.push_back("the home office statement");
    return where.empty() ? "" : fmt::format(" (see {})", fmt::join(where, " and "));
  }

  // A line's heading in the detail: its transactions and total, the
  // return's figure where it differs, and what its asset purchases are.
  void groupHead(const tGroup& g, const std::string& label) {
    f.Need(80);
    section(label, 1);
    std::string head = fmt::format("{}{}{}", label, kDot, count(g.Count(), "transaction"));
    if (g.Purchases() > 0) head += kDot + count(g.Purchases(), "asset purchase");
    head += fmt::format("{}total {}", kDot, usd(g.Total));
    f.Para(head, 11, true, 0);
    if (g.Differs())
      f.Para(fmt::format("On the return: {} ({})", usd(g.Return), fmt::join(g.Limits, "; ")), 9, false, 0.2);
    if (g.Purchases() > 0)
      f.Para("Asset purchases are capitalized: their cost is recovered through the depreciation schedule (section "
             "179, bonus and MACRS) and is not part of this line's total.",
             8.5, false, 0.35);
    f.Space(4);
  }

  void unreadableSection() {
    section("Missing supporting documents", 0);
    f.Heading("Missing supporting documents", 14);
    f.Para("These files are attached to the transactions below but cannot be read: the file is missing from the "
           "taxpayer's records or damaged. They are not counted as receipts or included in this package.",
           8.5, false, 0.35);
    f.Space(6);
    std::vector<std::vector<std::string>> rows;
    for (const auto& b : plan.unreadable) {
      const ledger::Entry* e = b.File.Entry;
      rows.push_back({e ? e->date.str() : "", e ? describe(*e) : "", b.File.Group, b.File.Name, b.Why});
    }
    const Column cols[] = {{"Date", 1.4}, {"Payee / description", 3, false, true}, {"Tax return line", 2.2, false, true},
                           {"File", 2.4, false, true}, {"Problem", 1.5}};
    f.Table(cols, rows, nullptr, 8.5);
  }

  void detail() {
    const auto [a, b] = detailRange();
    const bool head = part().has(plan.units.detail);
    if (head) {
      section("Transaction detail by tax return line", 0);
      f.Heading("Transaction detail by tax return line", 14);
      f.Para("Each transaction shows the receipt number(s) of its supporting documents (R-xxxx, found later in this "
             "package) or \"No receipt\".",
             8.5, false, 0.35);
      f.Space(6);
    } else {
      section("Transaction detail by tax return line, continued", 0);
      f.Heading("Transaction detail by tax return line, continued", 14);
    }
    const Column cols[] = {{"Date", 1.4}, {"Payee / description", 3.6, false, true}, {"Account", 2.6, false, true},
                           {"Amount", 1.5, true}, {"Receipt", 1.4, false, true}};
    std::size_t at = 0;  // the first row of the group, counted over all groups
    for (const auto& g : plan.groups) {
      // A line the return fills without a transaction (depreciation,
      // mileage or the home office worked out by the return) stands where
      // the detail begins.
      if (g.Rows.empty()) {
        if (head) {
          groupHead(g, g.Label);
          f.Para("No transactions in the books for this line: the figure on the return is worked out as the return "
                 "works it" + supportNote(g) + ".",
                 8.5, false, 0.35);
        }
        continue;
      }
      const std::size_t ga = std::max(a, at), gb = std::min(b, at + g.Rows.size());
      const std::size_t skip = ga - std::min(ga, at);
      at += g.Rows.size();
      if (ga >= gb) continue;  // its rows lie in other volumes
      const std::string label = skip > 0 ? g.Label + " (continued)" : g.Label;
      groupHead(g, label);
      f.Table(
          cols, gb > ga ? gb - ga : 0,
          [&](std::size_t i, std::vector<std::string>& cells) {
            const gRow& r = g.Rows[skip + i];
            std::string refs;
            for (const auto& ref : r.refs) {
              if (!refs.empty()) refs += ", ";
              refs += ref;
            }
            if (refs.empty() && !r.unreadable.empty())
              refs = r.noReceipt ? "No receipt (" + r.unreadable + ")" : r.unreadable;
            if (refs.empty()) refs = r.noReceipt ? "No receipt" : "-";
            cells.push_back(r.e->date.str());
            cells.push_back(describe(*r.e));
            cells.push_back(r.capital ? r.acct + " (asset purchase)" : r.acct);
            cells.push_back(usd(r.amt));
            cells.push_back(std::move(refs));
          },
          nullptr, 8.5);
    }
  }

  bool listsTrip(std::string_view purpose) const { return plan.parts.listsTrip(purpose); }

  // A trip's business purpose as the log states it: the purpose the user
  // wrote for it, with its category where that says more; the category
  // alone when nothing was written.
  static std::string tripPurpose(const assets::Trip& t) {
    const assets::TripPurpose* kind = assets::tripPurpose(t.purpose);
    const std::string category = kind ? kind->label.en : t.purpose;
    const std::string note = std::string(text::trim_space(t.note));
    if (note.empty()) return category;
    if (t.purpose == "business" || category.empty()) return note;
    return note + " \u00B7 " + category;
  }

  // Cents per mile as the notices give them: "70.0 cents".
  static std::string rateText(double cents) { return fmt::format("{:.1f} cents", cents); }

  // The trips the log lists, by date.
  std::vector<assets::Trip> trips() const {
    std::vector<assets::Trip> out;
    for (auto& t : ledger::RecAll<assets::Trip>(book, "trip"))
      if (t.date >= plan.sel.From && t.date <= plan.sel.To && listsTrip(t.purpose)) out.push_back(std::move(t));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    return out;
  }

  // The assets the schedule lists.
  std::vector<assets::AssetRow> assetRows() const {
    std::vector<assets::AssetRow> out;
    for (auto& r : assets::AssetRows(book, plan.sel.Year))
      if (plan.parts.listsAsset(r.asset.property)) out.push_back(std::move(r));
    return out;
  }

  void mileage() {
    const std::vector<assets::Trip> trips = this->trips();
    if (trips.empty()) return;
    std::map<std::string, std::string, std::less<>> names;
    for (const auto& v : ledger::RecAll<assets::Vehicle>(book, "vehicle")) names[v.id] = v.name;
    section("Mileage log", 0);
    f.Heading("Mileage log", 14);
    std::vector<std::vector<std::string>> rows;
    for (const auto& t : trips) {
      auto it = names.find(t.vehicle);
      rows.push_back({t.date, it == names.end() ? "" : it->second, tripPurpose(t),
                      trimAny(t.from + " -> " + t.to, U" ->"), fmt::format("{:.1f}", t.round_trip ? t.miles * 2 : t.miles)});
    }
    const Column cols[] = {{"Date", 1.3}, {"Vehicle", 1.5, false, true}, {"Business purpose", 3.2, false, true},
                           {"From -> to", 3, false, true}, {"Miles", 1, true}};
    f.Table(cols, rows, nullptr, 8.5);

    // The standard mileage deduction: the rate of each trip's date times
    // its miles (Rev. Proc. 2019-46), by vehicle and purpose.
    const assets::MileSum m = assets::MileageSummary(book, plan.sel.Year);
    for (const auto& v : m.vehicles)
      f.Para(fmt::format("{}: business and rental miles {:.1f}, commuting {:.1f}, odometer {:.0f} -> {:.0f}", v.name,
                         v.business_miles, v.commuting_miles, v.odo_start, v.odo_end),
             9, false, 0);
    std::vector<std::vector<std::string>> ded;
    for (const auto& r : m.rows) {
      if (!listsTrip(r.purpose)) continue;
      const assets::TripPurpose* kind = assets::tripPurpose(r.purpose);
      if (!kind || kind->rate.empty()) continue;
      std::string rate;
      if (r.actual_method) {
        rate = "actual expenses";
      } else {
        for (const auto& period : m.rates) {
          const double c = kind->rate == "business" ? period.business : kind->rate == "medical" ? period.medical
                                                                                                : period.charity;
          if (!rate.empty()) rate += ", ";
          rate += rateText(c) + (m.rates.size() > 1 ? " from " + period.from : "");
        }
        // Parking and tolls go beside the rate (Rev. Proc. 2019-46 sec. 4.04).
        if (r.parking_tolls > 0) rate += " + parking and tolls " + dollars(r.parking_tolls);
      }
      ded.push_back({r.vehicle_name, kind->label.en, fmt::format("{:.1f}", r.miles), rate,
                     r.actual_method ? "-" : dollars(r.deduction)});
    }
    if (ded.empty()) return;
    f.Space(6);
    f.Para(fmt::format("Standard mileage deduction, {}", plan.sel.Year), 11, true, 0);
    f.Space(2);
    const Column dc[] = {{"Vehicle", 2, false, true}, {"Purpose", 2}, {"Miles", 1.3, true}, {"Rate a mile", 2.6, false, true},
                         {"Deduction", 1.6, true}};
    f.Table(dc, ded, nullptr, 8.5);
    if (auto it = m.deductions.find("business"); it != m.deductions.end() && it->second > 0) {
      const auto g = std::ranges::find_if(plan.groups, [](const tGroup& g) { return g.Key == "C:9" || g.Key == "1065:21"; });
      std::string text = fmt::format("Business standard mileage: {}", dollars(it->second));
      if (!m.posted_entry.empty())
        text += fmt::format("; posted to the books on {}-12-31", plan.sel.Year);
      else
        text += "; not yet posted to the books: the return's figure includes it";
      if (g != plan.groups.end() && g->Key == "C:9" && g->Differs())
        text += fmt::format(". Schedule C line 9 on the return: {} (the books' car and truck expenses {} and the "
                            "standard mileage)",
                            usd(g->Return), usd(g->Total));
      f.Para(text + ".", 9, false, 0);
    }
  }

  void depreciation() {
    const std::vector<assets::AssetRow> assetRows = this->assetRows();
    if (assetRows.empty()) return;
    section("Depreciation schedule", 0);
    f.Heading("Depreciation schedule", 14);
    std::vector<std::vector<std::string>> rows;
    std::int64_t s179 = 0, bonus = 0, current = 0;
    for (const auto& r : assetRows) {
      const std::int64_t elected = assets::Sec179Taken(r.asset), extra = assets::BonusTakenCents(r.asset);
      if (ledger::YearOf(r.asset.placed) == plan.sel.Year) {
        s179 += elected;
        bonus += extra;
      }
      current += r.current_cents;
      rows.push_back({r.asset.name, r.asset.placed, methodText(r.method), lifeText(r.life), dollars(r.basis),
                      elected ? usd(elected) : "-", extra ? usd(extra) : "-", dollars(r.prior_depreciation),
                      usd(r.current_cents)});
    }
    // The method as words needs a little of the asset column's room.
    const Column cols[] = {{"Asset", 2.2, false, true}, {"Placed", 1.35},        {"Method", 1.35, false, true},
                           {"Life", 0.55, true},        {"Basis", 1.3, true},     {"Sec. 179", 1.2, true},
                           {"Bonus", 1.2, true},        {"Prior", 1.3, true},     {"This year", 1.3, true}};
    f.Table(cols, rows, nullptr, 8);
    f.Space(4);
    f.Para("\"Sec. 179\" is the cost elected under section 179 and \"Bonus\" the special depreciation allowance, both "
           "taken in the year the asset was placed in service; \"This year\" holds them for an asset placed in "
           "service this year.",
           8.5, false, 0.35);
    std::string text = fmt::format("Depreciation of {}: {}", plan.sel.Year, usd(current));
    if (s179 > 0 || bonus > 0)
      text += fmt::format(" (section 179 {}, bonus {})", usd(s179), usd(bonus));
    text += assets::isPosted(book, "dep", plan.sel.Year) ? fmt::format("; posted to the books on {}-12-31", plan.sel.Year)
                                                         : "; not yet posted to the books: the return's figure includes it";
    const auto g = std::ranges::find_if(plan.groups, [](const tGroup& g) { return g.Key == "C:13" || g.Key == "1065:16a"; });
    if (g != plan.groups.end() && plan.parts.businessAssets)
      text += fmt::format(". {} on the return: {}", g->Label, usd(g->Return));
    f.Para(text + ".", 9, false, 0);
    if (g != plan.groups.end() && g->Purchases() > 0)
      f.Para(fmt::format("The invoices of the asset purchases are under {} in the transaction detail.", g->Label), 9,
             false, 0);
  }

  void homeOffice() {
    const homeOfficeFacts& h = plan.home;
    section("Home office statement", 0);
    f.Heading("Home office statement (Schedule C, line 30)", 14);
    std::vector<std::vector<std::string>> rows = {
        {"Method", "Simplified method (Rev. Proc. 2013-13; Schedule C line 30 worksheet)"},
        {"Area used regularly and exclusively for business", fmt::format("{:g} sq ft", h.sqft)},
        {"Area counted", fmt::format("{:g} sq ft (at most {:g} sq ft)", h.counted, biz::kHomeOfficeMaxSqft)},
        {"Rate", fmt::format("${:g} a square foot", biz::kHomeOfficeRate)},
        {"Deduction before the income limit", usd(h.full)},
        {"Deduction on line 30", usd(h.deduction)},
    };
    const Column cols[] = {{"Item", 5, false, true}, {"Figure", 5, false, true}};
    f.Table(cols, rows, [&](int i) { return i + 1 == static_cast<int>(rows.size()); }, 9);
    if (h.deduction < h.full)
      f.Para("The deduction is limited to the gross income less the business's other expenses; the simplified method "
             "carries nothing over to the next year.",
             9, false, 0);
  }

  void ledgerSection() {
    const auto [a, b] = ledgerRange();
    const bool head = part().has(plan.units.ledger);
    section(head ? "General ledger" : "General ledger, continued", 0);
    f.Heading(fmt::format("General ledger ({} to {}){}", plan.sel.From, plan.sel.To, head ? "" : ", continued"), 14);
    // One row per line; rows are made as the table reaches them.
    std::vector<std::pair<const ledger::Entry*, std::size_t>> lines;
    for (std::size_t k = a; k < b; ++k)
      for (std::size_t l = 0; l < plan.journal[k]->lines.size(); ++l) lines.emplace_back(plan.journal[k], l);
    const Column cols[] = {{"Date", 1.3}, {"Description", 3.2, false, true}, {"Account", 3, false, true},
                           {"Debit", 1.4, true}, {"Credit", 1.4, true}};
    std::unordered_map<const ledger::Account*, std::string> names;
    f.Table(
        cols, lines.size(),
        [&](std::size_t i, std::vector<std::string>& cells) {
          const auto [e, n] = lines[i];
          const ledger::Line& l = e->lines[n];
          const ledger::Account* acct = book.Account(l.account);
          std::string name;
          if (acct) {
            auto it = names.find(acct);
            if (it == names.end()) it = names.emplace(acct, acctEN(*acct)).first;
            name = it->second;
          }
          cells.push_back(n == 0 ? e->date.str() : std::string());
          cells.push_back(n == 0 ? describe(*e) : std::string());
          cells.push_back(std::move(name));
          cells.push_back(l.debit > 0 ? usd(l.debit) : std::string());
          cells.push_back(l.credit > 0 ? usd(l.credit) : std::string());
        },
        nullptr, 8);
  }

  void receipt(const rcFile& file, const BlobReader& read) {
    toc.push_back(tocItem{file.Ref, 1, pageIndex()});
    pdf::Page& pg = *f.Page;
    std::string title = file.Ref;
    if (file.Entry) {
      const ledger::Entry& e = *file.Entry;
      title += fmt::format("{}{}{}{}{}{}", kDot, e.date, kDot, trimAny(e.payee + " " + modules::EnglishMemo(e.memo.view()), U" "), kDot,
                           usd(e.Amount()));
    }
    pg.TextColor(true, pdf::Clip(title, true, 504, 12, doc.font()), 54, 76, 12, 0);
    pg.TextColor(false, pdf::Clip(file.Group + "  \u00B7  file: " + file.Name, false, 504, 9, doc.font()), 54, 92, 9,
                 0.35);
    auto bytes = read(file.Blob);
    if (!bytes) {
      pg.TextColor(false, "The file could not be read.", 54, 124, 10, 0);
      return;
    }
    std::string data(bytes->begin(), bytes->end());
    if (file.Mime == "application/pdf" || text::has_prefix(data, "%PDF")) {
      std::string name = file.Ref + "_" + file.Name;
      if (!text::has_suffix(text::lower(file.Name), ".pdf")) name += ".pdf";
      pg.TextColor(false, "This supporting document is an original PDF file.", 54, 128, 11, 0);
      pg.TextColor(false, "It is attached to this PDF as \"" + pdf::Clip(name, false, 300, 11, doc.font()) + "\".", 54,
                   146, 11, 0);
      pg.TextColor(false, "Open the Attachments panel of your PDF reader (paperclip icon) to view it.", 54, 164, 9,
                   0.35);
      doc.Attach(std::move(name), "application/pdf", std::move(data));
      return;
    }
    // An iPhone's HEIC photo is converted as the receipts page converts one.
    const bool heic = ocr::IsHEIF(data) || text::lower(file.Mime).find("hei") != std::string::npos;
    std::optional<std::string> jpeg;
    if (heic) {
      if (auto converted = ocr::HEICToJPEG(data, kHeicLimit)) jpeg = std::move(*converted);
    }
    auto img = doc.AddImage(jpeg ? *jpeg : data);
    if (!img) {
      pg.TextColor(false, "This image format cannot be shown here (original file: " + file.Name + ").", 54, 124, 10, 0);
      if (!heic) return;
      // What the receipt check counts is in the package all the same: the
      // photo as it was taken, for a reader that shows it.
      std::string name = file.Ref + "_" + file.Name;
      pg.TextColor(false, "It is attached to this PDF as \"" + pdf::Clip(name, false, 300, 10, doc.font()) + "\".", 54,
                   142, 10, 0);
      pg.TextColor(false, "Open the Attachments panel of your PDF reader (paperclip icon) to save it.", 54, 160, 9,
                   0.35);
      doc.Attach(std::move(name), "image/heic", std::move(data));
      return;
    }
    const double pw = (*img)->W, ph = (*img)->H;
    const double s = std::min(504 / pw, (kBottom - 104 - 6) / ph);
    const double w = pw * s, h = ph * s, x = 54 + (504 - w) / 2;
    pg.Image(**img, x, 104, w, h);
    pg.Box(x, 104, w, h, 0.3, 0.7);
  }

  void contents(const std::vector<pdf::Page*>& reserved) {
    std::size_t at = 0;
    pdf::Page* pg = reserved[0];
    pg->TextColor(true, "Table of contents", 54, 90, 16, 0);
    double b = 112;
    for (std::size_t i = 0; i < toc.size(); ++i) {
      if (i > 0 && b > 702) {
        if (++at >= reserved.size()) break;
        pg = reserved[at];
        b = 72;
      }
      const tocItem& it = toc[i];
      const double size = it.level == 0 ? 10.5 : 9.5;
      const double x = 54 + 18.0 * it.level;
      const bool bold = it.level == 0;
      pg->TextColor(bold, pdf::Clip(it.title, bold, 452 - x, size, doc.font()), x, b + size, size, 0);
      pg->TextRight(bold, std::to_string(it.page + 1), 558, b + size, size);
      pg->Link(x, b, 558 - x, size + 4, it.page);
      b += size + 6;
    }
  }
};

}  // namespace

std::string volumeTitle(const ledger::Book& book, const auditPlan& plan) {
  return fmt::format("IRS Audit File Package - {} - Tax Year {}", book.info().name, plan.sel.Year);
}

base::Status layVolume(pdf::Doc& doc, const ledger::Book& book, const auditPlan& plan, int vol, base::Time now,
                       const BlobReader& read, std::string_view id, const std::function<void()>& between) {
  volume v(doc, book, plan, vol, id.empty() ? std::string_view(plan.id) : id);
  v.f.Top = kTop;
  v.f.Bottom = kBottom;
  if (v.part().has(plan.units.statements)) v.readStatements();
  int counter = 0;
  v.f.OnPage = [&](pdf::Page& pg) {
    if (between) between();
    v.runningHeader(pg, ++counter);
    return kTop;
  };
  v.cover(now);

  // Contents pages are reserved before the body exists. The old estimate of
  // 45 items a page runs short (a page holds 39 to 41), so the pages the
  // items really need are reserved when that is more; the items are all
  // known here.
  const bodyUnits& u = plan.units;
  const bodyPart& part = v.part();
  std::vector<int> levels;
  if (part.has(u.statements)) levels.assign(plan.sel.Custom ? 1 : 3, 0);
  if (v.hasDetail()) {
    levels.push_back(0);
    const auto [a, b] = v.detailRange();
    std::size_t at = 0;
    for (const auto& g : plan.groups) {
      if (g.Rows.empty() ? part.has(u.detail) : std::max(a, at) < std::min(b, at + g.Rows.size())) levels.push_back(1);
      at += g.Rows.size();
    }
  }
  if (part.has(u.unreadable)) levels.push_back(0);
  if (part.has(u.mileage) && !v.trips().empty()) levels.push_back(0);
  if (part.has(u.depreciation) && !v.assetRows().empty()) levels.push_back(0);
  if (part.has(u.homeOffice)) levels.push_back(0);
  if (v.hasLedger()) levels.push_back(0);
  if (!v.files().empty()) {
    levels.push_back(0);
    levels.resize(levels.size() + v.files().size(), 1);
  }
  // The first estimate counts every group of the package in each volume,
  // as it always has; a shared-out body counts the groups each one holds.
  const bool shared = plan.body.size() > 1 && !plan.body[1].empty();
  const std::size_t groupItems =
      shared ? static_cast<std::size_t>(std::ranges::count(levels, 1)) - v.files().size() : plan.groups.size();
  int reserve = std::max<int>(1, static_cast<int>((groupItems + v.files().size() + 56) / 45));
  reserve = std::max(reserve, pagesFor(levels));
  std::vector<pdf::Page*> reserved;
  for (int i = 0; i < reserve; ++i) reserved.push_back(&v.f.NewPage());
  v.f.NewPage();

  if (part.has(u.statements))
    if (auto ok = v.statements(); !ok) return ok;
  if (v.hasDetail()) v.detail();
  if (part.has(u.unreadable)) v.unreadableSection();
  if (part.has(u.mileage)) v.mileage();
  if (part.has(u.depreciation)) v.depreciation();
  if (part.has(u.homeOffice)) v.homeOffice();
  if (v.hasLedger()) v.ledgerSection();
  const auto& files = v.files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == 0) {
      if (v.hasBody()) v.f.NewPage();
      v.toc.push_back(tocItem{"Receipts and supporting documents", 0, v.pageIndex()});
    } else {
      v.f.NewPage();
    }
    v.receipt(files[i], read);
  }

  v.contents(reserved);
  doc.Outline("Table of contents", 1, 0);
  for (const auto& it : v.toc) doc.Outline(it.title, it.page, it.level);
  return {};
}

base::Result<std::string> renderVolume(const ledger::Book& book, const auditPlan& plan, int vol, base::Time now,
                                       const BlobReader& read, std::string_view id) {
  pdf::Doc doc = pdf::New(volumeTitle(book, plan));
  if (auto ok = layVolume(doc, book, plan, vol, now, read, id); !ok) return std::unexpected(ok.error());
  return doc.Finish();
}

void App::auditPDF(const Request& req, Response& res) {
  std::string id = req.param("id");
  bookRef b = book(req, res);
  if (!b) return;
  if (!peekTicket(id, req.query_value("ticket"))) return writeErr(res, 401, "err.export_verify");
  auto sel = parseSel(req.query);
  if (!sel) return writeErr(res, 400, "err.bad_request");
  // Only the layout reads the book: the volume's attachments are read
  // before it is held, and the file is written after it is let go. Other
  // readers go on beside it; the audit event is appended afterwards as any
  // other write.
  judgeFiles(b, *sel);
  std::map<std::string, base::Result<base::Bytes>, std::less<>> files;
  {
    std::vector<std::string> wanted;
    {
      std::shared_lock held(b->rw);
      std::shared_ptr<const auditPlan> made = planFor(b, *sel);
      auto v = base::atoi(req.query_value("vol"));
      const int nvols = static_cast<int>(made->vols.size());
      const int vol = v && *v >= 1 && *v <= nvols ? static_cast<int>(*v) : 1;
      for (const rcFile& f : made->vols[static_cast<size_t>(vol) - 1]) wanted.push_back(f.Blob);
    }
    for (const std::string& blob : wanted)
      if (!files.contains(blob)) files.emplace(blob, st->GetBlob(id, b->key.span(), blob));
  }
  // The layout holds the book, but lets it go a moment every few pages so
  // that a save waiting for it goes in. A save meanwhile may change what
  // the plan points at: the layout then starts again from a new plan; the
  // third attempt holds the book to the end, so a volume always comes out.
  struct bookChanged {};
  base::Result<std::string> pdfBytes;
  int nvols = 0, vol = 1;
  std::string package;
  for (int attempt = 0;; ++attempt) {
    std::shared_lock read(b->rw);
    if (!stillOpen(*b, res)) return;
    // The package's plan, made once for all its volumes.
    std::shared_ptr<const auditPlan> made = planFor(b, *sel);
    const auditPlan& plan = *made;
    package = packageID(id, b->book.last_seq(), *sel);
    nvols = static_cast<int>(plan.vols.size());
    auto v = base::atoi(req.query_value("vol"));
    vol = v && *v >= 1 && *v <= nvols ? static_cast<int>(*v) : 1;
    std::uint64_t stamp = b->book.stamp();
    auto held_since = std::chrono::steady_clock::now();
    std::optional<std::unordered_set<std::string>> shown;  // the entries the plan points at, once needed
    std::function<void()> between;
    if (attempt < 2)
      between = [&] {
        if (std::chrono::steady_clock::now() - held_since < std::chrono::milliseconds(kAuditHoldMs)) return;
        read.unlock();  // a writer waiting goes first: readers wait for it
        read.lock();
        held_since = std::chrono::steady_clock::now();
        if (b->gone != bookState::Gone::No) throw bookChanged{};
        // Entries saved that the volume does not show leave what it reads
        // as it was; anything else starts it again.
        auto since = b->book.TouchedSince(stamp);
        if (!since) throw bookChanged{};
        for (const ledger::Touch& t : *since) {
          if (t.what == ledger::Touch::What::None) continue;
          if (t.what != ledger::Touch::What::Entry) throw bookChanged{};
          if (!shown) shown = planEntryIDs(plan);
          if (shown->contains(t.id)) throw bookChanged{};
        }
        stamp = b->book.stamp();
      };
    pdf::Doc doc = pdf::New(volumeTitle(b->book, plan));
    // The plan is the one the files were read for unless the book changed
    // meanwhile: then what was not read yet (or was used by an attempt
    // stopped) is read now.
    base::Status laid;
    try {
      laid = layVolume(
          doc, b->book, plan, vol, Now(),
          [&](std::string_view blob) -> base::Result<base::Bytes> {
            if (auto it = files.find(blob); it != files.end()) return std::move(files.extract(it).mapped());
            return st->GetBlob(id, b->key.span(), blob);
          },
          package, between);
    } catch (const bookChanged&) {
      continue;
    }
    read.unlock();
    files.clear();
    pdfBytes = laid ? base::Result<std::string>(doc.Finish()) : std::unexpected(laid.error());
    break;
  }
  if (!pdfBytes) return fail(res, pdfBytes.error());
  const std::string& body = *pdfBytes;
  std::string digest = base::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  std::string detail = fmt::format("{} \u00B7 vol {}/{} \u00B7 package {} \u00B7 sha256 {} \u00B7 {} KB", sel->Year, vol,
                                   nvols, package, digest, body.size() / 1024);
  if (sel->Custom) {
    detail += " \u00B7 custom";
    if (!sel->Request.empty()) detail += " \u00B7 " + sel->Request;
  }
  // No unlogged copy leaves: a failed append has written its error reply.
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  if (!apply(res, id, *b, "audit", ledger::Audit{"audit_pack", detail, "local"})) return;
  res.status = 200;
  res.set_header("Content-Type", "application/pdf");
  res.set_header("Content-Disposition",
                 fmt::format("attachment; filename=\"IRS-Audit-Package-{}-vol{}-of-{}.pdf\"", sel->Year, vol, nvols));
  res.set_header("Cache-Control", "no-store");
  res.body = std::move(*pdfBytes);
}

}  // namespace qv::server
