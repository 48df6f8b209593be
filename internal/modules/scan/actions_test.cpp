// The working side of the receipt module: reading, posting, linking and
// unlinking receipts, and the calculations of the receipt page. The
// recognition program is a shell script and the language model a local
// HTTP stand-in, so no test leaves this computer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/ai/ai.h"
#include "internal/base/file.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/docs/docs.h"
#include "internal/modules/scan/test_book.h"
#include "internal/ocr/ocr.h"
#include "internal/ocr/test_images.h"

namespace qv::scan {
namespace {

using namespace std::chrono_literals;
using base::Json;
using testing::Hex;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;

const std::string kChina = "01,04,,12345678,100.50,20240305,1234";
const std::string kTaiwan = "AB1234567811303051234000003B6000003E80000000012345678";
const std::string kKey = "AIzaSy-test-key-0123456789abcdefWXYZ";

// The language model: answers every request with the reply text set last,
// wrapped as Gemini wraps it, or with a failure status.
class Model {
 public:
  Model() {
    svr_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++calls_;
      res.status = status_;
      res.set_content(Body(reply_), "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Model() {
    svr_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The reply text as Gemini wraps it.
  static std::string Body(const std::string& reply) {
    return Json{{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", reply}}})}}}}})}}
        .dump();
  }
  void answer(std::string reply, int status = 200) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
    status_ = status;
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string reply_;
  int status_ = 200;
  int calls_ = 0;
};

class Receipts : public ::testing::Test {
 protected:
  void SetUp() override {
    ocr::testing::set_search(ocr::testing::SearchList{dir_.path(), {}});
    ocr::testing::reset_langs();
    ai::testing::set_origins(model_.origin(), model_.origin());
    ai::testing::set_time_limit(10s);
  }
  void TearDown() override {
    ocr::testing::set_search(std::nullopt);
    ocr::testing::reset_langs();
    ai::testing::set_origins(std::nullopt, std::nullopt);
    ai::testing::reset_time_limit();
  }

  // The recognition program prints text for every image.
  void Recognises(const std::string& text) {
    std::string script = "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then printf 'List (1):\\neng\\n'; exit 0; fi\n"
                         "cat > /dev/null\ncat <<'EOF'\n" +
                         text + "\nEOF\n";
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "tesseract"), script, 0755));
  }
  void Settings(std::string engine, std::string key) {
    book_.Raw("scansettings", "main", Json{{"engine", engine}, {"provider", "gemini"}, {"model", ""}, {"key", key}});
  }
  // A receipt as uploaded: its file is served by the blob reader.
  void Receipt(std::string id, std::string mime, std::string bytes, Json change = Json::object()) {
    const std::string blob = Hex(static_cast<char>('a' + blobs_.size()));
    blobs_[blob] = std::move(bytes);
    Json r{{"id", id},        {"blob", blob},     {"mime", mime},  {"size", 10},  {"filename", "r"},
           {"uploaded", "2024-03-09"}, {"status", "new"}, {"total", "0.00"}, {"tax", "0.00"}, {"doc_type", "receipt"}};
    for (const auto& [k, v] : change.items()) r[k] = v;
    book_.Raw("receipt", id, r);
  }

  modules::Ctx Ctx() {
    modules::Ctx c = book_.ctx();
    c.blob = [this](std::string_view id) -> base::Result<base::Bytes> {
      auto it = blobs_.find(id);
      if (it == blobs_.end()) return base::fail(base::Code::NotFound, "no such attachment");
      return base::Bytes(it->second.begin(), it->second.end());
    };
    return c;
  }
  base::Result<modules::ActionResult> Act(std::string_view name, const Json& body) {
    return Reg().GetAction(name, book_.book().info().type)->run(Ctx(), body.dump());
  }
  // Runs the action and appends what it asked for; the result.
  Json Done(std::string_view name, const Json& body) {
    auto r = Act(name, body);
    EXPECT_TRUE(r.has_value()) << name << ": " << KeyOf(r);
    if (!r) return {};
    book_.Run(r->ops);
    return r->result.value_or(Json());
  }
  base::Result<Json> Calc(std::string_view name, modules::Query q = {}) {
    return Reg().GetCalc(name, book_.book().info().type)->run(Ctx(), q);
  }
  scan::Receipt Stored(std::string_view id) {
    scan::Receipt r;
    EXPECT_TRUE(book_.book().Rec("receipt", id, r)) << id;
    return r;
  }

  base::TempDir dir_{"qvscan"};
  Model model_;
  TestBook book_{"sole_prop"};
  std::map<std::string, std::string, std::less<>> blobs_;
};

const std::string kPhoto = ocr::test::png(4, 4, ocr::test::grey([](int, int) { return 200; }));
const std::string kNoTotal =
    "⚠ 这一页没有合计行（可能是多页票据的一页），总额请对照票据填写\n⚠ no total line on this page (one page of a "
    "longer receipt?) — type the total from the receipt";
// The mainland VAT invoice's note: Chinese, then English on a line of its own.
const std::string kVATNote =
    "发票二维码里的金额是不含税金额，请对照票面「价税合计」修改总额\nThe QR code holds the amount before tax: correct "
    "the total to the invoice's printed total including tax";

TEST_F(Receipts, AQRCodeIsReadWhateverTheEngine) {
  Recognises("Shop\n2024-03-01\nTotal 99.00");
  Settings("both", kKey);
  for (std::string engine : {"local", "ai", "auto", "both", ""}) {
    Receipt("r1", "image/png", kPhoto);
    Json r = Done("scan_extract", {{"id", "r1"}, {"engine", engine}, {"qr", "  " + kChina + "\n"}});
    EXPECT_EQ(r["engine"], "qr") << engine;
    EXPECT_EQ(r["ocr_text"], "  " + kChina + "\n") << engine;
    EXPECT_EQ(r["check"], kVATNote) << engine;
    EXPECT_EQ(r["status"], "review");
    EXPECT_EQ(r["invoice_no"], "12345678");
    // A yuan invoice in a dollar book: the yuan kept apart, the dollars asked for.
    EXPECT_EQ(r["total"], "0.00");
    EXPECT_EQ(r["currency"], "CNY");
    EXPECT_EQ(r["foreign_total"], "100.50");
    EXPECT_EQ(r["date"], "2024-03-05");
    EXPECT_EQ(r["error"], "");
  }
  Receipt("r2", "image/png", kPhoto);
  EXPECT_EQ(Done("scan_extract", {{"id", "r2"}, {"qr", kTaiwan}})["check"],
            "台湾电子发票二维码：卖方名称请对照票面填写\nTaiwan e-invoice QR code: type the seller's name from the invoice");
  EXPECT_EQ(model_.calls(), 0);

  struct Case {
    Json body;
    std::string key;
  } refused[] = {
      {{{"id", "r1"}, {"engine", "qr"}, {"qr", kChina}}, "err.bad_request"},
      {{{"id", "r1"}, {"qr", "01,04,,,100.50,20240305"}}, "err.qr_unreadable"},
      {{{"id", "r1"}, {"ai_text", "no object here"}}, "err.ai_parse"},
      {{{"id", "r1"}, {"ai_text", "{\"total\": [1}"}}, "err.ai_parse"},
      {{{"id", "r1"}, {"qr", 5}}, "err.bad_request"},
      {{{"id", "nope"}, {"qr", kChina}}, "not found"},
  };
  for (const auto& c : refused) EXPECT_EQ(KeyOf(Act("scan_extract", c.body)), c.key) << c.body.dump();
}

// An invoice QR code in another currency than the book's is not posted as the
// book's money: the receipt keeps the invoice's currency and total and asks
// for the book's amount. A red-letter (credit) invoice is posted the other
// way. In the book's own currency the invoice's amount stands.
TEST_F(Receipts, QRInvoicesKeepTheirCurrencyAndSign) {
  const std::string red = "01,32,,24442000000012345670,-1060.00,20241105,,B4F4";
  struct Row {
    std::string name, currency, qr;
    bool credit;
    std::string total, doc_currency, foreign, typed;
    std::string debit, credit_account;
  };
  const std::vector<Row> rows = {
      {"Taiwan e-invoice in a dollar book", "USD", kTaiwan, false, "0.00", "TWD", "1000.00", "31.00", "id6080",
       "id1000"},
      {"mainland invoice in a dollar book", "USD", kChina, false, "0.00", "CNY", "100.50", "14.00", "id6080", "id1000"},
      {"red-letter invoice in a dollar book", "USD", red, true, "0.00", "CNY", "1060.00", "146.00", "id1000",
       "id6080"},
      {"red-letter invoice in a yuan book", "CNY", red, true, "1060.00", "", "", "", "id1000", "id6080"},
      {"Taiwan e-invoice in a NT$ book", "TWD", kTaiwan, false, "1000.00", "", "", "", "id6080", "id1000"},
  };
  for (const auto& row : rows) {
    book_ = TestBook("sole_prop", row.currency);
    Receipt("q", "image/png", kPhoto);
    Json r = Done("scan_extract", {{"id", "q"}, {"qr", row.qr}});
    EXPECT_EQ(r["total"], row.total) << row.name;
    EXPECT_EQ(r.value("credit", false), row.credit) << row.name;
    EXPECT_EQ(r.value("currency", ""), row.doc_currency) << row.name;
    EXPECT_EQ(r.value("foreign_total", ""), row.foreign) << row.name;
    Json edit = r;
    edit["account"] = "id6080";
    edit["pay_account"] = "id1000";
    if (!row.doc_currency.empty()) {
      ASSERT_TRUE(book_.Put("receipt", "q", edit)) << row.name;
      auto refused = Act("scan_post", {{"id", "q"}});
      EXPECT_EQ(KeyOf(refused), "err.receipt_currency") << row.name;
      EXPECT_EQ(refused.error().find_validation()->args(), Json::array({row.doc_currency, row.foreign})) << row.name;
      edit["total"] = row.typed;
      // The invoice's currency and total belong to the reading: an edit keeps them.
      edit.erase("currency");
      edit.erase("foreign_total");
    }
    Json stored = *book_.Put("receipt", "q", edit);
    EXPECT_EQ(stored.value("currency", ""), row.doc_currency) << row.name;
    auto p = Act("scan_post", {{"id", "q"}});
    ASSERT_TRUE(p) << row.name << ": " << KeyOf(p);
    const Json& lines = p->ops[0].data["lines"];
    const std::string amount = row.doc_currency.empty() ? row.total : row.typed;
    EXPECT_EQ(lines[0]["account"], row.debit) << row.name;
    EXPECT_EQ(lines[1]["account"], row.credit_account) << row.name;
    EXPECT_EQ(fmtAmt(lines[0]["debit"].get<std::int64_t>()), amount) << row.name;
  }
}

TEST_F(Receipts, APastedAnswerIsReadAsAModelsReply) {
  Receipt("r1", "image/png", kPhoto);
  Json r = Done("scan_extract",
                {{"id", "r1"},
                 {"ai_text", "Here it is:\n{\"vendor\":\"Cafe\",\"total\":\"12.50\",\"tax\":null,\"is_income\":true}\nBye"}});
  EXPECT_EQ(r["engine"], "gemini_web");
  EXPECT_EQ(r["doc_type"], "invoice");
  EXPECT_EQ(r["total"], "12.50");
  EXPECT_EQ(r["tax"], "0.00");
  EXPECT_EQ(r["vendor"], "Cafe");
  EXPECT_EQ(r["error"], "");
  // An invoice we issued is owed to us.
  EXPECT_EQ(r["pay_account"], "id1100");

  Receipt("r2", "image/png", kPhoto);
  r = Done("scan_extract", {{"id", "r2"}, {"ai_text", R"({"vendor":"Cafe","total":-3,"tax":-1})"}});
  EXPECT_EQ(r["total"], "0.00");
  EXPECT_EQ(r["tax"], "0.00");
  EXPECT_EQ(r["error"], "AI: negative total; AI: negative tax");
}

// A model's category is used only when it is an expense account (an
// income account for an invoice we issued): a money account, owner's draws
// or a code the book has not would book the amount where no report shows
// it. The receipt keeps no category and says why.
TEST_F(Receipts, AModelsCategoryThatIsNoExpenseIsNotProposed) {
  struct Row {
    std::string name, code, doc_type, account, error;
  } rows[] = {
      {"an expense", "6080", "receipt", "id6080", ""},
      {"the checking account", "1000", "receipt", "",
       "AI: category 1000 is not an expense account of this book (not used)"},
      {"owner's draws", "3100", "receipt", "", "AI: category 3100 is not an expense account of this book (not used)"},
      {"no such code", "<b>9999</b>", "receipt", "",
       "AI: category <b>9999</b> is not an expense account of this book (not used)"},
      {"an income for a purchase", "4000", "bill", "",
       "AI: category 4000 is not an expense account of this book (not used)"},
      {"an income for an invoice", "4000", "invoice", "id4000", ""},
      {"an expense for an invoice", "6080", "invoice", "",
       "AI: category 6080 is not an income account of this book (not used)"},
  };
  for (const auto& row : rows) {
    Receipt("c", "image/png", kPhoto);
    Json reply{{"vendor", "Nobody Known"}, {"date", "2024-03-05"}, {"total", 51.2}, {"doc_type", row.doc_type},
               {"category_code", row.code}};
    Json r = Done("scan_extract", {{"id", "c"}, {"ai_text", reply.dump()}});
    EXPECT_EQ(r["account"], row.account) << row.name;
    EXPECT_EQ(r["source"], row.account.empty() ? "" : "ai") << row.name;
    EXPECT_EQ(r["error"], row.error) << row.name;
    if (row.account.empty()) {
      EXPECT_EQ(KeyOf(Act("scan_post", {{"id", "c"}})), "err.receipt_incomplete") << row.name;
    }
  }
}

// With the engine "auto" the model completes what this computer read: a
// figure it leaves out keeps the local one.
TEST_F(Receipts, AutoKeepsTheLocalFiguresTheModelLeftOut) {
  Settings("auto", kKey);
  Recognises("CORNER HARDWARE\nTOTAL 51.20");  // no date: the model is asked
  model_.answer(R"({"vendor":null,"date":"2024-03-05","total":null,"tax":null,"category_code":"6080"})");
  Receipt("a", "image/png", kPhoto);
  Json r = Done("scan_extract", {{"id", "a"}});
  EXPECT_EQ(r["engine"], "auto→ai");
  EXPECT_EQ(r["total"], "51.20");
  EXPECT_EQ(r["date"], "2024-03-05");
  EXPECT_EQ(r["vendor"], "Corner Hardware");
  EXPECT_EQ(r["account"], "id6080");
  // "both" keeps the model's reading and compares it.
  Receipt("b", "image/png", kPhoto);
  r = Done("scan_extract", {{"id", "b"}, {"engine", "both"}});
  EXPECT_EQ(r["total"], "0.00");
}

TEST(ReceiptModelReply, TextAmountsAsTheNumbersTheyWrite) {
  struct Row {
    std::string text;
    std::optional<std::int64_t> want;
  } rows[] = {
      {"12.50", 1250},          {"$1,234.56", 123456},     {"-51.20", -5120},       {"51.20-", -5120},
      {"1,650.00-", -165000},   {"(45.00)", -4500},        {"$(45.00)", -4500},     {"\u2212132.88", -13288},
      {"-$7.00", -700},         {"USD -7.00", -700},       {"EUR 12,50", 1250},     {"12.50 EUR", 1250},
      {"NT$ 1,200", 120000},    {"12.5 元", 1250},         {"1.234,56", 123456},    {"1,234.56", 123456},
      {"1 234,56", 123456},     {"12,5", 1250},            {"1,234", 123400},       {"1.234.567", 123456700},
      {"0.125", 13},            {".5", 50},                {"12.3456", 1235},       {"Pre-tax 12.00", 1200},
      {"+3.00", 300},           {"1.234", std::nullopt},   {"1,23,456", std::nullopt},
      {"12.50 / 13.00", std::nullopt},                     {"--5", std::nullopt},   {"(5", std::nullopt},
      {"1,234.56.7", std::nullopt},                        {"abc", std::nullopt},   {"", std::nullopt},
      {"12345678901234", std::nullopt},                    {"1e3", std::nullopt},   {"1.234,5,6", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(TextAmount(row.text), row.want) << row.text;
}

TEST_F(Receipts, TheFileGoesThroughTheEnginesReaders) {
  const std::string local12 = "Shop\n2024-03-05\nTotal 12.00";
  const std::string model = R"({"vendor":"Shop","date":"2024-03-05","total":12.5,"tax":null})";
  const std::string model12 = R"({"vendor":"Shop","date":"2024-03-05","total":"12.00"})";
  const std::string down = "AI: HTTP 503: " + Model::Body("");
  struct Case {
    std::string name, mime, engine, ocr, reply;  // ocr "" : no program
    bool key;
    std::string want;  // "ok" or the refusal
    std::string label, error, check;
    int calls;  // requests the model got
    int status = 200;  // the model's answer
    std::string failure = "";  // the model's failure kept on the receipt
  } cases[] = {
      {"both differ", "image/png", "both", local12, model, true, "ok", "both", "",
       "⚠ 两种识别结果不同，请对照图片核对：金额：OCR 12.00 · AI 12.50\n⚠ readings differ — amount: OCR 12.00 · AI 12.50", 1},
      {"both agree", "image/jpeg", "both", local12, model12, true, "ok", "both", "", "✔ 两种识别结果一致\n✔ both readings agree",
       1},
      {"auto, local complete", "image/png", "auto", local12, model, true, "ok", "local", "", "", 0},
      {"auto, local without total", "image/png", "auto", "Shop\n2024-03-05", model, true, "ok", "auto→ai", "", "", 1},
      // A page without a total line says so.
      {"auto, no key, no total", "image/png", "auto", "Shop\n2024-03-05", model, false, "ok", "local", "", kNoTotal, 0},
      {"local only", "image/png", "local", "Shop", model, true, "ok", "local", "", kNoTotal, 0},
      {"both on a PDF", "application/pdf", "both", local12, model, true, "ok", "ai", "local: PDF / HEIC", "", 1},
      {"HEIC is not read here", "image/heic", "auto", local12, model, true, "ok", "ai", "local: PDF / HEIC", "", 1},
      {"auto without the program", "image/png", "auto", "", model, true, "ok", "ai", "local: tesseract not installed",
       "", 1},
      // The model's failure is named and kept on the receipt, whether or not
      // another reader read it; text recognition is not blamed for it.
      {"both, model unreadable", "image/png", "both", local12, "I cannot read it", true, "ok", "local",
       "AI: unreadable reply", "", 1, 200, "err.ai_unreadable"},
      {"both, model down", "image/png", "both", local12, "", true, "ok", "local", down, "", 1, 503, "err.ai_down"},
      {"ai, service down", "image/png", "ai", local12, "", true, "ok", "", down, "", 1, 503, "err.ai_down"},
      {"ai, wrong key", "image/png", "ai", local12, "", true, "ok", "", "AI: HTTP 401: " + Model::Body(""), "", 1, 401,
       "err.ai_refused"},
      {"ai, busy", "image/png", "ai", local12, "", true, "ok", "", "AI: HTTP 429: " + Model::Body(""), "", 1, 429,
       "err.ai_busy"},
      {"ai, answers nothing", "image/png", "ai", local12, "", true, "ok", "", "AI: unreadable reply", "", 1, 200,
       "err.ai_unreadable"},
      {"PDF, model down", "application/pdf", "auto", local12, "", true, "ok", "", "local: PDF / HEIC; " + down, "", 1,
       503, "err.ai_down"},
      {"ai, no key", "image/png", "ai", local12, model, false, "err.ai_not_set", "", "", "", 0},
      // A PDF this computer cannot read (no text layer, no reader) and no
      // model: the answer says what does work.
      {"auto on a PDF without key", "application/pdf", "auto", local12, model, false, "err.pdf_unreadable", "", "", "",
       0},
      {"local on a PDF", "application/pdf", "local", local12, model, true, "err.pdf_unreadable", "", "", "", 0},
      {"local without the program", "image/png", "local", "", model, true, "err.ocr_unavailable", "", "", "", 0},
  };
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(base::join_path(dir_.path(), "tesseract"));
    ocr::testing::reset_langs();
    if (!c.ocr.empty()) Recognises(c.ocr);
    model_.answer(c.reply, c.status);
    Settings("local", c.key ? kKey : "");
    Receipt("r", c.mime, c.mime == "application/pdf" ? std::string("%PDF-1.4\n") : kPhoto,
            Json{{"vendor", "As typed"}});
    const auto before = book_.book().last_seq();
    auto r = Act("scan_extract", {{"id", "r"}, {"engine", c.engine}});
    EXPECT_EQ(KeyOf(r), c.want);
    EXPECT_EQ(model_.calls() - calls, c.calls);
    calls = model_.calls();
    if (!r) continue;
    ASSERT_EQ(r->ops.size(), 1u);
    book_.Run(r->ops);
    EXPECT_EQ(book_.book().last_seq(), before + 1);
    scan::Receipt s = Stored("r");
    EXPECT_EQ(s.Engine, c.label);
    EXPECT_EQ(s.Error, c.error);
    EXPECT_EQ(s.Check, c.check);
    EXPECT_EQ(s.Failure, c.failure);
    EXPECT_EQ(s.FailedAt, c.failure.empty() ? "" : book_.now.rfc3339());
    EXPECT_EQ((*r->result).value("failure", ""), c.failure) << "the page names the failure";
    if (c.label.empty()) {
      // Nothing read: the receipt keeps what it had.
      EXPECT_EQ(s.Status, "new");
      EXPECT_EQ(s.Vendor, "As typed");
      EXPECT_EQ(s.OCRText, "");
      continue;
    }
    EXPECT_EQ(s.Status, "review");
    std::string read = c.label == "ai" ? c.reply : c.ocr + "\n";
    if (c.label == "both" || c.label == "auto→ai") read = c.reply + "\n\n----- OCR -----\n" + c.ocr + "\n";
    EXPECT_EQ(s.OCRText, read);
  }
}

// A photo in a book kept in English is read in English first (and in every
// language only when that reading asks for it); in a book of mainland China
// or Taiwan, in every installed language at once.
TEST_F(Receipts, TheBooksCountryChoosesTheLanguagesAPhotoIsReadInFirst) {
  const std::string runs = base::join_path(dir_.path(), "runs");
  const std::string script =
      "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then printf 'eng\\nchi_sim\\nchi_tra\\n'; exit 0; fi\n"
      "L=; p=; for a in \"$@\"; do [ \"$p\" = -l ] && L=$a; p=$a; done\necho \"$L\" >> '" + runs + "'\n"
      "cat > /dev/null\nprintf 'VALLEY HOME CENTER\\n03/04/2024 10:15\\nTOTAL 11.14\\n'\n";
  const std::pair<const char*, const char*> cases[] = {
      {"US", "eng\n"}, {"CA", "eng\n"}, {"CN", "eng+chi_sim+chi_tra\n"}, {"TW", "eng+chi_sim+chi_tra\n"}};
  for (const auto& [country, want] : cases) {
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "tesseract"), script, 0755));
    ocr::testing::reset_langs();
    std::filesystem::remove(runs);
    book_ = TestBook("sole_prop", "USD", country);
    Settings("local", "");
    Receipt("r", "image/png", kPhoto);
    Json r = Done("scan_extract", {{"id", "r"}});
    EXPECT_EQ(r["total"], "11.14") << country;
    std::ifstream in(runs);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), want) << country;
  }
}

