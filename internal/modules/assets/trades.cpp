// Brokerage trades: the account, trade and price records, and the lot
// matching behind Form 8949 (IRS Publication 550, "Wash Sales"; Form 8949
// instructions for the boxes and code W). Each sale is matched first in,
// first out to the purchases of its own account and symbol; a loss is
// disallowed, share for share, when substantially identical shares were
// bought within 30 days before or after the sale, and moves into the basis
// of those replacement shares, whose holding period then includes that of
// the shares sold (IRC §1223(3)).
//
// Amounts are cents held as doubles while matching; every step that makes
// cents rounds half away from zero.
#include <algorithm>
#include <charconv>
#include <deque>
#include <exception>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/ledger/amount.h"
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

using base::Json;

constexpr double kNone = 1e-9;  // shares at or below this are none
constexpr double kGap = 1e-6;   // a shortfall at or below this is rounding

base::Error Bad() { return modules::V("err.bad_request"); }

double RoundCents(double cents) { return base::round_half_away(cents) + 0.0; }
// Dollars to cents and back, half away from zero, never a negative zero.
double Round2(double dollars) { return base::round_cents(dollars) + 0.0; }

bool SymbolFits(std::string_view s) { return !s.empty() && s.size() <= 12; }

// Reads stored trade records as RecAll does (unknown members ignored, null
// leaves a field, a value of the wrong type drops the record) but for the
// note, which stays empty, straight
// from the text: a book holds a hundred thousand trades, and a document
// per record costs more than the whole matching.
class TradeReader {
 public:
  using J = nlohmann::json;

  static bool Read(std::string_view text, Trade& out) {
    TradeReader r(out);
    try {
      return J::sax_parse(text, &r) && r.ok_;
    } catch (const std::exception&) {
      return false;
    }
  }

