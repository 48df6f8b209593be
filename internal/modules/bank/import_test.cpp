#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/ai/ai.h"
#include "internal/ledger/report.h"
#include "internal/modules/bank/parse.h"
#include "internal/modules/bank/sheetmap.h"
#include "internal/modules/bank/test_book.h"
#include "internal/modules/bank/test_fixture.h"

namespace qv::modules::bank {
namespace {

using base::Json;
using testing::fixture;
using testing::KeyOf;
using testing::TestBook;

const char* kTwoCoffees =
    "Date,Description,Amount\n03/05/2024,Coffee Shop,-3.50\n03/05/2024,Coffee Shop,-3.50\n03/01/2024,Pay,100.00\n";

Json Import(std::string account, std::string blob, std::string filename, bool dry = false) {
  return Json{{"account", account}, {"blob", blob}, {"filename", filename}, {"dry_run", dry}};
}

std::vector<Json> Txns(const TestBook& b) {
  std::vector<Json> out;
  for (const auto& id : b.book().RecIDs("banktxn")) out.push_back(Json::parse(*b.book().RecRaw("banktxn", id)));
  return out;
}

Json Record(const TestBook& b, std::string_view kind, std::string_view id) {
  return Json::parse(*b.book().RecRaw(kind, id));
}

TEST(BankImport, IdenticalLinesImportAndAreKnownTheSecondTime) {
  TestBook b;
  std::string blob = b.Upload(kTwoCoffees);
  auto dry = b.Act("bank_import", Import("id1000", blob, "march.csv", true));
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(b.last_seq(), 1) << "a dry run writes nothing";
  EXPECT_FALSE(dry->contains("statement"));
  EXPECT_EQ((*dry)["new"], 3);
  EXPECT_EQ((*dry)["start"], "2024-03-01");
  EXPECT_EQ((*dry)["preview"][0]["description"], "Pay") << "sorted by date";
  EXPECT_EQ((*dry)["total_in"], "100.00");
  EXPECT_EQ((*dry)["total_out"], "7.00");

  auto first = b.Act("bank_import", Import("id1000", blob, "march.csv"));
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["new"], 3);
  auto txns = Txns(b);
  ASSERT_EQ(txns.size(), 3u);
  EXPECT_NE(txns[1]["fit"], txns[2]["fit"]);
  EXPECT_EQ(txns[2]["fit"], fitHash("id1000", 2, Txn{"2024-03-05", -350, " Coffee SHOP ", "", "", 0}));
  EXPECT_EQ(txns[2]["fit"], "h:8ed4ece3c3206ad255ed");
  EXPECT_EQ(txns[1]["status"], "new");
  EXPECT_EQ(txns[1]["statement"], (*first)["statement"]);

