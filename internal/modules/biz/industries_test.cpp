#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/charts/charts.h"
#include "internal/modules/biz/biz.h"

namespace qv::biz {
namespace {

TEST(IndustryTable, HoldsTheTemplatesInTableOrder) {
  struct Row {
    std::string key, zh, en;
    size_t tips, accounts;
  };
  const std::vector<Row> rows = {
      {"realtor", "房产经纪 Realtor", "Realtor", 2, 11},
      {"rideshare", "Uber / 外卖司机", "Rideshare / delivery driver", 3, 9},
      {"beauty", "美甲美发、按摩", "Beauty & massage", 1, 4},
      {"insurance", "保险经纪", "Insurance agent", 1, 5},
      {"ecommerce", "网店（Amazon、eBay 等）", "Online store (Amazon, eBay…)", 1, 4},
      {"restaurant", "餐馆", "Restaurant", 1, 4},
      {"contractor", "装修 / 水电承包商", "Contractor / trades", 1, 4},
      {"freelance", "自由职业（设计、IT、翻译）", "Freelancer (design, IT, translation)", 1, 3},
      {"party_rental", "派对 / 充气城堡 / 活动设备租赁", "Party & bounce-house rental", 4, 9},
      {"cleaning", "清洁服务", "Cleaning service", 2, 3},
      {"childcare", "家庭托儿 / 课后班", "Home childcare / after-school", 2, 6},
      {"tutoring", "补习 / 培训 / 才艺班", "Tutoring & classes", 1, 4},
      {"photo", "摄影 / 视频 / 婚礼服务", "Photography, video & weddings", 1, 4},
      {"trucking", "卡车运输（自有车主）", "Trucking (owner-operator)", 2, 8},
      {"landscaping", "园林 / 草坪 / 除雪", "Landscaping, lawn & snow", 1, 4},
      {"foodtruck", "餐车 / 外烩 / 家庭食品", "Food truck, catering & cottage food", 1, 6},
      {"consulting", "咨询 / 专业服务", "Consulting & professional services", 1, 3},
      {"str_host", "短租（Airbnb）提供服务型", "Short-term rental with services (Airbnb)", 2, 5},
      {"trade", "进出口 / 批发贸易", "Import / wholesale trade", 1, 5},
      {"medical", "诊所（针灸、中医、牙科等）", "Clinic (acupuncture, TCM, dental…)", 1, 5},
  };
  const auto& table = Industries();
  ASSERT_EQ(table.size(), rows.size());
  size_t tips = 0, accounts = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(table[i].key, rows[i].key) << i;
    EXPECT_EQ(table[i].zh, rows[i].zh) << rows[i].key;
    EXPECT_EQ(table[i].en, rows[i].en) << rows[i].key;
    EXPECT_EQ(table[i].tips.size(), rows[i].tips) << rows[i].key;
    EXPECT_EQ(table[i].accounts.size(), rows[i].accounts) << rows[i].key;
    EXPECT_EQ(FindIndustry(rows[i].key), &table[i]);
    tips += table[i].tips.size();
    accounts += table[i].accounts.size();
  }
  EXPECT_EQ(tips, 30u);
  EXPECT_EQ(accounts, 106u);
  EXPECT_EQ(FindIndustry("nope"), nullptr);
  EXPECT_EQ(FindIndustry("Realtor"), nullptr);
}

TEST(IndustryTable, TemplateAccountsReadAsListed) {
  struct Row {
    std::string key;
    size_t at;
    tmplAcct want;
  };
  const std::vector<Row> rows = {
      {"realtor", 0, {"7100", "expense", "MLS 与协会会费", "MLS & association dues", "C:27a", ""}},
      {"realtor", 8, {"7108", "expense", "客户礼品（每人 $25）", "Client gifts ($25 per person)", "C:27a", "gift"}},
      {"realtor", 10, {"4100", "income", "佣金收入", "Commission income", "C:1", ""}},
      {"rideshare", 1, {"4110", "income", "小费", "Tips", "C:1", "tips"}},
      {"rideshare", 4, {"7202", "expense", "洗车", "Car washes", "C:9", "actual_only"}},
      {"freelance", 2, {"7803", "expense", "网站与作品集", "Website & portfolio", "C:8", ""}},
      {"party_rental", 2, {"2310", "liability", "客户押金", "Customer deposits", "", ""}},
      {"childcare", 1, {"4130", "income", "CACFP 餐费补助", "CACFP food program reimbursements", "C:6", ""}},
      {"trucking", 7, {"7066", "expense", "出车餐费（80%）", "Per-diem meals (80%)", "C:24b", "dot80"}},
      {"foodtruck", 5, {"7084", "expense", "丙烷 / 发电机燃料", "Propane & generator fuel", "C:25", ""}},
      {"medical", 4, {"7934", "expense", "保险理赔服务费", "Billing service fees", "C:10", ""}},
  };
  for (const auto& row : rows) {
    const Industry* ind = FindIndustry(row.key);
    ASSERT_NE(ind, nullptr) << row.key;
    ASSERT_LT(row.at, ind->accounts.size()) << row.key;
    const tmplAcct& a = ind->accounts[row.at];
    EXPECT_EQ(a.Code, row.want.Code) << row.key;
    EXPECT_EQ(a.Type, row.want.Type) << row.key << " " << a.Code;
    EXPECT_EQ(a.ZH, row.want.ZH) << row.key << " " << a.Code;
    EXPECT_EQ(a.EN, row.want.EN) << row.key << " " << a.Code;
    EXPECT_EQ(a.Tax, row.want.Tax) << row.key << " " << a.Code;
    EXPECT_EQ(a.Note, row.want.Note) << row.key << " " << a.Code;
  }
}

// What industries_set relies on: a code at most once per template, lines
// that fit the type, and only the known codes shared between templates.
TEST(IndustryTable, AccountsFitTheirTypesAndShareOnlyKnownCodes) {
  std::map<std::string, std::vector<std::string>> shared;
  for (const auto& ind : Industries()) {
    std::set<std::string_view> codes;
    for (const auto& a : ind.accounts) {
      EXPECT_TRUE(codes.insert(a.Code).second) << ind.key << " lists " << a.Code << " twice";
      shared[std::string(a.Code)].push_back(ind.key);
      if (a.Type == "liability") {
        EXPECT_EQ(a.Tax, "") << ind.key << " " << a.Code;
      } else {
        EXPECT_TRUE(a.Type == "income" || a.Type == "expense") << ind.key << " " << a.Code;
        EXPECT_TRUE(IsCLine(a.Tax)) << ind.key << " " << a.Code << " " << a.Tax;
        EXPECT_EQ(IsIncomeLine(a.Tax), a.Type == "income") << ind.key << " " << a.Code;
      }
      EXPECT_FALSE(a.ZH.empty() || a.EN.empty()) << ind.key << " " << a.Code;
    }
    for (const auto& t : ind.tips) EXPECT_FALSE(t.zh.empty() || t.en.empty()) << ind.key;
  }
  std::map<std::string, std::vector<std::string>> many;
  for (const auto& [code, keys] : shared)
    if (keys.size() > 1) many[code] = keys;
  const std::map<std::string, std::vector<std::string>> want = {
      {"4100",
       {"realtor", "rideshare", "insurance", "party_rental", "childcare", "tutoring", "trucking", "str_host"}},
      {"5010", {"ecommerce", "trade"}},
      {"5020", {"restaurant", "foodtruck"}},
  };
  EXPECT_EQ(many, want);
}

TEST(IndustryTable, NoStartingChartHoldsATemplateCode) {
  for (const auto& type : kBiz) {
    for (std::string country : {"US", "TW", "CA", "CN"}) {
      for (const auto& d : charts::For(type, country))
        for (const auto& ind : Industries())
          for (const auto& a : ind.accounts) EXPECT_NE(d.code, a.Code) << type << " " << country << " " << ind.key;
    }
  }
}

TEST(ScheduleCLines, ListsNineteenLinesInOrder) {
  const std::vector<std::string> codes = {"C:1",  "C:6",  "C:4",   "C:8",   "C:9",  "C:10", "C:11",
                                          "C:15", "C:17", "C:18",  "C:20a", "C:20b", "C:21", "C:22",
                                          "C:23", "C:24a", "C:24b", "C:25", "C:27a"};
  const auto& lines = CLines();
  ASSERT_EQ(lines.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(lines[i].code, codes[i]);
    EXPECT_TRUE(IsCLine(codes[i]));
    EXPECT_EQ(IsIncomeLine(codes[i]), i < 2) << codes[i];
  }
  EXPECT_EQ(lines[10].en, "Rent — vehicles & equipment");
  EXPECT_EQ(lines[16].zh, "餐费（50%）");
  EXPECT_EQ(lines[18].en, "Other expenses");
  for (std::string bad : {"", "C:2", "c:1", "C:27", "C:1 ", "1065:10"}) EXPECT_FALSE(IsCLine(bad)) << bad;
}

}  // namespace
}  // namespace qv::biz