  bool null() { return Scalar([](Target&) { return true; }); }
  bool boolean(bool v) {
    return Scalar([v](Target& f) {
      if (f.b) *f.b = v;
      return f.b != nullptr;
    });
  }
  bool number_integer(J::number_integer_t v) {
    return Number(static_cast<double>(v), [v] { return std::to_string(v) + ".00"; });
  }
  bool number_unsigned(J::number_unsigned_t v) {
    return Number(static_cast<double>(v), [v] { return std::to_string(v) + ".00"; });
  }
  bool number_float(J::number_float_t v, const std::string&) {
    return Number(v, [v] { return fmt::format("{:.2f}", v); });
  }
  bool string(std::string& v) {
    return Scalar([&v](Target& f) {
      if (f.s) *f.s = std::move(v);
      if (f.m) {
        auto c = ledger::ParseAmount(v);
        if (!c) return false;
        f.m->cents = *c;
      }
      return f.s != nullptr || f.m != nullptr;
    });
  }
  bool binary(J::binary_t&) { return Fail(); }
  bool start_object(std::size_t) { return Open(); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return depth_ == 0 ? Fail() : Open(); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    if (depth_ == 1) field_ = Field(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return Fail(); }

 private:
  explicit TradeReader(Trade& t) : t_(t) {}

  // Where a member's value goes; all null for a member a trade lacks.
  struct Target {
    std::string* s = nullptr;
    modules::Money* m = nullptr;
    double* d = nullptr;
    bool* b = nullptr;
    bool known() const { return s || m || d || b; }
  };

  Target Field(std::string_view k) {
    if (k == "id") return {.s = &t_.id};
    if (k == "account") return {.s = &t_.account};
    if (k == "date") return {.s = &t_.date};
    if (k == "action") return {.s = &t_.action};
    if (k == "symbol") return {.s = &t_.symbol};
    if (k == "qty") return {.d = &t_.qty};
    if (k == "amount") return {.m = &t_.amount};
    if (k == "fees") return {.m = &t_.fees};
    if (k == "fund") return {.b = &t_.fund};
    // The note is not read: nothing here uses it.
    return {};
  }

  // A value at the top level of the object: set reads it into a known
  // member (false: the wrong type). Deeper values belong to unknown members.
  template <class Set>
  bool Scalar(Set set) {
    if (depth_ == 0) return Fail();  // not an object
    if (depth_ > 1 || !field_.known()) return true;
    return set(field_) || Fail();
  }
  // A number; money reads it as written with two decimals.
  template <class MoneyText>
  bool Number(double v, MoneyText money_text) {
    return Scalar([&](Target& f) {
      if (f.d) *f.d = v;
      if (f.m) {
        auto c = ledger::ParseAmount(money_text());
        if (!c) return false;
        f.m->cents = *c;
      }
      return f.d != nullptr || f.m != nullptr;
    });
  }
  bool Open() {
    if (depth_ == 1 && field_.known()) return Fail();  // an object where a scalar belongs
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

  Trade& t_;
  Target field_;
  int depth_ = 0;
  bool ok_ = true;
};

// Every trade record in record order (write order, then id), as RecAll
// reads them, without copying ids or looking each one up again.
std::vector<Trade> ReadTrades(const ledger::Book& book) {
  std::vector<Trade> out;
  auto kind = book.records().find(std::string_view("trade"));
  if (kind == book.records().end()) return out;
  using Item = std::pair<const std::string, ledger::Record>;
  std::vector<const Item*> order;
  order.reserve(kind->second.size());
  for (const Item& item : kind->second) order.push_back(&item);
  std::sort(order.begin(), order.end(), [](const Item* a, const Item* b) {
    if (a->second.seq != b->second.seq) return a->second.seq < b->second.seq;
    return a->first < b->first;
  });
  out.reserve(order.size());
  for (const Item* item : order)
    if (!TradeReader::Read(item->second.data, out.emplace_back())) out.pop_back();
  return out;
}

// Replacement shares of a wash sale within a purchase: the bought shares
// from `from` up to `to` (counted in the order they were bought), whose
// holding period runs from `acquired` and whose basis carries the `adj`
// cents of loss disallowed (Reg. §1.1091-2: only the replacement shares).
struct Tack {
  double from = 0, to = 0;
  std::string_view acquired;
  double adj = 0;
};

// One buy while matching. The texts point into the trades Compute read.
struct Purchase {
  std::string_view id, account, symbol, date;
  bool fund = false;  // fund shares or dividend reinvestment: covered from 2012
  double qty = 0;
  double left = 0;
  double cost = 0;       // amount plus fees, cents
  double adj = 0;        // wash-sale losses added, cents
  double alloc = 0;      // cents of cost and adj already given to sold or given shares
  double repl_used = 0;  // shares already counted as replacement shares
  std::int64_t matched_by = -1;  // the last sale that sold from it
  std::vector<Tack> tacks;       // in share order, from share 0 up to repl_used
};

// Purchases of one account and symbol, or of one symbol in every account,
// in date order. first: no purchase before it has shares left.
struct Lots {
  std::vector<std::size_t> items;
  std::size_t first = 0;
};

struct Removal {
  std::string_view id, account, symbol, date, lot;
  double qty = 0;
};

struct Event {
  std::string_view date;
  const Trade* sale = nullptr;
  const Removal* gift = nullptr;
};

// The slip behind an account's sales: a 1099-B with basis reported (boxes
// A / D), one without (B / E), or none at all (C / F).
enum class Slip : char { Reported, Unreported, None };

// One matched part of a sale (purchase -1: the part no purchase covers),
// kept small until every sale is matched and the rows' number is known.
struct Part {
  const Trade* sale;
  std::int64_t purchase;
  double take, basis, proceeds, wash;  // shares; cents
  Slip slip;
  std::string_view acquired;  // where the holding period starts; empty for a gap
};

class Matcher {
 public:
  Matcher(const ledger::Book& book, const std::vector<Trade>& records, const std::vector<DAFGift>& gifts) {
    for (auto& a : ledger::RecAll<InvAcct>(book, "invacct")) accounts_.emplace(a.id, std::move(a));
    // Trades by date, buys before sells on a date, record order otherwise.
    std::vector<const Trade*> trades;
    trades.reserve(records.size());
    for (const Trade& t : records) trades.push_back(&t);
    std::stable_sort(trades.begin(), trades.end(), [](const Trade* x, const Trade* y) {
      if (x->date != y->date) return x->date < y->date;
      return x->action == "buy" && y->action != "buy";
    });
    purchases_.reserve(trades.size());
    std::size_t sells = 0;
    for (const Trade* tp : trades) {
      const Trade& t = *tp;
      if (t.action != "buy") {
        sells += t.action == "sell";
        continue;
      }
      Purchase& p = purchases_.emplace_back();
      p.id = t.id;
      p.account = t.account;
      p.symbol = t.symbol;
      p.date = t.date;
      p.fund = t.fund;
      p.qty = p.left = t.qty;
      p.cost = static_cast<double>(t.amount.cents) + static_cast<double>(t.fees.cents);
      const std::size_t i = purchases_.size() - 1;
      by_lot_[LotKey(t.account, t.symbol)].items.push_back(i);
      by_symbol_[t.symbol].items.push_back(i);
      by_id_.emplace(t.id, i);
    }
    // Stock gifts from an account held here take shares out of it.
    removals_.reserve(gifts.size());
    for (const DAFGift& g : gifts)
      if (g.type == "stock" && !g.account.empty()) removals_.push_back({g.id, g.account, g.symbol, g.date, g.lot, g.qty});
    events_.reserve(sells + removals_.size());
    for (const Trade* t : trades)
      if (t->action == "sell") events_.push_back({t->date, t, nullptr});
    for (const Removal& r : removals_) events_.push_back({r.date, nullptr, &r});
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& x, const Event& y) { return x.date < y.date; });
    parts_.reserve(sells);
  }

