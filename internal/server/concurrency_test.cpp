// Requests side by side: what runs beside a long action, what waits for it,
// and what a lock does to a request still running.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/base/test_wait.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"
#include "internal/server/book_test_util.h"
#include "internal/server/migfile.h"
#include "internal/store/backend.h"
#include "internal/store/file_backend.h"

namespace qv::server {
namespace {

using base::Eventually;
using base::Json;
using testing::Reply;

// Where a test action stops: it says it has arrived, then waits until the
// test lets it go.
class Latch {
 public:
  void ArriveAndWait() {
    std::unique_lock lock(m_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
  }
  void WaitArrived() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return arrived_; });
  }
  void Release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
};

constexpr int kMany = 3000;

// "note" records, and two actions that stop at the latch: "inside" while it
// reads the book, "outside" while it waits outside the program (as text
// recognition does), after which it writes note "n" unless "n" changed.
modules::Registry LatchRegistry(const std::shared_ptr<Latch>& latch) {
  modules::Registry r;
  modules::Kind note;
  note.name = "note";
  note.validate = [](const modules::Ctx&, std::string_view id, std::string_view raw) -> base::Result<Json> {
    auto j = base::json::parse_first(raw);
    if (!j || !j->is_object()) return std::unexpected(modules::V("err.bad_request"));
    return Json{{"id", id}, {"text", j->value("text", "")}};
  };
  r.RegisterKind(note);
  // A record whose check stops at the latch, as a slow validation would.
  modules::Kind held;
  held.name = "held";
  held.validate = [latch](const modules::Ctx&, std::string_view id, std::string_view) -> base::Result<Json> {
    latch->ArriveAndWait();
    return Json{{"id", id}};
  };
  r.RegisterKind(held);
  auto put = [](std::string_view id, std::string_view text) {
    return *modules::PutJson("note", id, Json{{"id", id}, {"text", text}});
  };
  r.RegisterAction(modules::Action{
      "inside", {}, [latch, put](const modules::Ctx&, std::string_view) -> base::Result<modules::ActionResult> {
        latch->ArriveAndWait();
        return modules::ActionResult{{put("i", "from inside")}, std::nullopt};
      }});
  r.RegisterAction(modules::Action{
      "outside", {}, [latch, put](const modules::Ctx& c, std::string_view) -> base::Result<modules::ActionResult> {
        const std::string* stored = c.book.RecRaw("note", "n");
        const std::string before = stored ? *stored : "";
        modules::RunOutside(c, [&] { latch->ArriveAndWait(); });
        if (const std::string* now = c.book.RecRaw("note", "n"); (now ? *now : "") != before)
          return std::unexpected(modules::Conflict("note n"));
        return modules::ActionResult{{put("n", "from outside")}, std::nullopt};
      }});
  // Keeps the bank review's state of the book, as the review page does.
  r.RegisterCalc(modules::Calc{"keep", {}, [](const modules::Ctx& c, const modules::Query&) -> base::Result<Json> {
                                 TRY(modules::bank::KeepReviewState(c.book));
                                 return Json{{"ok", true}};
                               }});
  // A calculation that stops at the latch, as a long one would.
  r.RegisterCalc(modules::Calc{"hold", {}, [latch](const modules::Ctx&, const modules::Query&) -> base::Result<Json> {
                                 latch->ArriveAndWait();
                                 return Json{{"ok", true}};
                               }});
  // Records that link other books ({"to": [ids]}); storing one needs the
  // books it links open (as a tax profile's check does), and a calculation
  // that names the books it was given.
  modules::Kind link;
  link.name = "link";
  link.links = [](std::string_view raw) {
    std::vector<std::string> out;
    if (auto j = base::json::parse(raw); j && j->is_object() && j->contains("to"))
      for (const auto& id : (*j)["to"])
        if (id.is_string()) out.push_back(id.get<std::string>());
    return out;
  };
  link.validate = [to = link.links](const modules::Ctx& c, std::string_view id,
                                    std::string_view raw) -> base::Result<Json> {
    for (const std::string& book : to(raw))
      if (!c.books.contains(book)) return std::unexpected(modules::V("err.bad_link"));
    return Json{{"id", id}, {"to", to(raw)}};
  };
  r.RegisterKind(link);
  r.RegisterCalc(modules::Calc{"seen", {}, [](const modules::Ctx& c, const modules::Query&) -> base::Result<Json> {
                                 Json ids = Json::array();
                                 for (const auto& [id, book] : c.books) ids.push_back(id);
                                 return ids;
                               }});
  // Many events at once, as a bulk posting writes them.
  r.RegisterAction(modules::Action{
      "many", {}, [put](const modules::Ctx&, std::string_view) -> base::Result<modules::ActionResult> {
        modules::ActionResult out;
        for (int i = 0; i < kMany; ++i) out.ops.push_back(put("m" + std::to_string(i), "many"));
        return out;
      }});
  return r;
}

