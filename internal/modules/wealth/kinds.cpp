// The wealth plan record: its JSON form and its validator.
#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/wealth.h"

namespace qv::wealth {

using base::Json;

namespace {

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<modules::Money>& v) { return v ? Json(*v) : Json(nullptr); }

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }
bool within(const std::optional<double>& v, double lo, double hi) { return !v || within(*v, lo, hi); }

}  // namespace

void Plan::bind(base::json::Fields& f) {
  f("birth_year", birth_year)("retire_age", retire_age)("end_age", end_age)("start", start)("contrib", contrib)(
      "contrib_growth", contrib_growth)("spend", spend)("ss", ss)("ss_age", ss_age)("target", target)("alloc", alloc)(
      "rule_base", rule_base)("stock_pct", stock_pct)("return", return_)("bond", bond)("inflation", inflation)(
      "vol_mult", vol_mult)("sims", sims)("market", market);
}

void to_json(Json& j, const Plan& p) {
  j = Json{{"birth_year", p.birth_year},
           {"retire_age", p.retire_age},
           {"end_age", p.end_age},
           {"start", opt(p.start)},
           {"contrib", opt(p.contrib)},
           {"contrib_growth", opt(p.contrib_growth)},
           {"spend", p.spend},
           {"ss", p.ss},
           {"ss_age", p.ss_age},
           {"target", p.target},
           {"alloc", p.alloc},
           {"rule_base", p.rule_base},
           {"stock_pct", p.stock_pct},
           {"return", opt(p.return_)},
           {"bond", opt(p.bond)},
           {"inflation", opt(p.inflation)},
           {"vol_mult", opt(p.vol_mult)},
           {"sims", p.sims},
           {"market", p.market}};
}

namespace detail {

base::Result<Json> ValidatePlan(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  auto bad = [] { return std::unexpected(modules::V("err.bad_request")); };
  if (id != "main") return bad();
  Plan p;
  TRY(modules::Decode(raw, p));
  bool ok = (p.birth_year == 0 || within(p.birth_year, 1900, 2030)) && within(p.retire_age, 0, 100) &&
            within(p.end_age, 0, 120) && (!p.start || *p.start >= 0) && (!p.contrib || *p.contrib >= 0) &&
            within(p.contrib_growth, -10, 20) && p.spend >= 0 && p.ss >= 0 && within(p.ss_age, 0, 75) &&
            p.target >= 0 && modules::OneOf(p.alloc, "", "rule", "fixed") && within(p.rule_base, 0, 130) &&
            within(p.stock_pct, 0, 100) && within(p.return_, -10, 30) && within(p.bond, -5, 20) &&
            within(p.inflation, -5, 20) && within(p.vol_mult, 0, 3) && within(p.sims, 0, 20000);
  if (!ok) return bad();
  // Only a market of the book's own country: MarketFor keeps exactly those.
  if (!p.market.empty() && MarketFor(c.book.info().country, p.market).Key != p.market) return bad();
  return Json(p);
}

}  // namespace detail
}  // namespace qv::wealth