  auto again = b.Act("bank_import", Import("id1000", blob, "march.csv"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["new"], 0);
  EXPECT_EQ((*again)["duplicates"], 3);
  EXPECT_TRUE((*again)["preview"][1]["duplicate"].get<bool>());
  Json st = Record(b, "statement", (*again)["statement"].get<std::string>());
  EXPECT_EQ(st["count"], 0);
  EXPECT_EQ(st["duplicates"], 3);
  EXPECT_EQ(st["imported"], base::Time::from_unix(1'710'072'000).local().date());
  EXPECT_EQ(Txns(b).size(), 3u);

  Json flip = Import("id1000", blob, "march.csv");
  flip["flip"] = true;
  auto flipped = b.Act("bank_import", flip);
  ASSERT_TRUE(flipped);
  EXPECT_EQ((*flipped)["new"], 3) << "flipped amounts make new keys";
  EXPECT_EQ((*flipped)["total_in"], "7.00");
}

// The currency a file states comes back with the preview, so the page can say when it is not the
// book's; a file that states none, or several, says nothing.
TEST(BankImport, TellsTheCurrencyTheFileStates) {
  TestBook b;
  const std::string ofx =
      "OFXHEADER:100\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>cad<BANKTRANLIST><DTSTART>20240301"
      "<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20240305<TRNAMT>-3.50<FITID>1<NAME>Coffee</STMTTRN>"
      "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
  struct Row {
    std::string file, data, currency;
  };
  const std::vector<Row> rows = {
      {"march.ofx", ofx, "CAD"},
      {"wise.csv", "Date,Description,Amount,Currency\n03/05/2024,Coffee,-3.50,EUR\n03/06/2024,Tea,-2.00,eur\n", "EUR"},
      {"mixed.csv", "Date,Description,Amount,Currency\n03/05/2024,Coffee,-3.50,EUR\n03/06/2024,Tea,-2.00,USD\n", ""},
      {"plain.csv", kTwoCoffees, ""},
  };
  for (const auto& row : rows) {
    auto got = b.Act("bank_import", Import("id1000", b.Upload(row.data), row.file, true));
    ASSERT_TRUE(got) << row.file << ": " << got.error().message();
    if (row.currency.empty()) {
      EXPECT_FALSE(got->contains("currency")) << row.file;
    } else {
      EXPECT_EQ((*got)["currency"], row.currency) << row.file;
    }
  }
}

// What the preview says before anything is written: the rows it could not
// read, by number, and the lines another statement already brought into
// the books.
TEST(BankImport, PreviewNamesSkippedRowsAndPossibleDuplicates) {
  TestBook b;
  b.Post("e1", "2026-06-10", {testing::dr("id6200", 199550), testing::cr("id1000", 199550)});
  BankTxn posted = testing::Txn("csv", "id1000", "2026-06-10", -199550, "RENT", "posted");
  posted.Entry = "e1";
  posted.Statement = "june-csv";
  b.Put(posted);
  const std::string ofx =
      "OFXHEADER:100\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST><DTSTART>20260601"
      "<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20260610<TRNAMT>-1995.50<FITID>A1<NAME>RENT JUNE</STMTTRN>"
      "<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20260611<TRNAMT>-1995.50<FITID>A2<NAME>RENT JUNE</STMTTRN>"
      "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
  struct Row {
    std::string file, data;
    int found, skipped;
    Json skipped_rows;
    int possible;
  };
  const std::vector<Row> rows = {
      {"bad.csv", "Date,Description,Amount\n06/01/2026,Coffee,-3.50\n13/45/2026,Tea,abc\n", 1, 1, Json::array({3}), 0},
      {"june.ofx", ofx, 2, 0, Json::array(), 1},
  };
  for (const auto& row : rows) {
    auto got = b.Act("bank_import", Import("id1000", b.Upload(row.data), row.file, true));
    ASSERT_TRUE(got) << row.file << ": " << got.error().message();
    EXPECT_EQ((*got)["found"], row.found) << row.file;
    EXPECT_EQ((*got)["skipped"], row.skipped) << row.file;
    EXPECT_EQ((*got)["skipped_rows"], row.skipped_rows) << row.file;
    EXPECT_EQ((*got)["possible_duplicates"], row.possible) << row.file;
    EXPECT_EQ((*got)["new"], row.found) << row.file << ": a possible duplicate is still imported, to be looked at";
  }
  auto got = b.Act("bank_import", Import("id1000", b.Upload(ofx), "june.ofx", true));
  EXPECT_EQ((*got)["preview"][0]["possible_duplicate"], true);
  EXPECT_EQ((*got)["preview"][1]["possible_duplicate"], false);
}

TEST(BankImport, FileIdsAreKnownPerAccount) {
  TestBook b;
  b.Account("1010", "asset", "PayPal");
  BankTxn known = testing::Txn("old", "id1010", "2024-03-05", 1, "other amount");
  known.Fit = "1AB23456CD7890123";
  b.Put(known);
  BankTxn elsewhere = testing::Txn("old2", "id1000", "2024-03-04", -1030);
  elsewhere.Fit = "2AB23456CD7890123";
  b.Put(elsewhere);
  auto got = b.Act("bank_import", Import("id1010", b.Upload(fixture("paypal.csv")), "paypal.csv", true));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["format"], "paypal");
  EXPECT_EQ((*got)["duplicates"], 1);
  for (const auto& row : (*got)["preview"])
    EXPECT_EQ(row["duplicate"].get<bool>(), row["description"].get<std::string>().find("Jane Buyer") != std::string::npos)
        << row.dump();
}

TEST(BankImport, RefusesBadRequests) {
  TestBook b;
  b.Account("1005", "asset", "Savings").SetActive("id1005", false);
  std::string csv = b.Upload(kTwoCoffees);
  std::string pdf = b.Upload("%PDF-1.4 not really");
  Json ai_pdf = Import("id1000", pdf, "x.bin");
  ai_pdf["mime"] = "application/pdf";
  ai_pdf["use_ai"] = true;
  struct Case {
    const char* name;
    Json body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unknown key", Json{{"account", "id1000"}, {"blobb", csv}}, "err.bad_request"},
      {"income account", Import("id4000", csv, "a.csv"), "err.statement_account"},
      {"inactive account", Import("id1005", csv, "a.csv"), "err.statement_account"},
      {"no blob", Import("id1000", "", "a.csv"), "err.bad_request"},
      {"malformed blob", Import("id1000", "nope", "a.csv"), "not found"},
      {"unknown blob", Import("id1000", std::string(64, 'a'), "a.csv"), "not found"},
      {"pdf by name", Import("id1000", pdf, "statement.PDF"), "err.pdf_needs_ai"},
      {"pdf without settings", ai_pdf, "err.ai_not_set"},
      {"unreadable", Import("id1000", b.Upload("hello\nworld\n"), "a.csv"), "err.statement_unreadable"},
      {"empty reply", Json{{"account", "id1000"}, {"ai_text", "no json here"}}, "err.statement_unreadable"},
  };
  for (const auto& c : cases) {
    auto got = b.Act("bank_import", c.body);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(KeyOf(got), c.want) << c.name;
    if (c.want == "not found") {
      EXPECT_TRUE(got.error().is(base::Code::NotFound)) << c.name;
    }
  }
  EXPECT_EQ(b.last_seq(), 3);
}

TEST(BankImport, MappingWinsOverReplyWhichWinsOverBlob) {
  TestBook b;
  std::string blob = b.Upload("Date,Item,Amount,Category\n03/05/2024,Paper,-12.00,5100\n03/06/2024,Refund,5.00,\n");
  const char* reply = R"({"transactions":[{"date":"2024-03-07","description":"From model","amount":-1}]})";
  Json both = Import("id1000", blob, "mine.csv", true);
  both["ai_text"] = reply;
  auto got = b.Act("bank_import", both);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["format"], "pdf-ai");
  EXPECT_TRUE((*got)["needs_review"].get<bool>());

  Json mapped = both;
  mapped["dry_run"] = false;
  mapped["mapping"] = Json{{"header_row", 0}, {"date", 0}, {"payee", 1}, {"amount", 2}, {"category", 3}};
  got = b.Act("bank_import", mapped);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["format"], "sheet");
  EXPECT_EQ(b.book().RecIDs("sheetmap").size(), 1u);
  auto txns = Txns(b);
  ASSERT_EQ(txns.size(), 2u);
  EXPECT_EQ(txns[0]["category"], b.Acct("5100").id);
  EXPECT_EQ(txns[0]["source"], "manual");
  EXPECT_EQ(txns[1]["category"], "");

