// Donor-advised funds of a household (IRS Publication 526): gifts of cash
// or shares to the fund, the fund's grants to charities, the deductions of
// a year and the shares worth giving. Shares held more than a year are
// deductible at market value and their gain is never taxed; shares held a
// year or less only at the lower of cost and value. Grants are not
// deductible again: they only lower the fund's balance.
#include <algorithm>
#include <optional>
#include <string>

#include "internal/base/num.h"
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

using base::Json;

double Round2(double dollars) { return base::round_cents(dollars) + 0.0; }

const modules::Bi kGood{"适合捐：按市值抵税，又不用缴资本利得税",
                        "Good to donate: deduct full value and skip capital gains tax"};
const modules::Bi kWait{"持有未满一年：捐出只能按成本抵税，最好等满一年",
                        "Held under a year: only cost is deductible — wait until it's long-term"};
const modules::Bi kLoss{"亏损：卖出实现亏损抵税，再捐现金", "At a loss: sell to harvest the loss, then donate cash"};

const modules::Bi kNote{
    "捐进 DAF：现金一般最多抵 AGI 的 60%，股票（按市值）最多 30%，超出部分可结转 5 年；要逐项扣除（Schedule A）才有用。2026 "
    "年起逐项扣除的捐款要先减去 AGI 的 0.5%；不逐项扣除的人的 $1,000 / $2,000 现金捐款扣除不包括捐给 "
    "DAF。从 DAF 拨款给慈善机构不再抵税。余额只按捐入 − 拨出估算，不含投资涨跌。",
    "Gifts to a DAF: cash is generally limited to 60% of AGI and stock (at market value) to 30%, with a 5-year "
    "carryforward; they only help if you itemize (Schedule A). From 2026 itemized charitable gifts are reduced by "
    "0.5% of AGI, and the $1,000 / $2,000 non-itemizer cash deduction excludes DAF gifts. Grants from the DAF are "
    "not deductible again. The balance is contributions − grants only, without investment growth."};

bool InYear(const std::string& date, const std::string& year) { return date.starts_with(year); }

void AppendGift(Json::object_t& o, const DAFGift& g) {
  o.emplace_back("id", g.id);
  o.emplace_back("date", g.date);
  o.emplace_back("type", g.type);
  o.emplace_back("amount", g.amount);
  o.emplace_back("account", g.account);
  o.emplace_back("symbol", g.symbol);
  o.emplace_back("qty", g.qty);
  o.emplace_back("lot", g.lot);
  o.emplace_back("fmv", g.fmv);
  o.emplace_back("cost", g.cost);
  o.emplace_back("acquired", g.acquired);
  o.emplace_back("daf", g.daf);
  o.emplace_back("note", g.note);
}

// One donation candidate: the holding, then its gain in percent and advice.
struct Candidate {
  Holding h;
  double gain_pct = 0;
  bool first = false;  // long-term with a gain
};

}  // namespace

void DAFGift::bind(base::json::Fields& f) {
  f("id", id)("date", date)("type", type)("amount", amount)("account", account)("symbol", symbol)("qty", qty)(
      "lot", lot)("fmv", fmv)("cost", cost)("acquired", acquired)("daf", daf)("note", note);
}

void to_json(Json& j, const DAFGift& g) {
  j = Json::object();
  AppendGift(j.get_ref<Json::object_t&>(), g);
}

void DAFGrant::bind(base::json::Fields& f) {
  f("id", id)("date", date)("charity", charity)("amount", amount)("note", note);
}

void to_json(Json& j, const DAFGrant& g) {
  j = Json{{"id", g.id}, {"date", g.date}, {"charity", g.charity}, {"amount", g.amount}, {"note", g.note}};
}