class HeldWrites;

class SideBySide : public testing::BookAPI {
 protected:
  void SetUp() override {
    testing::AppFixture::SetUp();
    handler_ = nullptr;
    app_.reset();
    auto a = App::New(dir_.path(), "0.6.0", files_, LatchRegistry(latch_));
    ASSERT_TRUE(a.has_value()) << a.error().message();
    app_ = std::move(*a);
    app_->Now = [this] {
      std::lock_guard lock(clock_);
      return now_;
    };
    app_->Ticks = [this] {
      std::lock_guard lock(clock_);
      return ticks_;
    };
    handler_ = app_->Handler();
    cookie_ = SetUpVault();
    id_ = NewBook("sole_prop", "US", "Shop");
    ASSERT_EQ(Api("PUT", BookPath(id_, "/rec/note/n"), Json{{"text", "first"}}).status, 200);
  }
  void TearDown() override {
    latch_->Release();
    if (running_.valid()) running_.wait();
  }
  void Advance(std::int64_t seconds) {
    std::lock_guard lock(clock_);
    now_ = now_.add_seconds(seconds);
    ticks_ += seconds * 1'000'000'000;
  }

  // Starts the action (or another request) and returns once it stands at
  // the latch.
  void Start(const std::string& action) { StartRequest("POST", BookPath(id_, "/act/" + action), "{}"); }
  void StartRequest(const std::string& method, const std::string& path, const std::string& body) {
    StartRequest(testing::MakeRequest(method, path, body, cookie_));
  }
  void StartRequest(Request req) {
    running_ = std::async(std::launch::async, [this, req]() mutable { return Send(req); });
    latch_->WaitArrived();
  }
  // Posts a small entry to a book.
  Reply Save(const std::string& book, const std::string& memo = "") {
    return Api("POST", BookPath(book, "/entries"),
               EntryBody("2025-03-01", Acct(book, "1000"), Acct(book, "3000"), "5.00", memo));
  }
  void Unlock() {
    auto r = Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump());
    ASSERT_EQ(r.status, 200) << r.res.body;
    cookie_ = CookieOf(r);
  }
  Reply Finish() {
    latch_->Release();
    return running_.get();
  }
  // A request made while the action stands at the latch. A request that
  // would wait for the action is reported as not answered instead of
  // hanging the test.
  Reply Beside(std::function<Reply()> request) {
    auto answer = std::async(std::launch::async, std::move(request));
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the request waited for the action";
      latch_->Release();
    }
    return answer.get();
  }
  std::string NoteText(const std::string& id) {
    auto r = Api("GET", BookPath(id_, "/rec/note"));
    for (const auto& n : r.json())
      if (n.value("id", "") == id) return n.value("text", "");
    return "";
  }

  // The App's store over files whose next write or read can be held.
  std::shared_ptr<HeldWrites> HoldFiles();

  std::shared_ptr<Latch> latch_ = std::make_shared<Latch>();
  std::mutex clock_;
  std::future<Reply> running_;
  std::string id_;
};

TEST_F(SideBySide, StatusReportsAndReadsAnswerWhileAnActionReads) {
  Start("inside");
  EXPECT_EQ(Beside([&] { return Call("GET", "/api/status", "", cookie_); }).json()["unlocked"], true);
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(id_, "/reports/trial")); }).status, 200);
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(id_, "/rec/note")); }).status, 200);
  EXPECT_EQ(Beside([&] { return Api("GET", "/api/books"); }).status, 200);
  Reply done = Finish();
  EXPECT_EQ(done.status, 200) << done.res.body;
  EXPECT_EQ(NoteText("i"), "from inside");
}

