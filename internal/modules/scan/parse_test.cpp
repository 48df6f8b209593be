#include "internal/modules/scan/parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/modules/scan/patterns.h"

namespace qv::scan {
namespace {

using base::Json;

// 2024-03-10 12:00 UTC.
const base::Time kNow = base::Time::from_unix(1'710'072'000);

TEST(ReceiptText, PatternsCompile) { EXPECT_TRUE(detail::AllCompiled()); }

TEST(ReceiptText, EveryDateSpellingReadsTheSameDay) {
  const std::vector<std::string> spellings = {
      "2024年3月5日", "民國113年3月5日", "113/03/05",     "2024-3-5",
      "03/05/2024",   "03/05/24",       "Mar. 5, 2024", "5 March 2024",
      "民国 113 年 3 月 5 日", "MARCH 5 2024",
  };
  for (const auto& s : spellings) {
    EXPECT_EQ(findDate("Date: " + s + " thanks", kNow), "2024-03-05") << s;
    EXPECT_EQ(ParseText("Shop\n" + s + "\nTotal 1.00", kNow).Date, "2024-03-05") << s;
  }
}

TEST(ReceiptText, DatesThatFailGiveWayToTheNextValidOne) {
  struct Row {
    std::string text, want;
  };
  const std::vector<Row> rows = {
      {"31/12/2024", ""},                                 // day first: month 31
      {"31/12/2024 then 01/02/2024", "2024-01-02"},       // the next match of the same row
      {"2024-02-30", ""},                                 // would roll into March
      {"2024-02-29", "2024-02-29"},                       // a leap day
      {"1999-03-05", ""},                                 // before 2000
      {"2025-04-14", "2025-04-14"},                       // 400 days from now
      {"2025-04-15", ""},                                 // 401 days from now
      {"03/05/2024 and 2024-01-02", "2024-01-02"},        // an ISO date beats an earlier US one
      {"Mar 5 2024 and 2/3/24", "2024-02-03"},            // the numeric row is tried first
      {"12:30 2024-13-01", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(findDate(row.text, kNow), row.want) << row.text;
}

TEST(ReceiptText, ValidDateBounds) {
  struct Row {
    std::int64_t y, m, d;
    std::string want;
  };
  const std::vector<Row> rows = {
      {2024, 3, 5, "2024-03-05"}, {1999, 12, 31, ""}, {2000, 1, 1, "2000-01-01"}, {2024, 2, 30, ""},
      {2023, 2, 29, ""},          {2024, 13, 1, ""},  {2024, 0, 1, ""},           {2024, 1, 0, ""},
      {2024, 4, 31, ""},          {99999, 1, 1, ""},  {-5, 1, 1, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(validDate(row.y, row.m, row.d, kNow), row.want) << row.y << "-" << row.m;
}

TEST(ReceiptText, Amounts) {
  struct Row {
    std::string text;
    std::vector<std::int64_t> decimal, whole;
  };
  const std::vector<Row> rows = {
      {"12.50 and 1,234.56", {1250, 123456}, {1200, 5000, 123400, 5600}},
      {"1 234,56", {123456}, {100, 23400, 5600}},
      {"1\t234.56", {}, {100, 23400, 5600}},  // a tab does not join digit groups
      {"NT$1,200 120元 $5", {}, {120000, 12000, 500}},
      {"2024-03-05 12:30:45 Total 7", {}, {700}},  // dates and times are no amounts
      {"92233720368547758.07 1.00", {9223372036854775807, 100}, {}},
      {"92233720368547758.08 1.00", {100}, {}},  // past int64: skipped
      {"0 00", {}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(amounts(row.text), row.decimal) << row.text;
    if (row.text.find("9223") == std::string::npos) {
      EXPECT_EQ(intAmounts(row.text), row.whole) << row.text;
    }
  }
  EXPECT_EQ(intAmounts("1,000,000,000,000,000,000,000"), std::vector<std::int64_t>{});
}

TEST(ReceiptText, TitleCase) {
  EXPECT_EQ(titleCase("COSTCO  WHOLESALE #123"), "Costco Wholesale #123");
  EXPECT_EQ(titleCase(" ÉCOLE du\tLAC "), "École Du Lac");
  EXPECT_EQ(titleCase(""), "");
}

TEST(ReceiptText, Totals) {
  struct Row {
    std::string name, text;
    std::int64_t total, tax;
  };
  const std::vector<Row> rows = {
      {"whole total", "Shop\nTOTAL 1,234", 123400, 0},
      {"decimal total", "Shop\nTOTAL 12.50", 1250, 0},
      {"strong words first", "Shop\nGrand Total 30.00\nTotal 25.00", 3000, 0},
      {"sub total line", "Shop\nSub Total 30.00\nTotal 25.00", 2500, 0},
      {"subtotal line", "Shop\nSubtotal 30.00\nTotal 25.00", 2500, 0},
      // No total line: the largest amount on the page (here the cash handed
      // over) is no total.
      {"no total word", "Shop\nMilk 3.50\nBread 12.25\nCash 20.00\nChange 4.25", 0, 0},
      {"sales tax", "Shop\nSales Tax 2.00\nTotal 25.00", 2500, 200},
      {"tax inside a total line", "Shop\nTotal incl. tax 25.00", 2500, 0},
      {"tax not below the total", "Shop\nTax 30.00\nTotal 25.00", 2500, 0},
      {"spaced Chinese total", "商店\n合 计 25.00", 2500, 0},
      {"Chinese whole total", "商店\n合计 ￥120元", 12000, 0},
      {"Chinese total beats plain", "Shop\n实付 18.00\nTotal 20.00", 1800, 0},
      {"nothing", "Shop\nthank you", 0, 0},
  };
  for (const auto& row : rows) {
    Fields f = ParseText(row.text, kNow);
    EXPECT_EQ(f.Total, row.total) << row.name;
    EXPECT_EQ(f.Tax, row.tax) << row.name;
  }
}

TEST(ReceiptText, Vendor) {
  struct Row {
    std::string text, vendor;
  };
  const std::vector<Row> rows = {
      {"COSTCO WHOLESALE #123\nTotal 5.00", "Costco Wholesale #123"},
      {"Welcome to Joe's\nJoe's Diner\nTotal 5.00", "Joe's Diner"},
      {"2024-03-05 12:30\n** Blue Bottle **\nTotal 5.00", "Blue Bottle"},
      {"Grand Hotel\nTotal 5.00", "Total 5.00"},  // "tel" inside Hotel rules the line out
      {"www.shop.com\nAB\n1\n2\n3\n4\nLate Name", ""},
      {"全家便利商店\n合计 5.00", "全家便利商店"},
      {"电子发票\n星巴克 咖啡\n合计 5.00", "星巴克咖啡"},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseText(row.text, kNow).Vendor, row.vendor) << row.text;
}

TEST(ReceiptText, InvoiceNumberAndDocumentType) {
  struct Row {
    std::string text, number, type;
  };
  const std::vector<Row> rows = {
      {"发票号码：12345678\nInvoice No. inv-778", "12345678", "bill"},
      {"發票號碼 12345678901", "12345678901", "receipt"},
      {"Invoice No. inv-778", "inv-778", "bill"},
      {"Order #\nA1-55", "A1-55", "receipt"},  // the pattern may cross a line end
      {"AB-12345678", "AB12345678", "receipt"},
      {"Invoice", "", "bill"},
      {"Invoiced 5", "", "receipt"},
  };
  for (const auto& row : rows) {
    Fields f = ParseText(row.text, kNow);
    EXPECT_EQ(f.InvoiceNo, row.number) << row.text;
    EXPECT_EQ(f.DocType, row.type) << row.text;
    EXPECT_EQ(f.AICode, "");
    EXPECT_EQ(f.Notes, "");
  }
}

// Receipts as people photograph them, each with what it says. The first
// rows were read wrong before; the rest read right and must stay so.
TEST(ReceiptText, ReadsWhatWasPaidAsPrinted) {
  struct Row {
    std::string name;
    std::vector<std::string> lines;
    std::optional<std::string> vendor;  // nullopt: not checked
    std::string date;
    std::int64_t total, tax;
    std::string doc_type, invoice_no;
    bool no_total = false, paid = false;
    std::string card;
  };
  const std::vector<Row> rows = {
      {"paid gas-station slip that says invoice",
       {"Pine Ridge Fuel |", "1420 County Rd 9", "INVOICE 00418822", "03/02/2024 07:41", "PUMP 04 UNLEADED",
        "12.345 GAL @ 3.240", "FUEL TOTAL $40.00", "DEBIT ****2290", "AUTH # 061733", "APPROVED", "THANK YOU"},
       "Pine Ridge Fuel", "2024-03-02", 4000, 0, "receipt", "", false, true, "2290"},
      {"tip after the amount due",
       {"Harbor Grill", "12 Wharf St", "Server: Ana Table 7", "03/08/2024 19:22", "Subtotal 69.98", "Tax 5.60",
        "Amount Due 75.58", "Tip 13.90", "Total 89.48", "VISA XXXXXXXXXXXX4417", "AUTH CODE 55821"},
       "Harbor Grill", "2024-03-08", 8948, 560, "receipt", "", false, true, "4417"},
      {"total with tip on one line",
       {"Harbor Grill", "03/08/2024", "Amount Due 75.58", "Total with tip 89.48"},
       "Harbor Grill", "2024-03-08", 8948, 0, "receipt", ""},
      {"savings above the total",
       {"FRESH MART #0412", "2024-03-06 18:02", "MILK 2% GAL 4.29", "STEAK 94.69", "SUBTOTAL 98.98",
        "TOTAL SAVINGS 55.00", "TOTAL 43.98", "CASH TEND 50.00", "CHANGE 6.02"},
       "Fresh Mart #0412", "2024-03-06", 4398, 0, "receipt", "", false, true},
      {"a discount and the amount paid after it",
       {"永辉超市", "2024-03-02 15:20", "苹果 12.50", "合计 25.80", "优惠 2.00", "实付 23.80", "现金 50.00", "找零 26.20"},
       "永辉超市", "2024-03-02", 2380, 0, "receipt", "", false, true},
      {"the rate of a sales tax",
       {"Corner Hardware", "03/01/2024", "HAMMER 19.99", "NAILS 8.37", "SUBTOTAL 28.36", "SALES TAX 8.25% 2.34",
        "TOTAL 30.70"},
       "Corner Hardware", "2024-03-01", 3070, 234, "receipt", ""},
      {"a rate after the tax amount", {"Shop", "TAX 2.34 @ 8.25 %", "TOTAL 30.70"}, "Shop", "", 3070, 234, "receipt",
       ""},
      {"Taiwan e-invoice read from its text",
       {"全家便利商店", "電子發票證明聯", "113年03-04月", "AB-12345678", "2024-03-05 12:30:45", "隨機碼 4821 總計 330",
        "賣方 12345678"},
       "全家便利商店", "2024-03-05", 33000, 1600, "receipt", "AB12345678"},
      {"Taiwan e-invoice with its tax printed",
       {"全家便利商店", "電子發票證明聯", "隨機碼:4821 總計:1,050", "營業稅 50"},
       "全家便利商店", "", 105000, 5000, "receipt", ""},
      {"mainland VAT invoice read from its text",
       {"上海增值税电子普通发票", "发票号码：12345678", "开票日期：2024年03月05日", "办公用品 1 283.02 283.02 6% 16.98",
        "合 计 ¥283.02 ¥16.98", "价税合计（大写） 叁佰圆整 （小写）¥300.00"},
       std::nullopt, "2024-03-05", 30000, 1698, "receipt", "12345678"},
      {"first page of a longer receipt",
       {"VALLEY HOME CENTER", "03/04/2024 10:15", "PAINT ROLLER 6.92", "TAPE 3.49", "BRUSH 4.99", "-- CONTINUED --"},
       "Valley Home Center", "2024-03-04", 0, 0, "receipt", "", true},
      {"second page with the total",
       {"SANDPAPER 2.19", "SUBTOTAL 17.59", "TAX 1.45", "TOTAL 19.04", "VISA ****8811"}, std::nullopt, "", 1904, 145,
       "receipt", "", false, true, "8811"},
      {"card slip without a total word",
       {"CITY PARKING", "03/07/2024", "SALE", "AMOUNT: USD$ 18.00", "CARD XXXX XXXX XXXX 0042", "APPROVED"},
       "City Parking", "2024-03-07", 1800, 0, "receipt", "", false, true, "0042"},
      {"suggested tips under the total",
       {"Harbor Grill", "Subtotal 69.98", "Tax 5.60", "Total 75.58", "Suggested tip:", "18% 13.60 Total 89.18",
        "20% 15.12 Total 90.70"},
       "Harbor Grill", "", 7558, 560, "receipt", ""},
      {"a tip guide under the total",
       {"Harbor Grill", "Total 75.58", "Tip Guide", "18%: Tip 13.60 Total 89.18", "20% 15.12 Total 90.70"},
       "Harbor Grill", "", 7558, 0, "receipt", ""},
      {"total misread by recognition", {"Cafe Lumen", "TOTAI 12.50"}, "Cafe Lumen", "", 1250, 0, "receipt", ""},
      {"unpaid invoice", {"Acme Supply Co.", "INVOICE", "Invoice No. INV-2041", "Date: 2024-03-01",
        "Due Date: 2024-03-31", "Subtotal 450.00", "Tax 36.00", "Balance Due 486.00"},
       "Acme Supply Co.", "2024-03-01", 48600, 3600, "bill", "INV-2041"},
      // Read right before: the same now.
      {"grocery receipt", {"TRADER JOE'S", "400 Main St", "03/03/2024", "BANANAS 0.99", "COFFEE 8.99",
        "SUBTOTAL 9.98", "TOTAL 9.98", "VISA 9.98"},
       "Trader Joe's", "2024-03-03", 998, 0, "receipt", ""},
      {"warehouse club", {"COSTCO WHOLESALE #123", "Mar. 5, 2024", "KS WATER 4.99", "SUBTOTAL 54.97",
        "TAX 4.54", "**** TOTAL 59.51", "CHANGE 0.49"},
       "Costco Wholesale #123", "2024-03-05", 5951, 454, "receipt", "", false, true},
      {"grand total before a total", {"Shop", "Grand Total 30.00", "Total 25.00"}, "Shop", "", 3000, 0, "receipt", ""},
      {"whole-dollar Chinese total", {"百货商店", "合计 ￥120元"}, "百货商店", "", 12000, 0, "receipt", ""},
      {"Taiwan receipt in the ROC calendar", {"小北百貨", "民國113年3月5日", "總計 NT$1,200"}, "小北百貨",
       "2024-03-05", 120000, 0, "receipt", ""},
      {"a border around the name", {"|| Blue Bottle Coffee ||", "Total 5.00"}, "Blue Bottle Coffee", "", 500, 0,
       "receipt", ""},
      {"a name ending in a bracket", {"Noodle Bar (Downtown)", "Total 5.00"}, "Noodle Bar (Downtown)", "", 500, 0,
       "receipt", ""},
  };
  for (const auto& row : rows) {
    std::string text;
    for (const auto& l : row.lines) text += l + "\n";
    TextReading r = ReadText(text, kNow);
    if (row.vendor) {
      EXPECT_EQ(r.F.Vendor, *row.vendor) << row.name;
    }
    EXPECT_EQ(r.F.Date, row.date) << row.name;
    EXPECT_EQ(r.F.Total, row.total) << row.name;
    EXPECT_EQ(r.F.Tax, row.tax) << row.name;
    EXPECT_EQ(r.F.DocType, row.doc_type) << row.name;
    EXPECT_EQ(r.F.InvoiceNo, row.invoice_no) << row.name;
    EXPECT_EQ(r.NoTotal, row.no_total) << row.name;
    EXPECT_EQ(r.Paid, row.paid) << row.name;
    EXPECT_EQ(r.Card, row.card) << row.name;
    EXPECT_EQ(Json(ParseText(text, kNow)), Json(r.F)) << row.name;
  }
}

TEST(ReceiptText, TheTotalAmountAndTaxOfAVATInvoice) {
  EXPECT_EQ(VATTotal("合 计 ¥283.02 ¥16.98\n价税合计（大写） 叁佰圆整 （小写）¥300.00\n"), 30000);
  EXPECT_EQ(VATTotal("價稅合計 NT 1,050"), 105000);
  EXPECT_EQ(VATTotal("合计 283.02\nTotal 300.00"), 0);
}

TEST(ReceiptText, BadBytesReadAsReplacementCharacters) {
  Fields f = ParseText("Caf\xE9 Blanc\nTotal 9.99\n", kNow);
  EXPECT_EQ(f.Vendor, "Caf\uFFFD Blanc");
  EXPECT_EQ(f.Total, 999);
}

TEST(ReceiptText, FieldsAsJSON) {
  Fields f{"Cafe", "2024-03-05", 1250, 100, "A1", "receipt", "", ""};
  EXPECT_EQ(Json(f).dump(),
            R"({"vendor":"Cafe","date":"2024-03-05","total":1250,"tax":100,"invoice_no":"A1","doc_type":"receipt"})");
  f.AICode = "6100";
  f.Notes = "coffee";
  EXPECT_EQ(Json(f)["ai_code"], "6100");
  EXPECT_EQ(Json(f)["notes"], "coffee");
}

// ---- QR codes -------------------------------------------------------------------------

// A Taiwan e-invoice code: number, ROC date, random code, sales and total in
// hex, buyer's and seller's numbers.
std::string Taiwan(std::string date, std::string sales, std::string total, std::string seller = "12345678") {
  return "AB12345678" + date + "1234" + sales + total + "00000000" + seller;
}

TEST(InvoiceQR, Taiwan) {
  struct Row {
    std::string name, text;
    bool usable;
    std::string date, vendor;
    std::int64_t total, tax;
  };
  const std::vector<Row> rows = {
      {"tax from sales", Taiwan("1130305", "000003B6", "000003E8"), true, "2024-03-05", "统编 12345678", 100000, 5000},
      {"lower-case hex", Taiwan("1130305", "000003b6", "000003e8"), true, "2024-03-05", "统编 12345678", 100000, 5000},
      {"trailing text and white space", "  " + Taiwan("1130305", "000003B6", "000003E8") + "**:item:1:50 \n", true,
       "2024-03-05", "统编 12345678", 100000, 5000},
      {"sales equal to total", Taiwan("1130305", "000003E8", "000003E8"), true, "2024-03-05", "统编 12345678", 100000,
       0},
      {"no sales", Taiwan("1130305", "00000000", "000003E8"), true, "2024-03-05", "统编 12345678", 100000, 0},
      {"no seller", Taiwan("1130305", "000003B6", "000003E8", "00000000"), true, "2024-03-05", "", 100000, 5000},
      {"month 13", Taiwan("1131305", "000003B6", "000003E8"), false, "", "统编 12345678", 100000, 5000},
      {"no total", Taiwan("1130305", "00000000", "00000000"), false, "2024-03-05", "统编 12345678", 0, 0},
  };
  for (const auto& row : rows) {
    QRReading r = ParseQR(row.text, kNow);
    EXPECT_EQ(r.Usable, row.usable) << row.name;
    EXPECT_EQ(r.QR.Kind, "tw") << row.name;
    EXPECT_EQ(r.QR.F.InvoiceNo, "AB12345678") << row.name;
    EXPECT_EQ(r.QR.F.DocType, "receipt") << row.name;
    EXPECT_EQ(r.QR.F.Date, row.date) << row.name;
    EXPECT_EQ(r.QR.F.Vendor, row.vendor) << row.name;
    EXPECT_EQ(r.QR.Seller, row.vendor.empty() ? "" : "12345678") << row.name;
    EXPECT_EQ(r.QR.F.Total, row.total) << row.name;
    EXPECT_EQ(r.QR.F.Tax, row.tax) << row.name;
    EXPECT_EQ(r.QR.Note,
              "台湾电子发票二维码：卖方名称请对照票面填写\nTaiwan e-invoice QR code: type the seller's name from the invoice")
        << row.name;
    EXPECT_EQ(r.QR.Currency, "TWD") << row.name;
  }
}

TEST(InvoiceQR, China) {
  struct Row {
    std::string name, text;
    std::string kind;
    bool usable;
    std::string number, date;
    std::int64_t total;
  };
  const std::vector<Row> rows = {
      {"decimal amount", "01,04,,12345678,100.50,20240305,1234", "cn", true, "12345678", "2024-03-05", 10050},
      {"whole amount", "01,04,,12345678,100,20240305,1234", "cn", true, "12345678", "2024-03-05", 10000},
      {"no number", "01,04,,,100.50,20240305,1234", "cn", false, "", "2024-03-05", 10050},
      {"bad date", "01,04,,12345678,100.50,20241305,1234", "cn", false, "12345678", "", 10050},
      {"amount past int64", "01,04,,1,92233720368547759,20240305", "cn", false, "1", "2024-03-05", 0},
      // A red-letter (credit) invoice keeps its sign.
      {"negative amount", "01,04,,1,-5,20240305", "cn", true, "1", "2024-03-05", -500},
      {"red-letter invoice", "01,32,,24442000000012345670,-1060.00,20241105,,B4F4", "cn", true,
       "24442000000012345670", "2024-11-05", -106000},
      {"zero amount", "01,04,,12345678,0.00,20240305,1234", "cn", false, "12345678", "2024-03-05", 0},
      {"version 1", "1,04,,12345678,100.50,20240305,1234", "", false, "", "", 0},
      {"seven-digit date", "01,04,,12345678,100.50,2024035,1234", "", false, "", "", 0},
      {"five parts", "01,04,,12345678,100.50", "", false, "", "", 0},
      {"nothing", "hello", "", false, "", "", 0},
  };
  for (const auto& row : rows) {
    QRReading r = ParseQR(row.text, kNow);
    EXPECT_EQ(r.QR.Kind, row.kind) << row.name;
    EXPECT_EQ(r.Usable, row.usable) << row.name;
    EXPECT_EQ(r.QR.F.InvoiceNo, row.number) << row.name;
    EXPECT_EQ(r.QR.F.Date, row.date) << row.name;
    EXPECT_EQ(r.QR.F.Total, row.total) << row.name;
    EXPECT_EQ(r.QR.F.Tax, 0) << row.name;
    EXPECT_EQ(r.QR.Note, row.kind == "cn" ? "发票二维码里的金额是不含税金额，请对照票面「价税合计」修改总额\nThe QR code "
                                            "holds the amount before tax: correct the total to the invoice's printed "
                                            "total including tax"
                                          : "")
        << row.name;
    EXPECT_EQ(r.QR.Currency, row.kind == "cn" ? "CNY" : "") << row.name;
  }
}

TEST(InvoiceQR, AsJSON) {
  Json j = ParseQR("01,04,,12345678,100.50,20240305,1234", kNow).QR;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"vendor", "date", "total", "tax", "invoice_no", "doc_type", "kind", "seller",
                                            "note", "currency"}));
  EXPECT_EQ(j["currency"], "CNY");
  EXPECT_EQ(j["total"], 10050);
}

}  // namespace
}  // namespace qv::scan