  Investments Run(const ledger::Book& book, std::string_view asOf) {
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i].sale)
        Sell(*events_[i].sale, static_cast<std::int64_t>(i));
      else
        Give(*events_[i].gift);
    }
    Rows();
    Hold(book, asOf);
    return std::move(out_);
  }

 private:
  static std::string LotKey(std::string_view account, std::string_view symbol) {
    std::string k;
    k.reserve(account.size() + symbol.size() + 1);
    k.append(account).append("|").append(symbol);
    return k;
  }

  Lots* LotsOf(std::string_view account, std::string_view symbol) {
    auto it = by_lot_.find(LotKey(account, symbol));
    if (it == by_lot_.end()) return nullptr;
    Lots& l = it->second;
    while (l.first < l.items.size() && purchases_[l.items[l.first]].left <= kNone) ++l.first;
    return &l;
  }

  Slip SlipOf(std::string_view account) const {
    auto it = accounts_.find(account);
    if (it == accounts_.end()) return Slip::Unreported;
    if (it->second.no_1099b) return Slip::None;
    return it->second.basis_reported ? Slip::Reported : Slip::Unreported;
  }

  // The cents of cost and wash adjustment the next `take` shares of the
  // purchase carry: their share of the cost and the adjustment of the
  // replacement shares among them, and for the last shares of the purchase
  // whatever the earlier ones left, so that all its parts add up to it.
  static double BasisOf(Purchase& p, double take) {
    const double at = p.qty - p.left;
    double adj = 0;
    for (const Tack& t : p.tacks) {
      const double lo = std::max(at, t.from), hi = std::min(at + take, t.to);
      if (hi > lo && t.to > t.from) adj += t.adj * (hi - lo) / (t.to - t.from);
    }
    const double basis = p.left - take <= kNone ? p.cost + p.adj - p.alloc : RoundCents(p.cost * take / p.qty + adj);
    p.alloc += basis;
    return basis;
  }

  // The pieces of the next `take` shares of the purchase that start their
  // holding period on one date: replacement shares on their tacked date,
  // the others on the purchase date.
  static std::vector<std::pair<double, std::string_view>> Pieces(const Purchase& p, double take) {
    std::vector<std::pair<double, std::string_view>> out;
    auto add = [&out](double shares, std::string_view date) {
      if (shares <= 0) return;
      if (!out.empty() && out.back().second == date) {
        out.back().first += shares;
      } else {
        out.emplace_back(shares, date);
      }
    };
    double at = p.qty - p.left;
    const double end = at + take;
    for (const Tack& t : p.tacks) {
      if (at >= end) break;
      if (t.to <= at) continue;
      const double upto = std::min(end, t.to);
      add(upto - std::max(at, t.from), t.acquired);
      at = upto;
    }
    add(end - at, p.date);
    // Shares counted by floating-point subtraction: the last piece takes
    // what the pieces before it leave, so they add up to `take` exactly.
    double before = 0;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) before += out[i].first;
    if (!out.empty()) out.back().first = take - before;
    return out;
  }

  // A stock gift: shares leave without a sale, each piece with its basis
  // and holding period.
  void Give(const Removal& g) {
    double rest = g.qty;
    std::vector<Investments::GiftPiece>& pieces = out_.gifts[std::string(g.id)];
    auto take_from = [&](Purchase& p) {
      const double take = std::min(rest, p.left);
      auto piece = [&](double shares, std::string_view acquired) {
        const double basis = BasisOf(p, shares);
        p.left -= shares;
        pieces.push_back({shares, basis / 100, std::string(acquired)});
      };
      if (p.tacks.empty()) {
        piece(take, p.date);
      } else {
        for (const auto& [shares, acquired] : Pieces(p, take)) piece(shares, acquired);
      }
      rest -= take;
    };
    if (!g.lot.empty()) {
      // Only the named purchase, and only when it was bought by the gift date.
      auto it = by_id_.find(g.lot);
      if (it != by_id_.end()) {
        Purchase& p = purchases_[it->second];
        if (p.account == g.account && p.symbol == g.symbol && p.date <= g.date && p.left > kNone && rest > kNone)
          take_from(p);
      }
    } else if (Lots* l = LotsOf(g.account, g.symbol)) {
      for (std::size_t i = l->first; i < l->items.size() && rest > kNone; ++i) {
        Purchase& p = purchases_[l->items[i]];
        if (p.date > g.date) break;
        if (p.left > kNone) take_from(p);
      }
    }
    if (rest > kGap)
      out_.warnings.push_back({fmt::format("{} 捐出 {} 的股数超过持仓，请检查", g.date, g.symbol),
                               fmt::format("{} donated more {} than held; please check", g.date, g.symbol)});
  }

  void Sell(const Trade& t, std::int64_t stamp) {
    const double net = static_cast<double>(t.amount.cents) - static_cast<double>(t.fees.cents);
    const Slip slip = SlipOf(t.account);
    // 1. First in, first out over the purchases of the account and symbol
    // made by the sale date; a purchase whose shares start their holding
    // period on different dates gives one part per date.
    double rest = t.qty;
    const std::size_t first = parts_.size();
    if (Lots* l = LotsOf(t.account, t.symbol)) {
      for (std::size_t i = l->first; i < l->items.size() && rest > kNone; ++i) {
        Purchase& p = purchases_[l->items[i]];
        if (p.date > t.date) break;
        if (p.left <= kNone) continue;
        const double take = std::min(rest, p.left);
        auto part = [&](double shares, std::string_view acquired) {
          // The purchase's wash adjustment is spread over every share it bought.
          const double basis = BasisOf(p, shares);
          const double proceeds = RoundCents(shares * net / t.qty);
          p.left -= shares;
          parts_.push_back({&t, static_cast<std::int64_t>(l->items[i]), shares, basis, proceeds, 0, slip, acquired});
        };
        if (p.tacks.empty()) {
          part(take, p.date);
        } else {
          for (const auto& [shares, acquired] : Pieces(p, take)) part(shares, acquired);
        }
        p.matched_by = stamp;
        rest -= take;
      }
    }
    // The last part of the sale gets what rounding left of its proceeds, so
    // that the parts add up to the net amount received: the gap row below
    // when there is one, else the last matched part.
    double given = 0;
    for (std::size_t i = first; i < parts_.size(); ++i) given += parts_[i].proceeds;
    if (rest <= kGap && parts_.size() > first) parts_.back().proceeds += net - given;
    // 2. Each part's wash-sale test. Shares this same sale sells are never
    // its replacement shares: counting them would move each lot's loss into
    // another lot sold at the same moment and report no loss although
    // nothing is held.
    for (std::size_t i = first; i < parts_.size(); ++i) {
      Part& part = parts_[i];
      if (part.proceeds - part.basis >= 0) continue;
      part.wash = Wash(t, stamp, part);
      if (part.wash <= 0) continue;
      const std::string amount = fmt::format("{:.2f}", part.wash / 100);
      out_.warnings.push_back(
          {fmt::format("{} 卖出 {} 亏损，30 天内又买回，触发 wash sale：${} 亏损暂不可扣，已加到新买股份的成本里", t.date,
                       t.symbol, amount),
           fmt::format("{} {} sold at a loss and repurchased within 30 days (wash sale): ${} disallowed and added "
                       "to the new shares' basis",
                       t.date, t.symbol, amount)});
    }
    // 3. Shares sold beyond the recorded purchases: zero basis, short term.
    if (rest > kGap) {
      out_.warnings.push_back(
          {fmt::format("{} 卖出 {} {} 股，但之前的买入记录不够；请补上买入记录（缺少的部分按成本 0 计算）", t.date,
                       t.symbol, fmtQty(t.qty)),
           fmt::format("{} sold {} {} but earlier purchases don't cover it; add them (the gap is treated as zero "
                       "basis)",
                       t.date, fmtQty(t.qty), t.symbol)});
      parts_.push_back({&t, -1, rest, 0, net - given, 0, slip, {}});
    }
  }

  // The rows of every part, in the order they were matched.
  void Rows() {
    out_.rows.reserve(parts_.size());
    for (const Part& part : parts_) {
      const Trade& t = *part.sale;
      Realized& r = out_.rows.emplace_back();
      r.account = t.account;
      r.symbol = t.symbol;
      r.desc = fmtQty(part.take) + " sh " + t.symbol;
      r.sold = t.date;
      if (part.purchase < 0) {
        // Shares no recorded purchase covers: a 1099-B gave their basis, or
        // did not, but not to these books (box B); without one, box C.
        r.term = "S";
        r.box = part.slip == Slip::None ? "C" : "B";
        r.missing = true;
      } else {
        r.acquired = std::string(part.acquired);
        r.term = longTerm(part.acquired, t.date) ? "L" : "S";
        const bool short_term = r.term == "S";
        // Bought before they were covered securities: the broker reports no
        // basis for these shares, whatever it does for the account's
        // later ones.
        const Purchase& bought = purchases_[static_cast<std::size_t>(part.purchase)];
        Slip slip = part.slip;
        if (slip == Slip::Reported && bought.date < CoveredFrom(bought.fund)) {
          slip = Slip::Unreported;
          r.noncovered = true;
        }
        switch (slip) {
          case Slip::Reported: r.box = short_term ? "A" : "D"; break;
          case Slip::Unreported: r.box = short_term ? "B" : "E"; break;
          case Slip::None: r.box = short_term ? "C" : "F"; break;
        }
        if (part.wash > 0) r.code = "W";
      }
      r.gain = (part.proceeds - part.basis + part.wash) / 100 + 0.0;
      r.proceeds = part.proceeds / 100;
      r.basis = part.basis / 100;
      r.wash = part.wash / 100;
    }
  }

  // The loss of one part disallowed by replacement shares, in cents: the
  // purchases of the symbol in any account dated within 30 days of the
  // sale, each giving at most the shares it bought over all wash sales.
  double Wash(const Trade& t, std::int64_t stamp, const Part& part) {
    auto it = by_symbol_.find(t.symbol);
    if (it == by_symbol_.end()) return 0;
    const std::vector<std::size_t>& items = it->second.items;
    const std::string from = base::add_days(t.date, -30), to = base::add_days(t.date, 30);
    auto start = std::lower_bound(items.begin(), items.end(), from,
                                  [this](std::size_t i, const std::string& d) { return purchases_[i].date < d; });
    const double loss = part.basis - part.proceeds;
    // The replacement shares' holding period includes the days the sold
    // shares were held: it starts that many days before their purchase.
    const std::int64_t held = DayNumber(t.date) - DayNumber(part.acquired);
    double cover = part.take, wash = 0;
    for (auto i = start; i != items.end() && cover > kNone; ++i) {
      Purchase& q = purchases_[*i];
      if (q.date > to) break;
      if (q.matched_by == stamp) continue;
      const double open = q.qty - q.repl_used;
      if (open <= kNone) continue;
      const double used = std::min(open, cover);
      // Shares of the loss by the shares covered so far, so that the
      // replacement purchases' shares add up to the part disallowed.
      const double share = RoundCents(loss * (part.take - cover + used) / part.take) - wash;
      dates_.push_back(base::add_days(q.date, static_cast<int>(-held)));
      q.tacks.push_back({q.repl_used, q.repl_used + used, dates_.back(), share});
      q.repl_used += used;
      q.adj += share;
      wash += share;
      cover -= used;
    }
    return wash;
  }

  static std::int64_t DayNumber(std::string_view date) {
    auto d = base::parse_date(date);
    return d ? base::date_days(*d) : 0;
  }

  // The shares left, valued at the stored prices.
  void Hold(const ledger::Book& book, std::string_view asOf) {
    ledger::StringMap<double> prices;
    for (auto& p : ledger::RecAll<Price>(book, "price")) prices[p.id] = p.price;
    out_.holdings.reserve(static_cast<std::size_t>(
        std::count_if(purchases_.begin(), purchases_.end(), [](const Purchase& p) { return p.left > kNone; })));
    for (const Purchase& p : purchases_) {
      if (p.left <= kNone) continue;
      Holding& h = out_.holdings.emplace_back();
      h.account = std::string(p.account);
      if (auto a = accounts_.find(h.account); a != accounts_.end()) h.account_name = a->second.name;
      h.symbol = std::string(p.symbol);
      h.lot = std::string(p.id);
      h.acquired = std::string(p.date);
      h.qty = base::round_half_away(p.left * 1'000'000) / 1'000'000;
      // What the sold and given shares did not take of cost and adjustment.
      h.cost = (p.cost + p.adj - p.alloc) / 100 + 0.0;
      if (auto pr = prices.find(h.symbol); pr != prices.end()) h.price = pr->second;
      // The holding period of the next share to go, which may be a
      // replacement share's.
      h.long_term = longTerm(p.tacks.empty() ? p.date : Pieces(p, p.left).front().second, asOf);
      if (h.price > 0) {
        h.value = Round2(h.price * p.left);
        h.unrealized_gain = Round2(h.value - h.cost);
      }
    }
    std::stable_sort(out_.holdings.begin(), out_.holdings.end(), [](const Holding& x, const Holding& y) {
      if (x.symbol != y.symbol) return x.symbol < y.symbol;
      return x.acquired < y.acquired;
    });
  }

  ledger::StringMap<InvAcct> accounts_;
  std::vector<Purchase> purchases_;
  ledger::StringMap<Lots> by_lot_;
  std::unordered_map<std::string_view, Lots> by_symbol_;
  std::unordered_map<std::string_view, std::size_t> by_id_;
  std::vector<Removal> removals_;
  std::vector<Event> events_;
  std::vector<Part> parts_;
  std::deque<std::string> dates_;  // tacked acquisition dates; a deque keeps their addresses
  Investments out_;
};

}  // namespace