TEST_F(SideBySide, LockAnswersWhileAnActionReadsItsBook) {
  Start("inside");
  Reply locked = Beside([&] { return Call("POST", "/api/lock", "{}"); });
  EXPECT_EQ(locked.status, 200);
  EXPECT_EQ(Beside([&] { return Call("GET", "/api/status", "", cookie_); }).json()["unlocked"], false);
  Reply done = Finish();
  EXPECT_EQ(done.status, 401);
  Unlock();
  EXPECT_EQ(NoteText("i"), "") << "nothing written after the lock";
}

TEST_F(SideBySide, ReportsAndReadsAnswerWhileAWriteChecksItsRecord) {
  StartRequest("PUT", BookPath(id_, "/rec/held/h"), "{}");
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(id_, "/reports/trial")); }).status, 200);
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(id_, "/rec/note")); }).status, 200);
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(id_)); }).status, 200);
  EXPECT_EQ(Beside([&] { return Call("GET", "/api/status", "", cookie_); }).json()["unlocked"], true);
  Reply done = Finish();
  EXPECT_EQ(done.status, 200) << done.res.body;
  EXPECT_EQ(Api("GET", BookPath(id_, "/rec/held")).json().size(), 1u);
}

TEST_F(SideBySide, ReadersSeeAnActionWhollyOrNotAtAll) {
  latch_->Release();
  std::atomic<bool> done{false};
  std::vector<std::size_t> seen;
  auto reader = std::async(std::launch::async, [&] {
    while (!done) seen.push_back(Api("GET", BookPath(id_, "/rec/note")).json().size());
  });
  Reply many = Api("POST", BookPath(id_, "/act/many"), Json::object());
  done = true;
  reader.get();
  EXPECT_EQ(many.status, 200) << many.res.body;
  for (std::size_t n : seen) EXPECT_TRUE(n == 1 || n == kMany + 1) << n << " notes: part of an action";
  EXPECT_EQ(Api("GET", BookPath(id_, "/rec/note")).json().size(), static_cast<std::size_t>(kMany + 1));
}

// The book files, with the writing of a log's lines, the reading of a log
// or of an attachment stopped at a latch once armed (the next one stops
// there, as a slow disk would hold it).
class HeldWrites : public store::Backend {
 public:
  HeldWrites(std::shared_ptr<store::Backend> files, std::shared_ptr<Latch> latch)
      : files_(std::move(files)), latch_(std::move(latch)) {}
  std::atomic<bool> armed{false}, reads{false}, blobs{false};

  base::Result<std::uint64_t> AppendLines(std::string_view book_id, std::int64_t seq, std::string_view text,
                                          const store::LogTail* expect) override {
    if (armed.exchange(false)) latch_->ArriveAndWait();
    return files_->AppendLines(book_id, seq, text, expect);
  }
  base::Result<std::unique_ptr<store::LogSource>> OpenLog(std::string_view book_id) const override {
    auto src = files_->OpenLog(book_id);
    if (!src || !*src) return src;
    struct held : store::LogSource {
      std::unique_ptr<store::LogSource> src;
      const HeldWrites* files;
      std::uint64_t Size() const override { return src->Size(); }
      const std::string& Name() const override { return src->Name(); }
      base::Result<size_t> ReadAt(std::uint64_t offset, char* buf, size_t n) override {
        if (const_cast<HeldWrites*>(files)->reads.exchange(false)) files->latch_->ArriveAndWait();
        return src->ReadAt(offset, buf, n);
      }
    };
    auto out = std::make_unique<held>();
    out->src = std::move(*src);
    out->files = this;
    return std::unique_ptr<store::LogSource>(std::move(out));
  }
  base::Status EndLog(std::string_view book_id, std::uint64_t size, bool line_feed) override {
    return files_->EndLog(book_id, size, line_feed);
  }
  base::Status CreateBook(std::string_view book_id, std::span<const std::uint8_t> wrapped) override {
    return files_->CreateBook(book_id, wrapped);
  }
  base::Result<base::Bytes> WrappedKey(std::string_view book_id) const override { return files_->WrappedKey(book_id); }
  base::Result<std::vector<std::string>> List() const override { return files_->List(); }
  base::Status DeleteBook(std::string_view book_id) override { return files_->DeleteBook(book_id); }
  bool HasBlob(std::string_view book_id, std::string_view blob_id) const override {
    return files_->HasBlob(book_id, blob_id);
  }
  base::Result<std::string> GetBlob(std::string_view book_id, std::string_view blob_id) const override {
    if (const_cast<HeldWrites*>(this)->blobs.exchange(false)) latch_->ArriveAndWait();
    return files_->GetBlob(book_id, blob_id);
  }
  base::Status PutBlob(std::string_view book_id, std::string_view blob_id,
                       std::span<const std::uint8_t> sealed) override {
    return files_->PutBlob(book_id, blob_id, sealed);
  }

