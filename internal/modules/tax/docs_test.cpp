#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/modules/tax/test_book.h"

namespace qv::tax {
namespace {

using base::Json;
using testing::TestBook;
using Amounts = std::map<std::string, modules::Money>;

const std::string kAllKeys =
    "w2, 1099-int, 1099-div, 1099-b, 1099-r, 1099-g, ssa-1099, 1099-nec, 1098, 1098-e, 1098-t, 5498, 5498-sa, "
    "property_tax, donation, childcare, medical, est_payment, other";

TEST(Forms, EveryTargetIsALineOrACatalogKey) {
  std::string keys;
  for (const auto& f : Forms()) keys += (keys.empty() ? "" : ", ") + std::string(f.key);
  EXPECT_EQ(keys, kAllKeys);
  for (const auto& f : Forms()) {
    EXPECT_EQ(FindForm(f.key), &f);
    for (const auto& field : f.fields) {
      std::string_view t = field.target;
      if (t.starts_with("ded:")) {
        EXPECT_TRUE(IsCatalogKey(t.substr(4))) << f.key << " " << field.key;
      } else {
        EXPECT_TRUE(t.empty() || t.find(':') != std::string_view::npos) << f.key << " " << field.key;
      }
      for (auto p : field.phrases) EXPECT_EQ(base::text::lower(p), p) << f.key << " " << field.key;
    }
  }
  EXPECT_EQ(FindForm("W2"), nullptr);
}

TEST(TaxDocForms, ServesTheTableAndThePromptOnAnyBook) {
  TestBook shop("sole_prop");
  Json r = shop.Calc("taxdoc_forms", {{"form", {"1098", "w2"}}});
  ASSERT_EQ(r["forms"].size(), 19u);
  EXPECT_EQ(base::json::encode(r["forms"][0]["fields"][0]).value(),
            R"({"key":"box1","zh":"1 工资","en":"1 Wages","target":"1040:1a"})");
  // The broker's net may be a loss, and says so.
  EXPECT_EQ(r["forms"][3]["key"], "1099-b");
  EXPECT_EQ(r["forms"][3]["fields"][0]["signed"], true);
  EXPECT_FALSE(r["forms"][3]["fields"][1].contains("signed"));
  EXPECT_TRUE(r["ocr"].is_boolean());
  const std::string prompt = r["prompt"];
  EXPECT_EQ(prompt,
            "Read this US tax document image. Reply with ONLY one JSON object, no explanation:\n"
            R"({"form": "<one of: )" +
                kAllKeys +
                R"(>", "year": <tax year>, "issuer": "<payer / employer name>", "fields": {<box: amount>}})"
                "\nUse these field keys (amounts as plain numbers like 1234.56; omit empty boxes):\n"
                "- 1098: box1=1 Mortgage interest; box5=5 Mortgage insurance; box6=6 Points; box10=10 Property tax "
                "(if shown)\nDo not include SSNs, account numbers or addresses.");
}

TEST(AIPrompt, ListsTheBoxesOfTheFormOrOfAll) {
  std::string all = AIPrompt("");
  EXPECT_NE(all.find("\n- w2: box1=1 Wages; box2=2 Federal tax withheld; box10=10 Dependent care benefits; "
                     "box12_d=12 D 401(k) deferrals; "
                     "box12_w=12 W HSA; box17=17 State income tax; box19=19 Local income tax\n- 1099-int: "),
            std::string::npos);
  EXPECT_NE(all.find("\n- other: amount=Amount\nDo not include"), std::string::npos);
  size_t lines = 0;
  for (size_t at = all.find("\n- "); at != std::string::npos; at = all.find("\n- ", at + 1)) ++lines;
  EXPECT_EQ(lines, 19u);
  // A key that names no form lists no boxes; the template still names all.
  std::string none = AIPrompt("w-2");
  EXPECT_EQ(none.find("\n- "), std::string::npos);
  EXPECT_NE(none.find(kAllKeys), std::string::npos);
  EXPECT_TRUE(none.ends_with("omit empty boxes):\nDo not include SSNs, account numbers or addresses."));
}

