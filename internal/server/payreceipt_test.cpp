// The payment-receipt PDF: number words, the page and its route.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/tax/tax.h"
#include "internal/ocr/test_images.h"
#include "internal/pdf/font.h"
#include "internal/pdf/text.h"
#include "internal/pdf/test_pdf.h"
#include "internal/server/biz_test_util.h"
#include "internal/server/book_test_util.h"
#include "internal/server/module_test_util.h"
#include "internal/server/payreceipt.h"

namespace qv::server {
namespace {

using base::Json;
using testing::Reply;
using namespace std::string_literals;

// A red picture of w x h, for a signature.
std::string redPng(int w, int h) {
  return ocr::test::png(w, h, [](int, int) { return ocr::test::Rgb{255, 0, 0}; });
}

// ---- words and labels ------------------------------------------------------------------

TEST(PayReceiptWords, Words3) {
  struct Case {
    int n;
    const char* want;
  } cases[] = {{0, ""},
               {7, "seven"},
               {19, "nineteen"},
               {20, "twenty"},
               {99, "ninety-nine"},
               {100, "one hundred"},
               {115, "one hundred fifteen"},
               {342, "three hundred forty-two"},
               {999, "nine hundred ninety-nine"},
               {1000, ""},
               {1999, ""},
               {-1, ""}};
  for (const auto& c : cases) EXPECT_EQ(words3(c.n), c.want) << c.n;
}

TEST(PayReceiptWords, AmountWords) {
  struct Case {
    std::int64_t cents;
    const char* want;
  } cases[] = {
      {123456, "One thousand two hundred thirty-four and 56/100 dollars"},
      {100000000, "One million and 00/100 dollars"},
      {7, "Zero and 07/100 dollars"},
      {0, "Zero and 00/100 dollars"},
      {125000, "One thousand two hundred fifty and 00/100 dollars"},
      {100, "One and 00/100 dollars"},
      // Just below a trillion dollars: worded as it always was.
      {99999999999999, "Nine hundred ninety-nine billion nine hundred ninety-nine million nine hundred ninety-nine "
                       "thousand nine hundred ninety-nine and 99/100 dollars"},
      // From a trillion on, the billions never reach 1000.
      {100000000000000, "One trillion and 00/100 dollars"},
      {200000000000000, "Two trillion and 00/100 dollars"},
      {100000000000000000, "One thousand trillion and 00/100 dollars"},
      {123456789012345678, "One thousand two hundred thirty-four trillion five hundred sixty-seven billion eight "
                           "hundred ninety million one hundred twenty-three thousand four hundred fifty-six and 78/100 "
                           "dollars"},
      {std::numeric_limits<std::int64_t>::max(),
       "Ninety-two thousand two hundred thirty-three trillion seven hundred twenty billion three hundred sixty-eight "
       "million five hundred forty-seven thousand seven hundred fifty-eight and 07/100 dollars"},
      {-7, "Minus zero and 07/100 dollars"},
      {std::numeric_limits<std::int64_t>::min(),
       "Minus ninety-two thousand two hundred thirty-three trillion seven hundred twenty billion three hundred "
       "sixty-eight million five hundred forty-seven thousand seven hundred fifty-eight and 08/100 dollars"},
  };
  for (const auto& c : cases) EXPECT_EQ(amountWords(c.cents), c.want) << c.cents;
}

TEST(PayReceiptWords, NumbersIdsAndMethods) {
  EXPECT_EQ(receiptNo(12), "PR-0012");
  EXPECT_EQ(receiptNo(12345), "PR-12345");
  EXPECT_EQ(shortID("0123456789abcdef0123456789abcdef"), "01234567");
  EXPECT_EQ(shortID("abc"), "abc");
  EXPECT_EQ(shortID("付款收据付款收据付款"), "付款收据付款收据") << "cut by characters, not bytes";

  std::vector<std::string> keys;
  for (const auto& m : methodLabels) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cash", "zelle", "check", "venmo", "other"}));
  struct Case {
    const char* method;
    const char* ref;
    const char* want;
  } cases[] = {{"zelle", "4412", "Zelle \u00B7 4412"}, {"check", "", "支票 Check"}, {"cash", "", "现金 Cash"},
               {"venmo", "", "Venmo"},                 {"other", "x", "其他 Other \u00B7 x"},
               {"paypal", "", ""},                     {"", "", ""}};
  for (const auto& c : cases) EXPECT_EQ(methodText(c.method, c.ref), c.want) << c.method;
}

// ---- fixtures --------------------------------------------------------------------------


class PayReceiptAPI : public testing::ModuleAPI {
 protected:
  const ledger::Book& B(const std::string& id) { return AppTestPeer::Book(*app_, id); }
  void PutRec(const std::string& book, const std::string& kind, const std::string& rid, const Json& data) {
    ASSERT_EQ(AppTestPeer::Apply(*app_, book, "rec.put", {{"id", rid}, {"kind", kind}, {"data", data}}).status, 200);
  }
  std::string Blob(const std::string& book, const std::string& bytes, const std::string& mime) {
    auto r = Upload(BookPath(book, "/blobs"), bytes, {{"X-Mime", mime}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("blob", "");
  }
  // A $1,250.00 payment from the bank account.
  std::string Paid(const std::string& book) {
    return Post(book, EntryBody("2024-05-06", Acct(book, "6080"), Acct(book, "1000"), "1250.00", "", "Ann"));
  }
  // Receipt record rid with number 12 for the entry; extra keys override.
  void Receipt(const std::string& book, const std::string& rid, const std::string& entry, Json extra = Json::object()) {
    Json r = {{"id", rid},       {"no", 12},         {"entry", entry}, {"payee", "Ann Lee"}, {"work", "Set-up crew"},
              {"event", "Expo"}, {"method", "zelle"}, {"method_ref", "4412"}};
    r.update(extra);
    PutRec(book, "payrcpt", rid, r);
  }
  Reply Pdf(const std::string& book, const std::string& rid) { return Get(BookPath(book, "/pdf/payreceipt/" + rid), {}); }

  // The text pdftotext reads from a PDF, white space collapsed; nullopt
  // without the program.
  std::optional<std::string> Text(const std::string& pdfBytes) {
    std::string file = pdf::testing::save(tmp_, fmt::format("r{}.pdf", ++files_), pdfBytes);
    auto run = pdf::testing::tool("pdftotext", {"-enc", "UTF-8", file, "-"});
    if (!run) return std::nullopt;
    EXPECT_EQ(run->exit_code, 0) << run->err;
    return pdf::testing::words(run->out);
  }
  // The content stream of the first page of PDF bytes.
  static std::string Content(const std::string& pdfBytes) {
    auto parsed = pdf::testing::parse(pdfBytes);
    return pdf::testing::inflate(parsed.stream[11]);
  }

  base::TempDir tmp_{"qv-payrcpt-test"};
  int files_ = 0;
};

// ---- the route ---------------------------------------------------------------------------

TEST_F(PayReceiptAPI, RouteServesTheReceiptInlineAndLogsNothing) {
  std::string id = NewBook("sole_prop", "US", "Shop");
  std::string e = Paid(id);
  Receipt(id, "r12", e);
  PutRec(id, "payrcpt", "bad", {{"id", "bad"}, {"no", "twelve"}});

  struct Case {
    std::string book, rid;
  } missing[] = {{id, "nosuch"}, {id, "bad"}, {"0123456789abcdef0123456789abcdef", "r12"}};
  for (const auto& c : missing) {
    auto r = Pdf(c.book, c.rid);
    EXPECT_EQ(r.status, 404) << c.rid;
    EXPECT_EQ(r.json(), (Json{{"error", "err.not_found"}})) << c.rid;
  }

  const std::size_t logged = B(id).log().size();
  auto r = Pdf(id, "r12");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.res.header("Content-Type"), "application/pdf");
  EXPECT_EQ(r.res.header("Content-Disposition"), "inline; filename=\"payment-receipt-PR-0012.pdf\"");
  EXPECT_EQ(r.res.header("Cache-Control"), "no-store");
  EXPECT_TRUE(r.res.body.starts_with("%PDF-1.7"));
  EXPECT_EQ(B(id).log().size(), logged) << "printing a receipt writes no event";

  Request req = testing::MakeRequest("GET", BookPath(id, "/pdf/payreceipt/r12"));
  EXPECT_EQ(Send(req).error(), "locked");

  std::string file = pdf::testing::save(tmp_, "check.pdf", r.res.body);
  if (auto check = pdf::testing::tool("qpdf", {"--check", file})) {
    EXPECT_EQ(check->exit_code, 0) << check->out;
  }
  if (auto info = pdf::testing::tool("pdfinfo", {file})) {
    EXPECT_NE(info->out.find("付款收据 Payment Receipt PR-0012"), std::string::npos) << info->out;
    EXPECT_NE(pdf::testing::words(info->out).find("Pages: 1 "), std::string::npos) << info->out;
  }
}

TEST_F(PayReceiptAPI, TextOfTheReceipt) {
  std::string id = NewBook("sole_prop", "US", "Shop");
  std::string e = Paid(id);
  Receipt(id, "r12", e, {{"signed_at", "2024-05-07"}, {"signer", "Ann L."}});
  auto text = Text(Pdf(id, "r12").res.body);
  if (!text) GTEST_SKIP() << "pdftotext is not installed";
  for (const std::string& want :
       {"Shop"s, "No. PR-0012"s, "$1,250.00"s, "One thousand two hundred fifty and 00/100 dollars"s,
        "Zelle \u00B7 4412"s, "2024-05-06"s, "Ann Lee"s, "Set-up crew"s, "Expo"s, "2024-05-07"s, "Ann L."s,
        "I confirm that I received the payment above for the work described."s,
        fmt::format("Qvdesk Ledgers \u00B7 PR-0012 \u00B7 {}", e.substr(0, 8))})
    EXPECT_NE(text->find(want), std::string::npos) << want << "\n" << *text;
  EXPECT_EQ(text->find("Paid on behalf"), std::string::npos) << "no row without paid_by";

  Receipt(id, "r12", e, {{"method", "check"}, {"method_ref", ""}});
  text = Text(Pdf(id, "r12").res.body);
  if (pdf::loadCJK()) {
    EXPECT_NE(text->find("支票 Check"), std::string::npos) << *text;
    EXPECT_NE(text->find("付款收据 Payment Receipt"), std::string::npos) << *text;
  }
  EXPECT_EQ(text->find("4412"), std::string::npos) << *text;

  ASSERT_EQ(Api("DELETE", BookPath(id, "/entries/" + e)).status, 200);
  auto gone = Pdf(id, "r12");
  ASSERT_EQ(gone.status, 200) << "a receipt outlives its entry";
  text = Text(gone.res.body);
  EXPECT_NE(text->find("$0.00"), std::string::npos) << *text;
  EXPECT_NE(text->find("Zero and 00/100 dollars"), std::string::npos) << *text;
  EXPECT_EQ(text->find("2024-05-06"), std::string::npos) << *text;
}

// A payment with taxes withheld: the payee confirms what reached them, and
// the receipt shows the withholding and the whole payment beside it.
TEST_F(PayReceiptAPI, TextOfAReceiptWithTaxesWithheld) {
  std::string id = NewBook("sole_prop", "US", "Shop");
  auto line = [&](const char* code, const char* side, const char* amount) {
    return Json{{"account", Acct(id, code)}, {side, amount}};
  };
  const std::string withheld = Post(id, {{"date", "2024-05-06"}, {"payee", "Ann"},
                                         {"lines", Json::array({line("6080", "debit", "1000.00"),
                                                                line("1000", "credit", "760.00"),
                                                                line("2200", "credit", "240.00")})}});
  const std::string plain = Paid(id);
  Receipt(id, "held", withheld);
  Receipt(id, "plain", plain, {{"no", 13}});
  auto text = Text(Pdf(id, "held").res.body);
  if (!text) GTEST_SKIP() << "pdftotext is not installed";
  for (const std::string& want :
       {"Amount received $760.00"s, "Seven hundred sixty and 00/100 dollars"s, "Withheld for taxes $240.00"s,
        "Amount of the payment $1,000.00"s, "I confirm that I received the payment above for the work described."s})
    EXPECT_NE(text->find(want), std::string::npos) << want << "\n" << *text;
  EXPECT_EQ(text->find("One thousand and 00/100"), std::string::npos) << *text;

  // Without withholding the one amount is both.
  text = Text(Pdf(id, "plain").res.body);
  for (const std::string& want : {"Amount $1,250.00"s, "One thousand two hundred fifty and 00/100 dollars"s})
    EXPECT_NE(text->find(want), std::string::npos) << want << "\n" << *text;
  for (const char* absent : {"Amount received", "Withheld for taxes", "Amount of the payment"})
    EXPECT_EQ(text->find(absent), std::string::npos) << absent << "\n" << *text;
}

TEST_F(PayReceiptAPI, PaidOnBehalfNamesTheMemberOrTheId) {
  std::string id = NewBook("mmllc", "US", "Partners");
  std::string e = Paid(id);
  PutRec(id, "llcmember", "m1", {{"id", "m1"}, {"name", "Li Wei"}, {"n", 1}, {"pct", 50}});
  struct Case {
    const char* paid_by;
    const char* name;
  } cases[] = {{"m1", "Li Wei"}, {"m9", "m9"}};
  for (const auto& c : cases) {
    Receipt(id, "r", e, {{"paid_by", c.paid_by}});
    auto text = Text(Pdf(id, "r").res.body);
    if (!text) GTEST_SKIP() << "pdftotext is not installed";
    EXPECT_NE(text->find(fmt::format("Paid by {} on behalf of the company", c.name)), std::string::npos) << *text;
    if (pdf::loadCJK()) {
      EXPECT_NE(text->find(fmt::format("由成员 {} 代公司支付", c.name)), std::string::npos) << *text;
    }
  }
}

// ---- the signature ----------------------------------------------------------------------

TEST_F(PayReceiptAPI, SignatureStandsOnItsLine) {
  std::string id = NewBook("sole_prop", "US", "Shop");
  std::string e = Paid(id);
  struct Case {
    int w, h;
    const char* draws;  // the start of the image's drawing operator
  } cases[] = {{600, 200, "q 228.000 0 0 76.000 64.00 "}, {600, 100, "q 230.000 0 0 38.333 64.00 "}};
  biz::PayReceipt r;
  r.no = 12;
  r.entry = e;
  r.payee = "Ann";
  for (const auto& c : cases) {
    pdf::Doc doc = pdf::New("t", nullptr);
    std::string sig = redPng(c.w, c.h);
    layPayReceipt(doc, B(id), sig, r);
    ASSERT_EQ(doc.Pages.size(), 1u);
    const std::string& buf = doc.Pages[0]->buf;
    std::size_t at = buf.find(c.draws);
    ASSERT_NE(at, std::string::npos) << c.w << "x" << c.h << "\n" << buf;
    // The image's lower edge lies 2 points above the signature rule.
    const double bottom = std::stod(buf.substr(at + std::string_view(c.draws).size()));
    const std::string rule = fmt::format("0.000 G 0.80 w 64.00 {:.2f} m 314.00 {:.2f} l S", bottom - 2, bottom - 2);
    EXPECT_NE(buf.find(rule), std::string::npos) << rule << "\n" << buf;
  }

  // A longer work text moves the box and the signature down by 15 points a line.
  auto boxAt = [&](const std::string& work) {
    pdf::Doc doc = pdf::New("t", nullptr);
    biz::PayReceipt w = r;
    w.work = work;
    layPayReceipt(doc, B(id), std::nullopt, w);
    const std::string& buf = doc.Pages[0]->buf;
    std::size_t at = buf.find("0.950 g 64.00 ");
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(buf.find(" cm /Im"), std::string::npos) << "no image without a signature";
    return std::stod(buf.substr(at + 14));
  };
  std::string longWork;
  for (int i = 0; i < 12; ++i) longWork += "stage building and teardown ";
  const std::size_t lines = pdf::Wrap(longWork, false, 314, 11, nullptr).size();
  ASSERT_GT(lines, 1u);
  EXPECT_DOUBLE_EQ(boxAt("Set-up") - boxAt(longWork), 15.0 * static_cast<double>(lines - 1));
}

TEST_F(PayReceiptAPI, SignatureThatIsNoImageKeepsTheLines) {
  std::string id = NewBook("sole_prop", "US", "Shop");
  std::string e = Paid(id);
  std::string pdfBlob = Blob(id, "%PDF-1.4\n%signed elsewhere\n", "application/pdf");
  ASSERT_FALSE(pdfBlob.empty());
  struct Case {
    const char* name;
    std::string blob;
  } cases[] = {{"a PDF", pdfBlob}, {"a blob that is not stored", std::string(64, 'a')}};
  for (const auto& c : cases) {
    Receipt(id, "r12", e, {{"sig_blob", c.blob}, {"signed_at", "2024-05-07"}, {"signer", "Ann"}});
    auto r = Pdf(id, "r12");
    ASSERT_EQ(r.status, 200) << c.name;
    std::string content = Content(r.res.body);
    EXPECT_EQ(content.find(" Do Q"), std::string::npos) << c.name;
    EXPECT_EQ(r.res.body.find("/Subtype /Image"), std::string::npos) << c.name;
    EXPECT_NE(content.find(" m 314.00 "), std::string::npos) << c.name << ": the payee's line";
    EXPECT_NE(content.find("0.80 w 364.00 "), std::string::npos) << c.name << ": the date line";
  }
}

TEST_F(PayReceiptAPI, RenderedSignatureEndsTwoPointsAboveTheRule) {
  std::string id = NewBook("sole_prop", "US", "Shop");
  std::string e = Paid(id);
  std::string sig = Blob(id, redPng(600, 200), "image/png");
  Receipt(id, "r12", e, {{"sig_blob", sig}, {"signed_at", "2024-05-07"}, {"signer", "Ann"}});
  auto r = Pdf(id, "r12");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(Content(r.res.body).find("q 228.000 0 0 76.000 64.00 "), std::string::npos);

  std::string file = pdf::testing::save(tmp_, "sig.pdf", r.res.body);
  auto page = pdf::testing::render(tmp_, file, 1, false);
  if (!page) GTEST_SKIP() << "pdftoppm is not installed";
  // Down one column through the picture (x 64 to 292) and the payee's
  // line (64 to 314), one pixel a point.
  const int x = 250;
  auto red = [&](int y) { return page->at(x, y, 0) > 200 && page->at(x, y, 1) < 80 && page->at(x, y, 2) < 80; };
  int top = -1, last = -1;
  for (int y = 0; y < page->h; ++y)
    if (red(y)) {
      if (top < 0) top = y;
      last = y;
    }
  ASSERT_GE(top, 0) << "the signature is drawn";
  EXPECT_NEAR(last + 1 - top, 76, 1) << "76 points high";
  // The rule: the ink-weighted centre of the grey rows just below.
  double ink = 0, weighted = 0;
  for (int y = last + 1; y <= last + 6; ++y) {
    double d = 255 - page->at(x, y, 1);
    ink += d;
    weighted += d * (y + 0.5);
  }
  ASSERT_GT(ink, 0) << "a rule below the signature";
  EXPECT_NEAR(weighted / ink - (last + 1), 2.0, 0.5) << "lower edge at " << last + 1;
}

// ---- numbers of receipts and invoices ----------------------------------------------------

class DocumentNumbers : public testing::BookAPI {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Restart();
    cookie_ = SetUpVault();
  }
  void Restart() {
    Open(testing::BizRegistry());
  }
  void Unlock() {
    auto r = Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump());
    ASSERT_EQ(r.status, 200) << r.res.body;
    cookie_ = CookieOf(r);
  }
};

// Each step writes a document ("+") or deletes one ("-" and its place among
// those written, from 1), or starts the program again ("restart"); the
// number the last write gets is what the row expects.
TEST_F(DocumentNumbers, ANumberOnceGivenIsNotGivenAgainAcrossARestart) {
  struct Case {
    const char* kind;
    std::vector<std::string> steps;
    Json want;
  } cases[] = {
      {"payrcpt", {"+", "+", "+", "-3", "restart", "+"}, 4},
      {"payrcpt", {"+", "+", "+", "-2", "restart", "+"}, 4},
      {"payrcpt", {"+", "+", "-2", "restart", "-1", "restart", "+"}, 3},
      {"invoice", {"+", "+", "+", "-3", "restart", "+"}, "1003"},
      {"invoice", {"+", "+", "-1", "restart", "+"}, "1002"},
  };
  for (const Case& c : cases) {
    std::string id = NewBook("sole_prop", "US", "Shop");
    const std::string customer =
        Api("PUT", BookPath(id, "/rec/customer/new"), {{"name", "Acme"}}).json().value("id", "");
    std::vector<std::string> written;
    Json got;
    for (const std::string& step : c.steps) {
      if (step == "restart") {
        Restart();
        Unlock();
      } else if (step[0] == '-') {
        const std::string& rid = written.at(std::stoul(step.substr(1)) - 1);
        ASSERT_EQ(Api("DELETE", BookPath(id, "/rec/" + std::string(c.kind) + "/" + rid)).status, 200) << step;
      } else {
        const Json body = std::string_view(c.kind) == "invoice"
                              ? Json{{"customer", customer}, {"date", "2024-05-06"},
                                     {"lines", Json::array({{{"qty", 1}, {"price", "10.00"}}})}}
                              : Json{{"entry", Post(id, EntryBody("2024-05-06", Acct(id, "6080"), Acct(id, "1000"),
                                                                  "50.00"))},
                                     {"payee", "Ann"},
                                     {"method", "cash"}};
        auto r = Api("PUT", BookPath(id, "/rec/" + std::string(c.kind) + "/new"), body);
        ASSERT_EQ(r.status, 200) << r.res.body;
        written.push_back(r.json().value("id", ""));
        got = r.json()[std::string_view(c.kind) == "invoice" ? "number" : "no"];
      }
    }
    EXPECT_EQ(got, c.want) << c.kind << " " << Json(c.steps).dump();
  }
}

// A book written before numbers were kept at all: its log holds the puts
// and the deletes of invoices 1000 and 1001 and of payment receipts 1 and
// 2, and nothing more. Read by this version, those numbers are used: none
// is given again, by numbering or typed.
TEST_F(DocumentNumbers, NumbersDeletedBeforeTheyWereKeptStayUsed) {
  const std::string id = NewBook("sole_prop", "US", "Shop");
  const std::string customer =
      Api("PUT", BookPath(id, "/rec/customer/new"), {{"name", "Acme"}}).json().value("id", "");
  std::vector<std::string> entries;
  for (int n = 0; n < 4; ++n)
    entries.push_back(Post(id, EntryBody("2024-05-0" + std::to_string(n + 1), Acct(id, "6080"), Acct(id, "1000"), "50.00")));
  // The log as the earlier version wrote it.
  store::Store& st = AppTestPeer::Store(*app_);
  const base::SecureBytes& key = AppTestPeer::BookState(*app_, id).key;
  auto logged = [&](const std::string& type, const Json& data) {
    ASSERT_TRUE(st.Append(id, key.span(), type, data)) << type;
  };
  for (const auto& [rid, number] : {std::pair{"old1", "1000"}, std::pair{"old2", "1001"}}) {
    logged("rec.put", Json(ledger::RecPut{"invoice", rid,
                                          Json{{"id", rid}, {"number", number}, {"customer", customer},
                                               {"date", "2024-05-06"}, {"due", "2024-05-06"},
                                               {"lines", Json::array({{{"desc", ""}, {"qty", 1}, {"price", "10.00"},
                                                                       {"account", ""}}})},
                                               {"tax_rate", 0}, {"notes", ""}, {"status", "draft"}, {"entry", ""},
                                               {"payments", nullptr}}}));
    logged("rec.del", Json(ledger::RecDel{"invoice", rid}));
  }
  for (int no = 1; no <= 2; ++no) {
    const std::string rid = "pr" + std::to_string(no);
    logged("rec.put", Json(ledger::RecPut{"payrcpt", rid,
                                          Json{{"id", rid}, {"no", no}, {"entry", entries[static_cast<size_t>(no - 1)]},
                                               {"vendor", ""}, {"payee", "Ann"}, {"work", ""}, {"event", ""},
                                               {"method", "cash"}, {"method_ref", ""}, {"paid_by", ""},
                                               {"sig_blob", ""}, {"signed_at", ""}, {"signer", ""}, {"attach", ""}}}));
  }
  logged("rec.del", Json(ledger::RecDel{"payrcpt", "pr2"}));
  Restart();
  Unlock();

  const Json invoice{{"customer", customer}, {"date", "2024-05-06"}, {"lines", Json::array({{{"qty", 1}, {"price", "10.00"}}})}};
  auto receipt = [&](int entry, const Json& extra) {
    Json body{{"entry", entries[static_cast<size_t>(entry)]}, {"payee", "Ann"}, {"method", "cash"}};
    body.update(extra);
    return Api("PUT", BookPath(id, "/rec/payrcpt/new"), body);
  };
  Json typed = invoice;
  typed["number"] = "1001";
  auto taken = Api("PUT", BookPath(id, "/rec/invoice/new"), typed);
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(taken.error(), "err.number_taken");
  auto taken_no = receipt(2, {{"no", 2}});
  EXPECT_EQ(taken_no.status, 400);
  EXPECT_EQ(taken_no.error(), "err.number_taken");
  EXPECT_EQ(Api("PUT", BookPath(id, "/rec/invoice/new"), invoice).json()["number"], "1002");
  EXPECT_EQ(receipt(2, Json::object()).json()["no"], 3);
}

}  // namespace
}  // namespace qv::server