void InvAcct::bind(base::json::Fields& f) {
  f("id", id)("name", name)("broker", broker)("basis_reported", basis_reported)("active", active)("no_1099b",
                                                                                                   no_1099b);
}

void to_json(Json& j, const InvAcct& a) {
  j = Json{{"id", a.id},         {"name", a.name},     {"broker", a.broker}, {"basis_reported", a.basis_reported},
           {"active", a.active}, {"no_1099b", a.no_1099b}};
}

void Trade::bind(base::json::Fields& f) {
  f("id", id)("account", account)("date", date)("action", action)("symbol", symbol)("qty", qty)("amount", amount)(
      "fees", fees)("note", note)("fund", fund);
}

void to_json(Json& j, const Trade& t) {
  j = Json{{"id", t.id},         {"account", t.account}, {"date", t.date},     {"action", t.action},
           {"symbol", t.symbol}, {"qty", t.qty},         {"amount", t.amount}, {"fees", t.fees},
           {"note", t.note}};
  if (t.fund) j["fund"] = true;
}

void Price::bind(base::json::Fields& f) { f("id", id)("price", price)("date", date); }

void to_json(Json& j, const Price& p) { j = Json{{"id", p.id}, {"price", p.price}, {"date", p.date}}; }

void to_json(Json& j, const Realized& r) {
  j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(14);
  o.emplace_back("account", r.account);
  o.emplace_back("symbol", r.symbol);
  o.emplace_back("description", r.desc);
  o.emplace_back("date_acquired", r.acquired);
  o.emplace_back("date_sold", r.sold);
  o.emplace_back("proceeds", r.proceeds);
  o.emplace_back("basis", r.basis);
  o.emplace_back("adjustment", r.wash);
  o.emplace_back("code", r.code);
  o.emplace_back("gain", r.gain);
  o.emplace_back("term", r.term);
  o.emplace_back("box", r.box);
  if (r.missing) o.emplace_back("missing_basis", true);
  if (r.noncovered) o.emplace_back("noncovered", true);
}

