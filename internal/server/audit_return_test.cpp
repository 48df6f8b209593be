// The audit file package of a photographer's year against the return the
// real tax, business and property modules work out: the summary's lines tie
// to Schedule C before and after the year-end postings, a custom selection
// carries the support of each line it asks for, the camera's invoice goes
// with the depreciation, and files that cannot be read are named, not
// counted. A binary of its own: the modules' start-up hooks are
// process-wide lists.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/docs/docs.h"
#include "internal/modules/tax/tax.h"
#include "internal/ocr/test_images.h"
#include "internal/pdf/test_pdf.h"
#include "internal/server/audit.h"
#include "internal/server/book_test_util.h"

namespace qv::server {
namespace {

using base::Json;

const modules::Registry& Modules() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::Register(out);
    biz::Register(out);
    assets::Register(out);
    docs::Register(out);
    return out;
  }();
  return r;
}

// A small invoice as a PDF file, with its end-of-file marker.
const std::string kInvoice =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

class PhotographerYear : public testing::BookAPI {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Open(Modules());
    cookie_ = SetUpVault();
    SetDate(2026, 2, 15);
  }

  void Rec(const std::string& kind, const std::string& rid, const Json& body) {
    auto r = Api("PUT", BookPath(book_, "/rec/" + kind + "/" + rid), body);
    ASSERT_EQ(r.status, 200) << kind << " " << r.res.body;
  }
  std::string Upload(const std::string& bytes, const std::string& mime) {
    Request req = testing::MakeRequest("POST", BookPath(book_, "/blobs"), bytes, cookie_);
    for (auto& [k, v] : req.headers)
      if (k == "Content-Type") v = "application/octet-stream";
    req.headers.emplace_back("X-Mime", mime);
    auto r = Send(req);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("blob", "");
  }
  void Attach(const std::string& entry, const std::string& bytes, const std::string& mime, const std::string& name) {
    const std::string blob = Upload(bytes, mime);
    Rec("attach", "new", {{"entry", entry}, {"blob", blob}, {"mime", mime}, {"filename", name}, {"size", bytes.size()}});
    blobs_[name] = blob;
  }
  // Debit one account, credit another (codes); the entry's id.
  std::string Pay(const std::string& date, const std::string& dr, const std::string& cr, const std::string& amount,
                  const std::string& payee, const std::string& memo = "") {
    return Post(book_, EntryBody(date, Acct(book_, dr), Acct(book_, cr), amount, memo, payee));
  }
  Json Plan(std::vector<std::pair<std::string, std::string>> q = {}) {
    q.emplace_back("year", "2025");
    auto r = Get(BookPath(book_, "/audit/plan"), q);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  Json ScheduleC() {
    auto r = Get(BookPath(book_, "/calc/schedule_c"), {{"year", "2025"}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  // A volume's bytes.
  std::string Volume(std::vector<std::pair<std::string, std::string>> q) {
    auto t = Api("POST", BookPath(book_, "/export/verify"), {{"password", kPassword}, {"what", "audit"}, {"method", "password"}});
    EXPECT_EQ(t.status, 200) << t.res.body;
    q.emplace_back("year", "2025");
    q.emplace_back("ticket", t.json().value("ticket", ""));
    auto r = Get(BookPath(book_, "/audit/pdf"), q);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.res.body;
  }
  // The volume's text as pdftotext reads it, white space collapsed; "" when
  // poppler is not installed.
  std::string Text(const std::string& pdf) {
    const std::string file = pdf::testing::save(dir_pdf_, "v.pdf", pdf);
    if (auto check = pdf::testing::tool("qpdf", {"--check", file})) {
      EXPECT_EQ(check->exit_code, 0) << check->out;
    }
    auto text = pdf::testing::tool("pdftotext", {"-layout", file, "-"});
    return text ? pdf::testing::words(text->out) : std::string();
  }

  // A photographer's 2025 (Schedule C): five shoots paid to the bank, car
  // costs, a second shooter, office things, supplies, travel and meals paid
  // by card; a $4,299 camera bought by card, expensed under section 179;
  // four business trips and a drive to the studio in the mileage log; a
  // 200 sq ft home office by the simplified method.
  void Build() {
    book_ = NewBook("sole_prop", "US", "Lee Photo");
    for (const auto& [date, payee, amount] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"2025-01-20", "Lee family", "2400.00"},
                                                                        {"2025-03-15", "Chen wedding", "6800.00"},
                                                                        {"2025-06-30", "Acme headshots", "3150.00"},
                                                                        {"2025-09-12", "Park wedding", "7200.00"},
                                                                        {"2025-11-05", "Holiday minis", "1850.00"}})
      Pay(date, "1000", "4000", amount, payee);
    Pay("2025-01-20", "6010", "2000", "18.00", "City parking");
    Pay("2025-03-15", "6010", "2000", "12.40", "Turnpike tolls");
    Pay("2025-09-12", "6010", "2000", "25.00", "Garage parking");
    Pay("2025-03-15", "6030", "1000", "600.00", "Second shooter");
    const std::string staples = Pay("2025-04-02", "6080", "2000", "86.50", "Staples");
    Attach(staples, ocr::test::png(40, 60, ocr::test::grey([](int x, int) { return 100 + x; })), "image/png", "staples.png");
    const std::string cards = Pay("2025-05-10", "6110", "2000", "129.99", "B&H Photo", "memory cards");
    Attach(cards, ocr::test::jpeg(60, 40, ocr::test::grey([](int, int y) { return 50 + y; })), "image/jpeg", "cards.jpg");
    Pay("2025-09-11", "6130", "2000", "238.00", "Harbor Inn");
    Pay("2025-03-14", "6140", "2000", "64.40", "Cafe Rio", "client lunch");
    Pay("2025-09-11", "6140", "2000", "91.20", "Bistro 9", "dinner with the Parks");
    camera_ = Pay("2025-02-10", "1500", "2000", "4299.00", "B&H Photo", "Sony A7 IV camera");
    Attach(camera_, kInvoice, "application/pdf", "bh-invoice.pdf");
    Rec("fixedasset", "cam1",
        {{"name", "Sony A7 IV camera"}, {"cat", "computer_5"}, {"placed", "2025-02-10"}, {"cost", "4299.00"},
         {"bus_pct", 100}, {"bonus", false}, {"s179", "4299.00"}});
    Rec("vehicle", "car1", {{"name", "Subaru Outback"}, {"method", "standard"}, {"active", true},
                            {"odo", {{"2025", Json::array({12000, 21500})}}}});
    struct TripIn {
      const char* date;
      const char* purpose;
      const char* note;
      const char* to;
      double miles;
      bool round;
    } trips[] = {{"2025-01-20", "business", "Portrait shoot for Lee family", "Lee residence", 23.4, true},
                 {"2025-03-15", "business", "Chen wedding", "Rosewood Chapel", 58.0, true},
                 {"2025-06-30", "business", "", "Acme Corp", 12.5, false},
                 {"2025-09-12", "business", "Park wedding", "Lakeside Park", 40.2, true},
                 {"2025-10-01", "commute", "To studio", "Studio", 8.0, false}};
    int n = 0;
    for (const auto& t : trips)
      Rec("trip", fmt::format("t{}", ++n),
          {{"date", t.date}, {"vehicle", "car1"}, {"purpose", t.purpose}, {"note", t.note}, {"from", "Home"},
           {"to", t.to}, {"miles", t.miles}, {"round_trip", t.round}});
    Rec("bizsettings", "main", {{"home_office_sqft", 200}});
  }

  std::string book_, camera_;
  std::map<std::string, std::string> blobs_;  // file name -> blob id
  base::TempDir dir_pdf_{"qv-audit-return"};
};

// Each summary row of the plan: label, transactions, books total, the
// return's figure ("" where it is the books'), the asset purchases.
struct Row {
  std::string label;
  int count;
  std::string total;
  std::string ret;
  int purchases = 0;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << r.label << " | " << r.count << " | " << r.total << " | " << r.ret << " | " << r.purchases;
}
std::vector<Row> Rows(const Json& plan) {
  std::vector<Row> out;
  for (const auto& g : plan["groups"])
    out.push_back({g["label"], g["count"], g["total"], g.value("return", ""), g.value("purchases", 0)});
  return out;
}

// The return's figures, from Schedule C as the tax package shows it.
std::map<std::string, std::string> ReturnLines(const Json& sc) {
  std::map<std::string, std::string> out;
  for (const auto& l : sc["lines"])
    out[l["line"].get<std::string>()] = ledger::FormatAmount(std::llround(l["amount"].get<double>() * 100));
  return out;
}

TEST_F(PhotographerYear, TheSummaryTiesToTheReturnBeforeAndAfterTheYearEndPostings) {
  Build();
  // Schedule C as the return works it (instructions for Schedule C, 2025):
  // line 9 is the books' parking and tolls, $55.40, plus the standard
  // mileage of 255.7 business miles at 70 cents (Notice 2025-5: 46.8, 116,
  // 12.5 and 80.4 miles, $32.76 + $81.20 + $8.75 + $56.28 = $178.99);
  // line 13 the camera's $4,299 under section 179 (Form 4562 line 12, well
  // within the business income of line 11); line 24b half of the $155.60
  // of meals (sec. 274(n)); line 30 200 sq ft at $5 (Rev. Proc. 2013-13).
  // Expenses $6,665.68; net profit $21,400.00 - $6,665.68 = $14,734.32.
  const std::map<std::string, std::string> want = {
      {"C:1", "21,400.00"}, {"C:9", "234.39"},   {"C:11", "600.00"}, {"C:13", "4,299.00"}, {"C:18", "86.50"},
      {"C:22", "129.99"},   {"C:24a", "238.00"}, {"C:24b", "77.80"}, {"C:30", "1,000.00"}};
  const Json sc = ScheduleC();
  EXPECT_EQ(ReturnLines(sc), want);
  EXPECT_EQ(sc["net_profit"], 14734.32);

  const Json before = Plan();
  EXPECT_EQ(Rows(before), (std::vector<Row>{{"Schedule C, line 1", 5, "21,400.00", ""},
                                            {"Schedule C, line 9", 3, "55.40", "234.39"},
                                            {"Schedule C, line 11", 1, "600.00", ""},
                                            {"Schedule C, line 13", 0, "0.00", "4,299.00", 1},
                                            {"Schedule C, line 18", 1, "86.50", ""},
                                            {"Schedule C, line 22", 1, "129.99", ""},
                                            {"Schedule C, line 24a", 1, "238.00", ""},
                                            {"Schedule C, line 24b", 2, "155.60", "77.80"},
                                            {"Schedule C, line 30", 0, "0.00", "1,000.00"}}));
  // Each line's reason, the postings the books lack, and the net: the
  // books' lines add to $21,400.00 - $1,265.49, the return's to its net.
  const Json& g = before["groups"];
  EXPECT_EQ(g[1]["limits"], Json::array({"standard mileage not yet posted: 255.7 business miles, $178.99"}));
  EXPECT_EQ(g[3]["limits"], Json::array({"depreciation and section 179 from Form 4562, not yet posted: $4,299.00"}));
  EXPECT_EQ(g[7]["limits"], Json::array({"meals 50% deductible"}));
  EXPECT_EQ(g[8]["limits"], Json::array({"home office, simplified method: 200 sq ft at $5"}));
  EXPECT_EQ(before["nets"], Json::array({{{"label", "Net profit (Schedule C, line 31)"},
                                          {"books", "20,134.51"},
                                          {"return", "14,734.32"}}}));
  EXPECT_EQ(before["unposted"], Json::array({{{"what", "depreciation"}, {"amount", "4,299.00"}},
                                             {{"what", "mileage"}, {"amount", "178.99"}}}));
  // Line 30 is among the choices of a custom selection, though no account carries it.
  EXPECT_EQ(before["tax_lines"]["C:30"], "Schedule C, line 30");
  EXPECT_EQ(before["receipts"], 3);
  EXPECT_EQ(before["entries"], 15) << "the camera's purchase is one of the package's transactions";

  // The whole package says so too, and adds up the same way.
  if (const std::string text = Text(Volume({})); !text.empty()) {
    for (const char* shown :
         {"Net profit (Schedule C, line 31) $20,134.51 $14,734.32",
          "Year-end postings not yet in the books: depreciation $4,299.00, standard mileage $178.99",
          "Home office statement (Schedule C, line 30)", "Portrait shoot for Lee family"})
      EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }

  // The year-end postings: depreciation to 6040, mileage to 6010 (credited
  // to the owner's contributions). Lines 9 and 13 now tie; the home office
  // and the meals limit still differ, and the nets tie as before.
  ASSERT_EQ(Api("POST", BookPath(book_, "/act/dep_post"), {{"year", 2025}}).status, 200);
  auto mile = Api("POST", BookPath(book_, "/act/mile_post"), {{"year", 2025}, {"account", Acct(book_, "3100")}});
  ASSERT_EQ(mile.status, 200) << mile.res.body;
  EXPECT_EQ(ReturnLines(ScheduleC()), want) << "the posted figures are the ones the return worked out";
  const Json after = Plan();
  EXPECT_EQ(Rows(after), (std::vector<Row>{{"Schedule C, line 1", 5, "21,400.00", ""},
                                           {"Schedule C, line 9", 4, "234.39", ""},
                                           {"Schedule C, line 11", 1, "600.00", ""},
                                           {"Schedule C, line 13", 1, "4,299.00", "", 1},
                                           {"Schedule C, line 18", 1, "86.50", ""},
                                           {"Schedule C, line 22", 1, "129.99", ""},
                                           {"Schedule C, line 24a", 1, "238.00", ""},
                                           {"Schedule C, line 24b", 2, "155.60", "77.80"},
                                           {"Schedule C, line 30", 0, "0.00", "1,000.00"}}));
  EXPECT_EQ(after["unposted"], Json::array());
  // $21,400.00 less the books' $5,743.48 of expenses; the return still
  // $14,734.32 ($922.20 apart: the home office less the half of the meals).
  EXPECT_EQ(after["nets"][0]["books"], "15,656.52");
  EXPECT_EQ(after["nets"][0]["return"], "14,734.32");
}

TEST_F(PhotographerYear, ACustomSelectionCarriesTheSupportOfEachLineAskedFor) {
  Build();
  const std::vector<std::pair<std::string, std::string>> q = {{"lines", "C:9,C:13,C:24b,C:30"}, {"request", "IDR 3"}};
  const Json plan = Plan(q);
  EXPECT_EQ(Rows(plan), (std::vector<Row>{{"Schedule C, line 9", 3, "55.40", "234.39"},
                                          {"Schedule C, line 13", 0, "0.00", "4,299.00", 1},
                                          {"Schedule C, line 24b", 2, "155.60", "77.80"},
                                          {"Schedule C, line 30", 0, "0.00", "1,000.00"}}));
  EXPECT_EQ(plan["parts"], Json::array({"mileage", "depreciation", "home_office"}));
  EXPECT_EQ(plan["nets"], Json::array()) << "a part of the return adds to no net";
  EXPECT_EQ(plan["receipts"], 1) << "the camera's invoice";
  EXPECT_EQ(plan["unposted"].size(), 2u);

  // Lines 9 and 24b alone carry no depreciation and no home office.
  EXPECT_EQ(Plan({{"lines", "C:9,C:24b"}})["parts"], Json::array({"mileage"}));
  const Json office = Plan({{"lines", "C:18"}});
  EXPECT_EQ(office["parts"], Json::array());
  EXPECT_EQ(office["unposted"], Json::array()) << "nothing of lines 9 and 13";
  EXPECT_EQ(Plan({{"payee", "staples"}})["unposted"], Json::array());

  const std::string pdf = Volume(q);
  // The camera's invoice is in the package, under line 13.
  if (auto list = pdf::testing::tool("qpdf", {"--list-attachments", pdf::testing::save(dir_pdf_, "c.pdf", pdf)})) {
    EXPECT_NE(list->out.find("R-0001_bh-invoice.pdf"), std::string::npos) << list->out;
  }
  const std::string text = Text(pdf);
  if (text.empty()) GTEST_SKIP() << "pdftotext is not installed";
  for (const char* shown : {
           "Summary of the requested lines",
           // Each limited line with its return figure.
           "Schedule C, line 24b 2 $155.60 $77.80 meals 50% deductible",
           "Schedule C, line 24b · 2 transactions · total $155.60",
           "On the return: $77.80 (meals 50% deductible)",
           // Line 9: the log with each trip's own purpose, the rate and the deduction.
           "Mileage log", "2025-01-20 Subaru Outback Portrait shoot for Lee family Home -> Lee residence 46.8",
           "2025-06-30 Subaru Outback Business Home -> Acme Corp 12.5",
           "To studio · Commuting",
           "Subaru Outback Business 255.7 70.0 cents $178.99",
           "Business standard mileage: $178.99; not yet posted to the books",
           "Schedule C line 9 on the return: $234.39",
           // Line 13: the schedule with its section 179 column, and the invoice.
           "Depreciation schedule", "Sec. 179", "Bonus",
           "$4,299.00 $4,299.00 - $0.00 $4,299.00",
           "Schedule C, line 13 on the return: $4,299.00",
           "2025-02-10 B&H Photo · Sony A7 IV camera 1500 Equipment (asset", "$4,299.00 R-0001",
           "R-0001 · 2025-02-10 · B&H Photo Sony A7 IV camera · $4,299.00",
           // Line 30: the home-office statement.
           "Home office statement (Schedule C, line 30)", "Simplified method (Rev. Proc. 2013-13",
           "Area used regularly and exclusively for business 200 sq ft", "200 sq ft (at most 300 sq ft)",
           "$5 a square foot", "Deduction on line 30 $1,000.00"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  // Nothing the examiner did not ask for.
  for (const char* hidden : {"Profit and loss", "General ledger", "Schedule C, line 11", "Second shooter", "Staples",
                             "Net profit"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

// A receipt whose file was lost and a damaged photo: the preview names both
// and counts neither; the package lists them as missing support and marks
// their transactions.
TEST_F(PhotographerYear, FilesThatCannotBeReadAreNamedNotCounted) {
  Build();
  const std::string lunch = Pay("2025-07-08", "6140", "2000", "42.00", "Taqueria", "lunch with a client");
  const std::string photo = ocr::test::jpeg(80, 60, ocr::test::grey([](int x, int y) { return (x * y) % 256; }));
  Attach(lunch, photo.substr(0, photo.size() / 2), "image/jpeg", "IMG_2231.jpg");  // cut short
  const std::string hotel = Pay("2025-07-09", "6130", "2000", "180.00", "Lakeview Motel");
  Attach(hotel, ocr::test::png(30, 30, ocr::test::grey([](int, int) { return 200; })), "image/png", "motel.png");
  // The motel's file is lost from the data directory.
  const std::string lost = blobs_.at("motel.png") + ".bin";
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir_.path()))
    if (f.path().filename() == lost) std::filesystem::remove(f.path());

  const Json plan = Plan();
  EXPECT_EQ(plan["receipts"], 3) << "the three files that read";
  EXPECT_EQ(plan["missing"], 2 + 7) << "both transactions lack a receipt, as do the seven card and bank costs without one";
  std::vector<std::string> named;
  for (const auto& f : plan["unreadable"])
    named.push_back(fmt::format("{} {} {} {} {}", f["date"].get<std::string>(), f["payee"].get<std::string>(),
                                f["line"].get<std::string>(), f["name"].get<std::string>(), f["why"].get<std::string>()));
  EXPECT_EQ(named, (std::vector<std::string>{"2025-07-09 Lakeview Motel Schedule C, line 24a motel.png missing",
                                             "2025-07-08 Taqueria Schedule C, line 24b IMG_2231.jpg damaged"}));

  const std::string text = Text(Volume({}));
  if (text.empty()) GTEST_SKIP() << "pdftotext is not installed";
  for (const char* shown : {"Missing supporting documents (2 files that cannot be read)",
                            "2025-07-09 Lakeview Motel Schedule C, line 24a motel.png file missing",
                            "2025-07-08 Taqueria · lunch with a client Schedule C, line 24b IMG_2231.jpg file damaged",
                            "Lakeview Motel 6130 Travel $180.00 No receipt (file"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  // Their transactions are marked in the detail.
  int marked = 0;
  for (auto at = text.find("No receipt (file"); at != std::string::npos; at = text.find("No receipt (file", at + 1)) ++marked;
  EXPECT_EQ(marked, 2);
  EXPECT_EQ(text.find("could not be read"), std::string::npos) << "no page for a file that is not there";
}

// A partnership's lines are Form 1065's as the form has them now, tied to
// its ordinary business income; a household's rentals are Schedule E's,
// the property's depreciation worked out before it is posted and the roof
// bought for it listed with line 18.
TEST_F(PhotographerYear, APartnershipAndARentalTieToTheirOwnForms) {
  book_ = NewBook("mmllc", "US", "Studio LLC");
  Pay("2025-02-01", "1000", "4000", "10000.00", "Shoots");
  Pay("2025-03-01", "6140", "2000", "100.00", "Cafe Rio");
  Pay("2025-03-02", "6080", "2000", "200.00", "Staples");
  Pay("2025-06-01", "1500", "2000", "2000.00", "B&H Photo", "lenses");
  // The partnership elects its 5-year property of 2025 out of bonus.
  ASSERT_EQ(Api("POST", BookPath(book_, "/act/bonus_class"), {{"year", 2025}, {"class", "5"}, {"out", true}}).status, 200);
  Rec("fixedasset", "lens", {{"name", "Lenses"}, {"cat", "computer_5"}, {"placed", "2025-06-01"}, {"cost", "2000.00"},
                             {"bus_pct", 100}, {"bonus", false}});
  // Form 1065 (2025): line 1a $10,000; line 16a the lenses' first year,
  // 20 % of $2,000 (Pub 946 table A-1, 5-year half-year); line 21 the
  // office things and half the meals (sec. 274(n)), $250; line 23
  // $10,000 - $400 - $250 = $9,350.
  const Json llc = Plan();
  EXPECT_EQ(Rows(llc), (std::vector<Row>{{"Form 1065, line 1a", 1, "10,000.00", ""},
                                         {"Form 1065, line 16a", 0, "0.00", "400.00", 1},
                                         {"Form 1065, line 21", 2, "300.00", "250.00"}}));
  EXPECT_EQ(llc["nets"], Json::array({{{"label", "Ordinary business income (Form 1065, line 23)"},
                                       {"books", "9,700.00"},
                                       {"return", "9,350.00"}}}));
  for (const auto& l : ScheduleC()["form1065_lines"]) {
    if (l["line"] == "1065:23") {
      EXPECT_EQ(l["amount"], 9350.0) << "the return's own line 23";
    }
  }

  book_ = NewBook("personal", "US", "Home");
  ASSERT_EQ(Api("POST", BookPath(book_, "/act/rentals_setup"), Json::object()).status, 200);
  Rec("property", "p1", {{"name", "Maple duplex"}, {"placed", "2024-01-15"}, {"purchase", "300000.00"},
                         {"land", "50000.00"}, {"active", true}, {"days", {{"2025", {{"fair", 365}, {"personal", 0}}}}}});
  auto classed = [&](const std::string& date, const std::string& dr, const std::string& cr, const std::string& amount,
                     const std::string& payee) {
    Post(book_, {{"date", date}, {"payee", payee}, {"memo", ""},
                 {"lines", Json::array({{{"account", Acct(book_, dr)}, {"debit", amount}, {"class", "p1"}},
                                        {{"account", Acct(book_, cr)}, {"credit", amount}, {"class", "p1"}}})}});
  };
  classed("2025-01-31", "1000", "8000", "24000.00", "Tenants");
  classed("2025-04-10", "8110", "1000", "1200.00", "Ace Plumbing");
  classed("2025-05-20", "1580", "1000", "8000.00", "Roofers Inc");
  Rec("fixedasset", "bldg", {{"property", "p1"}, {"name", "Maple duplex building"}, {"cat", "residential_27_5"},
                             {"placed", "2024-01-15"}, {"cost", "250000.00"}, {"bus_pct", 100}});
  // Schedule E (2025): line 3 $24,000; line 14 $1,200; line 18 a full year
  // of the building's $250,000 over 27.5 years (Pub 946 table A-6),
  // $9,090.91; line 21 $24,000 - $1,200 - $9,090.91 = $13,709.09.
  const Json home = Plan();
  EXPECT_EQ(Rows(home), (std::vector<Row>{{"Schedule E, line 3", 1, "24,000.00", ""},
                                          {"Schedule E, line 14", 1, "1,200.00", ""},
                                          {"Schedule E, line 18", 0, "0.00", "9,090.91", 1}}));
  EXPECT_EQ(home["groups"][2]["limits"],
            Json::array({"depreciation of the rental property, not yet posted: $9,090.91"}));
  EXPECT_EQ(home["nets"], Json::array({{{"label", "Rents and royalties less expenses (Schedule E, line 21, all properties)"},
                                        {"books", "22,800.00"},
                                        {"return", "13,709.09"}}}));
  auto e = Get(BookPath(book_, "/calc/schedule_e"), {{"year", "2025"}});
  ASSERT_EQ(e.status, 200) << e.res.body;
  EXPECT_NEAR(e.json()["net_total"].get<double>(), 13709.09, 0.005) << "the return's own net";
}

// On the cash method the return counts a sale on credit when it is paid:
// the December sale collected in January is in the books' line 1 of 2025,
// not in the return's, and the summary says why.
TEST_F(PhotographerYear, OnTheCashMethodTheLineASaleOnCreditChangesSaysWhy) {
  book_ = NewBook("sole_prop", "US", "Consulting");
  Pay("2025-03-01", "1000", "4000", "5000.00", "Walk-in");
  Pay("2025-12-15", "1100", "4000", "2000.00", "Acme Co");
  Pay("2026-01-08", "1000", "1100", "2000.00", "Acme Co");
  Pay("2025-04-01", "6080", "1000", "100.00", "Staples");
  Rec("bizsettings", "main", {{"method", "cash"}});
  const Json plan = Plan();
  EXPECT_EQ(Rows(plan), (std::vector<Row>{{"Schedule C, line 1", 2, "7,000.00", "5,000.00"},
                                          {"Schedule C, line 18", 1, "100.00", ""}}));
  EXPECT_EQ(plan["groups"][0]["limits"],
            Json::array({"cash method: an invoice counts when paid, and a debt never received is neither income nor a deduction"}));
  EXPECT_FALSE(plan["groups"][1].contains("limits"));
}

}  // namespace
}  // namespace qv::server