  mapped["mapping"]["header_row"] = -1;
  mapped["flip"] = true;
  got = b.Act("bank_import", mapped);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(b.book().RecIDs("sheetmap").size(), 1u) << "no header row: nothing stored";

  mapped["mapping"]["amount"] = 9;
  EXPECT_EQ(KeyOf(b.Act("bank_import", mapped)), "err.sheet_columns");
}

// Numeric dates of a statement: the user's pick, else what a day above 12
// in the file proves, else the book's country; the preview says which and
// why, and no row of the file is left out for its date.
TEST(BankImport, NumericDatesFollowThePickTheFileOrTheBooksCountry) {
  const std::string ambiguous = "Date,Description,Amount\n05/03/2025,Coffee,-4.50\n01/12/2025,Rent,-1500.00\n";
  const std::string sheet = "Date,Item,Spent\n05/03/2025,Coffee,4.50\n01/12/2025,Rent,1500.00\n";
  const Json mapping{{"header_row", 0}, {"date", 0}, {"payee", 1}, {"out", 2}};
  struct Case {
    std::string name, country, file;
    Json extra;  // more of the request
    std::string first, last, order, by;
    int found;
  };
  const std::vector<Case> cases = {
      {"a Canadian book reads day first", "CA", ambiguous, Json::object(), "2025-03-05", "2025-12-01", "dmy",
       "default", 2},
      {"a US book reads month first", "US", ambiguous, Json::object(), "2025-01-12", "2025-05-03", "mdy", "default", 2},
      {"the user's pick", "CA", ambiguous, Json{{"date_order", "mdy"}}, "2025-01-12", "2025-05-03", "mdy", "choice",
       2},
      {"a day above 12 proves it, in a US book too", "US", fixture("ca_dayfirst.csv"), Json::object(), "2025-03-05",
       "2025-12-01", "dmy", "file", 3},
      {"a sheet mapped by hand follows the book's country", "CA", sheet, Json{{"mapping", mapping}}, "2025-03-05",
       "2025-12-01", "dmy", "default", 2},
      {"and the pick made in the preview", "CA", sheet, Json{{"mapping", mapping}, {"date_order", "mdy"}},
       "2025-01-12", "2025-05-03", "mdy", "choice", 2},
  };
  for (const auto& c : cases) {
    TestBook b("personal", c.country);
    b.Account("1001", "asset", "Chequing");
    Json body = Import("id1001", b.Upload(c.file), "chequing.csv", true);
    body.update(c.extra);
    auto got = b.Act("bank_import", body);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ((*got)["found"], c.found) << c.name;
    EXPECT_EQ((*got)["skipped"], 0) << c.name;
    EXPECT_EQ((*got)["start"], c.first) << c.name;
    EXPECT_EQ((*got)["end"], c.last) << c.name;
    EXPECT_EQ((*got)["date_order"], c.order) << c.name;
    EXPECT_EQ((*got)["date_order_by"], c.by) << c.name;
  }

  // The pick made for a mapped sheet is kept with its mapping.
  TestBook b("personal", "CA");
  b.Account("1001", "asset", "Chequing");
  Json body = Import("id1001", b.Upload(sheet), "mine.csv");
  body["mapping"] = mapping;
  body["date_order"] = "mdy";
  ASSERT_TRUE(b.Act("bank_import", body));
  ASSERT_EQ(b.book().RecIDs("sheetmap").size(), 1u);
  EXPECT_EQ(Record(b, "sheetmap", b.book().RecIDs("sheetmap")[0])["date_order"], "mdy");

  body["date_order"] = "ymd";
  EXPECT_EQ(KeyOf(b.Act("bank_import", body)), "err.bad_request");
  // A file of ISO dates has no order to tell.
  auto none = b.Act("bank_import",
                    Import("id1001", b.Upload("Date,Description,Amount\n2025-03-05,Tea,-2.00\n"), "a.csv", true));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->contains("date_order"));
}

// A text file in an encoding the page did not convert (a GBK export sent as
// it is) is refused by every reader with the same clear message, and
// nothing is written; it is never read as Latin-1 into the books.
TEST(BankImport, TextInAnEncodingItDoesNotKnowIsRefused) {
  TestBook b;
  const std::string blob = b.Upload(fixture("alipay_gbk.csv"));
  const std::int64_t before = b.last_seq();
  Json plain = Import("id1000", blob, "alipay.csv");
  Json mapped = plain;
  mapped["mapping"] = Json{{"header_row", 5}, {"date", 0}, {"payee", 2}, {"amount", 6}};
  EXPECT_EQ(KeyOf(b.Act("bank_import", plain)), "err.file_encoding");
  EXPECT_EQ(KeyOf(b.Act("bank_import", mapped)), "err.file_encoding");
  EXPECT_EQ(KeyOf(b.TryCalc("sheet_preview", Query{{"blob", {blob}}, {"filename", {"alipay.csv"}}})),
            "err.file_encoding");
  EXPECT_EQ(KeyOf(b.Act("journal_import", Json{{"blob", blob}, {"filename", "alipay.csv"}, {"commit", true}})),
            "err.file_encoding");
  EXPECT_EQ(b.last_seq(), before);
}

