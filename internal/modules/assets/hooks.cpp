// The property module's elements of the business module's CLineProviders
// and the tax module's ItemProviders and AGIProviders.
#include "internal/modules/assets/hooks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/num.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/report.h"
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

double r2(double dollars) { return base::round_cents(dollars) + 0.0; }

// A book's Schedule E net when it keeps rentals at all (the rental chart or
// a property record), else nothing; with the net of each property column
// (Form 8582's activities), and the gain typed on the sale of the
// properties sold in the year (Form 4797) with its unrecaptured section
// 1250 gain, by the owner's share. A property sold in the year is an
// activity even when the year has no column for it: its sale frees its
// suspended losses, and its gain is the activity's income.
struct Rentals {
  double net = 0;
  std::vector<tax::AGIPart::Activity> activities;
  double sale_gain = 0;
  double unrecaptured = 0;
  bool sold = false;  // a property of it was sold in the year
};
std::optional<Rentals> RentalNet(const modules::Ctx& ctx, const ledger::Book& book, int year, double factor = 1) {
  if (!HasRentalAccounts(book) && book.RecIDs("property").empty()) return std::nullopt;
  const base::Json e = ScheduleE(ctx, book, year);
  Rentals out;
  out.net = e["net_total"].get<double>();
  const std::string y = std::to_string(year);
  std::map<std::string, Property, std::less<>> props;
  for (auto& p : ledger::RecAll<Property>(book, "property")) props[p.id] = std::move(p);
  std::map<std::string, double> unrecaptured;
  for (const auto& sale : e["sales"]) unrecaptured[sale["id"].get<std::string>()] = sale["unrecaptured_1250"].get<double>();
  auto sold = [&](tax::AGIPart::Activity& a, const Property& p) {
    a.disposed = true;
    a.name = p.name;
    a.gain_typed = p.sale_gain != 0;
    a.gain = r2(modules::Dollars(p.sale_gain) * factor);
    out.sale_gain += modules::Dollars(p.sale_gain) * factor;
    if (auto it = unrecaptured.find(p.id); it != unrecaptured.end()) out.unrecaptured += it->second * factor;
    out.sold = true;
  };
  std::set<std::string, std::less<>> seen;
  for (const auto& c : e["columns"]) {
    const std::string id = c["id"].get<std::string>();
    tax::AGIPart::Activity a;
    a.key = book.info().id + ":" + id;
    a.amount = r2(c["net"].get<double>() * factor);
    if (auto it = props.find(id); it != props.end() && it->second.sold.starts_with(y)) sold(a, it->second);
    seen.insert(id);
    out.activities.push_back(std::move(a));
  }
  for (const auto& [id, p] : props) {
    if (seen.contains(id) || !p.sold.starts_with(y)) continue;
    tax::AGIPart::Activity a;
    a.key = book.info().id + ":" + id;
    sold(a, p);
    out.activities.push_back(std::move(a));
  }
  out.sale_gain = r2(out.sale_gain);
  out.unrecaptured = r2(out.unrecaptured);
  return out;
}

// The gain typed on the sales of a year's rentals as the return takes it
// (Form 4797): a net gain on property held over a year is a long-term gain
// of Schedule D (line 11), a net loss an ordinary one (Schedule 1 line 4).
void AddSaleGain(std::vector<tax::AGIPart>& out, double gain, double unrecaptured, const std::string& of) {
  if (gain == 0) return;
  const modules::Bi label{"出租屋卖出收益（Form 4797）" + (of.empty() ? "" : "：" + of),
                          "Gain on the sale of rental property (Form 4797)" + (of.empty() ? "" : ": " + of)};
  if (gain > 0) {
    out.push_back({label, gain, "capital", gain});
    out.back().line = "D:11";
    out.back().unrecaptured_1250 = std::min(std::max(unrecaptured, 0.0), gain);
  } else {
    out.push_back({label, gain, "other"});
    out.back().line = "S1:4";
  }
}

// True when the ledger's "D:13" total of the year is not zero: the books'
// capital gains account then stands for the sales, and the tax computation
// takes the capital gain from it itself.
bool LedgerD13(const ledger::Book& book, int year) {
  const std::string y = std::to_string(year);
  auto totals = ledger::TaxLineTotals(book, y + "-01-01", y + "-12-31");
  // Totals that overflow leave the tax computation without figures at all;
  // adding the trades then would count them where nothing else is.
  if (!totals) return true;
  auto it = totals->find("D:13");
  return it != totals->end() && it->second != 0;
}

// The book's sales matched to their lots: the same for every year's
// income estimate, so worked once per call. The rows do not depend on the
// as-of date (it only moves the holdings, which are not read here).
std::shared_ptr<const Investments> Lots(const modules::Ctx& ctx, const ledger::Book& book) {
  return modules::Memoized<Investments>(ctx, fmt::format("assets.lots|{}:{}", fmt::ptr(&book), book.stamp()),
                                        [&] { return Compute(book, "9999-12-31"); });
}