 private:
  std::shared_ptr<store::Backend> files_;
  std::shared_ptr<Latch> latch_;
};

TEST_F(SideBySide, ReadsAnswerWhileAnActionsEventsAreWrittenAndSeeNoneOfThemUntilAllAreIn) {
  auto held = HoldFiles();
  const std::int64_t seq = AppTestPeer::Book(*app_, id_).last_seq();
  held->armed = true;
  // The action's events are made and checked; their write stands at the latch.
  Start("many");
  Reply notes = Beside([&] { return Api("GET", BookPath(id_, "/rec/note")); });
  EXPECT_EQ(notes.status, 200);
  EXPECT_EQ(notes.json().size(), 1u) << "none of the action before it is on disk";
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(id_, "/reports/trial")); }).status, 200);
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(id_)); }).status, 200);
  EXPECT_EQ(AppTestPeer::Book(*app_, id_).last_seq(), seq);
  Reply done = Finish();
  EXPECT_EQ(done.status, 200) << done.res.body;
  EXPECT_EQ(AppTestPeer::Book(*app_, id_).last_seq(), seq + kMany);
  EXPECT_EQ(Api("GET", BookPath(id_, "/rec/note")).json().size(), static_cast<std::size_t>(kMany + 1));
}

std::shared_ptr<HeldWrites> SideBySide::HoldFiles() {
  auto files = store::FileBackend::Open(dir_.path() + "/books");
  EXPECT_TRUE(files.has_value()) << files.error().message();
  auto held = std::make_shared<HeldWrites>(std::shared_ptr<store::Backend>(std::move(*files)), latch_);
  AppTestPeer::StorePtr(*app_) = store::Store::NewWith(held);
  return held;
}

// A calculation holds its own book and the books linked to it, either way,
// directly or through others, and no other: those are all it is given.
// Storing a link gives the check the books the record is to link.
TEST_F(SideBySide, ACalculationIsGivenTheBooksLinkedToItsOwn) {
  const std::string a = id_, b = NewBook("personal", "US", "B"), c = NewBook("personal", "US", "C"),
                    d = NewBook("personal", "US", "D");
  auto link = [&](const std::string& from, std::vector<std::string> to) {
    return Api("PUT", BookPath(from, "/rec/link/l"), Json{{"to", std::move(to)}}).status;
  };
  struct Step {
    const char* what;
    std::function<int()> change;
    std::vector<std::vector<std::string>> groups;
  } steps[] = {
      {"no links", [] { return 200; }, {{a}, {b}, {c}, {d}}},
      {"b links a", [&] { return link(b, {a}); }, {{a, b}, {c}, {d}}},
      {"c links d", [&] { return link(c, {d}); }, {{a, b}, {c, d}}},
      {"d links b: all four", [&] { return link(d, {c, b}); }, {{a, b, c, d}}},
      {"d's link gone", [&] { return Api("DELETE", BookPath(d, "/rec/link/l")).status; }, {{a, b}, {c, d}}},
      {"a book not open links nothing", [&] { return link(a, {b, std::string(32, 'f')}) == 400 ? 200 : 0; },
       {{a, b}, {c, d}}},
  };
  for (auto& step : steps) {
    ASSERT_EQ(step.change(), 200) << step.what;
    for (auto& group : step.groups) {
      std::ranges::sort(group);
      for (const std::string& book : group) {
        Reply seen = Api("GET", BookPath(book, "/calc/seen"));
        ASSERT_EQ(seen.status, 200) << step.what;
        EXPECT_EQ(seen.json().get<std::vector<std::string>>(), group) << step.what << ": book " << book;
      }
    }
  }
}

