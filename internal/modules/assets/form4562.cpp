// Fixed assets and Form 4562: the asset record and its checks, each
// asset's figures for a tax year (basis, earlier depreciation, the year's
// amount, what remains), the year's summary with the mid-quarter warning,
// and the year-end entry that posts the depreciation to the ledger.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

using base::Json;

base::Error Bad() { return modules::V("err.bad_request"); }

double Dollars(std::int64_t cents) { return static_cast<double>(cents) / 100; }

// Half away from zero to cents, never a negative zero.
double RoundDollars(double v) { return base::round_cents(v) + 0.0; }

const modules::Bi kMidQuarter{
    "今年第四季度开始使用的设备超过 40%，要改用季中惯例（mid-quarter），本页按半年惯例估算，请会计师确认",
    "Over 40% of this year's equipment was placed in service in Q4 — the mid-quarter convention applies; this page "
    "uses half-year, check with your CPA"};

const modules::Bi kNote{
    "出租房屋：Form 4562 Part III（27.5 / 39 年直线法，月中惯例）。设备家具：MACRS 半年惯例。2025 年 1 月 19 日之后购入的可用 "
    "100% bonus 折旧（OBBBA）。房屋不能用 bonus 或第179条。",
    "Rental buildings: Form 4562 Part III (27.5 / 39 yr straight line, mid-month). Equipment: MACRS half-year. "
    "Property acquired after Jan 19, 2025 qualifies for 100% bonus (OBBBA). Buildings cannot use bonus or §179."};

struct PostBody {
  int year = 0;
  void bind(base::json::Fields& f) { f("year", year); }
};

}  // namespace

void FixedAsset::bind(base::json::Fields& f) {
  f("id", id)("property", property)("name", name)("cat", cat)("placed", placed)("cost", cost)("bus_pct", bus_pct)(
      "bonus", bonus)("s179", s179)("prior", prior)("disposed", disposed)("note", note);
}

void to_json(Json& j, const FixedAsset& a) {
  j = Json{{"id", a.id},       {"property", a.property}, {"name", a.name},   {"cat", a.cat},
           {"placed", a.placed}, {"cost", a.cost},       {"bus_pct", a.bus_pct}, {"bonus", a.bonus},
           {"s179", a.s179},   {"prior", a.prior},       {"disposed", a.disposed}, {"note", a.note}};
}

void to_json(Json& j, const AssetRow& r) {
  to_json(j, r.asset);
  j["property_name"] = r.property_name;
  j["cat_label"] = r.cat_label;
  j["life"] = r.life;
  j["method"] = r.method;
  j["basis"] = r.basis;
  j["prior_depreciation"] = r.prior_depreciation;
  j["current"] = r.current;
  j["remaining"] = r.remaining;
  j["bonus_pct"] = r.bonus_pct;
}

base::Result<FixedAsset> ValidateAsset(const ledger::Book& book, std::string_view id, std::string_view raw) {
  // 1. Strict decoding.
  FixedAsset a;
  TRY(modules::Decode(raw, a));
  // 2. Texts, the id, the default business share.
  a.name = modules::Text(a.name, 100);
  a.note = modules::Text(a.note, 300);
  a.id = std::string(id);
  if (a.bus_pct == 0) a.bus_pct = 100;
  // 3. What every asset needs.
  if (!Categories().contains(a.cat) || a.name.empty() || a.placed.empty() || a.cost <= 0)
    return std::unexpected(modules::V("err.asset_required"));
  // 4. Dates.
  TRY(modules::Date(a.placed, false));
  TRY(modules::Date(a.disposed, true));
  // 5. Business share.
  if (!(a.bus_pct >= 0 && a.bus_pct <= 100)) return std::unexpected(Bad());
  // 6. Section 179 and earlier depreciation.
  if (a.s179 < 0 || a.prior < 0 || a.s179 > a.cost) return std::unexpected(Bad());
  // 7. Buildings take neither bonus nor section 179.
  if (realProperty(a.cat) && (a.bonus || a.s179 > 0)) return std::unexpected(modules::V("err.real_no_bonus"));
  // 8. The property it belongs to.
  if (!a.property.empty()) {
    if (!book.RecRaw("property", a.property)) return std::unexpected(modules::V("err.not_found"));
    return a;
  }
  // 9. Household and nonprofit books hold rental assets only.
  if (modules::OneOf(book.info().type, "personal", "nonprofit"))
    return std::unexpected(modules::V("err.asset_property"));
  return a;
}