void to_json(Json& j, const Holding& h) {
  j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(11);
  o.emplace_back("account", h.account);
  o.emplace_back("account_name", h.account_name);
  o.emplace_back("symbol", h.symbol);
  o.emplace_back("lot", h.lot);
  o.emplace_back("acquired", h.acquired);
  o.emplace_back("qty", h.qty);
  o.emplace_back("cost", h.cost);
  o.emplace_back("price", h.price);
  o.emplace_back("value", h.value);
  o.emplace_back("unrealized_gain", h.unrealized_gain);
  o.emplace_back("long_term", h.long_term);
}

const std::map<std::string, modules::Bi, std::less<>>& boxLabels() {
  static const std::map<std::string, modules::Bi, std::less<>> table = {
      {"A", {"短期，券商已报成本", "Short-term, basis reported to IRS"}},
      {"B", {"短期，券商未报成本", "Short-term, basis NOT reported"}},
      {"C", {"短期，没有 1099-B", "Short-term, no 1099-B"}},
      {"D", {"长期，券商已报成本", "Long-term, basis reported to IRS"}},
      {"E", {"长期，券商未报成本", "Long-term, basis NOT reported"}},
      {"F", {"长期，没有 1099-B", "Long-term, no 1099-B"}},
  };
  return table;
}