// What the local reader makes of a slip goes into the receipt: a page
// without a total says so and is not postable as an item's price; a
// recognition that runs out of time or fails says so.
TEST_F(Receipts, TheLocalReadingSaysWhatItCouldNotRead) {
  Settings("local", "");
  Recognises("VALLEY HOME CENTER\n03/04/2024 10:15\nPAINT ROLLER 6.92\nTAPE 3.49\n-- CONTINUED --");
  Receipt("page1", "image/png", kPhoto);
  Json r = Done("scan_extract", {{"id", "page1"}});
  EXPECT_EQ(r["total"], "0.00");
  EXPECT_EQ(r["vendor"], "Valley Home Center");
  EXPECT_EQ(r["date"], "2024-03-04");
  EXPECT_EQ(r["check"], kNoTotal);
  r["account"] = "id6080";
  ASSERT_TRUE(book_.Put("receipt", "page1", r));
  EXPECT_EQ(KeyOf(Act("scan_post", {{"id", "page1"}})), "err.receipt_incomplete");

  struct Row {
    std::string name, script, key;
  } rows[] = {
      {"ran out of time", "sleep 30", "err.ocr_timeout"},
      {"failed", "cat > /dev/null; exit 1", "err.ocr_failed"},
  };
  ocr::testing::set_limits(10s, 500ms);
  for (const auto& row : rows) {
    std::string script = "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then echo eng; exit 0; fi\n" + row.script + "\n";
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "tesseract"), script, 0755));
    Receipt("t", "image/png", kPhoto);
    EXPECT_EQ(KeyOf(Act("scan_extract", {{"id", "t"}, {"engine", "local"}})), row.key) << row.name;
    // With "auto" and no model to ask, the same answer, not "AI is not set up".
    EXPECT_EQ(KeyOf(Act("scan_extract", {{"id", "t"}, {"engine", "auto"}})), row.key) << row.name;
  }
  ocr::testing::reset_limits();
}

