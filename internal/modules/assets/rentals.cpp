// Rental properties and the rental chart: the property record, the
// Schedule E property types and rental lines, and the accounts that
// "rentals_setup" brings into a book. A journal line belongs to a property
// when its class is the property's id.
#include <string>

#include "internal/base/crypto.h"
#include "internal/base/num.h"
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

base::Error Bad() { return modules::V("err.bad_request"); }

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A year key of `days`: four ASCII digits from 1990 to 2100. "+2024" or
// "02024" would be stored and never looked up.
bool YearKey(const std::string& k) {
  if (k.size() != 4) return false;
  for (char c : k)
    if (c < '0' || c > '9') return false;
  const int y = std::stoi(k);
  return y >= 1990 && y <= 2100;
}

}  // namespace

void Days::bind(base::json::Fields& f) { f("fair", fair)("personal", personal)("qjv", qjv); }

base::Status read_value(const base::Json& j, Days& out) { return ledger::ReadNested(j, out); }

void to_json(base::Json& j, const Days& d) {
  j = base::Json{{"fair", nullptr}, {"personal", d.personal}, {"qjv", d.qjv}};
  if (d.fair) j["fair"] = *d.fair;
}

void Property::bind(base::json::Fields& f) {
  f("id", id)("name", name)("address", address)("ptype", ptype)("units", units)("acquired", acquired)("placed", placed)(
      "purchase", purchase)("closing", closing)("land", land)("own_pct", own_pct)("active", active)("sold", sold)(
      "days", days)("note", note)("sale_gain", sale_gain);
}

void to_json(base::Json& j, const Property& p) {
  base::Json days = base::Json::object();
  for (const auto& [year, d] : p.days) days[year] = d;
  j = base::Json{{"id", p.id},         {"name", p.name},         {"address", p.address}, {"ptype", p.ptype},
                 {"units", p.units},   {"acquired", p.acquired}, {"placed", p.placed},   {"purchase", p.purchase},
                 {"closing", p.closing}, {"land", p.land},       {"own_pct", p.own_pct}, {"active", p.active},
                 {"sold", p.sold},     {"days", days},           {"note", p.note}};
  if (p.sale_gain != 0) j["sale_gain"] = p.sale_gain;
}

const std::map<int, modules::Bi>& propertyTypes() {
  static const std::map<int, modules::Bi> table = {
      {1, {"独栋住宅", "Single Family Residence"}},
      {2, {"多户住宅", "Multi-Family Residence"}},
      {3, {"度假 / 短租", "Vacation/Short-Term Rental"}},
      {4, {"商业", "Commercial"}},
      {5, {"土地", "Land"}},
      {6, {"版税", "Royalties"}},
      {7, {"自租", "Self-Rental"}},
      {8, {"其他", "Other"}},
  };
  return table;
}

const std::vector<charts::Def>& rentalChart() {
  static const std::vector<charts::Def> rows = {
      {"1560", "asset", "出租房产（房屋 + 土地）", "Rental property (building + land)", "", "", "买房成本记这里；土地部分不折旧"},
      {"1580", "asset", "出租屋改良", "Rental property improvements", "", "", "屋顶、厨房翻新等资本性支出（要折旧，不是维修）"},
      {"1590", "asset", "累计折旧", "Accumulated depreciation", "", "", ""},
      {"2410", "liability", "租客押金", "Tenant security deposits", "", "", "押金是负债，不是收入"},
      {"2505", "liability", "出租屋房贷", "Rental mortgage", "", "", ""},
      {"8000", "income", "租金收入", "Rents received", "RENT:rents", "", "Schedule E 第3行 / Form 8825 第2行"},
      {"8010", "income", "滞纳金及其他租金收入", "Late fees & other rental income", "RENT:rents", "8000", ""},
      {"8020", "income", "版税收入", "Royalty income", "RENT:royalties", "", ""},
      {"8101", "expense", "出租屋广告", "Rental advertising", "RENT:advertising", "", ""},
      {"8102", "expense", "出租屋交通差旅", "Rental auto & travel", "RENT:auto_travel", "", "去出租屋的里程可在「里程」自动算"},
      {"8103", "expense", "清洁保养", "Cleaning & maintenance", "RENT:cleaning", "", ""},
      {"8104", "expense", "出租佣金", "Rental commissions", "RENT:commissions", "", ""},
      {"8105", "expense", "房东保险", "Landlord insurance", "RENT:insurance", "", ""},
      {"8106", "expense", "出租屋法律专业费", "Rental legal & professional", "RENT:legal_professional", "", ""},
      {"8107", "expense", "物业管理费", "Property management fees", "RENT:management", "", ""},
      {"8108", "expense", "出租屋房贷利息", "Rental mortgage interest", "RENT:mortgage_interest", "", "对照银行的 Form 1098"},
      {"8109", "expense", "出租屋其他利息", "Rental other interest", "RENT:other_interest", "", ""},
      {"8110", "expense", "出租屋维修", "Rental repairs", "RENT:repairs", "", "修理恢复原状 = 维修；改良、升级 = 资本化（1580）"},
      {"8111", "expense", "出租屋物料", "Rental supplies", "RENT:supplies", "", ""},
      {"8112", "expense", "出租屋房产税", "Rental property taxes", "RENT:taxes", "", ""},
      {"8113", "expense", "出租屋水电燃气", "Rental utilities", "RENT:utilities", "", ""},
      {"8114", "expense", "HOA 物业费", "HOA dues", "RENT:hoa", "", ""},
      {"8115", "expense", "出租屋工资", "Rental wages", "RENT:wages", "", ""},
      {"8118", "expense", "出租屋折旧", "Rental depreciation", "RENT:depreciation", "", "「折旧」页自动计算并入账"},
      {"8119", "expense", "其他出租屋费用", "Other rental expenses", "RENT:other", "", ""},
  };
  return rows;
}