std::string_view CoveredFrom(bool fund) { return fund ? "2012-01-01" : "2011-01-01"; }

std::string NormSymbol(std::string_view s) { return base::text::upper(base::text::trim_space(s)); }

bool longTerm(std::string_view acquired, std::string_view later) {
  auto a = base::parse_date(acquired);
  auto b = base::parse_date(later);
  if (!a || !b) return false;
  // The same month and day a year on; a day the month lacks rolls into the
  // next month, so February 29 plus a year is March 1.
  const std::int64_t anniversary = base::days_from_civil(a->y + 1, a->m, 1) + a->d - 1;
  return base::date_days(*b) > anniversary;
}

std::string fmtQty(double shares) {
  const double q = base::round_half_away(shares * 1'000'000) / 1'000'000 + 0.0;
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, q, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{:.6f}", q);
  return std::string(buf, end);
}

base::Result<InvAcct> ValidateInvAcct(std::string_view id, std::string_view raw) {
  InvAcct a;
  TRY(modules::Decode(raw, a));
  a.name = modules::Text(a.name, 80);
  a.broker = modules::Text(a.broker, 80);
  a.id = std::string(id);
  if (a.name.empty()) return std::unexpected(modules::V("err.name_required"));
  return a;
}

base::Status CanDeleteInvAcct(const ledger::Book& book, std::string_view id) {
  for (const auto& t : ReadTrades(book))
    if (t.account == id) return std::unexpected(modules::V("err.in_use"));
  return {};
}

