// Bonus depreciation by property class (IRC 168(k)): bonus applies to every
// asset of a class placed in service in a tax year unless the taxpayer
// elects the class out for that year (168(k)(7)), which needs a statement
// with the return. The choice is kept per year and class (kind
// "bonusclass", id the year) and written only by the action
// "bonus_class", which also sets the stored flag of every asset of the
// class so that each asset record says what its class decided.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "internal/base/num.h"
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

using base::Json;

const std::vector<std::string> kUS = {"personal", "sole_prop", "smllc", "mmllc"};

base::Error Bad() { return modules::V("err.bad_request"); }

// Property acquired after January 19, 2025 takes bonus unless its class is
// elected out (OBBBA sec. 70301): the new default.
constexpr std::string_view kBonusDefaultFrom = "2025-01-20";

// The year's choices as stored.
struct BonusChoices {
  std::map<std::string, std::string> classes;  // class -> "bonus" or "out"
  void bind(base::json::Fields& f) { f("classes", classes); }
};

struct ClassBody {
  int year = 0;
  std::string class_;
  bool out = false;
  void bind(base::json::Fields& f) { f("year", year)("class", class_)("out", out); }
};

std::optional<int> PlacedYear(const FixedAsset& a) {
  return base::valid_date(a.placed) ? ledger::YearOf(a.placed) : std::nullopt;
}

// What the stored choice of a year says of a class, if anything.
std::optional<bool> Chosen(const ledger::Book& book, int year, const std::string& cls) {
  BonusChoices c;
  if (!book.Rec("bonusclass", std::to_string(year), c)) return std::nullopt;
  auto it = c.classes.find(cls);
  if (it == c.classes.end()) return std::nullopt;
  return it->second == "bonus";
}

// Without a choice: bonus when an asset of the class and year takes it, or
// one was acquired after January 19, 2025; else none (books of earlier
// years kept without it, as they were filed).
bool Derived(const std::vector<const FixedAsset*>& group) {
  return std::any_of(group.begin(), group.end(),
                     [](const FixedAsset* a) { return a->bonus || a->placed >= kBonusDefaultFrom; });
}

}  // namespace

std::string BonusClass(std::string_view cat) {
  if (realProperty(cat)) return "";
  const AssetCat& c = Category(cat);
  if (c.method == "NONE" || c.method.empty() || c.life <= 0) return "";
  return std::to_string(static_cast<int>(c.life));
}

modules::Bi BonusClassLabel(std::string_view cls) {
  const std::string c(cls);
  return {c + " 年财产", c + "-year property"};
}

void ApplyBonusClasses(const ledger::Book& book, std::vector<FixedAsset>& assets) {
  std::map<std::pair<int, std::string>, std::vector<FixedAsset*>> groups;
  for (FixedAsset& a : assets) {
    const std::string cls = BonusClass(a.cat);
    const auto y = PlacedYear(a);
    if (cls.empty() || !y) continue;
    groups[{*y, cls}].push_back(&a);
  }
  for (auto& [key, group] : groups) {
    const std::optional<bool> chosen = Chosen(book, key.first, key.second);
    const bool bonus = chosen ? *chosen : Derived({group.begin(), group.end()});
    for (FixedAsset* a : group) a->bonus = bonus;
  }
}

bool ClassTakesBonus(const ledger::Book& book, const FixedAsset& a) {
  const std::string cls = BonusClass(a.cat);
  const auto y = PlacedYear(a);
  if (cls.empty() || !y) return a.bonus;
  if (const std::optional<bool> chosen = Chosen(book, *y, cls)) return *chosen;
  std::vector<FixedAsset> others = ReadStoredAssets(book);
  std::vector<const FixedAsset*> group{&a};
  for (const FixedAsset& o : others)
    if (o.id != a.id && BonusClass(o.cat) == cls && PlacedYear(o) == y) group.push_back(&o);
  return Derived(group);
}