// A save to a book that a calculation does not read, and the reads of it,
// answer while the calculation runs; so does a save while the migration
// export reads the book's log (the save is in the file), and while an audit
// volume reads the book's attachments.
TEST_F(SideBySide, ASaveToAnotherBookAnswersWhileACalculationRuns) {
  const std::string other = NewBook("personal", "US", "Other");
  StartRequest("GET", BookPath(id_, "/calc/hold"), "");
  Reply saved = Beside([&] { return Save(other); });
  EXPECT_EQ(saved.status, 200) << saved.res.body;
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(other, "/calc/seen")); }).status, 200);
  EXPECT_EQ(Finish().status, 200);
}

TEST_F(SideBySide, ASaveAnswersWhileTheMigrationExportReadsTheBookAndIsInTheFile) {
  auto held = HoldFiles();
  app_->MigrateIterations = vault::kMinIterations;
  ASSERT_EQ(Save(id_).status, 200);  // the log's end known, as after any write or the unlock
  held->reads = true;
  const std::string phrase = "a long pass phrase";
  StartRequest("POST", "/api/migrate/export", Json{{"password", kPassword}, {"passphrase", phrase}}.dump());
  Reply saved = Beside([&] { return Save(id_, "saved beside the export"); });
  EXPECT_EQ(saved.status, 200) << saved.res.body;
  Reply file = Finish();
  ASSERT_EQ(file.status, 200) << file.res.body;
  auto read = ReadMigration(file.res.body, phrase);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->books.size(), 1u);
  const std::vector<store::Event>& events = read->books[0].events;
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, static_cast<std::int64_t>(i) + 1);
  EXPECT_EQ(static_cast<std::int64_t>(events.size()), AppTestPeer::Book(*app_, id_).last_seq());
  EXPECT_TRUE(std::ranges::any_of(events, [](const store::Event& e) {
    return e.data.find("saved beside the export") != std::string::npos;
  }));
  EXPECT_EQ(events.back().type, "audit");
}

TEST_F(SideBySide, ASaveAnswersWhileAnAuditVolumeReadsItsAttachments) {
  auto held = HoldFiles();
  const std::string entry =
      Api("POST", BookPath(id_, "/entries"), EntryBody("2025-03-01", Acct(id_, "6080"), Acct(id_, "1000"), "40.00"))
          .json()
          .value("id", "");
  using namespace std::string_literals;
  const std::string png = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"s;
  Request up = testing::MakeRequest("POST", BookPath(id_, "/blobs"), png, cookie_);
  for (auto& [k, v] : up.headers)
    if (k == "Content-Type") v = "application/octet-stream";
  up.headers.emplace_back("X-Mime", "image/png");
  Reply uploaded = Send(up);
  const std::string blob = uploaded.json().value("blob", "");
  ASSERT_FALSE(blob.empty()) << uploaded.res.body;
  ASSERT_EQ(AppTestPeer::Apply(*app_, id_, "rec.put",
                               {{"kind", "attach"},
                                {"id", "a1"},
                                {"data", {{"entry", entry}, {"blob", blob}, {"mime", "image/png"}, {"size", png.size()}}}})
                .status,
            200);
  Reply ticket = Api("POST", BookPath(id_, "/export/verify"),
                     {{"password", kPassword}, {"what", "audit"}, {"method", "password"}});
  ASSERT_EQ(ticket.status, 200) << ticket.res.body;
  Request volume = testing::MakeRequest("GET", BookPath(id_, "/audit/pdf"), "", cookie_);
  volume.query = {{"year", "2025"}, {"ticket", ticket.json().value("ticket", "")}};
  held->blobs = true;
  StartRequest(std::move(volume));
  Reply saved = Beside([&] { return Save(id_); });
  EXPECT_EQ(saved.status, 200) << saved.res.body;
  Reply pdf = Finish();
  ASSERT_EQ(pdf.status, 200) << pdf.res.body;
  EXPECT_TRUE(pdf.res.body.starts_with("%PDF"));
}