// A PDF receipt with a text layer is read from its own text on this
// computer, without a language model.
TEST_F(Receipts, APDFIsReadFromItsOwnText) {
  Settings("auto", "");
  const std::string text = "Blue Bottle Coffee\n2024-03-05\nLatte 5.50\nTax 0.45\nTotal 5.95\n";
  std::string script = "#!/bin/sh\ncat <<'EOF'\n" + text + "EOF\n";
  ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "pdftotext"), script, 0755));
  Receipt("p", "application/pdf", "%PDF-1.4\n");
  Json r = Done("scan_extract", {{"id", "p"}});
  EXPECT_EQ(r["engine"], "local");
  EXPECT_EQ(r["vendor"], "Blue Bottle Coffee");
  EXPECT_EQ(r["total"], "5.95");
  EXPECT_EQ(r["tax"], "0.45");
  EXPECT_EQ(r["ocr_text"], text);
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(model_.calls(), 0);

  // A scanned PDF (no text) and no model: what does work is said.
  ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "pdftotext"), "#!/bin/sh\necho\n", 0755));
  Receipt("scan", "application/pdf", "%PDF-1.4\n");
  EXPECT_EQ(KeyOf(Act("scan_extract", {{"id", "scan"}})), "err.pdf_unreadable");
}

// The QR codes of a Taiwan e-invoice and of a mainland VAT invoice. The
// Taiwan code's random code is no amount; the mainland code holds the
// amount before tax, and the printed 价税合计 read from the photo is what
// was paid, so the bank's payment meets it.
TEST_F(Receipts, InvoiceCodesGiveTheAmountPaid) {
  book_ = TestBook("sole_prop", "TWD");
  // 330 in all, 314 before tax (hex 14A and 13A); random code 4821.
  const std::string tw = "AB1234567811303054821" "0000013A" "0000014A" "00000000" "12345678";
  Receipt("tw", "image/png", kPhoto);
  Json r = Done("scan_extract", {{"id", "tw"}, {"qr", tw}});
  EXPECT_EQ(r["total"], "330.00");
  EXPECT_EQ(r["tax"], "16.00");
  EXPECT_EQ(r["date"], "2024-03-05");
  // Its printed text alone reads the same.
  Fields printed = ParseText("全家便利商店\n電子發票證明聯\n113年03-04月\nAB-12345678\n2024-03-05 12:30:45\n"
                             "隨機碼 4821 總計 330\n賣方 12345678\n",
                             book_.now);
  EXPECT_EQ(printed.Total, 33000);
  EXPECT_EQ(printed.Tax, 1600);

  book_ = TestBook("sole_prop", "CNY");
  const std::string cn = "01,10,031001900111,12345678,283.02,20240305,12345678901234567890,ABCD";
  struct Row {
    std::string name, printed, total, tax, check;
  } rows[] = {
      {"printed total read", "上海增值税电子普通发票\n合 计 ¥283.02 ¥16.98\n价税合计（大写）叁佰圆整（小写）¥300.00\n", "300.00",
       "16.98",
       "价税合计 300.00 按票面读出，二维码中的 283.02 是不含税金额\ntotal incl. tax 300.00 read from the printed invoice; "
       "the QR code holds the amount before tax, 283.02"},
      {"nothing printed to read", "Shop\nTotal 99.00\n", "283.02", "0.00", kVATNote},
      {"a printed figure that is no total with tax", "价税合计 ¥3,000.00\n", "283.02", "0.00", kVATNote},
  };
  for (const auto& row : rows) {
    Recognises(row.printed);
    Receipt(row.name, "image/png", kPhoto);
    Json got = Done("scan_extract", {{"id", row.name}, {"qr", cn}});
    EXPECT_EQ(got["total"], row.total) << row.name;
    EXPECT_EQ(got["tax"], row.tax) << row.name;
    EXPECT_EQ(got["check"], row.check) << row.name;
    EXPECT_EQ(got["engine"], "qr") << row.name;
  }
  // The payment of 300.00 two days later is offered for it.
  book_.Spend("pay", "2024-03-07", 30000);
  Json g = *Calc("scan_get", {{"id", {"printed total read"}}});
  ASSERT_EQ(g["matches"].size(), 1u);
  EXPECT_EQ(g["matches"][0]["id"], "pay");
}