TEST(ParseAIStatement, ReadsRepliesLeniently) {
  auto got = ParseAIStatement(
      "Here you go:\n```json\n{\"account_type\":\"bank\",\"period_start\":\"2024-03-01\",\"period_end\":\"bad\","
      "\"opening_balance\":\"1,234.50\",\"closing_balance\":null,\"extra\":1,\"transactions\":["
      "{\"date\":\"2024-03-02\",\"description\":\"  Rent \",\"amount\":-1200.5},"
      "{\"date\":\"2024-03-03\",\"description\":\"zero\",\"amount\":0},"
      "{\"date\":\"someday\",\"description\":\"undated\",\"amount\":5},"
      "{\"date\":\"2024-03-04\",\"description\":\"text amount\",\"amount\":\"$20.00\"},"
      "{\"date\":\"2024-03-05\",\"description\":\"null amount\",\"amount\":null}]}\n```\nDone.");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Format, "pdf-ai");
  EXPECT_TRUE(got->NeedsReview);
  EXPECT_EQ(got->Opening, 123450);
  EXPECT_FALSE(got->Closing);
  EXPECT_EQ(got->Start, "2024-03-01");
  EXPECT_EQ(got->End, "");
  ASSERT_EQ(got->Txns.size(), 2u);
  EXPECT_EQ(got->Txns[0].Desc, "Rent");
  EXPECT_EQ(got->Txns[0].Amt, -120050);
  EXPECT_EQ(got->Txns[1].Amt, 2000);

  const char* one = R"("transactions":[{"date":"2024-03-02","description":"x","amount":1}])";
  struct Case {
    std::string text;
    bool ok;
    std::optional<std::int64_t> opening;
  };
  const std::vector<Case> cases = {
      {std::string("{\"opening_balance\":\"N/A\",") + one + "}", true, std::nullopt},
      {std::string("{\"opening_balance\":\"\\\"12\\\"\",") + one + "}", true, 1200},
      {std::string("{\"opening_balance\":-5,") + one + "}", true, -500},
      {"no braces", false, std::nullopt},
      {"} backwards {", false, std::nullopt},
      {"{\"transactions\":[]}", false, std::nullopt},
      {"{\"transactions\":[{\"date\":5,\"amount\":1}]}", false, std::nullopt},
      {"{not json}", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = ParseAIStatement(c.text);
    ASSERT_EQ(bool(r), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(r->Opening, c.opening) << c.text;
    }
  }
}

// A reply nested far deeper than any statement (pasted by the user, or sent
// by a model) is unreadable like any other bad reply; reading it must not
// recurse once per level.
TEST(BankImport, DeeplyNestedRepliesAreUnreadable) {
  TestBook b;
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string one = R"({"date":"2024-03-02","description":"x","amount":1})";
  for (const std::string& reply : {"{\"zzz\": " + deep + "}",
                                   "{\"transactions\":[" + one + "],\"zzz\":" + deep + "}",
                                   "{\"transactions\":[" + one + "],\"opening_balance\":" + deep + "}",
                                   R"({"transactions":[{"date":"2024-03-02","amount":)" + deep + "}]}",
                                   "```json\n{\"transactions\":" + std::string(600, '[') + one +
                                       std::string(600, ']') + "}\n```"}) {
    EXPECT_FALSE(ParseAIStatement(reply)) << reply.substr(0, 40);
    auto got = b.Act("bank_import", Json{{"account", "id1000"}, {"ai_text", reply}});
    EXPECT_EQ(KeyOf(got), "err.statement_unreadable") << reply.substr(0, 40);
  }
  EXPECT_EQ(b.last_seq(), 1) << "nothing written";
}