Json BonusClasses(const ledger::Book& book, const std::vector<AssetRow>& rows, int year) {
  // The classes of the assets placed in service in the year.
  struct One {
    int assets = 0;
    bool bonus = false;
    std::set<double> rates;
  };
  std::map<std::string, One> by;
  const std::string y = std::to_string(year);
  for (const AssetRow& r : rows) {
    const std::string cls = BonusClass(r.asset.cat);
    if (cls.empty() || !r.asset.placed.starts_with(y)) continue;
    One& o = by[cls];
    ++o.assets;
    o.bonus = r.asset.bonus;
    o.rates.insert(BonusPct(r.asset.placed));
  }
  std::vector<std::pair<int, std::string>> order;
  for (const auto& [cls, o] : by) order.push_back({static_cast<int>(base::atoi(cls).value_or(0)), cls});
  std::sort(order.begin(), order.end());
  Json out = Json::array();
  for (const auto& [n, cls] : order) {
    const One& o = by.at(cls);
    Json rates = Json::array();
    for (double r : o.rates) rates.push_back(r);
    out.push_back(Json{{"assets", o.assets},
                       {"bonus", o.bonus},
                       {"chosen", Chosen(book, year, cls).has_value()},
                       {"class", cls},
                       {"label", BonusClassLabel(cls)},
                       {"rates", std::move(rates)}});
  }
  return out;
}

std::vector<modules::Bi> BonusWarnings(const base::Json& classes, int year) {
  std::vector<modules::Bi> out;
  const std::string y = std::to_string(year);
  for (const Json& c : classes) {
    if (c["bonus"].get<bool>() || !c["chosen"].get<bool>()) continue;
    const modules::Bi label = BonusClassLabel(c["class"].get<std::string>());
    out.push_back({y + " 年开始使用的" + label.zh + "已选择不用 bonus 折旧：报 " + y +
                       " 年税时要附一份声明，写明这一类财产不用 bonus（IRC 168(k)(7)，Reg. 1.168(k)-2(f)(1)）",
                   label.en + " placed in service in " + y + " is elected out of bonus depreciation: attach a statement "
                       "to the " + y + " return naming the class elected out (IRC 168(k)(7), Reg. 1.168(k)-2(f)(1))"});
  }
  return out;
}

base::Result<modules::ActionResult> BonusClassAction(const ledger::Book& book, std::string_view raw) {
  // 1. The body: a year, a class that takes bonus at all, the choice.
  ClassBody body;
  TRY(modules::Decode(raw, body));
  if (body.year < 1901 || body.year > 2199 || book.info().country != "US") return std::unexpected(Bad());
  if (!modules::OneOf(body.class_, "5", "7", "15")) return std::unexpected(Bad());
  // 2. A closed year's figures stay as they were filed.
  if (book.IsClosed(body.year)) return std::unexpected(modules::V("err.year_closed", body.year));
  // 3. The year's choices with this one.
  BonusChoices choices;
  const std::string id = std::to_string(body.year);
  book.Rec("bonusclass", id, choices);
  choices.classes[body.class_] = body.out ? "out" : "bonus";
  modules::ActionResult out;
  Json classes = Json::object();
  for (const auto& [k, v] : choices.classes) classes[k] = v;
  out.ops.push_back(TRY(modules::PutJson("bonusclass", id, Json{{"classes", std::move(classes)}})));
  // 4. Every asset of the class placed in service in the year says so.
  int changed = 0;
  for (const std::string& aid : book.RecIDs("fixedasset")) {
    const std::string* text = book.RecRaw("fixedasset", aid);
    if (!text) continue;
    auto rec = base::json::parse_first(*text);
    if (!rec || !rec->is_object()) continue;
    const std::string cat = rec->value("cat", std::string()), placed = rec->value("placed", std::string());
    if (BonusClass(cat) != body.class_ || !placed.starts_with(id) || !base::valid_date(placed)) continue;
    const bool now = rec->value("bonus", false);
    if (now == !body.out) continue;
    (*rec)["bonus"] = !body.out;
    out.ops.push_back(TRY(modules::PutJson("fixedasset", aid, std::move(*rec))));
    ++changed;
  }
  out.result = Json{{"assets", changed}, {"class", body.class_}, {"out", body.out}, {"year", body.year}};
  return out;
}

void RegisterBonusClasses(modules::Registry& r) {
  // Written only by the action, which keeps the assets' flags with it.
  modules::Kind kind;
  kind.name = "bonusclass";
  kind.book_types = kUS;
  kind.validate = [](const modules::Ctx&, std::string_view, std::string_view) -> base::Result<Json> {
    return std::unexpected(Bad());
  };
  kind.can_delete = [](const modules::Ctx&, std::string_view) -> base::Status { return std::unexpected(Bad()); };
  r.RegisterKind(std::move(kind));
  r.RegisterAction({"bonus_class", kUS,
                    [](const modules::Ctx& c, std::string_view raw) { return BonusClassAction(c.book, raw); }});
}

}  // namespace qv::assets