base::Result<DAFGift> validateGift(const ledger::Book& book, std::string_view id, std::string_view raw) {
  // 1. Decoding, texts, the id, the symbol.
  DAFGift g;
  TRY(modules::Decode(raw, g));
  g.daf = modules::Text(g.daf, 80);
  g.note = modules::Text(g.note, 300);
  g.id = std::string(id);
  g.symbol = NormSymbol(g.symbol);
  // 2. The date.
  TRY(modules::Date(g.date, false));
  // 3. Cash: the stock members are cleared.
  if (g.type == "cash") {
    if (g.amount <= 0) return std::unexpected(modules::V("err.amount_positive"));
    g.account.clear();
    g.symbol.clear();
    g.qty = 0;
    g.lot.clear();
    g.fmv = 0;
    g.cost = 0;
    g.acquired.clear();
    return g;
  }
  if (g.type != "stock") return std::unexpected(modules::V("err.bad_request"));
  // 4. Stock.
  // The refusal names the first field to mend.
  const char* field = g.symbol.empty() ? "symbol" : !(g.qty > 0) ? "qty" : g.fmv <= 0 ? "fmv" : g.cost < 0 ? "cost" : nullptr;
  if (field) return std::unexpected(modules::V("err.daf_stock", field));
  TRY(modules::Date(g.acquired, true));
  if (!g.account.empty() && !book.RecRaw("invacct", g.account)) return std::unexpected(modules::V("err.not_found"));
  g.amount = 0;
  if (g.lot.empty()) return g;
  // The purchase the shares come from gives their date, account and, when
  // none was sent, their cost.
  Trade t;
  if (!book.Rec("trade", g.lot, t) || t.action != "buy" || t.symbol != g.symbol)
    return std::unexpected(modules::V("err.not_found"));
  g.acquired = t.date;
  g.account = t.account;
  if (g.cost == 0 && t.qty > 0) {
    const double lot = static_cast<double>(t.amount.cents) + static_cast<double>(t.fees.cents);
    // Whole cents first, so a half cent rounds away from zero exactly.
    double cents = base::round_half_away(lot * g.qty / t.qty);
    // The gift that gives the last shares of the purchase takes what the
    // other gifts of it left of its cost, so that their costs add up to it
    // (unless the others' costs were typed in and are not their shares).
    double others_qty = 0, others_cost = 0, others_share = 0;
    int others = 0;
    for (const auto& o : ledger::RecAll<DAFGift>(book, "dafgift")) {
      if (o.id == g.id || o.type != "stock" || o.lot != g.lot) continue;
      others_qty += o.qty;
      others_cost += static_cast<double>(o.cost.cents);
      others_share += base::round_half_away(lot * o.qty / t.qty);
      ++others;
    }
    if (others > 0 && others_qty + g.qty >= t.qty - 1e-9 && others_qty + g.qty <= t.qty + 1e-9 &&
        others_cost == others_share)
      cents = lot - others_cost;
    g.cost = modules::Cents(cents / 100);
  }
  return g;
}

base::Result<DAFGrant> validateGrant(std::string_view id, std::string_view raw) {
  DAFGrant g;
  TRY(modules::Decode(raw, g));
  g.charity = modules::Text(g.charity, 120);
  g.note = modules::Text(g.note, 300);
  g.id = std::string(id);
  if (g.charity.empty() || g.amount <= 0) return std::unexpected(modules::V("err.bad_request"));
  TRY(modules::Date(g.date, false));
  return g;
}

std::pair<bool, double> GiftDeduction(const DAFGift& g) {
  if (g.type == "cash") return {false, modules::Dollars(g.amount)};
  if (!g.acquired.empty() && longTerm(g.acquired, g.date)) return {true, modules::Dollars(g.fmv)};
  return {false, modules::Dollars(std::min(g.cost, g.fmv))};
}

namespace {

// A gift's figures: shares held in these books take the basis and holding
// period of the shares the lot matching gave away (a wash sale's
// replacement shares carry the disallowed loss and the earlier date); other
// gifts those of the record.
struct Figures {
  bool long_term = false;
  double deduction = 0, gain = 0;  // gain: of the long-term shares, not taxed
  double at_cost = 0;              // the deduction that is not capital gain property
};

Figures FiguresOf(const DAFGift& g, const Investments* matched) {
  Figures f;
  const std::vector<Investments::GiftPiece>* pieces = nullptr;
  if (matched && g.type == "stock")
    if (auto it = matched->gifts.find(g.id); it != matched->gifts.end() && !it->second.empty()) pieces = &it->second;
  if (!pieces) {
    const auto [long_term, deduction] = GiftDeduction(g);
    f.long_term = long_term;
    f.deduction = deduction;
    f.gain = long_term ? std::max(0.0, modules::Dollars(g.fmv - g.cost)) : 0;
    if (g.type == "stock" && (!long_term || g.fmv <= g.cost)) f.at_cost = deduction;
    return f;
  }
  const double fmv = modules::Dollars(g.fmv);
  double shares = 0;
  f.long_term = true;
  for (const auto& p : *pieces) {
    shares += p.shares;
    const double value = fmv * p.shares / g.qty;
    const bool lt = longTerm(p.acquired, g.date);
    f.long_term = f.long_term && lt;
    const double d = lt ? value : std::min(p.basis, value);
    f.deduction += d;
    if (lt && value > p.basis) {
      f.gain += value - p.basis;
    } else {
      f.at_cost += d;
    }
  }
  // Shares beyond the holdings (warned of by the matching): at the record's figures.
  if (const double rest = g.qty - shares; rest > 1e-6) {
    const auto [long_term, deduction] = GiftDeduction(g);
    f.long_term = f.long_term && long_term;
    f.deduction += deduction * rest / g.qty;
    if (!long_term || g.fmv <= g.cost) f.at_cost += deduction * rest / g.qty;
  }
  f.deduction = Round2(f.deduction);
  f.gain = Round2(f.gain);
  f.at_cost = Round2(f.at_cost);
  return f;
}

// The year's gifts with their figures.
std::vector<std::pair<DAFGift, Figures>> YearGifts(const ledger::Book& book, int year) {
  const std::string y = std::to_string(year);
  std::vector<std::pair<DAFGift, Figures>> out;
  std::optional<Investments> matched;
  for (auto& g : ledger::RecAll<DAFGift>(book, "dafgift")) {
    if (!InYear(g.date, y)) continue;
    if (!matched && g.type == "stock" && !g.account.empty()) matched = Compute(book, y + "-12-31");
    out.emplace_back(std::move(g), Figures{});
  }
  for (auto& [g, f] : out) f = FiguresOf(g, matched ? &*matched : nullptr);
  return out;
}

}  // namespace