std::vector<AssetRow> AssetRows(const ledger::Book& book, int year) {
  // 1. Property names.
  std::map<std::string, std::string, std::less<>> names;
  for (const auto& p : ledger::RecAll<Property>(book, "property")) names[p.id] = p.name;
  // 2. Each asset's figures from one schedule.
  std::vector<AssetRow> rows;
  for (auto& a : ledger::RecAll<FixedAsset>(book, "fixedasset")) {
    const DepSchedule s = Schedule(a);
    std::int64_t prior = a.prior.cents;
    for (const auto& [y, amount] : s) {
      if (y >= year) break;
      prior += DepFor(y, a, s);
    }
    const std::int64_t current = DepFor(year, a, s);
    const std::int64_t basis =
        static_cast<std::int64_t>(base::round_half_away(static_cast<double>(a.cost.cents) * a.bus_pct / 100));
    const AssetCat& cat = Category(a.cat);
    AssetRow r;
    if (auto it = names.find(a.property); it != names.end() && !a.property.empty()) r.property_name = it->second;
    r.cat_label = cat.label;
    r.life = cat.life;
    r.method = cat.method;
    r.basis = Dollars(basis);
    r.prior_depreciation = Dollars(prior);
    r.current = Dollars(current);
    r.remaining = Dollars(std::max<std::int64_t>(0, basis - prior - current));
    r.bonus_pct = a.bonus ? BonusPct(a.placed) : 0;
    r.current_cents = current;
    r.basis_cents = basis;
    r.asset = std::move(a);
    rows.push_back(std::move(r));
  }
  // 3. By property (business assets first), then by date placed.
  std::stable_sort(rows.begin(), rows.end(), [](const AssetRow& x, const AssetRow& y) {
    if (x.asset.property != y.asset.property) return x.asset.property < y.asset.property;
    return x.asset.placed < y.asset.placed;
  });
  return rows;
}

Json Form4562(const ledger::Book& book, int year) {
  // 1. The rows of the year.
  const std::vector<AssetRow> rows = AssetRows(book, year);
  const std::string y = std::to_string(year);
  // 2. Sums by category, section 179 of the year, and the equipment placed
  // in the year with its fourth-quarter share.
  std::map<std::string, double> by_cat;
  double total = 0, sec179 = 0, equipment = 0, q4 = 0;
  for (const auto& r : rows) {
    by_cat[r.asset.cat] += r.current;
    total += r.current;
    if (r.asset.placed.substr(0, 4) != y) continue;
    sec179 += Dollars(r.asset.s179.cents);
    if (realProperty(r.asset.cat) || r.asset.cat == "land") continue;
    equipment += r.basis;
    if (r.asset.placed.size() >= 7 && r.asset.placed.substr(5, 2) >= "10") q4 += r.basis;
  }
  // 3. The mid-quarter warning.
  Json warnings = Json::array();
  if (equipment > 0 && q4 / equipment > 0.4) warnings.push_back(kMidQuarter);
  // 4. Category sums in key order.
  Json cats_used = Json::array();
  for (const auto& [key, sum] : by_cat)
    cats_used.push_back(Json{{"cat", key}, {"current", RoundDollars(sum)}, {"label", Category(key).label}});
  Json cats = Json::object();
  for (const auto& [key, c] : Categories()) cats[key] = c;
  // 5. Members in key order.
  return Json{{"assets", rows.empty() ? Json::array() : Json(rows)},
              {"by_category", cats_used},
              {"cats", cats},
              {"note", kNote},
              {"posted_entry", postedEntry(book, "dep", year)},
              {"sec179_total", sec179},
              {"total", total},
              {"warnings", warnings},
              {"year", year}};
}

base::Result<modules::ActionResult> DepPost(const ledger::Book& book, std::string_view raw) {
  // 1. The body. The chart codes below are those of US books: elsewhere
  // 6040 is postage or bank charges.
  PostBody body;
  TRY(modules::Decode(raw, body));
  if (body.year < 1901 || body.year > 2199 || book.info().country != "US") return std::unexpected(Bad());
  const int year = body.year;
  // 2. Once a year.
  if (isPosted(book, "dep", year)) return std::unexpected(modules::V("err.already_posted"));
  // 3. The credit account.
  const ledger::Account* accumulated = book.AccountByCode("1590");
  if (!accumulated) return std::unexpected(modules::V("err.rentals_setup"));
  // 4. One debit line per asset with depreciation in the year.
  ledger::Entry e;
  std::int64_t total = 0;
  for (const auto& r : AssetRows(book, year)) {
    if (r.current_cents == 0) continue;
    const ledger::Account* expense = book.AccountByCode(r.asset.property.empty() ? "6040" : "8118");
    if (!expense) return std::unexpected(modules::V("err.rentals_setup"));
    ledger::Line l;
    l.account = expense->id;
    l.debit = r.current_cents;
    l.memo = r.asset.name;
    l.class_ = r.asset.property;
    e.lines.push_back(std::move(l));
    // Saturates; the entry check refuses a side that large.
    total = base::add_cents(total, r.current_cents).value_or(INT64_MAX);
  }
  // 5. Nothing in the year.
  if (total == 0) return std::unexpected(modules::V("err.nothing_to_post"));
  // 6. The credit.
  ledger::Line credit;
  credit.account = accumulated->id;
  credit.credit = total;
  e.lines.push_back(std::move(credit));
  // 7. The entry, checked as every entry is (a closed year refuses it).
  e.date = fmt::format("{}-12-31", year);
  e.memo = fmt::format("{} depreciation / 折旧", year);
  e.source = "auto";
  modules::Op posted = TRY(modules::Entry(book, std::move(e)));
  const std::string entry_id = posted.data.at("id").get<std::string>();
  // 8. The entry, then the marker.
  modules::Op marker = TRY(modules::PutJson("posted", "dep-" + std::to_string(year), Json{{"entry", entry_id}}));
  modules::ActionResult out;
  out.ops = {std::move(posted), std::move(marker)};
  out.result = Json{{"entry", entry_id}, {"total", Dollars(total)}};
  return out;
}

}  // namespace qv::assets