const std::vector<RentalLine>& rentalLines() {
  static const std::vector<RentalLine> lines = {
      {"rents", {"租金收入", "Rents received"}, "3", "2"},
      {"royalties", {"版税收入", "Royalties received"}, "4", ""},
      {"advertising", {"广告", "Advertising"}, "5", "3"},
      {"auto_travel", {"汽车与差旅", "Auto and travel"}, "6", "4"},
      {"cleaning", {"清洁与保养", "Cleaning and maintenance"}, "7", "5"},
      {"commissions", {"佣金", "Commissions"}, "8", "6"},
      {"insurance", {"保险", "Insurance"}, "9", "7"},
      {"legal_professional", {"法律及专业服务", "Legal and other professional fees"}, "10", "8"},
      {"management", {"物业管理费", "Management fees"}, "11", "15"},
      {"mortgage_interest", {"房贷利息（付给银行）", "Mortgage interest paid to banks"}, "12", "9"},
      {"other_interest", {"其他利息", "Other interest"}, "13", "9"},
      {"repairs", {"维修", "Repairs"}, "14", "10"},
      {"supplies", {"物料", "Supplies"}, "15", "15"},
      {"taxes", {"房产税等税费", "Taxes"}, "16", "11"},
      {"utilities", {"水电燃气", "Utilities"}, "17", "12"},
      {"depreciation", {"折旧", "Depreciation expense"}, "18", "14"},
      {"wages", {"工资", "Wages and salaries"}, "19", "13"},
      {"hoa", {"HOA 物业费", "HOA dues"}, "19", "15"},
      {"other", {"其他", "Other"}, "19", "15"},
  };
  return lines;
}

base::Result<Property> validateProperty(std::string_view id, std::string_view raw) {
  // 1. Strict decoding.
  Property p;
  TRY(modules::Decode(raw, p));
  // 2. Texts and the id.
  p.id = std::string(id);
  p.name = modules::Text(p.name, 80);
  p.address = modules::Text(p.address, 200);
  p.note = modules::Text(p.note, 300);
  // 3. The name.
  if (p.name.empty()) return std::unexpected(modules::V("err.name_required"));
  // 4. Schedule E type.
  if (p.ptype == 0) p.ptype = 1;
  if (!propertyTypes().contains(p.ptype)) return std::unexpected(Bad());
  // 5. Units.
  if (!InRange(p.units, 0, 999)) return std::unexpected(Bad());
  if (p.units == 0) p.units = 1;
  // 6. Ownership share.
  if (p.own_pct == 0) p.own_pct = 100;
  if (!(p.own_pct >= 0 && p.own_pct <= 100)) return std::unexpected(Bad());
  // 7. Purchase figures; land is part of the cost.
  if (p.purchase < 0 || p.closing < 0 || p.land < 0 || p.land > p.purchase + p.closing) return std::unexpected(Bad());
  // 8. Dates.
  TRY(modules::Date(p.acquired, true));
  TRY(modules::Date(p.placed, true));
  TRY(modules::Date(p.sold, true));
  // 9. Use by year.
  for (const auto& [year, d] : p.days) {
    bool ok = YearKey(year) && InRange(d.personal, 0, 366) && (!d.fair || InRange(*d.fair, 0, 366));
    if (!ok) return std::unexpected(Bad());
  }
  return p;
}

base::Status CanDeleteProperty(const ledger::Book& book, std::string_view id) {
  for (const ledger::Entry* e : book.entry_list())
    for (const auto& l : e->lines)
      if (l.class_ == id) return std::unexpected(modules::V("err.in_use"));
  return {};
}

base::Result<std::vector<modules::Op>> addAccounts(const ledger::Book& book, const std::vector<charts::Def>& rows,
                                                   std::string_view industry) {
  std::vector<modules::Op> ops;
  for (const auto& row : rows) {
    if (const ledger::Account* have = book.AccountByCode(row.code)) {
      if (have->active) continue;
      ledger::Account again = *have;
      again.active = true;
      ops.push_back({"account.updated", base::Json(again)});
      continue;
    }
    auto bytes = base::random_bytes(16);
    if (!bytes) return std::unexpected(bytes.error().wrap("new account id"));
    ledger::Account a;
    a.id = base::hex_encode(*bytes);
    a.code = row.code;
    a.type = row.type;
    a.zh = row.zh;
    a.en = row.en;
    a.tax_line = row.tax_line;
    a.parent = row.parent;
    a.active = true;
    a.note = row.note;
    a.industry = std::string(industry);
    ops.push_back({"account.added", base::Json(a)});
  }
  return ops;
}

bool HasRentalAccounts(const ledger::Book& book) { return book.AccountByCode("8000") != nullptr; }

}  // namespace qv::assets