// A gas-station slip that prints "INVOICE" but shows its card payment is a
// paid receipt: paid from the card its number names, so the line of the
// card's statement matches the entry instead of being posted again.
TEST_F(Receipts, APaidSlipIsPaidFromItsCardAndTheCardLineMatchesIt) {
  modules::Registry reg;
  Register(reg);
  modules::bank::Register(reg);
  modules::testing::ModuleBook b(
      reg, modules::testing::ChartBook{.type = "sole_prop", .tax_lines = false, .parents = false}.Build(),
      {.now = book_.now, .blobs = true});
  Json card = b.MustAct("money_account_add", R"({"kind":"card","name":"Visa","last4":"2290","opening":"0","date":""})");
  b.MustAct("money_account_add", R"({"kind":"card","name":"Amex","last4":"1005","opening":"0","date":""})");
  const std::string visa = card["id"];

  Recognises("Pine Ridge Fuel |\n1420 County Rd 9\nINVOICE 00418822\n03/02/2024 07:41\nPUMP 04 UNLEADED\n"
             "FUEL TOTAL $40.00\nDEBIT ****2290\nAUTH # 061733\nAPPROVED\nTHANK YOU");
  b.Blob(Hex('a'), kPhoto);
  b.MustPut("receipt", "slip",
            Json{{"blob", Hex('a')}, {"mime", "image/png"}, {"size", 10}, {"filename", "slip.png"}}.dump());
  Json r = b.MustAct("scan_extract", R"({"id":"slip"})");
  EXPECT_EQ(r["doc_type"], "receipt");
  EXPECT_EQ(r["vendor"], "Pine Ridge Fuel");
  EXPECT_EQ(r["total"], "40.00");
  EXPECT_EQ(r["pay_account"], visa);
  r["account"] = "id6010";
  b.MustPut("receipt", "slip", r.dump());
  Json posted = b.MustAct("scan_post", R"({"id":"slip"})");
  const std::string entry = posted["entry"];
  const ledger::Entry* e = b.book().FindEntry(entry);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->lines[0].account.view(), "id6010");
  EXPECT_EQ(e->lines[1].account.view(), visa);

  // The card's statement: its 40.00 is offered as the entry already booked.
  b.Blob(Hex('5'), "Date,Description,Amount\n03/03/2024,PINE RIDGE FUEL,-40.00\n");
  b.MustAct("bank_import", Json{{"account", visa}, {"blob", Hex('5')}, {"filename", "visa.csv"}}.dump());
  Json list = b.MustCalc("bank_list", {{"account", {visa}}});
  ASSERT_EQ(list["txns"].size(), 1u);
  EXPECT_EQ(list["txns"][0]["match"]["id"], entry);
}

