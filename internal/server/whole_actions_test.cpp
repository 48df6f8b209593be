// The journal import and accept all through the server, on a book with
// little room left below its amount limit: what an action is answered with
// is what the book holds, and holds again when it is read from its log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/server/bank_test_util.h"
#include "internal/server/module_test_util.h"

namespace qv::server {
namespace {

using base::Json;
using testing::BankRegistry;
using testing::Reply;

class WholeActions : public testing::ModuleAPI {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Restart();
    cookie_ = SetUpVault();
    id_ = NewBook("personal", "US", "Home");
    // One entry that leaves the book room for 25.00 more.
    const std::int64_t big = AppTestPeer::Book(*app_, id_).DebitRoom() - 2500;
    ledger::Entry e;
    e.id = "00000000000000000000000000000001";
    e.date = "2024-01-02";
    e.source = "manual";
    e.lines = {ledger::Line{Acct(id_, "1000"), big, 0, "", "", "", ""},
               ledger::Line{Acct(id_, "3000"), 0, big, "", "", "", ""}};
    ASSERT_EQ(AppTestPeer::Apply(*app_, id_, "entry.posted", Json(e)).status, 200);
  }
  // The App again over the same data directory, with the bank module, then
  // signed in again.
  void Restart() {
    Open(BankRegistry());
  }
  void RestartSignedIn() {
    Restart();
    Unlock();
  }
  const ledger::Book& Held() { return AppTestPeer::Book(*app_, id_); }
  Reply Act(const std::string& name, const Json& body) { return Api("POST", BookPath(id_, "/act/" + name), body); }
  std::string UploadCSV(const std::string& text) {
    auto r = Upload(BookPath(id_, "/blobs"), text, {{"X-Mime", "text/csv"}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("blob", "");
  }
  void PutRecord(const std::string& kind, const std::string& rid, const Json& data) {
    ASSERT_EQ(AppTestPeer::Apply(*app_, id_, "rec.put", Json(ledger::RecPut{kind, rid, data})).status, 200);
  }

  std::string id_;
};

TEST_F(WholeActions, AJournalImportPastTheLimitIsRefusedInItsPreviewAndWritesNothing) {
  const std::string cash = "1000", food = "5100";
  auto file = [&](int entries) {
    std::string text = "date,entry_no,account_code,debit,credit\n";
    for (int n = 1; n <= entries; ++n)
      text += "2025-02-0" + std::to_string(n) + ",E" + std::to_string(n) + "," + food + ",10.00,\n" + "2025-02-0" +
              std::to_string(n) + ",E" + std::to_string(n) + "," + cash + ",,10.00\n";
    return text;
  };
  const std::string three = UploadCSV(file(3));
  auto preview = Act("journal_import", {{"blob", three}, {"filename", "j.csv"}, {"commit", false}});
  ASSERT_EQ(preview.status, 200) << preview.res.body;
  EXPECT_EQ(preview.json()["ready"], 2);
  EXPECT_EQ(preview.json()["ok"], false);
  EXPECT_EQ(preview.json()["errors"], Json::array({"row 6: err.bad_amount"}));
  auto commit = Act("journal_import", {{"blob", three}, {"filename", "j.csv"}, {"commit", true}});
  EXPECT_EQ(commit.status, 400);
  EXPECT_EQ(commit.error(), "err.journal_not_ready");
  RestartSignedIn();
  EXPECT_EQ(Held().entry_list().size(), 1u);
  EXPECT_EQ(Api("GET", BookPath(id_, "/rec/importbatch")).json(), Json::array());

  // What fits is written whole, with its batch, and undone whole.
  const std::string two = UploadCSV(file(2));
  auto ok = Act("journal_import", {{"blob", two}, {"filename", "j.csv"}, {"commit", true}});
  ASSERT_EQ(ok.status, 200) << ok.res.body;
  RestartSignedIn();
  EXPECT_EQ(Held().entry_list().size(), 3u);
  EXPECT_EQ(Held().DebitRoom(), 500);
  ASSERT_EQ(Act("journal_undo", {{"batch", ok.json()["batch"]}}).status, 200);
  EXPECT_EQ(Held().entry_list().size(), 1u);
}

TEST_F(WholeActions, AcceptAllPastTheLimitListsEachRowAndKeepsWhatItSaysItPosted) {
  const std::string checking = Acct(id_, "1000"), savings = Acct(id_, "1010");
  std::vector<std::string> ids;
  for (const auto& [account, statement] : {std::pair{checking, "s-chk"}, std::pair{savings, "s-sav"}}) {
    modules::bank::Statement s;
    s.ID = statement;
    s.Account = account;
    s.Start = "2024-03-01";
    s.End = "2024-03-31";
    s.Imported = "2024-03-31";
    PutRecord("statement", s.ID, Json(s));
  }
  for (int n = 1; n <= 5; ++n) {
    const std::int64_t cents = 1'000 + 10 * (n - 1);  // 10.00, 10.10, ...: the third passes 25.00
    for (const bool out : {true, false}) {
      modules::bank::BankTxn t;
      t.ID = (out ? "chk" : "sav") + std::to_string(n);
      t.Statement = out ? "s-chk" : "s-sav";
      t.Account = out ? checking : savings;
      t.Date = "2024-03-1" + std::to_string(n);
      t.Desc = out ? "ONLINE TRANSFER TO SAV ...4321" : "ONLINE TRANSFER FROM CHK ...1234";
      t.Amount = out ? -cents : cents;
      t.Fit = "fit-" + t.ID;
      t.Kind = "bank";
      t.Status = "new";
      PutRecord("banktxn", t.ID, Json(t));
      ids.push_back(t.ID);
    }
  }
  auto r = Act("bank_bulk", {{"ids", ids}, {"uncategorized", true}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["posted"], 2);
  EXPECT_EQ(r.json()["matched"], 2);
  EXPECT_EQ(r.json()["errors"].size(), 6u) << r.res.body;
  // Read from the log: the two pairs it posted, each whole, and nothing more.
  RestartSignedIn();
  EXPECT_EQ(Held().entry_list().size(), 3u);
  for (int n = 1; n <= 5; ++n) {
    const std::string i = std::to_string(n);
    auto chk = modules::bank::getTxn(Held(), "chk" + i, false), sav = modules::bank::getTxn(Held(), "sav" + i, false);
    ASSERT_TRUE(chk && sav) << n;
    EXPECT_EQ(chk->Status, n <= 2 ? "posted" : "new") << n;
    EXPECT_EQ(sav->Status, n <= 2 ? "matched" : "new") << n;
    EXPECT_EQ(chk->Entry, sav->Entry) << n;
    if (n <= 2) {
      EXPECT_NE(Held().FindEntry(chk->Entry), nullptr) << n;
    }
  }
}

}  // namespace
}  // namespace qv::server