std::pair<double, double> DAFSums(const ledger::Book& book, int year) {
  double cash = 0, stock = 0;
  for (const auto& [g, f] : YearGifts(book, year)) (g.type == "cash" ? cash : stock) += f.deduction;
  return {Round2(cash), Round2(stock)};
}

double DAFStockAtCost(const ledger::Book& book, int year) {
  double sum = 0;
  for (const auto& [g, f] : YearGifts(book, year)) sum += f.at_cost;
  return Round2(sum);
}

Json DAFSummary(const ledger::Book& book, int year, std::string_view asOf) {
  const std::string y = std::to_string(year);
  // 1. Gifts: every year's count toward the balance, the year's are listed.
  struct GiftRow {
    DAFGift g;
    double deduction = 0, gain_avoided = 0;
    bool long_term = false;
  };
  std::vector<GiftRow> gifts;
  double given = 0, avoided = 0;
  for (const auto& g : ledger::RecAll<DAFGift>(book, "dafgift"))
    given += modules::Dollars(g.type == "cash" ? g.amount : g.fmv);
  for (auto& [g, f] : YearGifts(book, year)) {
    avoided += f.gain;
    gifts.push_back({std::move(g), f.deduction, f.gain, f.long_term});
  }
  // 2. Grants likewise.
  std::vector<DAFGrant> grants;
  double granted = 0, granted_year = 0;
  for (auto& g : ledger::RecAll<DAFGrant>(book, "dafgrant")) {
    granted += modules::Dollars(g.amount);
    if (!InYear(g.date, y)) continue;
    granted_year += modules::Dollars(g.amount);
    grants.push_back(std::move(g));
  }
  // 3. By date.
  std::stable_sort(gifts.begin(), gifts.end(), [](const GiftRow& a, const GiftRow& b) { return a.g.date < b.g.date; });
  std::stable_sort(grants.begin(), grants.end(), [](const DAFGrant& a, const DAFGrant& b) { return a.date < b.date; });
  // 4. The year's deductions.
  auto [cash, stock] = DAFSums(book, year);
  // 5. Candidates: held shares with a price and a cost, long-term gains
  // first, then the largest gain in percent. Every lot still held, with the
  // shares left in it, is what a gift may name.
  std::vector<Holding> held = Compute(book, asOf).holdings;
  const Json lots(held);
  std::vector<Candidate> cands;
  for (auto& h : held) {
    if (!(h.price > 0) || !(h.cost > 0)) continue;
    const double pct = Round2((h.value - h.cost) / h.cost * 100);
    const bool first = h.long_term && h.unrealized_gain > 0;
    cands.push_back({std::move(h), pct, first});
  }
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    if (a.first != b.first) return a.first;
    return a.gain_pct > b.gain_pct;
  });
  // 6. The reply, members in key order.
  Json gift_rows = Json::array();
  for (const GiftRow& r : gifts) {
    Json j = Json::object();
    auto& o = j.get_ref<Json::object_t&>();
    o.reserve(16);
    AppendGift(o, r.g);
    o.emplace_back("deduction", r.deduction);
    o.emplace_back("long_term", r.long_term);
    o.emplace_back("gain_avoided", r.gain_avoided);
    gift_rows.push_back(std::move(j));
  }
  Json cand_rows = Json::array();
  for (const Candidate& c : cands) {
    Json j(c.h);
    auto& o = j.get_ref<Json::object_t&>();
    o.emplace_back("gain_pct", c.gain_pct);
    const modules::Bi& advice = c.h.unrealized_gain <= 0 ? kLoss : c.h.long_term ? kGood : kWait;
    o.emplace_back("advice", advice);
    cand_rows.push_back(std::move(j));
  }
  Json out = Json::object();
  auto& o = out.get_ref<Json::object_t&>();
  o.reserve(11);
  o.emplace_back("balance_estimate", Round2(given - granted));
  o.emplace_back("candidates", std::move(cand_rows));
  o.emplace_back("cash_deduction", cash);
  o.emplace_back("gain_avoided", Round2(avoided));
  o.emplace_back("gifts", std::move(gift_rows));
  o.emplace_back("grants", Json(grants));
  o.emplace_back("grants_year", Round2(granted_year));
  o.emplace_back("lots", lots);
  o.emplace_back("note", kNote);
  o.emplace_back("stock_deduction", stock);
  o.emplace_back("year", year);
  return out;
}

}  // namespace qv::assets