TEST(DetectForm, FirstPhraseFoundInOrderDecides) {
  struct Row {
    std::string text, want;
  };
  const std::vector<Row> rows = {
      {"Form W-2 Wage and Tax Statement", "w2"},
      {"WAGE AND TAX STATEMENT 2025", "w2"},
      {"Form 1099-INT and a W-2 copy", "w2"},
      {"form 1099-int interest income", "1099-int"},
      {"1099-DIV Dividends and Distributions", "1099-div"},
      {"Consolidated Form 1099", "1099-b"},
      {"1099-B Proceeds", "1099-b"},
      {"1099-R Distributions", "1099-r"},
      {"1099-G Certain Government Payments", "1099-g"},
      {"1099-NEC", "1099-nec"},
      {"SSA-1099 Social Security Benefit Statement", "ssa-1099"},
      {"Form 1098-E and Form 1098", "1098-e"},
      {"Form 1098-T Tuition Statement", "1098-t"},
      {"Form 1098 Mortgage Interest Statement", "1098"},
      {"5498-SA HSA", "5498-sa"},
      {"Form 5498 IRA Contribution Information", "5498"},
      {"Receipt for your donation", ""},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(DetectForm(r.text), r.want) << r.text;
}

TEST(ParseLocal, FindsAmountsWithCentsAfterTheCaption) {
  struct Row {
    std::string name, form, text;
    Amounts want;
  };
  const std::vector<Row> rows = {
      {"same line", "w2", "1 Wages, tips, other comp. 310.00 2 Federal", {{"box1", 310'00}}},
      {"thousands", "w2", "Wages, tips, other comp $ 52,310.00", {{"box1", 52310'00}}},
      {"next line", "w2", "1 Wages, tips, other compensation\n52310.00\n", {{"box1", 52310'00}}},
      {"no cents", "w2", "Wages, tips, other comp 310\n", {}},
      {"no cents on either line", "w2", "Wages, tips, other comp 310\n400\n", {}},
      {"second phrase", "w2", "wages tips other 12.34", {{"box1", 12'34}}},
      {"zero goes on to the next line", "w2", "Wages, tips, other comp 0.00\n77.70", {{"box1", 77'70}}},
      {"zero goes on to the next line with the phrase",
       "w2",
       "Wages, tips, other comp 0.00\nnothing\nWages, tips, other comp 88.00",
       {{"box1", 88'00}}},
      {"several boxes",
       "w2",
       "Wages, tips, other comp 50,000.00  Federal income tax withheld 6,000.00\n"
       "15 State  17 State income tax 2,100.50\n19 Local income tax\n310.25",
       {{"box1", 50000'00}, {"box2", 6000'00}, {"box17", 2100'50}, {"box19", 310'25}}},
      {"fields without phrases stay empty", "other", "Amount 12.00", {}},
      {"unknown form", "w-2", "Wages, tips, other comp 310.00", {}},
      {"carriage returns stay in the line", "1098", "Mortgage interest received\r\n1,234.56\r\n", {{"box1", 1234'56}}},
      {"phrases match in any case", "1099-int", "INTEREST INCOME 45.67", {{"box1", 45'67}}},
  };
  for (const auto& r : rows) EXPECT_EQ(ParseLocal(r.form, r.text), r.want) << r.name;
}

// The boxes a retiree's forms carry, and a broker's net that is a loss:
// written with a minus sign (plain or typographic) or in parentheses, a "$"
// on either side of the sign. A box that takes no loss reads the figure
// alone, as before.
TEST(ParseLocal, ReadsARetireesBoxesAndALossWhereTheBoxTakesOne) {
  struct Row {
    std::string name, form, text;
    Amounts want;
  };
  const std::vector<Row> rows = {
      {"a loss in parentheses", "1099-b", "Net gain or (loss) (2,000.00)", {{"net_gain", -2000'00}}},
      {"a loss with a minus", "1099-b", "Total gain/loss -2,000.00", {{"net_gain", -2000'00}}},
      {"the typographic minus", "1099-b", "Net gain \xE2\x88\x92" "1,500.25", {{"net_gain", -1500'25}}},
      {"a dollar sign before the parenthesis", "1099-b", "Net gain $(1,234.56)", {{"net_gain", -1234'56}}},
      {"a dollar sign after the minus", "1099-b", "Net gain -$ 99.10", {{"net_gain", -99'10}}},
      {"a loss on the next line", "1099-b", "Net gain or loss\n(12,000.00)\n", {{"net_gain", -12000'00}}},
      {"a gain", "1099-b", "Net gain 4,000.60", {{"net_gain", 4000'60}}},
      {"a date before the gain is no sign", "1099-b", "Net gain 2025-12-31 300.00", {{"net_gain", 300'00}}},
      {"a zero net goes on", "1099-b", "Net gain 0.00\n(5.00)", {{"net_gain", -5'00}}},
      {"a box without losses reads the figure", "1099-int", "Interest income (45.67)", {{"box1", 45'67}}},
      {"SSA-1099 boxes 5 and 6",
       "ssa-1099",
       "Box 5. Net Benefits for 2025 24,000.00\nBox 6. Voluntary Federal Income Tax Withheld 2,870.00",
       {{"box5", 24000'00}, {"box6", 2870'00}}},
      {"1099-INT boxes 1, 3, 6 and 8",
       "1099-int",
       "1 Interest income 2,932.00\n3 Interest on U.S. Savings Bonds and Treas. obligations 4,650.00\n"
       "6 Foreign tax paid 25.00\n8 Tax-exempt interest 4,000.00",
       {{"box1", 2932'00}, {"box3", 4650'00}, {"box6", 25'00}, {"box8", 4000'00}}},
      {"1099-DIV boxes 5, 7 and 12",
       "1099-div",
       "1a Total ordinary dividends 4,000.00\n5 Section 199A dividends 1,000.00\n7 Foreign tax paid 300.00\n"
       "12 Exempt-interest dividends 4,000.00",
       {{"box1a", 4000'00}, {"box5", 1000'00}, {"box7", 300'00}, {"box12", 4000'00}}},
  };
  for (const auto& r : rows) EXPECT_EQ(ParseLocal(r.form, r.text), r.want) << r.name;
}

TEST(ParseAI, KeepsALossOnlyWhereTheBoxTakesOne) {
  struct Row {
    std::string name, reply;
    Amounts want;
  };
  const std::vector<Row> rows = {
      {"a number", R"({"form":"1099-b","fields":{"net_gain":-2000,"withheld":0}})",
       {{"net_gain", -2000'00}, {"withheld", 0}}},
      {"in parentheses", R"j({"form":"1099-b","fields":{"net_gain":"(2,000.00)"}})j", {{"net_gain", -2000'00}}},
      {"the typographic minus", "{\"form\":\"1099-b\",\"fields\":{\"net_gain\":\"\xE2\x88\x92" "1,500.25\"}}",
       {{"net_gain", -1500'25}}},
      {"another box's loss is dropped", R"({"form":"1099-b","fields":{"withheld":-5}})", {}},
      {"a retiree's boxes", R"({"form":"1099-int","fields":{"box3":"4650","box6":25,"box8":"4,000.00"}})",
       {{"box3", 4650'00}, {"box6", 25'00}, {"box8", 4000'00}}},
  };
  for (const auto& r : rows) {
    auto got = ParseAI(r.reply);
    ASSERT_TRUE(got.has_value()) << r.name;
    EXPECT_EQ(got->fields, r.want) << r.name;
  }
  EXPECT_NE(AIPrompt("1099-b").find("net_gain=Net capital gain/loss (a loss as a negative number); withheld="),
            std::string::npos);
}

TEST(ParseAI, ReadsTheObjectOfTheReply) {
  auto r = ParseAI(
      "Sure! Here it is:\n```json\n{\"form\":\" 1099-INT \",\"year\":\"2024\",\"issuer\":\" First\\nBank \","
      "\"fields\":{\"box1\":\"12,345.67\",\"BOX2\":1500,\"box9\":5,\"box4\":-1,\"Box4\":null}}\n```\nok");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->form, "1099-int");
  EXPECT_EQ(r->year, 2024);
  EXPECT_EQ(r->issuer, "First Bank");  // the line break between the words is a space
  EXPECT_EQ(r->fields, (Amounts{{"box1", 12345'67}, {"box2", 1500'00}, {"box4", 0}}));
}

TEST(ParseAI, YearsAndRefusals) {
  struct Row {
    std::string text;
    bool ok;
    int year = 0;
  };
  const std::vector<Row> rows = {
      {R"({"form":"w2","year":2024.0})", true, 2024},
      {R"({"form":"w2","year":2024.9})", true, 2024},
      {R"({"form":"w2","year":"2024"})", true, 2024},
      {R"({"form":"w2","year":"+2024"})", true, 2024},
      {R"({"form":"w2","year":"2024 "})", true, 0},
      {R"({"form":"w2","year":"tax year"})", true, 0},
      {R"({"form":"w2","year":true})", true, 0},
      {R"({"form":"w2","year":1e300})", true, 0},
      {R"({"form":"w2","year":-3000000000})", true, 0},
      {R"({"form":"w2","year":1999,"extra":{"a":1}})", true, 1999},
      {R"({"Form":"W2","Year":2023})", true, 2023},
      {R"({"form":"w2"} and then {"form":"1098"})", false},
      {R"({"form":"W-2"})", false},
      {R"({"form":""})", false},
      {R"({"form":5})", false},
      {R"({"form":"w2","issuer":7})", false},
      {R"({"form":"w2","fields":[1]})", false},
      {R"({"form":"w2",)", false},
      {"no object here", false},
      {"", false},
  };
  for (const auto& row : rows) {
    auto r = ParseAI(row.text);
    ASSERT_EQ(r.has_value(), row.ok) << row.text;
    if (r) {
      EXPECT_EQ(r->year, row.year) << row.text;
    }
  }
}

}  // namespace
}  // namespace qv::tax
