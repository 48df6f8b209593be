// Fixed assets and Form 4562: the asset record and its checks, each
// asset's figures for a tax year (basis, earlier depreciation, the year's
// amount, what remains), the year's summary with the mid-quarter warning,
// and the year-end entry that posts the depreciation to the ledger.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/ledger/amount.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"

namespace qv::assets {
namespace {

using base::Json;

base::Error Bad() { return modules::V("err.bad_request"); }

double Dollars(std::int64_t cents) { return static_cast<double>(cents) / 100; }

std::int64_t RoundCents(double cents) { return static_cast<std::int64_t>(base::round_half_away(cents)); }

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

// Reads stored asset records as RecAll does (unknown members ignored, null
// leaves a field, a value of the wrong type drops the record), but straight
// from the text: building a document for each of thousands of records
// costs more than the whole depreciation of a year.
class AssetReader {
 public:
  using J = nlohmann::json;

  // The record, or nothing when it does not read.
  static std::optional<FixedAsset> Read(std::string_view text) {
    AssetReader r;
    try {
      if (!J::sax_parse(text, &r) || !r.ok_) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return std::move(r.a_);
  }

  bool null() { return Scalar([](auto&) { return true; }); }
  bool boolean(bool v) {
    return Scalar([v](auto& f) {
      if (f.b) *f.b = v;
      return f.b != nullptr;
    });
  }
  bool number_integer(J::number_integer_t v) { return Number(static_cast<double>(v), std::to_string(v) + ".00"); }
  bool number_unsigned(J::number_unsigned_t v) { return Number(static_cast<double>(v), std::to_string(v) + ".00"); }
  bool number_float(J::number_float_t v, const std::string&) { return Number(v, fmt::format("{:.2f}", v)); }
  bool string(std::string& v) {
    return Scalar([&v](auto& f) {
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
  // Where a member's value goes; all null for a member the record lacks.
  struct Target {
    std::string* s = nullptr;
    modules::Money* m = nullptr;
    double* d = nullptr;
    bool* b = nullptr;
    bool known() const { return s || m || d || b; }
  };

  Target Field(std::string_view k) {
    if (k == "id") return {.s = &a_.id};
    if (k == "property") return {.s = &a_.property};
    if (k == "name") return {.s = &a_.name};
    if (k == "cat") return {.s = &a_.cat};
    if (k == "placed") return {.s = &a_.placed};
    if (k == "cost") return {.m = &a_.cost};
    if (k == "bus_pct") return {.d = &a_.bus_pct};
    if (k == "bonus") return {.b = &a_.bonus};
    if (k == "s179") return {.m = &a_.s179};
    if (k == "prior") return {.m = &a_.prior};
    if (k == "disposed") return {.s = &a_.disposed};
    if (k == "note") return {.s = &a_.note};
    if (k == "over_6000_lb") return {.b = &a_.over_6000_lb};
    return {};
  }

  // A value of a member at the top level: set reads it into a known
  // field (false: the wrong type). Deeper values belong to unknown members.
  template <class Set>
  bool Scalar(Set set) {
    if (depth_ == 0) return Fail();  // not an object
    if (depth_ > 1 || !field_.known()) return true;
    return set(field_) || Fail();
  }
  bool Number(double v, const std::string& money_text) {
    return Scalar([&](auto& f) {
      if (f.d) *f.d = v;
      if (f.m) {
        auto c = ledger::ParseAmount(money_text);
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

  FixedAsset a_;
  Target field_;
  int depth_ = 0;
  bool ok_ = true;
};

}  // namespace

std::vector<FixedAsset> ReadAssets(const ledger::Book& book) {
  std::vector<FixedAsset> out = ReadStoredAssets(book);
  ApplyBonusClasses(book, out);
  return out;
}

// Every asset record in record order, as RecAll reads them.
std::vector<FixedAsset> ReadStoredAssets(const ledger::Book& book) {
  std::vector<FixedAsset> out;
  const std::vector<std::string> ids = book.RecIDs("fixedasset");
  out.reserve(ids.size());
  for (const auto& id : ids)
    if (const std::string* raw = book.RecRaw("fixedasset", id))
      if (auto a = AssetReader::Read(*raw)) out.push_back(std::move(*a));
  return out;
}

namespace {

// Members appended in order, without the copies of an initializer list or
// the key search of operator[]: a large book lays out thousands of rows.
void AppendAsset(Json::object_t& o, const FixedAsset& a) {
  o.emplace_back("id", a.id);
  o.emplace_back("property", a.property);
  o.emplace_back("name", a.name);
  o.emplace_back("cat", a.cat);
  o.emplace_back("placed", a.placed);
  o.emplace_back("cost", a.cost);
  o.emplace_back("bus_pct", a.bus_pct);
  o.emplace_back("bonus", a.bonus);
  o.emplace_back("s179", a.s179);
  o.emplace_back("prior", a.prior);
  o.emplace_back("disposed", a.disposed);
  o.emplace_back("note", a.note);
  o.emplace_back("over_6000_lb", a.over_6000_lb);
}

// Which rule or limit shaped the asset's depreciation of the year, for the
// page: the 50 % test of listed property, the passenger auto limit, or the
// weight that frees a vehicle from it.
modules::Bi DepNote(const FixedAsset& a, int year) {
  if (a.cat != "vehicle_5") {
    if (a.s179 > 0 && !section179Use(a))
      return {"第179条要求营业使用超过 50%：这项不能用第179条，营业部分按 MACRS 折旧（Reg. §1.179-1(d)）",
              "Section 179 needs more than 50% business use: none is taken, and the business basis is depreciated "
              "(Reg. sec. 1.179-1(d))"};
    return {};
  }
  modules::Bi note;
  if (listedAtHalfOrLess(a)) {
    note = {"营业使用不超过 50% 的车辆（列名财产）：ADS 直线法、半年惯例，不能用 bonus 或第179条（§280F(b)）",
            "Listed property used 50% or less for business: ADS straight line, half-year, no bonus or §179 "
            "(sec. 280F(b))"};
  }
  if (a.over_6000_lb) {
    const modules::Bi heavy{"总重超过 6,000 磅：不受小汽车折旧上限限制", "Over 6,000 lb gross weight: no passenger auto limit"};
    if (note.en.empty()) return heavy;
    return {note.zh + "；" + heavy.zh, note.en + "; " + heavy.en};
  }
  if (auto cap = AutoLimitFor(a, year)) {
    const std::string limit = ledger::FormatAmount(RoundCents(cap->dollars * 100));
    const std::string applied = ledger::FormatAmount(cap->cents);
    const std::string pct = base::json::format_float(a.bus_pct).value_or("100");
    const modules::Bi auto_note{"小汽车折旧上限（§280F(a)）：$" + limit + " × " + pct + "% = $" + applied,
                                "Passenger auto limit (sec. 280F(a)): $" + limit + " × " + pct + "% = $" + applied};
    if (note.en.empty()) return auto_note;
    return {note.zh + "；" + auto_note.zh, note.en + "; " + auto_note.en};
  }
  return note;
}

struct PostBody {
  int year = 0;
  bool replace = false;
  void bind(base::json::Fields& f) { f("year", year)("replace", replace); }
};

}  // namespace

void FixedAsset::bind(base::json::Fields& f) {
  f("id", id)("property", property)("name", name)("cat", cat)("placed", placed)("cost", cost)("bus_pct", bus_pct)(
      "bonus", bonus)("s179", s179)("prior", prior)("disposed", disposed)("note", note)("over_6000_lb", over_6000_lb);
}

void to_json(Json& j, const FixedAsset& a) {
  j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(13);
  AppendAsset(o, a);
}

void to_json(Json& j, const AssetRow& r) {
  j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(24);
  AppendAsset(o, r.asset);
  o.emplace_back("property_name", r.property_name);
  o.emplace_back("cat_label", r.cat_label);
  o.emplace_back("life", r.life);
  o.emplace_back("method", r.method);
  o.emplace_back("basis", r.basis);
  o.emplace_back("prior_depreciation", r.prior_depreciation);
  o.emplace_back("current", r.current);
  o.emplace_back("remaining", r.remaining);
  o.emplace_back("bonus_pct", r.bonus_pct);
  if (!r.dep_note.zh.empty() || !r.dep_note.en.empty()) o.emplace_back("dep_note", r.dep_note);
  if (!r.property_sold.empty()) o.emplace_back("property_sold", r.property_sold);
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
  // 7. Buildings take neither bonus nor section 179; other property takes
  // bonus as its class does that year.
  if (realProperty(a.cat) && (a.bonus || a.s179 > 0)) return std::unexpected(modules::V("err.real_no_bonus"));
  a.bonus = ClassTakesBonus(book, a);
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

int BooksFirstYear(const ledger::Book& book) {
  int first = book.info().created.year();
  // An opening balance states what stood before the books begin.
  for (const ledger::Entry* e : book.entry_index().entries()) {
    if (e->source.view() == "opening") continue;
    if (const auto y = ledger::YearOf(e->date.view()); y && *y < first) first = *y;
  }
  return first;
}

namespace {

// Joins a note to the one a row has already.
void AddNote(modules::Bi& note, const modules::Bi& more) {
  if (note.en.empty() && note.zh.empty()) {
    note = more;
    return;
  }
  note = {note.zh + "；" + more.zh, note.en + "; " + more.en};
}

}  // namespace

std::vector<AssetRow> AssetRows(const ledger::Book& book, int year) {
  // 1. Property names and sale dates.
  std::map<std::string, std::string, std::less<>> names, sold;
  for (const auto& p : ledger::RecAll<Property>(book, "property")) {
    names[p.id] = p.name;
    if (base::valid_date(p.sold)) sold[p.id] = p.sold;
  }
  std::vector<FixedAsset> all = ReadAssets(book);
  // The years before the books: what "prior" stands for, where typed.
  const bool anyPrior = std::any_of(all.begin(), all.end(), [](const FixedAsset& a) { return a.prior.cents > 0; });
  const int first = anyPrior ? BooksFirstYear(book) : year;
  // 3 (first, on indices: rows are large to move). By property, business
  // assets first, then by date placed; equal keys keep record order.
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&all](size_t x, size_t y) {
    if (all[x].property != all[y].property) return all[x].property < all[y].property;
    return all[x].placed < all[y].placed;
  });
  // 2. Each asset's figures from one schedule.
  std::vector<AssetRow> rows;
  rows.reserve(all.size());
  for (size_t i : order) {
    FixedAsset& a = all[i];
    // The property's sale disposes of its assets (building, improvements)
    // on its date, unless an asset was disposed of on a date of its own.
    FixedAsset held = a;
    std::string with_sale;
    if (a.disposed.empty() && !a.property.empty())
      if (auto it = sold.find(a.property); it != sold.end()) held.disposed = with_sale = it->second;
    const DepSchedule s = Schedule(held);
    // Depreciation typed as taken before the books stands for the
    // schedule's years before their first year: those are not counted
    // again. Without it (or for a year before the books) the schedule's
    // own years count.
    const bool typed = a.prior.cents > 0 && year >= first;
    std::int64_t prior = typed ? a.prior.cents : 0;
    bool replaced = false;
    for (const auto& [y, amount] : s) {
      if (y >= year) break;
      if (typed && y < first) {
        replaced = replaced || amount != 0;
        continue;
      }
      prior += DepFor(y, held, s);
    }
    const std::int64_t current = DepFor(year, held, s);
    const std::int64_t basis =
        static_cast<std::int64_t>(base::round_half_away(static_cast<double>(a.cost.cents) * a.bus_pct / 100));
    const AssetCat& cat = Category(a.cat);
    AssetRow& r = rows.emplace_back();
    if (auto it = names.find(a.property); it != names.end() && !a.property.empty()) r.property_name = it->second;
    r.cat_label = cat.label;
    r.life = cat.life;
    // Listed property at 50 % or less: ADS straight line, half-year.
    r.method = listedAtHalfOrLess(a) && cat.method != "NONE" ? "SL_HY" : cat.method;
    r.basis = Dollars(basis);
    r.prior_depreciation = Dollars(prior);
    r.current = Dollars(current);
    // Property disposed of by the year's end has nothing left to depreciate:
    // its basis went out with it.
    const std::optional<int> gone = ledger::YearOf(held.disposed);
    r.remaining = !held.disposed.empty() && gone && *gone <= year
                      ? 0
                      : Dollars(std::max<std::int64_t>(0, basis - prior - current));
    r.bonus_pct = a.bonus && !listedAtHalfOrLess(a) ? BonusPct(a.placed) : 0;
    r.dep_note = DepNote(a, year);
    if (replaced) {
      const std::string y = std::to_string(first), amount = ledger::FormatAmount(a.prior.cents);
      AddNote(r.dep_note, {"「以前已提折旧」$" + amount + " 就是 " + y + " 年（账本的第一年）以前的折旧，折旧表从 " + y + " 年起算，不重复计算",
                           "“Depreciation taken before this app” ($" + amount + ") is the depreciation of the years before " +
                               y + " (the books' first year); the schedule counts from " + y + ", never both"});
    }
    if (gone && *gone <= year && !with_sale.empty())
      AddNote(r.dep_note, {"随出租屋在 " + with_sale + " 卖出（处置），之后不再折旧",
                           "Disposed of with the property, sold on " + with_sale + "; nothing after"});
    r.property_sold = std::move(with_sale);
    r.current_cents = current;
    r.prior_cents = prior;
    r.asset = std::move(a);
  }
  return rows;
}

Json Form4562(const modules::Ctx& c, int year) {
  const ledger::Book& book = c.book;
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
    sec179 += Dollars(Sec179Taken(r.asset));
    if (realProperty(r.asset.cat) || r.asset.cat == "land") continue;
    equipment += r.basis;
    if (r.asset.placed.size() >= 7 && r.asset.placed.substr(5, 2) >= "10") q4 += r.basis;
  }
  // 2a. Section 179 within the business income (lines 8 to 13): the year
  // deducts what line 12 allows in place of the cost elected, which the
  // rows' amounts hold.
  const biz::Sec179Lines lines = biz::Sec179For(c, book, year);
  if (lines.allowed != lines.elected) total = RoundDollars(total + lines.allowed - lines.elected);
  std::optional<modules::Bi> limited;
  if (lines.carryover > 0 || lines.carried_in > 0) {
    const std::string income = ledger::FormatAmount(modules::Cents(lines.income).cents);
    const std::string allowed = ledger::FormatAmount(modules::Cents(lines.allowed).cents);
    const std::string carryover = ledger::FormatAmount(modules::Cents(lines.carryover).cents);
    limited = modules::Bi{"第179条扣除不能超过营业收入（第 11 行 $" + income + "）：今年扣 $" + allowed + "（第 12 行），$" +
                              carryover + " 结转到下一年（第 13 行）",
                          "Section 179 is limited to the business income (line 11, $" + income + "): $" + allowed +
                              " this year (line 12), $" + carryover + " carried over to the next year (line 13)"};
    if (lines.wages > 0) {
      const std::string wages = ledger::FormatAmount(modules::Cents(lines.wages).cents);
      limited->zh += lines.joint ? "。第 11 行含夫妻两人的 W-2 工资 $" + wages + "（合并申报）" : "。第 11 行含业主的 W-2 工资 $" + wages;
      limited->en += lines.joint ? ". Line 11 counts the W-2 wages of both spouses on the joint return, $" + wages
                                 : ". Line 11 counts the owner's W-2 wages of $" + wages;
    }
    if (lines.other_income != 0) {
      const std::string other = ledger::FormatAmount(modules::Cents(lines.other_income).cents);
      limited->zh += "。第 11 行含家庭其他生意的净利润 $" + other;
      limited->en += ". Line 11 counts the household's other businesses' net of $" + other;
    }
  }
  // 2b. Part III of the form: the MACRS of the assets placed in service in
  // the year, one row each on its line of section B (19a-19i) with its
  // basis for depreciation (after section 179 and bonus), convention and
  // method; the bonus of the year (line 14) and the MACRS of the assets
  // placed in earlier years (line 17). Vehicles are listed property, whose
  // figures go on Part V.
  Json part3 = Json::array();
  std::int64_t line14 = 0, line17 = 0, listed = 0;
  for (const auto& r : rows) {
    const FixedAsset& a = r.asset;
    if (r.current_cents == 0 || r.method == "NONE") continue;
    if (a.cat == "vehicle_5") {
      listed += r.current_cents;
      continue;
    }
    if (a.placed.substr(0, 4) != y) {
      line17 += r.current_cents;
      continue;
    }
    const std::int64_t basis = modules::Cents(r.basis).cents;
    const std::int64_t s179 = Sec179Taken(a);
    const std::int64_t bonus =
        r.bonus_pct > 0 ? RoundCents(r.bonus_pct * static_cast<double>(basis - s179) / 100) : 0;
    line14 += bonus;
    const bool building = r.method == "SL_MM";
    std::string line = "19b";
    if (a.cat == "furniture_7") line = "19c";
    else if (a.cat == "land_improvement_15") line = "19e";
    else if (a.cat == "commercial_39") line = "19i";
    else if (building) line = "19h";
    Json one = Json::object();
    one["basis"] = Dollars(basis - s179 - bonus);
    one["cat"] = a.cat;
    one["convention"] = building ? "MM" : "HY";
    one["current"] = Dollars(r.current_cents - s179 - bonus);
    one["id"] = a.id;
    one["life"] = r.life;
    one["line"] = line;
    one["method"] = building ? "S/L" : r.method == "150DB_HY" ? "150 DB" : "200 DB";
    one["month"] = a.placed.substr(5, 2) + "/" + y;
    one["name"] = a.name;
    one["property"] = a.property;
    one["property_name"] = r.property_name;
    part3.push_back(std::move(one));
  }
  // 3. The mid-quarter warning, and the statement each class elected out
  // of bonus needs.
  Json warnings = Json::array();
  if (equipment > 0 && q4 / equipment > 0.4) warnings.push_back(kMidQuarter);
  Json classes = BonusClasses(book, rows, year);
  for (const modules::Bi& w : BonusWarnings(classes, year)) warnings.push_back(w);
  // 4. Category sums in key order.
  Json cats_used = Json::array();
  for (const auto& [key, sum] : by_cat)
    cats_used.push_back(Json{{"cat", key}, {"current", RoundDollars(sum)}, {"label", Category(key).label}});
  Json cats = Json::object();
  for (const auto& [key, c] : Categories()) cats[key] = c;
  // 5. Members in key order, each moved in: the rows of a large book are
  // not copied again.
  Json out = Json::object();
  auto& o = out.get_ref<Json::object_t&>();
  o.reserve(19);
  o.emplace_back("assets", Json(rows));
  o.emplace_back("bonus_classes", std::move(classes));
  o.emplace_back("by_category", std::move(cats_used));
  o.emplace_back("cats", std::move(cats));
  o.emplace_back("line14", Dollars(line14));
  o.emplace_back("line17", Dollars(line17));
  o.emplace_back("listed", Dollars(listed));
  o.emplace_back("note", kNote);
  o.emplace_back("part3", std::move(part3));
  // Whether the posted entry still books the year's figure (an asset
  // changed since): out of date until "dep_post" replaces it.
  const std::optional<PostedCheck> posted = DepPosted(book, year, &rows);
  o.emplace_back("posted_entry", posted ? posted->entry : "");
  if (posted) {
    o.emplace_back("posted_stale", posted->stale);
    o.emplace_back("posted_total", Dollars(posted->posted));
    o.emplace_back("postable_total", Dollars(posted->current));
  }
  o.emplace_back("sec179", Json(lines));
  if (limited) o.emplace_back("sec179_note", *limited);
  o.emplace_back("sec179_total", sec179);
  o.emplace_back("total", total);
  o.emplace_back("warnings", std::move(warnings));
  o.emplace_back("year", year);
  return out;
}

base::Result<modules::ActionResult> DepPost(const ledger::Book& book, std::string_view raw) {
  // 1. The body. The chart codes below are those of US books: elsewhere
  // 6040 is postage or bank charges.
  PostBody body;
  TRY(modules::Decode(raw, body));
  if (body.year < 1901 || body.year > 2199 || book.info().country != "US") return std::unexpected(Bad());
  const int year = body.year;
  // 2. Once a year, unless the posted entry is to give way to the year's
  // figure as it stands now.
  Reposting start = TRY(ReplacePosted(book, "dep", year, body.replace));
  // 3. The credit account.
  const ledger::Account* accumulated = book.AccountByCode("1590");
  if (!accumulated) return std::unexpected(modules::V("err.rentals_setup"));
  // 4. One debit line per asset with depreciation in the year, and the
  // marker.
  return PostYearEnd(book, "dep", year, std::move(start.out), DepLines(AssetRows(book, year)), accumulated->id,
                     fmt::format("{} depreciation / 折旧", year));
}

std::vector<PostedLine> DepLines(const std::vector<AssetRow>& rows) {
  std::vector<PostedLine> out;
  for (const AssetRow& r : rows)
    if (r.current_cents != 0)
      out.push_back({r.asset.property.empty() ? "6040" : "8118", r.asset.property, r.current_cents, r.asset.name});
  return out;
}

}  // namespace qv::assets
