#include "internal/charts/charts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::charts {
namespace {

constexpr std::string_view kTypes[] = {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"};
constexpr std::string_view kCountries[] = {"US", "CN", "TW", "CA"};

std::string Name(std::string_view type, std::string_view country) {
  return std::string(type) + "/" + std::string(country);
}

const Def* Find(const std::vector<Def>& rows, std::string_view code) {
  for (const Def& d : rows) {
    if (d.code == code) return &d;
  }
  return nullptr;
}

// "1234" or "1234.56": digits, optionally a point and exactly two digits.
bool WellFormedCode(std::string_view code) {
  auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  const auto dot = code.find('.');
  if (dot == std::string_view::npos) return digits(code);
  return digits(code.substr(0, dot)) && code.size() - dot - 1 == 2 && digits(code.substr(dot + 1));
}

bool BalanceSheet(std::string_view type) {
  return type == "asset" || type == "liability" || type == "equity";
}

// Checks what every chart must satisfy so that a new book accepts its rows
// in order: valid unique codes and types, and each parent already created
// with the same type.
void ExpectWellFormed(const std::vector<Def>& rows, const std::string& label) {
  std::set<std::string> seen;
  std::vector<const Def*> earlier;
  for (const Def& d : rows) {
    SCOPED_TRACE(label + " " + d.code);
    EXPECT_TRUE(WellFormedCode(d.code));
    EXPECT_TRUE(BalanceSheet(d.type) || d.type == "income" || d.type == "expense") << d.type;
    EXPECT_TRUE(seen.insert(d.code).second) << "duplicate code";
    EXPECT_FALSE(d.zh.empty());
    EXPECT_FALSE(d.en.empty());
    if (!d.parent.empty()) {
      const Def* p = nullptr;
      for (const Def* e : earlier) {
        if (e->code == d.parent) p = e;
      }
      ASSERT_NE(p, nullptr) << "parent " << d.parent << " missing or listed later";
      EXPECT_EQ(p->type, d.type);
    }
    earlier.push_back(&d);
  }
}

// Tax lines: none on balance-sheet accounts, one (or "NONE") on the others.
void ExpectTaxLinesPlaced(const std::vector<Def>& rows, const std::string& label) {
  for (const Def& d : rows) {
    SCOPED_TRACE(label + " " + d.code);
    if (BalanceSheet(d.type)) {
      EXPECT_EQ(d.tax_line, "");
    } else {
      EXPECT_NE(d.tax_line, "");
    }
  }
}

TEST(Charts, RowCountsByTypeAndCountry) {
  struct Case {
    std::string_view type, country;
    size_t rows;
  };
  const Case cases[] = {
      {"personal", "US", 54},  {"sole_prop", "US", 46}, {"smllc", "US", 46},
      {"mmllc", "US", 45},     {"nonprofit", "US", 30}, {"personal", "CN", 45},
      {"sole_prop", "CN", 49}, {"smllc", "CN", 49},     {"mmllc", "CN", 49},
      {"nonprofit", "CN", 30}, {"personal", "TW", 31},  {"sole_prop", "TW", 21},
      {"smllc", "TW", 21},     {"mmllc", "TW", 21},     {"nonprofit", "TW", 30},
      {"personal", "CA", 42},  {"sole_prop", "CA", 30}, {"smllc", "CA", 30},
      {"mmllc", "CA", 30},     {"nonprofit", "CA", 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(For(c.type, c.country).size(), c.rows) << Name(c.type, c.country);
  }
}

TEST(Charts, EveryChartIsWellFormed) {
  for (auto type : kTypes) {
    for (auto country : kCountries) {
      const auto rows = For(type, country);
      ExpectWellFormed(rows, Name(type, country));
      // Stripped nonprofit charts deliberately carry no tax lines.
      if (!(type == "nonprofit" && country != "US")) ExpectTaxLinesPlaced(rows, Name(type, country));
    }
  }
  for (auto type : {"sole_prop", "smllc", "mmllc"}) {
    const auto rows = Full(type, "US");
    ExpectWellFormed(rows, std::string("full ") + type);
    ExpectTaxLinesPlaced(rows, std::string("full ") + type);
  }
}

TEST(Charts, UnknownTypeOrCountryGivesNothing) {
  EXPECT_TRUE(For("partnership", "US").empty());
  EXPECT_TRUE(For("personal", "DE").empty());
  EXPECT_TRUE(For("", "").empty());
  EXPECT_TRUE(For("personal", "us").empty());
}

TEST(Charts, ContractRowsAreExact) {
  const Def cases[] = {
      {"1000", "asset", "支票账户", "Checking", "", "", ""},
      {"5701", "expense", "工作服 / 制服", "Work uniforms", "EMP:uniforms", "5700", ""},
      {"6990", "expense", "其他生活开支", "Other living expenses", "NONE", "", ""},
      // The household's estimated tax: the federal one on no deduction, the
      // state's on Schedule A in the year paid.
      {"5610", "expense", "联邦预估税（1040-ES）", "Federal estimated tax (1040-ES)", "1040:26", "",
       "不能扣除；退税预估和报税资料按所属年度计入"},
      {"5630", "expense", "州预估税", "State estimated tax", "A:5a", "",
       "付款当年计入 Schedule A 州税；退税预估按所属年度计入州预缴"},
  };
  for (const Def& want : cases) {
    const auto rows = For("personal", "US");
    const Def* got = Find(rows, want.code);
    ASSERT_NE(got, nullptr) << want.code;
    EXPECT_EQ(*got, want);
  }
  const auto biz = For("sole_prop", "US");
  ASSERT_NE(Find(biz, "6140"), nullptr);
  EXPECT_EQ(*Find(biz, "6140"), (Def{"6140", "expense", "商务餐（50% 可扣）", "Business meals (50% deductible)",
                                     "C:24b", "", "只有 50% 可以扣除；纯娱乐不能扣"}));
  // The owner's estimated tax is no business expense: under owner draws.
  EXPECT_EQ(*Find(biz, "3210"), (Def{"3210", "equity", "业主预缴联邦所得税（1040-ES）", "Owner's federal estimated tax (1040-ES)",
                                     "", "3200", "业主本人的所得税预缴，不是营业费用；家庭报税按所属年度计入"}));
  EXPECT_EQ(*Find(biz, "3220"), (Def{"3220", "equity", "业主预缴州所得税", "Owner's state estimated tax", "", "3200",
                                     "业主本人的所得税预缴，不是营业费用；家庭报税按所属年度计入"}));
  EXPECT_EQ(biz.front().code, "1000");
  EXPECT_EQ(biz.back(), (Def{"6990", "expense", "其他费用", "Other expenses", "C:27a", "", ""}));

  const auto cn = For("smllc", "CN");
  ASSERT_NE(Find(cn, "5602.07"), nullptr);
  EXPECT_EQ(Find(cn, "5602.07")->note, "按发生额 60% 扣除，最高不超过当年营业收入的 5‰");
  EXPECT_EQ(Find(cn, "5602.07")->tax_line, "CN:ent");

  const auto ca = For("mmllc", "CA");
  ASSERT_NE(Find(ca, "6010"), nullptr);
  EXPECT_EQ(Find(ca, "6010")->note, "只有 50% 可以扣除");
  EXPECT_EQ(Find(ca, "6990")->tax_line, "CA:T2125:9270");
  // The home office has a line of its own, after net income (T2125 line 9945).
  ASSERT_NE(Find(ca, "6180"), nullptr);
  EXPECT_EQ(Find(ca, "6180")->tax_line, "CA:T2125:9945");
}

TEST(Charts, BusinessTypesShareOneChartOutsideUs) {
  for (auto country : {"CN", "TW", "CA"}) {
    const auto sole = For("sole_prop", country);
    EXPECT_EQ(For("smllc", country), sole) << country;
    EXPECT_EQ(For("mmllc", country), sole) << country;
  }
  EXPECT_EQ(For("smllc", "US"), For("sole_prop", "US"));
}

TEST(Charts, NonprofitOutsideUsIsStripped) {
  const auto us = For("nonprofit", "US");
  ASSERT_EQ(us.size(), 30u);
  ASSERT_NE(Find(us, "4100"), nullptr);
  EXPECT_EQ(Find(us, "4100")->tax_line, "NP:1e");
  for (auto country : {"CN", "TW", "CA"}) {
    const auto rows = For("nonprofit", country);
    ASSERT_EQ(rows.size(), us.size()) << country;
    for (size_t i = 0; i < rows.size(); ++i) {
      Def want = us[i];
      want.tax_line.clear();
      want.note.clear();
      EXPECT_EQ(rows[i], want) << country << " " << us[i].code;
    }
  }
}

TEST(Charts, MultiMemberChartDerivesFromBusinessChart) {
  const auto biz = For("sole_prop", "US");
  const auto mm = For("mmllc", "US");
  // Without the owner's estimated tax accounts, with guaranteed payments.
  ASSERT_EQ(mm.size(), biz.size() - 1);
  EXPECT_EQ(Find(mm, "3210"), nullptr);
  EXPECT_EQ(Find(mm, "3220"), nullptr);
  EXPECT_EQ(mm.back(), (Def{"6165", "expense", "合伙人保证付款", "Guaranteed payments to partners",
                            "1065:10", "", ""}));
  struct Renamed {
    std::string_view code, zh, en;
  };
  const Renamed renamed[] = {
      {"3000", "成员资本", "Members' capital"},
      {"3100", "成员出资", "Member contributions"},
      {"3200", "成员分配", "Member distributions"},
  };
  for (const auto& r : renamed) {
    const Def* d = Find(mm, r.code);
    ASSERT_NE(d, nullptr) << r.code;
    EXPECT_EQ(d->zh, r.zh);
    EXPECT_EQ(d->en, r.en);
    EXPECT_EQ(d->type, "equity");
  }
  struct Line {
    std::string_view code, line;
  };
  const Line lines[] = {
      {"1000", ""},         {"4000", "1065:1a"}, {"4010", "1065:1b"}, {"4900", "1065:7"},
      {"5000", "1065:2"},   {"6040", "1065:16a"}, {"6060", "1065:15"}, {"6065", "1065:15"},
      {"6090", "1065:13"},  {"6100", "1065:11"}, {"6120", "1065:14"}, {"6160", "1065:9"},
      {"6990", "1065:20"},
  };
  for (const auto& l : lines) {
    const Def* d = Find(mm, l.code);
    ASSERT_NE(d, nullptr) << l.code;
    EXPECT_EQ(d->tax_line, l.line) << l.code;
  }
  for (size_t i = 0, j = 0; i < biz.size(); ++i) {
    if (biz[i].code == "3210" || biz[i].code == "3220") continue;
    EXPECT_EQ(mm[j].code, biz[i].code);
    EXPECT_EQ(mm[j].note, biz[i].note);
    EXPECT_FALSE(mm[j].tax_line.starts_with("C:")) << mm[j].code;
    ++j;
  }
}

TEST(Charts, FullChartOnlyForUsBusinessBooks) {
  EXPECT_TRUE(Full("sole_prop", "CA").empty());
  EXPECT_TRUE(Full("mmllc", "CN").empty());
  EXPECT_TRUE(Full("personal", "CA").empty());
  EXPECT_TRUE(Full("nonprofit", "US").empty());
  EXPECT_TRUE(Full("", "US").empty());
  // A household's upgrade brings its own chart's rows, nothing of a business.
  EXPECT_EQ(Full("personal", "US"), For("personal", "US"));
  EXPECT_EQ(Full("sole_prop", "US").size(), 138u);
  EXPECT_EQ(Full("smllc", "US").size(), 138u);
  EXPECT_EQ(Full("mmllc", "US").size(), 137u);
}

TEST(Charts, FullChartStartsWithTheStartingChart) {
  for (auto type : {"sole_prop", "smllc", "mmllc"}) {
    const auto start = For(type, "US");
    const auto full = Full(type, "US");
    ASSERT_GE(full.size(), start.size());
    for (size_t i = 0; i < start.size(); ++i) EXPECT_EQ(full[i], start[i]) << type << " " << i;
  }
}

// Each extension row with the tax line it ends up with for sole proprietor and
// single-member books, and for multi-member books.
struct ExtLine {
  std::string_view code, sole, multi;
};
constexpr ExtLine kExtLines[] = {
    {"1010", "", ""},
    {"1020", "", ""},
    {"1030", "", ""},
    {"1060", "", ""},
    {"1150", "", ""},
    {"1160", "", ""},
    {"1170", "", ""},
    {"1500.01", "", ""},
    {"1500.02", "", ""},
    {"1500.03", "", ""},
    {"1520", "", ""},
    {"1530", "", ""},
    {"1540", "", ""},
    {"1600", "", ""},
    {"1690", "", ""},
    {"2010", "", ""},
    {"2400", "", ""},
    {"2450", "", ""},
    {"2510", "", ""},
    {"2520", "", ""},
    {"2600", "", ""},
    {"3050", "", ""},
    {"4000.01", "C:1", "1065:1a"},
    {"4000.02", "C:1", "1065:1a"},
    {"4020", "C:2", "1065:1b"},
    {"4900.01", "NONE", "NONE"},
    {"4900.02", "NONE", "NONE"},
    {"4999", "C:6", "1065:7"},
    {"5000.01", "C:4", "1065:2"},
    {"5000.02", "C:4", "1065:2"},
    {"5000.03", "C:4", "1065:2"},
    {"6000.01", "C:8", "1065:20"},
    {"6000.02", "C:8", "1065:20"},
    {"6000.03", "C:8", "1065:20"},
    {"6000.04", "C:8", "1065:20"},
    {"6010.01", "C:9", "1065:20"},
    {"6010.02", "C:9", "1065:20"},
    {"6010.03", "C:9", "1065:20"},
    {"6010.04", "C:9", "1065:20"},
    {"6010.05", "C:9", "1065:20"},
    {"6020.01", "C:10", "1065:20"},
    {"6020.02", "C:10", "1065:20"},
    {"6040.01", "C:27a", "1065:20"},
    {"6040.02", "C:13", "1065:16a"},
    {"6050.01", "C:15", "1065:20"},
    {"6050.02", "C:15", "1065:20"},
    {"6050.03", "C:15", "1065:20"},
    {"6050.04", "C:15", "1065:20"},
    {"6065.01", "C:16b", "1065:15"},
    {"6065.02", "C:16b", "1065:15"},
    {"6070.01", "C:17", "1065:20"},
    {"6070.02", "C:17", "1065:20"},
    {"6070.03", "C:17", "1065:20"},
    {"6070.04", "C:17", "1065:20"},
    {"6080.01", "C:18", "1065:20"},
    {"6080.02", "C:18", "1065:20"},
    {"6080.03", "C:18", "1065:20"},
    {"6080.04", "C:22", "1065:20"},
    {"6090.01", "C:20a", "1065:13"},
    {"6090.02", "C:20a", "1065:13"},
    {"6095.01", "C:20b", "1065:13"},
    {"6095.02", "C:20b", "1065:13"},
    {"6095.03", "C:20b", "1065:13"},
    {"6100.01", "C:21", "1065:11"},
    {"6100.02", "C:21", "1065:11"},
    {"6100.03", "C:21", "1065:11"},
    {"6110.01", "C:22", "1065:20"},
    {"6110.02", "C:22", "1065:20"},
    {"6120.01", "C:23", "1065:14"},
    {"6120.02", "C:23", "1065:14"},
    {"6120.03", "C:23", "1065:14"},
    {"6120.04", "C:23", "1065:14"},
    {"6130.01", "C:24a", "1065:20"},
    {"6130.02", "C:24a", "1065:20"},
    {"6130.03", "C:24a", "1065:20"},
    {"6130.04", "C:24a", "1065:20"},
    {"6140.01", "C:24b", "1065:20"},
    {"6145", "C:27a", "1065:20"},
    {"6150.01", "C:25", "1065:20"},
    {"6150.02", "C:25", "1065:20"},
    {"6160.01", "C:14", "1065:19"},
    {"6160.02", "C:19", "1065:18"},
    {"6180.01", "C:27a", "1065:20"},
    {"6180.02", "C:27a", "1065:20"},
    {"6220", "C:27a", "1065:20"},
    {"6230", "C:27a", "1065:20"},
    {"6999", "C:27a", "1065:20"},
    {"7900", "NONE", "NONE"},
    {"7900.01", "NONE", "NONE"},
    {"7900.02", "NONE", "NONE"},
    {"7900.03", "NONE", "NONE"},
    {"7900.04", "NONE", "NONE"},
};
static_assert(std::size(kExtLines) == 92);

TEST(Charts, FullChartExtensionTaxLines) {
  const auto sole = Full("sole_prop", "US");
  const auto multi = Full("mmllc", "US");
  ASSERT_EQ(sole.size(), 46 + std::size(kExtLines));
  ASSERT_EQ(multi.size(), 45 + std::size(kExtLines));
  for (size_t i = 0; i < std::size(kExtLines); ++i) {
    const ExtLine& want = kExtLines[i];
    const Def& s = sole[46 + i];
    const Def& m = multi[45 + i];
    EXPECT_EQ(s.code, want.code);
    EXPECT_EQ(s.tax_line, want.sole) << want.code;
    EXPECT_EQ(m.code, want.code);
    EXPECT_EQ(m.tax_line, want.multi) << want.code;
    // The two variants differ only in tax lines.
    EXPECT_EQ(s.zh, m.zh);
    EXPECT_EQ(s.parent, m.parent);
    EXPECT_EQ(s.note, m.note);
  }
}

TEST(Charts, ExtensionTypeFollowsFirstDigit) {
  const auto full = Full("smllc", "US");
  for (size_t i = 46; i < full.size(); ++i) {
    const Def& d = full[i];
    const char first = d.code.front();
    const std::string_view want = first == '1'   ? "asset"
                                  : first == '2' ? "liability"
                                  : first == '3' ? "equity"
                                  : first == '4' ? "income"
                                                 : "expense";
    EXPECT_EQ(d.type, want) << d.code;
    EXPECT_TRUE(first >= '1' && first <= '7') << d.code;
  }
}

TEST(Charts, FullChartNotesAndUncategorizedAccounts) {
  const auto full = Full("mmllc", "US");
  struct Note {
    std::string_view code, note;
  };
  const Note notes[] = {
      {"4999", "uncategorized"},
      {"6999", "uncategorized"},
      {"1540", "土地不能折旧"},
      {"6080.04", "单件 $2,500 以下可以直接记费用（de minimis）"},
      {"7900.03", "个体户在个人 Schedule A 扣除；合伙企业列在 K-1 Box 13"},
      {"1500.01", ""},
  };
  for (const auto& n : notes) {
    const Def* d = Find(full, n.code);
    ASSERT_NE(d, nullptr) << n.code;
    EXPECT_EQ(d->note, n.note) << n.code;
  }
  EXPECT_EQ(Find(full, "4999")->type, "income");
  EXPECT_EQ(Find(full, "6999")->type, "expense");
  EXPECT_EQ(Find(full, "4999")->en, "Uncategorized income");
  EXPECT_EQ(Find(full, "6999")->en, "Uncategorized expense");
}

TEST(Charts, EveryResultIsAFreshCopy) {
  for (auto type : {"personal", "mmllc", "nonprofit"}) {
    auto first = For(type, "US");
    const auto pristine = For(type, "US");
    ASSERT_FALSE(first.empty());
    first[0].zh = "changed";
    first[0].tax_line = "changed";
    first.pop_back();
    EXPECT_EQ(For(type, "US"), pristine) << type;
  }
  auto stripped = For("nonprofit", "TW");
  stripped[0].en = "changed";
  EXPECT_EQ(For("nonprofit", "TW")[0].en, "Checking");
  EXPECT_EQ(For("nonprofit", "US")[0].en, "Checking");

  for (auto type : {"smllc", "mmllc"}) {
    auto full = Full(type, "US");
    const auto pristine = Full(type, "US");
    full[3].code = "9999";
    full.back().tax_line.clear();
    EXPECT_EQ(Full(type, "US"), pristine) << type;
    EXPECT_EQ(For(type, "US"), std::vector<Def>(pristine.begin(), pristine.begin() + For(type, "US").size()));
  }
}

}  // namespace
}  // namespace qv::charts