// A receipt whose date was not read is offered the payments of the same
// amount of the weeks before its upload, newest first.
TEST_F(Receipts, AnUndatedReceiptIsOfferedTheWeeksBeforeItsUpload) {
  book_.Spend("two-weeks", "2024-02-26", 4398).Spend("five-weeks", "2024-02-03", 4398).Spend("other", "2024-02-26", 4399);
  Receipt("u", "image/png", kPhoto, {{"total", "43.98"}, {"uploaded", "2024-03-10"}});
  Json g = *Calc("scan_get", {{"id", {"u"}}});
  ASSERT_EQ(g["matches"].size(), 2u);
  EXPECT_EQ(g["matches"][0]["id"], "two-weeks");
  EXPECT_EQ(g["matches"][1]["id"], "five-weeks");
  auto pairs = Linkable(book_.book(), book_.now);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].Entry.ID, "two-weeks");
}

TEST_F(Receipts, ReadingRunsOutsideTheBookAndRefusesAReceiptChangedMeanwhile) {
  Recognises("Shop\n2024-03-05\nTotal 12.00");
  model_.answer(R"({"vendor":"Shop","date":"2024-03-05","total":"12.00"})");
  Settings("both", kKey);
  Receipt("r", "image/png", kPhoto);
  struct Case {
    const char* name;
    bool change;  // another request changes the receipt while it is read
  } cases[] = {{"unchanged", false}, {"changed meanwhile", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int outside = 0;
    modules::Ctx ctx = Ctx();
    ctx.outside = [&](const std::function<void()>& work) {
      // Recognition and the model call each step out of the book.
      ++outside;
      if (c.change && outside == 1) book_.Raw("receipt", "r", Json{{"id", "r"}, {"blob", Stored("r").Blob}, {"mime", "image/png"}, {"vendor", "Edited"}});
      work();
    };
    auto r = Reg().GetAction("scan_extract", "personal")->run(ctx, Json{{"id", "r"}, {"engine", "both"}}.dump());
    EXPECT_EQ(outside, 2);
    if (c.change) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is(base::Code::Conflict)) << r.error().message();
    } else {
      ASSERT_TRUE(r.has_value()) << KeyOf(r);
      EXPECT_EQ(r->result->value("engine", ""), "both");
    }
  }
}