TEST_F(SideBySide, AWriteDuringAnActionLandsAfterIt) {
  Start("inside");
  auto write = std::async(std::launch::async,
                          [&] { return Api("PUT", BookPath(id_, "/rec/note/w"), Json{{"text", "written"}}); });
  // Give the write time to reach the book; it must not overtake the action.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Finish().status, 200);
  EXPECT_EQ(write.get().status, 200);
  const auto& notes = AppTestPeer::Book(*app_, id_).records().at("note");
  EXPECT_LT(notes.at("i").seq, notes.at("w").seq) << "the write waited for the action's events";
}

TEST_F(SideBySide, WritesGoOnWhileAnActionWaitsOutsideAndItsStaleWriteIsRefused) {
  Start("outside");
  Reply changed = Beside([&] { return Api("PUT", BookPath(id_, "/rec/note/n"), Json{{"text", "changed"}}); });
  EXPECT_EQ(changed.status, 200) << changed.res.body;
  const std::int64_t seq = AppTestPeer::Book(*app_, id_).last_seq();
  Reply done = Finish();
  EXPECT_EQ(done.status, 409);
  EXPECT_EQ(done.error(), "err.conflict");
  EXPECT_EQ(NoteText("n"), "changed");
  EXPECT_EQ(AppTestPeer::Book(*app_, id_).last_seq(), seq) << "the refused action wrote nothing";
}

TEST_F(SideBySide, AnActionThatWaitedOutsideWritesWhenNothingChanged) {
  Start("outside");
  EXPECT_EQ(Beside([&] { return Api("GET", BookPath(id_, "/reports/income")); }).status, 200);
  EXPECT_EQ(Finish().status, 200);
  EXPECT_EQ(NoteText("n"), "from outside");
}

TEST_F(SideBySide, LockAnswersAtOnceAndNothingIsWrittenAfterIt) {
  Start("outside");
  std::weak_ptr<bookState> held;
  {
    std::lock_guard lock(AppTestPeer::Mu(*app_));
    held = AppTestPeer::Books(*app_).at(id_);
  }
  std::int64_t seq = AppTestPeer::Book(*app_, id_).last_seq();
  Reply locked = Beside([&] { return Call("POST", "/api/lock", "{}"); });
  EXPECT_EQ(locked.status, 200);
  EXPECT_FALSE(held.expired()) << "the running action still holds the book and its key";
  Reply done = Finish();
  EXPECT_EQ(done.status, 401);
  EXPECT_EQ(done.error(), "locked");
  EXPECT_TRUE(held.expired()) << "the book and its key are gone once the action has ended";

  Unlock();
  EXPECT_EQ(AppTestPeer::Book(*app_, id_).last_seq(), seq) << "nothing was appended after the lock";
  EXPECT_EQ(NoteText("n"), "first");
}

// A write waits for the reads of its book already running, not for those
// that ask after it: else a page asking for a long list again and again
// keeps an entry from being saved.
TEST_F(SideBySide, AWriteWaitsOnlyForTheReadsAlreadyRunning) {
  bookState& b = AppTestPeer::BookState(*app_, id_);
  b.rw.lock_shared();  // a read running
  auto write = std::async(std::launch::async,
                          [&] { return Api("PUT", BookPath(id_, "/rec/note/w"), Json{{"text", "written"}}); });
  // Once the write waits to change the book, new reads wait behind it.
  const bool behind = Eventually([&] {
    if (!b.rw.try_lock_shared()) return true;
    b.rw.unlock_shared();
    return false;
  });
  EXPECT_TRUE(behind) << "reads asked after the write went in ahead of it";
  auto read = std::async(std::launch::async, [&] { return NoteText("w"); });
  b.rw.unlock_shared();
  EXPECT_EQ(write.get().status, 200);
  EXPECT_EQ(read.get(), "written") << "a read asked after the write went in before it";
}