// The book's lots kept for the book as it stands, for callers without a
// request's context (the tax module's documents ask for the trades).
std::shared_ptr<const Investments> KeptLots(const ledger::Book& book) {
  return modules::KeptMemo()->Get<Investments>(fmt::format("assets.lots|{}:{}", fmt::ptr(&book), book.stamp()),
                                               [&] { return Compute(book, "9999-12-31"); });
}

// The book's mileage summary of the year: worked once for the books as they
// stand, as each Schedule C's extras, notes and warnings all read it.
std::shared_ptr<const MileSum> Mileage(const modules::Ctx& ctx, const ledger::Book& book, int year) {
  return modules::Memoized<MileSum>(ctx, fmt::format("assets.mileage|{}:{}|{}", fmt::ptr(&book), book.stamp(), year),
                                    [&] { return MileageSummary(book, year); });
}

// The year's sales but those of the accounts a 1099-B's figure stands for
// (every account, for a 1099-B naming none): their net gain, their net
// long-term gain (Schedule D line 15) and whether there is any.
struct Sales {
  double net = 0, long_term = 0;
  bool any = false;
};
Sales SalesOf(const Investments& lots, const ledger::Book& book, int year) {
  std::set<std::string, std::less<>> replaced;
  for (const tax::BrokerDoc& b : tax::BrokerDocs(book, year)) {
    if (!b.used || !b.trades) continue;
    if (b.account.empty()) return {};
    replaced.insert(b.account);
  }
  const std::string y = std::to_string(year);
  Sales out;
  for (const Realized& r : lots.rows) {
    if (!r.sold.starts_with(y) || replaced.contains(r.account)) continue;
    out.any = true;
    out.net += r.gain;
    if (r.term == "L") out.long_term += r.gain;
  }
  out.net = r2(out.net);
  out.long_term = r2(out.long_term);
  return out;
}

}  // namespace

std::map<std::string, double> SalesByAccount(const ledger::Book& book, int year) {
  const std::string y = std::to_string(year);
  std::map<std::string, double> out;
  for (const Realized& r : KeptLots(book)->rows)
    if (r.sold.starts_with(y)) out[r.account] += r.gain;
  for (auto& [account, net] : out) net = r2(net);
  return out;
}

std::map<std::string, double> ScheduleCExtras(const modules::Ctx& ctx, const ledger::Book& book, int year) {
  std::map<std::string, double> out;
  // 1. Form 1065 lines on multi-member LLC books.
  const bool mmllc = book.info().type == "mmllc";
  const std::string dep = mmllc ? "1065:16a" : "C:13";
  const std::string car = mmllc ? "1065:20" : "C:9";
  // 2. Unposted depreciation of business assets; a rental property's assets
  // belong to Schedule E.
  if (!isPosted(book, "dep", year))
    for (const AssetRow& r : AssetRows(book, year))
      if (r.asset.property.empty()) out[dep] += r.current;
  // 3, 4. Unposted business mileage, when there is any.
  if (isPosted(book, "mile", year)) return out;
  const std::shared_ptr<const MileSum> mileage = Mileage(ctx, book, year);
  const MileSum& m = *mileage;
  if (auto it = m.deductions.find("business"); it != m.deductions.end() && it->second > 0) out[car] += it->second;
  return out;
}

std::map<std::string, modules::Bi> ScheduleCNotes(const modules::Ctx& ctx, const ledger::Book& book, int year) {
  // Business mileage valued with another year's rates (or with none) says
  // so on its line, posted or not.
  auto note = mileageRatesNote(year);
  if (!note) return {};
  const std::shared_ptr<const MileSum> mileage = Mileage(ctx, book, year);
  const MileSum& m = *mileage;
  if (m.trip_count == 0) return {};
  bool business = false;
  for (const MileRow& r : m.rows) business |= r.purpose == "business" && !r.actual_method;
  if (!business) return {};
  return {{book.info().type == "mmllc" ? "1065:20" : "C:9", std::move(*note)}};
}

namespace {

// What may go on the car line beside the standard mileage (Pub 463 ch. 4):
// parking, tolls, and the business part of car loan interest and of
// personal property tax; as account names, payees and memos say it.
const RE2& BesideStandardRate() {
  static const RE2 re(R"((?i)park|toll|garage|turnpike|e-?z\s*pass|fastrak|sunpass|\bmeter|interest|property\s+tax|)"
                      R"(停车|过路|路桥|通行费|利息)");
  return re;
}

// An account whose line is the car line: "C:9", or on a partnership's
// book (whose car costs share line 20) the chart's 6010 and those under it.
bool CarAccount(const ledger::Book& book, const ledger::Account& a) {
  if (book.info().type != "mmllc") return a.tax_line == "C:9";
  return a.code == "6010" || a.parent == "6010" || a.code.starts_with("6010.");
}

std::string Money2(std::int64_t cents) { return "$" + ledger::FormatAmount(cents); }

}  // namespace