TEST_F(Receipts, ARuleThatClassifiesCountsItsHitBeforeTheReceipt) {
  book_.Raw("catrule", "k1",
            Json{{"id", "k1"}, {"keyword", "Cafe"}, {"mode", "any"}, {"account", "id6080"}, {"pay_account", ""},
                 {"priority", 100}, {"hits", 4}});
  Receipt("r1", "image/png", kPhoto);
  auto r = Act("scan_extract", {{"id", "r1"}, {"ai_text", R"({"vendor":"Cafe Roma","total":3})"}});
  ASSERT_TRUE(r) << KeyOf(r);
  ASSERT_EQ(r->ops.size(), 2u);
  EXPECT_EQ(r->ops[0].data["kind"], "catrule");
  EXPECT_EQ(r->ops[0].data["data"]["hits"], 5);
  EXPECT_EQ(r->ops[1].data["kind"], "receipt");
  EXPECT_EQ((*r->result)["account"], "id6080");
  EXPECT_EQ((*r->result)["source"], "rule");

  // A reading that proposes no account keeps the one chosen before.
  Receipt("r2", "image/png", kPhoto, {{"account", "id6000"}, {"source", ""}});
  Json kept = Done("scan_extract", {{"id", "r2"}, {"ai_text", R"({"vendor":"Nobody Known","total":3})"}});
  EXPECT_EQ(kept["account"], "id6000");
}

TEST_F(Receipts, PostingMakesAnEntryAttachmentAndMaybeARule) {
  Receipt("inv", "image/png", kPhoto,
          {{"vendor", "Client Co"}, {"date", "2024-03-05"}, {"total", "250.00"}, {"doc_type", "invoice"},
           {"account", "id4000"}, {"pay_account", "id1100"}, {"invoice_no", "A-7"}, {"memo", "design"}, {"status", "review"}});
  auto r = Act("scan_post", {{"id", "inv"}, {"remember", false}});
  ASSERT_TRUE(r) << KeyOf(r);
  ASSERT_EQ(r->ops.size(), 3u);
  EXPECT_EQ(r->ops[0].type, "entry.posted");
  const Json& e = r->ops[0].data;
  EXPECT_EQ(e["payee"], "Client Co");
  EXPECT_EQ(e["memo"], "design · #A-7");
  EXPECT_EQ(e["source"], "receipt");
  EXPECT_EQ(r->ops[1].data["kind"], "attach");
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->ops[1].data["data"].items()) keys.push_back(k);
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"blob", "entry", "filename", "id", "mime", "size"}));
  book_.Run(r->ops);
  scan::Receipt s = Stored("inv");
  EXPECT_EQ(s.Status, "posted");
  EXPECT_EQ(s.Entry, e["id"]);
  EXPECT_EQ(s.Attach, r->ops[1].data["id"]);
  const ledger::Entry* posted = book_.book().FindEntry(s.Entry);
  ASSERT_NE(posted, nullptr);
  ASSERT_EQ(posted->lines.size(), 2u);
  EXPECT_EQ(posted->lines[0].account, "id1100");  // the receivable
  EXPECT_EQ(posted->lines[0].debit, 25000);
  EXPECT_EQ(posted->lines[1].account, "id4000");
  EXPECT_EQ(posted->lines[1].credit, 25000);
  EXPECT_EQ(KeyOf(Act("scan_post", {{"id", "inv"}, {"remember", false}})), "err.receipt_posted");

  struct Case {
    std::string vendor, source;
    bool remember;
    std::string rule;  // the new rule's keyword, or none
  } cases[] = {
      {"Acme, Inc，Ltd", "", true, "Acme  Inc Ltd"},
      {" Acme ", "history", true, "Acme"},
      {"Acme", "rule", true, ""},
      {"A", "", true, ""},
      {"Acme", "", false, ""},
  };
  for (const auto& c : cases) {
    Receipt("b", "image/png", kPhoto,
            {{"vendor", c.vendor}, {"date", "2024-03-06"}, {"total", "9.00"}, {"account", "id6080"},
             {"pay_account", "id1000"}, {"source", c.source}});
    auto p = Act("scan_post", {{"id", "b"}, {"remember", c.remember}});
    ASSERT_TRUE(p) << KeyOf(p);
    ASSERT_EQ(p->ops.size(), c.rule.empty() ? 3u : 4u) << c.vendor;
    EXPECT_EQ(p->ops[0].data["lines"][0]["account"], "id6080");
    if (c.rule.empty()) continue;
    const Json& rule = p->ops[3].data["data"];
    EXPECT_EQ(rule["keyword"], c.rule);
    EXPECT_EQ(rule["mode"], "any");
    EXPECT_EQ(rule["priority"], 100);
    EXPECT_EQ(rule["hits"], 0);
    EXPECT_EQ(rule["account"], "id6080");
    EXPECT_EQ(rule["pay_account"], "id1000");
  }

  const Json complete{{"vendor", "X"}, {"date", "2024-03-06"}, {"total", "9.00"}, {"account", "id6080"},
                      {"pay_account", "id1000"}};
  for (const char* missing : {"date", "total", "account", "pay_account"}) {
    Json change = complete;
    change[missing] = std::string(missing) == "total" ? "0.00" : "";
    Receipt("c", "image/png", kPhoto, change);
    EXPECT_EQ(KeyOf(Act("scan_post", {{"id", "c"}, {"remember", true}})), "err.receipt_incomplete") << missing;
  }
  book_.Close(2024);
  Receipt("c", "image/png", kPhoto, complete);
  EXPECT_EQ(KeyOf(Act("scan_post", {{"id", "c"}})), "err.year_closed");
}

TEST_F(Receipts, LinkingWarnsOfADifferentAmountAndUnlinkingKeepsTheEntry) {
  book_.Spend("e50", "2024-03-05", 5000).Spend("e95", "2024-03-05", 9500);
  book_.Post("split", "2024-03-05", "", {ledger::testing::dr("id6080", 4500), ledger::testing::dr("id6000", 5000),
                                        ledger::testing::cr("id1000", 9500)});
  struct Case {
    std::string entry;
    std::string warning;
  } cases[] = {
      {"e50", "票据金额 45.00 与分录金额 50.00 不一致 / receipt 45.00 vs entry 50.00"},
      {"split", ""},
  };
  for (const auto& c : cases) {
    Receipt("r", "image/png", kPhoto, {{"total", "45.00"}});
    auto r = Act("scan_link", {{"id", "r"}, {"entry", c.entry}});
    ASSERT_TRUE(r) << KeyOf(r);
    ASSERT_EQ(r->ops.size(), 2u);
    EXPECT_EQ(r->ops[0].data["kind"], "attach");
    EXPECT_EQ(r->ops[0].data["data"]["entry"], c.entry);
    EXPECT_EQ((*r->result)["warning"], c.warning);
    EXPECT_EQ((*r->result)["receipt"]["status"], "posted");
    EXPECT_EQ((*r->result)["receipt"]["entry"], c.entry);
  }
  EXPECT_EQ(KeyOf(Act("scan_link", {{"id", "r"}, {"entry", "nope"}})), "not found");

  // Link, then undo: the attachment goes, the entry stays.
  Receipt("r", "image/png", kPhoto, {{"total", "95.00"}});
  Done("scan_link", {{"id", "r"}, {"entry", "e95"}});
  EXPECT_EQ(KeyOf(Act("scan_link", {{"id", "r"}, {"entry", "e95"}})), "err.receipt_posted");
  const std::string attach = Stored("r").Attach;
  auto u = Act("scan_unlink", {{"id", "r"}});
  ASSERT_TRUE(u) << KeyOf(u);
  ASSERT_EQ(u->ops.size(), 2u);
  EXPECT_EQ(u->ops[0].type, "rec.del");
  EXPECT_EQ(u->ops[0].data["id"], attach);
  book_.Run(u->ops);
  EXPECT_EQ(Stored("r").Status, "review");
  EXPECT_EQ(Stored("r").Entry, "");
  EXPECT_NE(book_.book().FindEntry("e95"), nullptr);
  EXPECT_EQ(book_.book().RecRaw("attach", attach), nullptr);

  // A closed year keeps its papers; a link into it is still allowed.
  Receipt("r", "image/png", kPhoto, {{"total", "95.00"}});
  Done("scan_link", {{"id", "r"}, {"entry", "e95"}});
  book_.Close(2024);
  EXPECT_EQ(KeyOf(Act("scan_unlink", {{"id", "r"}})), "err.year_closed");
  Receipt("r2", "image/png", kPhoto, {{"total", "50.00"}});
  EXPECT_EQ(KeyOf(Act("scan_link", {{"id", "r2"}, {"entry", "e50"}})), "ok");

  // The entry of an open year is deleted: the receipt is unlinked without fuss.
  book_.Spend("e26", "2026-01-05", 100);
  Receipt("r3", "image/png", kPhoto, {{"total", "1.00"}});
  Done("scan_link", {{"id", "r3"}, {"entry", "e26"}});
  book_.DropEntry("e26");
  Json done = Done("scan_unlink", {{"id", "r3"}});
  EXPECT_EQ(done["status"], "review");
  EXPECT_EQ(KeyOf(Act("scan_unlink", {{"id", "nope"}})), "not found");
}

