#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/bank/parse.h"
#include "internal/modules/bank/test_fixture.h"

using namespace qv::modules::bank;
using qv::modules::bank::testing::fixture;

TEST(CnKey, FoldsParenthesesAndSpaces) {
  EXPECT_EQ(cnKey("金额（元）"), "金额(元)");
  EXPECT_EQ(cnKey(" 金额 (元) "), "金额(元)");
  EXPECT_EQ(cnKey("\xEF\xBB\xBF\"交易时间\"\t"), "交易时间");
}

TEST(ParseCNWallet, ReadsAWeChatPayBill) {
  auto rows = ReadRows(fixture("wechat.csv"), "wechat.csv");
  ASSERT_TRUE(rows);
  int h = cnWalletHeader(*rows);
  EXPECT_EQ(h, 16);
  auto st = ParseCNWallet(*rows, h);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Format, "wechat");
  // A closed trade is skipped; the withdrawal to the bank (direction "/")
  // leaves the balance, and the bank's statement shows its other half.
  ASSERT_EQ(st->Txns.size(), 4u);
  // Sorted by date, rows of one day in file order.
  EXPECT_EQ(st->Txns[0].Date, "2024-03-04");
  EXPECT_EQ(st->Txns[0].Amt, -2000);
  // WeChat Pay's "/" for a cell with nothing in it is left out.
  EXPECT_EQ(st->Txns[0].Desc, "零钱提现 ［零钱］");
  EXPECT_EQ(st->Txns[0].Payee, "招商银行(5678)");
  EXPECT_EQ(st->Txns[1].Date, "2024-03-05");
  EXPECT_EQ(st->Txns[1].Amt, 10000);
  EXPECT_EQ(st->Txns[1].Payee, "张三");
  EXPECT_EQ(st->Txns[2].Amt, -1200);
  EXPECT_EQ(st->Txns[2].Desc, "商户消费 · 拿铁 ［招商银行信用卡(1234)］ （已退款）");
  EXPECT_EQ(st->Txns[3].Date, "2024-03-06");
  EXPECT_EQ(st->Txns[3].Amt, -2500);
  EXPECT_EQ(st->Txns[3].Desc, "商户消费 · 午餐 ［零钱］");
  EXPECT_EQ(st->Txns[3].Fit, "4200001");
}

TEST(ParseCNWallet, ReadsAnAlipayBill) {
  auto st = ParseFile(fixture("alipay.csv"), "alipay.csv", false);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Format, "alipay");
  ASSERT_EQ(st->Txns.size(), 2u);  // 不计收支 is skipped
  EXPECT_EQ(st->Txns[0].Date, "2024-03-06");
  EXPECT_EQ(st->Txns[0].Amt, 5000);
  EXPECT_EQ(st->Txns[0].Desc, "转账红包 · 转账");
  EXPECT_EQ(st->Txns[1].Date, "2024-03-07");
  EXPECT_EQ(st->Txns[1].Amt, -2500);
  EXPECT_EQ(st->Txns[1].Desc, "餐饮美食 · 午餐 ［信用卡］");
  EXPECT_EQ(st->Txns[1].Fit, "2024030722001");
}

TEST(ParseCNWallet, RowRules) {
  struct {
    const char* name;
    std::vector<std::string> row;  // time, direction, amount, status, category, goods, method
    bool kept;
    std::int64_t amt;
    const char* desc;
  } cases[] = {
      {"expense", {"2024-03-05 10:00", "支出", "¥25.00", "交易成功", "餐饮美食", "午餐", "信用卡"}, true, -2500,
       "餐饮美食 · 午餐 ［信用卡］"},
      {"income", {"2024-03-05", "收入", "¥25.00", "", "", "红包", "/"}, true, 2500, "红包"},
      {"refund noted", {"2024-03-05", "支出", "5", "已退款", "/", "书", ""}, true, -500, "书 （已退款）"},
      {"nothing said of the goods", {"2024-03-05", "收入", "88.00", "已存入零钱", "二维码收款", "/", "/"}, true, 8800,
       "二维码收款"},
      {"neither in nor out", {"2024-03-05", "/", "5", "", "", "", ""}, false, 0, ""},
      {"not counted", {"2024-03-05", "不计收支", "5", "", "", "", ""}, false, 0, ""},
      {"closed", {"2024-03-05", "支出", "5", "交易关闭", "", "", ""}, false, 0, ""},
      {"failed", {"2024-03-05", "支出", "5", "支付失败", "", "", ""}, false, 0, ""},
      {"fully refunded", {"2024-03-05", "支出", "5", "已全额退款", "", "", ""}, false, 0, ""},
      {"zero", {"2024-03-05", "支出", "0.00", "", "", "", ""}, false, 0, ""},
      {"no date", {"yesterday", "支出", "5", "", "", "", ""}, false, 0, ""},
  };
  for (const auto& c : cases) {
    Rows rows{{"交易时间", "收/支", "金额", "交易状态", "交易分类", "商品说明", "收/付款方式"}, c.row};
    auto st = ParseCNWallet(rows, cnWalletHeader(rows));
    if (!c.kept) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_TRUE(IsUnreadable(st.error())) << c.name;
      continue;
    }
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->Txns.at(0).Amt, c.amt) << c.name;
    EXPECT_EQ(st->Txns.at(0).Desc, c.desc) << c.name;
  }
}

TEST(CnWalletHeader, FoundOnlyInTheFirstFortyRows) {
  for (int above : {39, 40}) {
    Rows rows(static_cast<size_t>(above), std::vector<std::string>{"说明"});
    rows.push_back({"交易时间", "收/支", "金额（元）"});
    EXPECT_EQ(cnWalletHeader(rows), above == 39 ? 39 : -1);
  }
  EXPECT_EQ(cnWalletHeader(Rows{{"交易时间", "收/支"}}), -1);
}