std::vector<modules::Bi> ScheduleCWarnings(const modules::Ctx& ctx, const ledger::Book& book, int year) {
  std::vector<modules::Bi> out;
  const std::string y = std::to_string(year);
  const bool partnership = book.info().type == "mmllc";
  const std::string form = partnership ? "Form 1065" : "Schedule C";
  // 1. Year-end postings that no longer book what their pages give: the
  // return keeps the posted figure until it is replaced.
  const std::shared_ptr<const MileSum> mileage = Mileage(ctx, book, year);
  const MileSum& m = *mileage;
  if (m.posted_stale)
    out.push_back({y + " 年入账的里程（" + Money2(modules::Cents(m.posted_total)) + "）和出行记录（现在 " +
                       Money2(modules::Cents(m.postable_total)) + "）对不上：" + form +
                       " 仍按已入账的数字计算，请到「车辆里程」页点「用现在的数字替换入账」",
                   "The " + y + " mileage posted to the books (" + Money2(modules::Cents(m.posted_total)) +
                       ") no longer matches the trips (" + Money2(modules::Cents(m.postable_total)) + " now): " + form +
                       " keeps the posted figure until it is replaced on the Mileage page (“Replace the posted "
                       "entry”)"});
  if (const std::optional<PostedCheck> dep = DepPosted(book, year)) {
    const PostedCheck& c = *dep;
    if (c.stale)
      out.push_back({y + " 年入账的折旧（" + Money2(c.posted) + "）和资产（现在 " + Money2(c.current) + "）对不上：" + form +
                         " 仍按已入账的数字计算，请到「固定资产 · 折旧」页点「用现在的数字替换入账」",
                     "The " + y + " depreciation posted to the books (" + Money2(c.posted) +
                         ") no longer matches the assets (" + Money2(c.current) + " now): " + form +
                         " keeps the posted figure until it is replaced on the Depreciation page (“Replace the "
                         "posted entry”)"});
  }
  // 2. Car costs booked beside the standard mileage of the cars that use
  // it; with a car on actual expenses, booked costs may well be its own.
  auto business = m.deductions.find("business");
  if (business == m.deductions.end() || business->second <= 0) return out;
  std::string cars;
  for (const VehRow& v : m.vehicles) {
    if (v.business_miles <= 0) continue;
    if (v.method == "actual") return out;
    cars += (cars.empty() ? "" : ", ") + v.name;
  }
  // The year's lines on the car accounts but those of the posted mileage.
  std::int64_t cents = 0;
  modules::EachLineOn(
      book, y + "-01-01", y + "-12-31",
      [&](const ledger::Account& a) { return CarAccount(book, a) && a.code != "6010.02"; },
      [&](const ledger::Entry& e, size_t i, const ledger::Account& a, std::int64_t net) {
        if (e.id.view() == m.posted_entry || RE2::PartialMatch(modules::LineWords(a, e, i), BesideStandardRate())) return;
        cents += net;
      });
  if (cents <= 0) return out;
  const std::string booked = Money2(cents), standard = Money2(modules::Cents(business->second));
  out.push_back({"汽车费用记了 " + booked + "，同时又按标准里程扣了 " + standard + "（" + cars +
                     "）：标准里程已经包括油费、保养、保险和折旧，旁边只能再扣停车费、过路费，以及车贷利息和车辆财产税的营业部分。"
                     "请把这些费用去掉，或者把车改用实际费用法",
                 "Car expenses of " + booked + " are booked beside the standard mileage of " + standard + " (" + cars +
                     "): the standard rate covers gas, repairs, insurance and depreciation; only parking, tolls and "
                     "the business part of car loan interest and personal property tax go beside it. Take these "
                     "off, or use actual expenses for the car"});
  return out;
}

std::map<int, double> Sec179Elected(const ledger::Book& book) {
  std::map<int, double> out;
  for (const FixedAsset& a : ReadAssets(book)) {
    if (!a.property.empty()) continue;
    const auto y = ledger::YearOf(a.placed);
    if (const std::int64_t cents = Sec179Taken(a); y && cents > 0) out[*y] += static_cast<double>(cents) / 100;
  }
  return out;
}