TEST_F(Receipts, InfoNeverSendsTheStartOfTheKey) {
  struct Case {
    std::string key, shown;
  } cases[] = {{"", ""}, {"abcdefgh", "…"}, {"abcdefghi", "…fghi"}, {kKey, "…WXYZ"}, {"密钥密钥密钥密钥甲乙丙丁", "…甲乙丙丁"}};
  for (const auto& c : cases) {
    Settings("auto", c.key);
    auto info = Calc("scan_info");
    ASSERT_TRUE(info) << KeyOf(info);
    EXPECT_EQ((*info)["key"], c.shown) << c.key;
    EXPECT_EQ((*info)["has_key"], !c.key.empty());
    EXPECT_EQ((*info)["engine"], "auto");
    EXPECT_EQ((*info)["provider"], "gemini");
    EXPECT_EQ((*info)["prompt"], Prompt(book_.book()));
    EXPECT_TRUE((*info)["ocr"].is_boolean());
    EXPECT_TRUE((*info)["langs"].is_string());
    // The fixture's search path holds no PDF reader.
    EXPECT_EQ((*info)["pdf"], false);
  }
}

TEST_F(Receipts, CalculationsOfThePage) {
  Receipt("r1", "image/png", kPhoto, {{"date", "2023-05-01"}, {"total", "80.00"}, {"ocr_text", "read"}});
  Receipt("r2", "image/png", kPhoto, {{"date", "2024-03-01"}, {"total", "5.00"}, {"ocr_text", "read"}});
  auto all = Calc("scan_list", {{"year", {""}}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  auto y2023 = Calc("scan_list", {{"year", {"2023"}}});
  ASSERT_EQ(y2023->size(), 1u);
  EXPECT_EQ((*y2023)[0]["id"], "r1");
  EXPECT_EQ((*y2023)[0]["ocr_text"], "");

  auto got = Calc("scan_get", {{"id", {"r1"}}});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["receipt"]["ocr_text"], "read");
  EXPECT_TRUE((*got)["matches"].is_array());
  EXPECT_TRUE((*got)["similar"].is_array());
  EXPECT_EQ(KeyOf(Calc("scan_get", {{"id", {"nope"}}})), "not found");

  EXPECT_TRUE(Calc("scan_linkable")->is_array());
  for (std::string t : {"abc", "0", "-5", ""})
    EXPECT_EQ((*Calc("scan_reconcile", {{"threshold", {t}}, {"year", {"2024"}}}))["threshold"], "75.00") << t;
  EXPECT_EQ((*Calc("scan_reconcile", {{"threshold", {"10"}}}))["threshold"], "10.00");

  auto qr = Calc("scan_qr", {{"text", {kChina}}});
  EXPECT_EQ((*qr)["ok"], true);
  EXPECT_EQ((*qr)["qr"]["total"], 10050);
  qr = Calc("scan_qr", {{"text", {"01,04,,,1.00,20240305"}}});
  EXPECT_EQ((*qr)["ok"], false);
  EXPECT_EQ((*qr)["qr"]["kind"], "cn");

  auto suggest = Calc("scan_suggest", {{"payee", {"Nobody"}}, {"doc_type", {"receipt"}}});
  ASSERT_TRUE(suggest);
  EXPECT_TRUE(suggest->contains("account") && suggest->contains("pay_account") && suggest->contains("source"));
}

TEST_F(Receipts, TheReceiptCheckListsTheFirstRowsAndCountsThemAll) {
  struct Case {
    int expenses;
    std::size_t listed;
  };
  int year = 2020;  // a year of its own for each case
  for (const Case& c : {Case{3, 3}, Case{300, 300}, Case{301, 300}, Case{750, 300}}) {
    ++year;
    for (int i = 0; i < c.expenses; ++i)
      book_.Spend(fmt::format("e{}-{:04d}", year, i), fmt::format("{}-{:02d}-{:02d}", year, 1 + i % 12, 1 + i % 28),
                  9000);
    auto check = Calc("scan_reconcile", {{"year", {std::to_string(year)}}});
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["total"], c.expenses);
    EXPECT_EQ((*check)["covered"], 0);
    EXPECT_EQ((*check)["missing"].size(), c.listed) << c.expenses;
    EXPECT_EQ((*check)["missing_count"], c.expenses);
    EXPECT_EQ((*check)["mismatched_count"], 0);
    EXPECT_EQ((*check)["pending_count"], 0);
    // The first rows in date order, as the whole list begins.
    EXPECT_EQ((*check)["missing"][0]["date"], fmt::format("{}-01-01", year));
  }
}

TEST_F(Receipts, TheQRCodesOfAnUploadedPhoto) {
  blobs_[Hex('1')] = ocr::test::qr_png({kTaiwan});
  blobs_[Hex('2')] = ocr::test::png_header_only(9000, 5000);  // 45 MP
  blobs_[Hex('3')] = "%PDF-1.4\n";
  struct Case {
    std::string blob;
    std::string want;  // the codes as JSON, or the refusal
  } cases[] = {
      {Hex('1'), Json::array({kTaiwan}).dump()},
      {Hex('2'), "[]"},
      {Hex('3'), "[]"},
      {Hex('9'), "not found"},
      {"../etc/passwd", "not found"},
      {"", "not found"},
  };
  for (const auto& c : cases) {
    auto r = Calc("scan_qr_codes", {{"blob", {c.blob}}});
    EXPECT_EQ(r ? (*r)["codes"].dump() : KeyOf(r), c.want) << c.blob;
  }
}