// A request that found its book before a lock and reads it after keeps
// nothing of it once it ends: the lock has let go of what was kept, and
// what the request makes goes with it.
TEST_F(SideBySide, WhatARequestMakesOfABookLockedMeanwhileIsNotKept) {
  const Json txn{{"kind", "banktxn"},
                 {"id", "t1"},
                 {"data", {{"id", "t1"}, {"account", Acct(id_, "1000")}, {"date", "2025-01-02"},
                           {"amount", "-5.00"}, {"fee", "0.00"}, {"fit", "f1"}, {"kind", "bank"}, {"status", "new"}}}};
  ASSERT_EQ(AppTestPeer::Apply(*app_, id_, "rec.put", txn).status, 200);
  struct Case {
    const char* what;
    std::string path;
    std::function<size_t()> kept;
  } cases[] = {
      {"the bank review's state", BookPath(id_, "/calc/keep"), [] { return modules::bank::ForgetKeptStates(); }},
      {"the audit package's plan", BookPath(id_, "/audit/plan"), [&] { return AppTestPeer::Plans(*app_); }},
  };
  for (const Case& c : cases) {
    bookRef held;
    {
      std::lock_guard lock(AppTestPeer::Mu(*app_));
      held = AppTestPeer::Books(*app_).at(id_);
    }
    held->rw.lock();  // the request finds the book, then waits to read it
    Request req = testing::MakeRequest("GET", c.path, "", cookie_);
    req.query.emplace("year", "2025");
    auto reply = std::async(std::launch::async, [&] { return Send(req); });
    // The App's reference, this test's and the request's.
    EXPECT_TRUE(Eventually([&] { return held.use_count() >= 3; })) << c.what;
    EXPECT_EQ(Call("POST", "/api/lock", "{}").status, 200) << c.what;
    held->rw.unlock();
    EXPECT_EQ(reply.get().status, 200) << c.what << ": read after the lock";
    held.reset();
    EXPECT_EQ(c.kept(), 0u) << c.what << " of the locked book is kept";
    Unlock();
  }
}

// A call's lease reads the links of every open book, takes the books linked
// to its own, and takes them again when a link changed before it held
// them; the links of a book never read are read with the book held.
TEST(BookLease, TakesTheBooksAgainWhenALinkChangedMeanwhile) {
  auto state = [](std::string id) { return std::make_shared<bookState>(std::move(id), base::SecureBytes(), ledger::Book()); };
  bookRef a = state("a"), b = state("b"), c = state("c"), d = state("d");
  a->setLinks({}, 0);
  b->setLinks({}, 0);
  c->setLinks({"b"}, 0);
  int asked = 0;
  auto open = [&] {
    // Between the first reading of the links and its check: c comes to link a.
    if (++asked == 2) c->setLinks({"a", "b"}, 0);
    return std::vector<bookRef>{c, b, a};
  };
  const auto none = [](const ledger::Book&) { return std::vector<std::string>(); };
  auto ids = [](const bookLease& l) {
    std::vector<std::string> out;
    for (const auto& [id, book] : l.books()) out.push_back(id);
    return out;
  };
  {
    bookLease lease(open, a, bookLease::Own::Shared, none);
    EXPECT_EQ(ids(lease), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(asked, 4) << "the books were taken twice";
    EXPECT_FALSE(c->rw.try_lock()) << "held shared";
    lease.release();
    EXPECT_TRUE(c->rw.try_lock());
    c->rw.unlock();
    lease.acquire();
    EXPECT_FALSE(b->rw.try_lock());
  }
  EXPECT_TRUE(b->rw.try_lock()) << "let go with the lease";
  b->rw.unlock();

  // d's links were never read: read now, as a writer of a would find them.
  bookLease written([&] { return std::vector<bookRef>{a, d}; }, a, bookLease::Own::Written,
                    [](const ledger::Book&) { return std::vector<std::string>{"a"}; });
  EXPECT_EQ(ids(written), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(*d->links().ids, std::vector<std::string>{"a"});
  EXPECT_TRUE(a->rw.try_lock_shared()) << "a writer's own book is not taken";
  a->rw.unlock_shared();
}

TEST_F(SideBySide, IdleLockWaitsForARequestInProgress) {
  ASSERT_EQ(Api("PUT", "/api/settings", Json{{"idle_minutes", 1}}).status, 200);
  Start("inside");
  Advance(120);
  Beside([&] {
    app_->AutoLockTick();
    return Reply{};
  });
  EXPECT_EQ(Finish().status, 200) << "not locked under a running request";
  app_->AutoLockTick();
  EXPECT_EQ(Call("GET", "/api/status", "", cookie_).json()["unlocked"], false) << "idle since the request began";
}

}  // namespace
}  // namespace qv::server