std::map<std::string, double> DeductionItems(const modules::Ctx& ctx, int year, const tax::Profile& profile) {
  const ledger::Book& book = ctx.book;
  const MileSum m = MileageSummary(book, year);
  auto medical = m.deductions.find("medical");
  const auto [cash, stock] = DAFSums(book, year);
  std::map<std::string, double> out = {
      {"@car_loan", CarLoanInterest(book, year)},
      {"@charity_mileage", CharityDeductible(book, year)},
      {"@daf_cash", cash},
      {"@daf_stock", stock},
      {"@medical_mileage", medical == m.deductions.end() ? 0.0 : medical->second},
  };
  // What the limits need beside the amounts: the gifts under the 50 % limit,
  // and the home debt against the mortgage interest limit.
  if (const double atCost = DAFStockAtCost(book, year); atCost != 0) out["@daf_stock_cost"] = atCost;
  if (auto debt = HomeDebt(book, year, profile.filing_status == "mfs")) {
    out["@mortgage_qualified"] = debt->first;
    out["@mortgage_balance"] = debt->second;
  }
  return out;
}

std::vector<tax::AGIPart> RentalAGI(const modules::Ctx& ctx, int year, const tax::Profile& profile) {
  std::vector<tax::AGIPart> out;
  // 1. The book's own rentals, and the gain typed on those sold.
  std::vector<tax::AGIPart> sales;
  // A year that sells a property keeps its part even at a net of 0: its
  // activities carry the sale to Form 8582.
  if (auto net = RentalNet(ctx, ctx.book, year)) {
    if (net->net != 0 || net->sold) {
      out.push_back({{"出租屋（Schedule E）", "Rentals (Schedule E)"}, r2(net->net), "rental"});
      out.back().activities = std::move(net->activities);
    }
    AddSaleGain(sales, net->sale_gain, net->unrecaptured, "");
  }
  // 2. Linked rental books by the owner's share; 0 % or less is the whole.
  for (const tax::Link& l : profile.links) {
    auto it = ctx.books.find(l.book);
    if (it == ctx.books.end() || !it->second) continue;
    const ledger::Book& linked = *it->second;
    const double factor = l.pct > 0 ? l.pct / 100 : 1;
    if (auto net = RentalNet(ctx, linked, year, factor)) {
      if (const double amount = r2(net->net * factor); amount != 0 || net->sold) {
        out.push_back({{"出租屋：" + linked.info().name, "Rentals: " + linked.info().name}, amount, "rental"});
        out.back().activities = std::move(net->activities);
      }
      AddSaleGain(sales, net->sale_gain, net->unrecaptured, linked.info().name);
    }
  }
  for (auto& s : sales) out.push_back(std::move(s));
  // 3. Stock sales, unless the books' capital gains account carries line
  // D:13, but for the accounts whose 1099-B figure the user chose over them
  // (that figure is the documents'). The tax computation limits a loss once
  // over all of Schedule D.
  if (!LedgerD13(ctx.book, year)) {
    const Sales sales = SalesOf(*Lots(ctx, ctx.book), ctx.book, year);
    if (sales.any)
      out.push_back({{"股票买卖（Form 8949）", "Stock sales (Form 8949)"}, sales.net, "capital", sales.long_term});
  }
  return out;
}

void AddPassiveNote(const modules::Ctx& ctx, int year, base::Json& e) {
  if (ctx.book.info().type != "personal") return;
  auto r = tax::Compute(ctx, year);
  if (!r) return;
  // This book's properties, and a loss typed on the profile without its
  // property: the deduction worksheet's own figures.
  const std::string mine = ctx.book.info().id + ":";
  auto sum = [&mine](const std::map<std::string, double>& losses) {
    double total = 0;
    for (const auto& [key, loss] : losses)
      if (key.empty() || key.starts_with(mine)) total += loss;
    return r2(total);
  };
  const double suspended = sum(r->carryover.passive), carried = sum(r->carried_in.passive);
  const double released = sum(r->passive_released);
  if (suspended == 0 && carried == 0) return;
  const std::string next = std::to_string(year + 1);
  const std::string out = ledger::FormatAmount(modules::Cents(suspended));
  const std::string in = ledger::FormatAmount(modules::Cents(carried));
  modules::Bi note{"Form 8582：以前年度转入的出租亏损 $" + in + "；今年暂缓扣除、结转到 " + next + " 年的 $" + out,
                   "Form 8582: rental losses carried in from earlier years $" + in +
                       "; suspended this year and carried to " + next + " $" + out};
  if (released > 0) {
    const std::string freed = ledger::FormatAmount(modules::Cents(released));
    note.zh += "；其中随房产卖出全部释放、今年可扣的 $" + freed + "（IRC 469(g)）";
    note.en += "; released in full by the sale of the property this year (IRC 469(g)) $" + freed;
  }
  e["warnings"].push_back(std::move(note));
}

}  // namespace qv::assets