TEST(ReceiptPrompt, EightFixedLinesThenTheChart) {
  TestBook book("sole_prop");
  std::string p = Prompt(book.book());
  size_t end = 0;
  for (int i = 0; i < 8; ++i) end = p.find('\n', end) + 1;
  EXPECT_EQ(end, 703u);
  EXPECT_TRUE(p.substr(0, end).ends_with("Chart of accounts (code: name):\n"));
  EXPECT_TRUE(p.starts_with("Read this receipt or invoice for bookkeeping."));
  const std::string chart = p.substr(end);
  EXPECT_TRUE(chart.starts_with("4000: Gross receipts / 营业收入\n")) << chart.substr(0, 80);
  EXPECT_NE(chart.find("\n6080: Office expense / 办公费用\n"), std::string::npos);
  EXPECT_EQ(chart.find("1000:"), std::string::npos);  // only income and expense accounts
  // An account made inactive leaves the list.
  book.Deactivate("id6080");
  EXPECT_EQ(Prompt(book.book()).find("6080:"), std::string::npos);
}

TEST(ReceiptModelReply, ReadsTheObjectOfAReply) {
  struct Case {
    std::string reply;
    bool ok;
    std::int64_t total, tax;
    std::string date, type, problems;
  } cases[] = {
      {R"({"total": 12.345, "tax": "1,234.50", "date": "2024-03-05", "doc_type": "bill"})", true, 1235, 123450,
       "2024-03-05", "bill", ""},
      {R"({"total": -12.34, "tax": -0.004})", true, 0, 0, "", "receipt", "negative total"},
      {R"({"total": 0.125, "tax": "NT$ 1,200"})", true, 13, 120000, "", "receipt", ""},
      {R"({"total": "12.5", "tax": "abc"})", true, 1250, 0, "", "receipt", "tax not read: \"abc\""},
      {R"({"total": 1e300, "tax": true})", true, 0, 0, "", "receipt", ""},
      {R"({"total": "1e400"})", true, 0, 0, "", "receipt", "total not read: \"1e400\""},
      // A text is read as the number it writes: a refund's minus is kept,
      // and then handled as the number -51.20 is.
      {R"({"total": "-51.20"})", true, 0, 0, "", "receipt", "negative total"},
      {R"({"total": "$51.20-"})", true, 0, 0, "", "receipt", "negative total"},
      {R"j({"total": "(51.20)"})j", true, 0, 0, "", "receipt", "negative total"},
      // The other decimal convention by its separators, or not at all.
      {R"({"total": "1.234,56", "tax": "12,5"})", true, 123456, 1250, "", "receipt", ""},
      {R"({"total": "1.234"})", true, 0, 0, "", "receipt", "total not read: \"1.234\""},
      {R"({"total": "", "tax": "null"})", true, 0, 0, "", "receipt", ""},
      {R"({"date": "", "doc_date": "2024-02-29", "doc_type": "invoice"})", true, 0, 0, "2024-02-29", "invoice", ""},
      {R"({"date": "2024-02-30", "doc_type": "memo", "is_income": "true"})", true, 0, 0, "", "receipt", ""},
      {R"({"doc_type": "bill", "is_income": true})", true, 0, 0, "", "invoice", ""},
      {"```json\n{\"total\": 5}\n```", true, 500, 0, "", "receipt", ""},
      {"[1, 2]", false, 0, 0, "", "", ""},
      {"{not json}", false, 0, 0, "", "", ""},
      {"} {", false, 0, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = ParseAI(c.reply);
    ASSERT_EQ(r.has_value(), c.ok) << c.reply;
    if (!r) continue;
    EXPECT_EQ(r->F.Total, c.total) << c.reply;
    EXPECT_EQ(r->F.Tax, c.tax) << c.reply;
    EXPECT_EQ(r->F.Date, c.date) << c.reply;
    EXPECT_EQ(r->F.DocType, c.type) << c.reply;
    EXPECT_EQ(r->Problems.empty() ? "" : r->Problems.front(), c.problems) << c.reply;
  }
  auto texts = ParseAI(R"({"vendor":"  Cafe ","invoice_no":"null","category_code":6100,"notes":null})");
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->F.Vendor, "Cafe");
  EXPECT_EQ(texts->F.InvoiceNo, "");
  EXPECT_EQ(texts->F.AICode, "");
  EXPECT_EQ(texts->F.Notes, "");
}

// Later modules read these records by these keys; a renamed key would
// silently break them.
TEST(ReceiptRecords, KeysOtherModulesRead) {
  TestBook book("sole_prop");
  book.Spend("e1", "2024-03-05", 700);
  book.Link("a1", "e1");
  const auto attach = base::json::parse(*book.book().RecRaw("attach", "a1"));
  ASSERT_TRUE(attach);
  for (const char* k : {"entry", "blob", "mime", "filename", "size"}) EXPECT_TRUE(attach->contains(k)) << k;

  scan::Receipt r;
  r.Entry = "e1";
  r.Blob = Hex('b');
  r.Mime = "image/png";
  r.Filename = "r.png";
  r.Size = 9;
  const Json j = r;
  for (const char* k : {"entry", "blob", "mime", "filename", "size"}) EXPECT_TRUE(j.contains(k)) << k;
  EXPECT_EQ(j["entry"], "e1");
  EXPECT_EQ(j["size"], 9);

  // What an attach op of this module holds is what they read.
  auto op = attachOp("e1", r);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->Op.data["data"]["entry"], "e1");
  EXPECT_EQ(op->Op.data["data"]["blob"], Hex('b'));
  EXPECT_EQ(op->Op.data["data"]["size"], 9);

  // A bank line waiting for review, and the document categories of wills
  // and policies.
  modules::bank::BankTxn t;
  t.Status = "new";
  EXPECT_EQ(Json(t)["status"], "new");
  docs::Doc d;
  d.Category = "legal";
  EXPECT_EQ(Json(d)["category"], "legal");
  auto named = [](std::string_view key) {
    for (const auto& c : docs::kCategories)
      if (c.key == key) return std::string(c.zh) + " | " + std::string(c.en);
    return std::string();
  };
  EXPECT_EQ(named("legal"), "法律文件 / 遗嘱 / 信托 | Legal / will / trust");
  EXPECT_EQ(named("insurance"), "保险 | Insurance");

  // The two queries they call, on a book with a receipt that fits an entry.
  book.Raw("receipt", "r1",
           Json{{"id", "r1"}, {"blob", Hex('c')}, {"mime", "image/png"}, {"size", 1}, {"filename", "r"},
                {"uploaded", "2024-03-05"}, {"status", "review"}, {"total", "7.00"}, {"tax", "0.00"},
                {"date", "2024-03-06"}, {"doc_type", "receipt"}});
  book.Spend("e2", "2024-03-07", 700);
  auto pairs = Linkable(book.book(), book.now);
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.front().Receipt.ID, "r1");
  EXPECT_EQ(pairs.front().Entry.ID, "e2");
  const auto statuses = modules::bank::ImportStatuses(book.book());
  ASSERT_FALSE(statuses.empty());
  EXPECT_TRUE(std::ranges::none_of(statuses, [](const auto& s) { return s.EN == "Cash"; }));
}

}  // namespace
}  // namespace qv::scan