TEST(BankImport, BalanceCheckOfACardReply) {
  TestBook b;
  b.Account("2001", "liability", "Visa card");
  auto got = b.Act("bank_import",
                   Json{{"account", "id2001"},
                        {"dry_run", true},
                        {"ai_text", R"({"opening_balance":500,"closing_balance":"620.00","transactions":[)"
                                    R"({"date":"2024-03-02","description":"a","amount":-150},)"
                                    R"({"date":"2024-03-03","description":"b","amount":30}]})"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["opening"], "500.00");
  EXPECT_EQ((*got)["closing"], "620.00");
  EXPECT_TRUE((*got)["balance_check"].get<bool>());
  std::vector<std::string> keys;
  for (const auto& [k, v] : got->items()) keys.push_back(k);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
}

TEST(BankImport, SquareNeedsItsRoleAccounts) {
  TestBook personal;
  personal.Account("1090", "asset", "Square");
  EXPECT_EQ(KeyOf(personal.Act("bank_import", Import("id1090", personal.Upload(fixture("square.csv")), "sq.csv"))),
            "err.square_accounts");
  auto got = personal.Act("bank_import", Import("id1090", personal.Upload(fixture("square.csv")), "sq.csv"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().find_validation()->args(), Json::array({"refund"}));
}

TEST(SquareItems, MakesDaysAndDeposits) {
  TestBook b("sole_prop");
  b.Account("1090", "asset", "Square");
  for (std::string code : {"4000", "2300", "4010", "6020", "1050", "1000"})
    if (!b.book().AccountByCode(code)) b.Account(code, code < "2000" ? "asset" : "income", "role " + code);
  SquareData d;
  SquareDay day;
  day.NetSales = 9000, day.Tip = 1000, day.Collected = 10000, day.Cash = 2000, day.Fees = -320, day.Count = 1;
  d.Days["2024-03-05"] = day;
  d.Deposits["D1"] = SquareDeposit{"2024-03-06", 7680, 1};
  auto got = squareItems(b.book(), "id1090", d);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  const BankTxn& t = (*got)[0];
  EXPECT_EQ(t.Desc, "Square 1 笔销售 sales (gross 100.00, fees 3.20)");
  EXPECT_EQ(t.Amount, 7680);
  EXPECT_EQ(t.Fit, "sq-day:2024-03-05");
  ASSERT_EQ(t.Lines.size(), 4u);
  EXPECT_EQ(t.Lines[0].Debit, 7680);
  EXPECT_EQ(t.Lines[1].Debit, 2000);
  EXPECT_EQ(t.Lines[2].Debit, 320);
  EXPECT_EQ(t.Lines[3].Credit, 10000);
  const BankTxn& dep = (*got)[1];
  EXPECT_EQ(dep.Amount, -7680);
  EXPECT_EQ(dep.Fit, "sq-dep:D1");
  EXPECT_EQ(dep.Lines[0].Debit, 7680);
  EXPECT_EQ(dep.Lines[1].Account, "id1090");
  EXPECT_EQ(dep.Lines[1].Credit, 7680);

  // An overlapping later export: what was imported is known whatever its sums.
  std::string first = b.Upload(fixture("square.csv"));
  auto one = b.Act("bank_import", Import("id1090", first, "sq.csv"));
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ((*one)["new"], 3);
  std::string later = fixture("square.csv") +
                      "2024-03-07,08:00:00,Eastern Time (US & Canada),$1.00,$0.00,$1.00,$0.00,$0.00,$0.00,$0.00,"
                      "$1.00,Register,$0.00,$0.00,$1.00,T9,D100,2024-03-06\n";
  auto two = b.Act("bank_import", Import("id1090", b.Upload(later), "sq.csv"));
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ((*two)["duplicates"], 3);
  EXPECT_EQ((*two)["new"], 1);
}

TEST(FmtC, DropsSeparators) {
  EXPECT_EQ(fmtC(123456), "1234.56");
  EXPECT_EQ(fmtC(-320), "-3.20");
  EXPECT_EQ(fmtC(123456789), "1234567.89");
}

// A language-model service on the loopback that answers every request with
// what was set last, and counts the requests.
class ModelStandIn {
 public:
  ModelStandIn(int status, std::string body) {
    Answer(status, std::move(body));
    svr_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++calls_;
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    ai::testing::set_origins(origin, origin);
  }
  ~ModelStandIn() {
    ai::testing::set_origins(std::nullopt, std::nullopt);
    svr_.stop();
    thread_.join();
  }
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200, calls_ = 0;
  std::string body_;
};

// A statement reply as Gemini wraps it.
std::string Gemini(const Json& reply) {
  return Json{{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", reply.dump()}}})}}}}})}}
      .dump();
}

TEST(BankImport, SendsAPdfToTheModel) {
  TestBook b;
  b.Raw("scansettings", "main",
        Json{{"engine", "auto"}, {"provider", "gemini"}, {"model", ""}, {"key", "sekret-key-123"}});
  Json body = Import("id1000", b.Upload("%PDF-1.4 statement"), "march.pdf", true);
  body["use_ai"] = true;
  {
    Json reply = Json{{"period_start", "2024-03-01"},
                      {"transactions", Json::array({Json{{"date", "2024-03-02"}, {"description", "Fee"},
                                                         {"amount", -2.5}}})}};
    ModelStandIn model(200, Json{{"candidates", Json::array({Json{
                                                    {"content", Json{{"parts", Json::array({Json{
                                                                                   {"text", "```json\n" +
                                                                                                reply.dump() +
                                                                                                "\n```"}}})}}}}})}}
                                .dump());
    auto got = b.Act("bank_import", body);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ((*got)["format"], "pdf-ai");
    EXPECT_TRUE((*got)["needs_review"].get<bool>());
    EXPECT_EQ((*got)["total_out"], "2.50");
  }
  {
    ModelStandIn model(500, R"({"error":"bad key sekret-key-123"})");
    auto got = b.Act("bank_import", body);
    ASSERT_FALSE(got);
    ASSERT_EQ(KeyOf(got), "err.ai_down") << "a failing service, named";
    std::string text = got.error().find_validation()->args()[0].get<std::string>();
    EXPECT_TRUE(text.starts_with("HTTP 500: ")) << text;
    EXPECT_NE(text.find("***"), std::string::npos) << text;
    EXPECT_EQ(text.find("sekret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qv::modules::bank

namespace qv::modules::bank {
namespace {

// Every reader takes as many transactions as one import takes and stops at
// the next one, refusing the file with the key that tells the user to split
// it (its argument the limit).
TEST(ImportRowLimit, EveryReaderTakesTheLimitAndRefusesOneMore) {
  constexpr size_t kLimit = 100'000;
  ASSERT_EQ(kMaxImportRows, kLimit);
  auto lines = [](const std::string& head, size_t n, const std::function<std::string(size_t)>& line) {
    std::string s = head;
    s.reserve(n * 48);
    for (size_t i = 0; i < n; ++i) s += line(i);
    return s;
  };
  struct Case {
    const char* name;
    // The file of n transactions, and its name.
    std::function<std::string(size_t)> make;
    const char* filename;
    size_t extra = 0;  // transactions the file makes besides its n rows
  } cases[] = {
      {"bank CSV", [&](size_t n) { return lines("Date,Description,Amount\n", n, [](size_t i) { return fmt::format("03/05/2024,X{},-1.00\n", i); }); }, "a.csv"},
      {"headerless CSV", [&](size_t n) { return lines("", n, [](size_t i) { return fmt::format("03/05/2024,-1.00,X{}\n", i); }); }, "a.csv"},
      {"OFX", [&](size_t n) { return lines("<OFX>", n, [](size_t i) { return fmt::format("<STMTTRN><DTPOSTED>20240305<TRNAMT>-1<FITID>{}</STMTTRN>\n", i); }); }, "a.ofx"},
      {"WeChat Pay", [&](size_t n) { return lines("交易时间,交易对方,收/支,金额(元),当前状态,交易单号\n", n, [](size_t i) { return fmt::format("2024-03-05 10:00:00,店,支出,¥1.00,支付成功,{}\n", i); }); }, "w.csv"},
      {"PayPal", [&](size_t n) { return lines("Date,Name,Status,Currency,Gross,Fee,Net,Transaction ID\n", n, [](size_t i) { return fmt::format("03/05/2024,A,Completed,USD,-1.00,0.00,-1.00,T{}\n", i); }); }, "p.csv"},
      // One day's sums and a deposit per row.
      {"Square", [&](size_t n) { return lines("Date,Gross Sales,Net Total,Fees,Deposit ID\n", n, [](size_t i) { return fmt::format("2024-03-05,1.00,1.00,0.00,D{}\n", i); }); }, "s.csv", 1},
  };
  for (const auto& c : cases) {
    auto at = ParseFile(c.make(kLimit - c.extra), c.filename, false);
    ASSERT_TRUE(at) << c.name << ": " << at.error().message();
    auto past = ParseFile(c.make(kLimit - c.extra + 1), c.filename, false);
    ASSERT_FALSE(past) << c.name;
    EXPECT_TRUE(IsTooManyRows(past.error())) << c.name << ": " << past.error().message();
    EXPECT_EQ(past.error().find_validation()->args(), Json::array({kLimit})) << c.name;
  }

  auto reply = [](size_t n) {
    std::string s = R"({"transactions":[)";
    for (size_t i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({"date":"2024-03-05","amount":-1})";
    return s + "]}";
  };
  EXPECT_TRUE(ParseAIStatement(reply(kLimit)));
  auto ai = ParseAIStatement(reply(kLimit + 1));
  ASSERT_FALSE(ai);
  EXPECT_TRUE(IsTooManyRows(ai.error()));

  Rows sheet{{"Date", "Amount"}};
  for (size_t i = 0; i < kLimit; ++i) sheet.push_back({"2024-03-05", "-1"});
  SheetMap m;
  m.HeaderRow = 0, m.Date = 0, m.Amount = 1;
  EXPECT_TRUE(ParseMapped(sheet, m));
  sheet.push_back({"2024-03-06", "-1"});
  EXPECT_EQ(KeyOf(ParseMapped(sheet, m)), "err.too_many_rows");
}

// The import answers the reader's refusal with its key and the limit, for
// an uploaded file, a mapped sheet and a pasted reply alike, and writes
// nothing.
TEST(ImportRowLimit, TheImportSaysHowToSplitTheFile) {
  TestBook b;
  std::string csv = "Date,Description,Amount\n";
  for (size_t i = 0; i <= kMaxImportRows; ++i) csv += fmt::format("03/05/2024,X{},-1.00\n", i);
  const std::string blob = b.Upload(csv);
  std::string reply = R"({"transactions":[)";
  for (size_t i = 0; i <= kMaxImportRows; ++i) reply += std::string(i ? "," : "") + R"({"date":"2024-03-05","amount":-1})";
  reply += "]}";
  Json mapped = Import("id1000", blob, "a.csv");
  mapped["mapping"] = Json{{"header_row", 0}, {"date", 0}, {"payee", 1}, {"amount", 2}};
  for (const Json& body : {Import("id1000", blob, "a.csv"), mapped, Json{{"account", "id1000"}, {"ai_text", reply}}}) {
    auto got = b.Act("bank_import", body);
    ASSERT_FALSE(got);
    EXPECT_EQ(KeyOf(got), "err.too_many_rows");
    EXPECT_EQ(got.error().find_validation()->args(), Json::array({100'000}));
  }
  EXPECT_EQ(b.last_seq(), 1) << "nothing written";
}

TEST(Import, KeepsEachTransactionAsItsRecordTextReads) {
  TestBook b;
  const std::string csv =
      "Date,Description,Amount\n03/01/2024,COFFEE \"BEANS\",-4.50\n03/02/2024,Caf\xC3\xA9 \xE2\x80\xA8,12.00\n";
  Json r = b.Act("bank_import", Import("id1000", b.Upload(csv), "a.csv")).value();
  ASSERT_EQ(r["new"], 2);
  std::vector<std::string> texts;
  EachTxn(b.book(), [&](const std::string& id, const TxnView& v) {
    const std::string* raw = b.book().RecRaw("banktxn", id);
    ASSERT_NE(raw, nullptr);
    auto read = ReadTxnViewOf(*raw);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(v.Amount, read->Amount);
    EXPECT_EQ(v.state, read->state);
    EXPECT_EQ(v.Fit, read->Fit);
    EXPECT_EQ(*raw, base::json::encode(Json(*ReadTxn(b.book(), id))).value());
    texts.push_back(*raw);
  });
  EXPECT_EQ(texts.size(), 2u);
}

}  // namespace
}  // namespace qv::modules::bank

namespace qv::modules::bank {
namespace {

// Two months of a household's checking account as a model reads the PDF:
// 15 lines, money in 10,538.91, out 4,498.68, from 2,450.00 to 8,490.23;
// two amounts written as banks print them.
Json March(std::string check = "Check #2211", std::string client = "Client payment #1043") {
  auto line = [](const char* date, std::string desc, Json amount) {
    return Json{{"date", date}, {"description", std::move(desc)}, {"amount", std::move(amount)}};
  };
  return Json{{"account_type", "bank"},
              {"period_start", "2025-03-01"},
              {"period_end", "2025-04-30"},
              {"opening_balance", 2450.00},
              {"closing_balance", "8,490.23"},
              {"transactions",
               Json::array({line("2025-03-01", "Payroll ACME", 4200.00), line("2025-03-02", "Rent", -1500.00),
                            line("2025-03-03", check, "1,650.00-"), line("2025-03-05", "Electric", "\u2212132.88"),
                            line("2025-03-07", "Grocery", -210.40), line("2025-03-09", "Gas", -58.20),
                            line("2025-03-12", "Phone", -85.00), line("2025-03-14", "Insurance", -312.00),
                            line("2025-03-15", "Payroll ACME", 4200.00), line("2025-03-18", "Restaurant", -96.35),
                            line("2025-03-20", client, 2137.98), line("2025-03-22", "Pharmacy", -44.10),
                            line("2025-04-25", "Internet", -70.00), line("2025-04-28", "Hardware store", "(339.75)"),
                            line("2025-04-30", "Interest paid", 0.93)})}};
}

// The second reading a model may give of the same file: a line missing and
// the rent misread.
Json MarchMisread() {
  Json r = March();
  r["transactions"][1]["amount"] = -1560.00;
  r["transactions"].erase(14);
  return r;
}

class PdfStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.Raw("scansettings", "main", Json{{"engine", "auto"}, {"provider", "gemini"}, {"model", ""}, {"key", "k-123"}});
  }
  Json Request(const std::string& blob, bool dry) {
    Json body = Import("id1000", blob, "march.pdf", dry);
    body["use_ai"] = true;
    return body;
  }
  TestBook b_;
  ModelStandIn model_{200, Gemini(March())};
};

// The import takes the reading the user checked in the preview: the model
// is asked once, and a second answer that differs changes nothing.
TEST_F(PdfStatement, TheImportTakesTheReadingThePreviewShowed) {
  const std::string pdf = b_.Upload("%PDF-1.4 two months");
  auto preview = b_.Act("bank_import", Request(pdf, true));
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ((*preview)["found"], 15);
  EXPECT_EQ((*preview)["skipped"], 0);
  EXPECT_EQ((*preview)["total_in"], "10538.91");
  EXPECT_EQ((*preview)["total_out"], "4498.68");
  EXPECT_EQ((*preview)["closing"], "8490.23");
  EXPECT_EQ((*preview)["balance_check"], true);
  const std::string token = preview->value("reading", "");
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(model_.Calls(), 1);

  model_.Answer(200, Gemini(MarchMisread()));
  Json again = Request(pdf, false);
  again["reading"] = token;
  auto done = b_.Act("bank_import", again);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(model_.Calls(), 1) << "no second request for the same statement";
  EXPECT_EQ((*done)["found"], 15);
  EXPECT_EQ((*done)["new"], 15);
  EXPECT_EQ((*done)["total_out"], "4498.68");
  EXPECT_EQ((*done)["balance_check"], true);
  std::int64_t net = 0;
  for (const Json& t : Txns(b_)) net += ParseAmount(t["amount"].get<std::string>()).first;
  EXPECT_EQ(net, 6040'23);
  EXPECT_EQ(Txns(b_).size(), 15u);

  // Previewed again with the token (the date order picked, say): the same
  // reading, no request.
  Json dry = Request(pdf, true);
  dry["reading"] = token;
  auto shown = b_.Act("bank_import", dry);
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["reading"], token);
  EXPECT_EQ((*shown)["duplicates"], 15);
  EXPECT_EQ(model_.Calls(), 1);
}

// A reading no longer kept is said to be gone: the import never falls back
// to asking the model again.
TEST_F(PdfStatement, AReadingGoneAsksForANewPreview) {
  const std::string pdf = b_.Upload("%PDF-1.4 two months"), other = b_.Upload("%PDF-1.4 another");
  auto preview = b_.Act("bank_import", Request(pdf, true));
  ASSERT_TRUE(preview);
  const std::string token = (*preview)["reading"];
  struct Row {
    std::string name, blob, token;
  } rows[] = {
      {"another file", other, token},
      {"a made-up token", pdf, std::string(32, 'a')},
  };
  for (const auto& row : rows) {
    Json body = Request(row.blob, false);
    body["reading"] = row.token;
    EXPECT_EQ(KeyOf(b_.Act("bank_import", body)), "err.reading_gone") << row.name;
  }
  modules::ForgetKept();  // the books lock
  Json body = Request(pdf, false);
  body["reading"] = token;
  EXPECT_EQ(KeyOf(b_.Act("bank_import", body)), "err.reading_gone");
  EXPECT_EQ(model_.Calls(), 1);
  EXPECT_TRUE(Txns(b_).empty());
}

// The same PDF imported again: the lines read alike are known, and the two
// the model worded otherwise this time are flagged, not taken as new money.
TEST_F(PdfStatement, AStatementImportedAgainFlagsTheLinesWordedOtherwise) {
  const std::string pdf = b_.Upload("%PDF-1.4 two months");
  ASSERT_TRUE(b_.Act("bank_import", Request(pdf, false)));
  model_.Answer(200, Gemini(March("Check No. 2211", "Client payment No. 1043")));
  auto again = b_.Act("bank_import", Request(pdf, true));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["duplicates"], 13);
  EXPECT_EQ((*again)["new"], 2);
  EXPECT_EQ((*again)["possible_duplicates"], 2);
  ASSERT_TRUE(b_.Act("bank_import", Request(pdf, false)));
  // "Accept all" posts one line of each pair and leaves the other to the
  // user: the money is in the books once.
  auto run = b_.Act("bank_bulk", Json{{"all", true}, {"uncategorized", true}});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ((*run)["uncategorized"], 15) << run->dump();
  EXPECT_EQ((*run)["possible_duplicates"], 2);
  EXPECT_EQ(ledger::Balance(b_.book(), "id1000", "", "").value(), 6040'23);
  // A new line of the same file that repeats nothing earlier is not flagged.
  model_.Answer(200, Gemini(Json{{"transactions", Json::array({Json{{"date", "2025-03-02"}, {"description", "Rent"},
                                                                    {"amount", -1500.00}},
                                                               Json{{"date", "2025-03-02"}, {"description", "Rent 2"},
                                                                    {"amount", -1500.00}}})}}));
  auto rent = b_.Act("bank_import", Request(pdf, true));
  ASSERT_TRUE(rent);
  EXPECT_EQ((*rent)["duplicates"], 1);
  EXPECT_EQ((*rent)["possible_duplicates"], 0) << "the earlier rent is the line read alike";
}

// Lines the reader cannot use are counted and named; amounts as banks print
// them are read.
TEST_F(PdfStatement, LinesThatDoNotReadAreNamed) {
  Json reply = March();
  reply["transactions"].push_back(Json{{"date", "2025-04-02"}, {"description", "Transfer <b>in</b>"}, {"amount", "n/a"}});
  reply["transactions"].push_back(Json{{"date", "April 3"}, {"description", "Deposit"}, {"amount", 50}});
  reply["transactions"].push_back(Json{{"date", "2025-04-04"}, {"description", "No amount"}});
  reply["transactions"].push_back(Json{{"date", "2025-04-05"}, {"description", "Zero"}, {"amount", 0}});
  model_.Answer(200, Gemini(reply));
  auto got = b_.Act("bank_import", Request(b_.Upload("%PDF-1.4 x"), true));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["found"], 15);
  EXPECT_EQ((*got)["total_out"], "4498.68") << "1,650.00-, −132.88 and (339.75) read";
  EXPECT_EQ((*got)["skipped"], 3);
  EXPECT_EQ((*got)["skipped_lines"],
            Json::array({"2025-04-02 · Transfer <b>in</b> · n/a", "April 3 · Deposit · 50", "2025-04-04 · No amount · —"}));
  EXPECT_EQ((*got)["skipped_rows"], Json::array());
}

// The model's failures, each named; the key never shown.
TEST_F(PdfStatement, TheModelsFailureIsNamed) {
  const std::string pdf = b_.Upload("%PDF-1.4 x");
  struct Row {
    int status;
    std::string body, key;
  } rows[] = {
      {401, R"({"error":"API key k-123 not valid"})", "err.ai_refused"},
      {429, "{}", "err.ai_busy"},
      {500, "{}", "err.ai_down"},
      {200, R"({"candidates":[{"content":{"parts":[{"text":"{\"transactions\": [{\"date\""}]},"finishReason":"MAX_TOKENS"}]})",
       "err.ai_cut_off"},
      {200, Gemini(Json("I cannot read this document.")), "err.ai_unreadable"},
      {200, R"({"candidates":[]})", "err.ai_unreadable"},
  };
  for (const auto& row : rows) {
    model_.Answer(row.status, row.body);
    auto got = b_.Act("bank_import", Request(pdf, true));
    ASSERT_FALSE(got) << row.key;
    EXPECT_EQ(KeyOf(got), row.key);
    EXPECT_EQ(got.error().find_validation()->args().dump().find("k-123"), std::string::npos) << row.key;
  }
}

}  // namespace
}  // namespace qv::modules::bank