base::Result<Trade> ValidateTrade(const ledger::Book& book, std::string_view id, std::string_view raw) {
  Trade t;
  TRY(modules::Decode(raw, t));
  t.note = modules::Text(t.note, 200);
  t.id = std::string(id);
  t.symbol = NormSymbol(t.symbol);
  if (!book.RecRaw("invacct", t.account)) return std::unexpected(modules::V("err.not_found"));
  TRY(modules::Date(t.date, false));
  // The refusal names the first field to mend.
  const char* field = !modules::OneOf(t.action, "buy", "sell") ? "action"
                      : !SymbolFits(t.symbol)                   ? "symbol"
                      : !(t.qty > 0)                            ? "qty"
                      : t.amount < 0                            ? "amount"
                      : t.fees < 0                              ? "fees"
                                                                : nullptr;
  if (field) return std::unexpected(modules::V("err.trade", field));
  if (t.action != "buy") t.fund = false;  // a purchase's mark
  return t;
}

base::Result<Price> ValidatePrice(std::string_view id, std::string_view raw) {
  Price p;
  TRY(modules::Decode(raw, p));
  p.id = NormSymbol(id);
  if (!SymbolFits(p.id) || !(p.price >= 0)) return std::unexpected(Bad());
  TRY(modules::Date(p.date, true));
  return p;
}

Investments Compute(const ledger::Book& book, std::string_view asOf) {
  const std::vector<Trade> trades = ReadTrades(book);
  const std::vector<DAFGift> gifts = ledger::RecAll<DAFGift>(book, "dafgift");
  Matcher m(book, trades, gifts);
  return m.Run(book, asOf);
}

}  // namespace qv::assets
