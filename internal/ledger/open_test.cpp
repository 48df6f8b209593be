// Opening a book straight from the store against the long way round (the
// whole event list from Load, then Replay), on logs good and bad.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/ledger/book.h"
#include "internal/ledger/report.h"
#include "internal/ledger/test_helpers.h"
#include "internal/store/store.h"

namespace qv::ledger {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Everything a reader of the book can see, as one text.
std::string Snapshot(const Book& b) {
  base::Json j = base::Json::object();
  j["info"] = base::Json(b.info());
  j["accounts"] = base::Json::array();
  for (const auto& a : b.accounts()) j["accounts"].push_back(base::Json(a));
  std::map<std::string, base::Json> entries;
  for (const auto& [id, e] : b.entries()) entries[std::string(id)] = base::Json(e);
  j["entries"] = entries;
  j["entry_list"] = base::Json::array();
  for (const Entry* e : b.entry_list()) j["entry_list"].push_back(e->id);
  for (const auto& [year, closed] : b.closed()) j["closed"][std::to_string(year)] = closed;
  j["last_seq"] = b.last_seq();
  for (const auto& [kind, recs] : b.records())
    for (const auto& id : b.RecIDs(kind)) j["records"][kind].push_back({id, *b.RecRaw(kind, id)});
  j["log"] = base::Json::array();
  for (const auto& item : b.log()) j["log"].push_back(base::Json(item));
  auto tb = TrialBalance(b, "");
  j["trial"] = tb ? base::Json(*tb) : base::Json(tb.error().message());
  return base::json::encode(j).value();
}

// What one way of opening gave, and the log file after it.
struct Outcome {
  std::string book;   // its snapshot, when it opened
  std::string error;  // else why not
  bool in_log = false;
  std::string file;
  std::int64_t last_seq = 0;  // of the book, when it opened

  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.error.empty() ? "book" : (o.in_log ? "log error: " : "event error: ") + o.error);
  }
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// A book's log: every event type, texts with escapes and Chinese, a line
// longer than a read piece, and (when asked) an event that cannot apply.
Events Journal(bool with_refused_event, bool with_bad_payload) {
  Events e = started();
  e.add("account.added", base::Json(acct("fee", "5100", "expense", "Fees")));
  for (int i = 0; i < 40; ++i) {
    Entry x = entry(fmt::format("e{:02}", i), fmt::format("2024-{:02}-{:02}", i % 12 + 1, i % 28 + 1),
                    {dr(i % 2 ? "exp" : "fee", 1000 + i), cr("cash", 1000 + i)});
    x.memo = i % 3 ? fmt::format("午餐 \"{}\" \\ note", i) : "";
    x.payee = i % 4 ? "Corner Cafe" : "";
    x.lines[0].memo = i % 5 ? "" : "first line";
    e.add("entry.posted", base::Json(x));
    if (i == 12) e.add("year.closed", {{"year", 2023}});
    if (i == 15) e.add("rec.put", {{"kind", "note"}, {"id", "n1"}, {"data", {{"name", "Lunch"}, {"amount", 12.5}}}});
    if (i == 18 && with_refused_event) e.add("account.deleted", {{"id", "no-such-account"}});
    if (i == 20) {
      Entry u = entry("e03", "2024-04-04", {dr("exp", 99), cr("card", 99)});
      u.memo = std::string(300'000, 'm');  // one line longer than a read piece
      e.add("entry.updated", base::Json(u));
    }
    if (i == 22 && with_bad_payload) e.raw("entry.posted", "[1,2]");
    if (i == 25) e.add("entry.deleted", {{"id", "e07"}});
    if (i == 28) e.add("rec.del", {{"kind", "note"}, {"id", "n1"}});
    if (i == 30) e.add("audit", {{"action", "export"}, {"detail", "entries.csv"}});
    if (i == 33) e.add("book.renamed", {{"name", "家庭账本"}});
  }
  Account moved = acct("fee", "5200", "expense", "Fees moved");
  e.add("account.updated", base::Json(moved));
  e.add("year.reopened", {{"year", 2023}});
  return e;
}

class OpenBookTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = std::make_unique<base::TempDir>("qv-open-test");
    master_ = *base::random_secret(32);
    auto st = store::Store::New(dir_->path()).value();
    auto b = st->CreateBook(master_.span()).value();
    id_ = b.id;
    key_ = std::move(b.key);
    ASSERT_TRUE(st->Append(id_, key_.span(), "audit", base::Json::object()));  // the book moves into place
  }

  // Writes a fresh log of these events and returns its text: one append
  // each, as requests write them, and those from `batch_from` on (when
  // given) as one batch, as an action writes them.
  std::string Write(const Events& e, std::optional<size_t> batch_from = std::nullopt) {
    fs::remove(log_path());
    auto st = store::Store::New(dir_->path()).value();
    const std::span<const store::Event> all(e.list);
    const size_t singles = std::min(batch_from.value_or(all.size()), all.size());
    for (size_t i = 0; i < singles; ++i) {
      auto ok = st->AppendBatch(id_, key_.span(), all.subspan(i, 1));
      EXPECT_TRUE(ok) << ok.error().message();
    }
    auto ok = st->AppendBatch(id_, key_.span(), all.subspan(singles));
    EXPECT_TRUE(ok) << ok.error().message();
    return *base::read_file(log_path(), size_t(1) << 30);
  }
  void SetLog(const std::string& text) { std::ofstream(log_path(), std::ios::binary | std::ios::trunc) << text; }
  std::string log_path() const { return dir_->path() + "/books/" + id_ + "/log.jsonl"; }
  std::string FileNow() const {
    auto text = base::read_file(log_path(), size_t(1) << 30);
    return text ? *text : "(no log)";
  }

  Outcome LoadThenReplay() {
    auto st = store::Store::New(dir_->path()).value();
    Outcome o;
    auto events = st->Load(id_, key_.span());
    if (!events) {
      o.error = events.error().message();
      o.in_log = true;
    } else if (auto b = Replay(id_, *events); !b) {
      o.error = b.error().message();
    } else {
      o.book = Snapshot(*b);
      o.last_seq = b->last_seq();
    }
    o.file = FileNow();
    return o;
  }

  Outcome Open(size_t piece, unsigned workers) {
    auto st = store::Store::New(dir_->path()).value();
    if (piece) st->SetReadPiece(piece);
    Outcome o;
    auto b = OpenBook(*st, id_, key_.span(), workers);
    if (!b) {
      o.error = b.error().error.message();
      o.in_log = b.error().in_log;
    } else {
      o.book = Snapshot(*b);
      o.last_seq = b->last_seq();
    }
    o.file = FileNow();
    return o;
  }

  std::unique_ptr<base::TempDir> dir_;
  base::SecureBytes master_;
  std::string id_;
  base::SecureBytes key_;
};

TEST_F(OpenBookTest, AgreesWithLoadThenReplayOnGoodAndBadLogs) {
  using Damage = std::function<std::string(const std::string& log)>;
  auto lines = [](std::function<void(std::vector<std::string>&)> f) -> Damage {
    return [f](const std::string& log) {
      auto ls = SplitLines(log);
      f(ls);
      return JoinLines(ls);
    };
  };
  auto flip = [](size_t line) {
    return [line](std::vector<std::string>& ls) {
      std::string& l = ls[line];
      size_t at = l.find("\"sealed\":\"") + 40;
      l[at] = l[at] == 'A' ? 'B' : 'A';
    };
  };
  auto keep = [](const std::string& log) { return log; };
  // The sequence number of the first event with this type and payload.
  auto seq_of = [](const Events& e, std::string_view type, std::string_view data_start) {
    for (const auto& ev : e.list)
      if (ev.type == type && ev.data.starts_with(data_start)) return ev.seq;
    return std::int64_t{0};
  };
  const Events good = Journal(false, false), refused = Journal(true, false), bad_payload = Journal(false, true);
  const auto last = good.list.size();
  const auto refused_at = seq_of(refused, "account.deleted", "");
  const auto bad_at = seq_of(bad_payload, "entry.posted", "[");
  struct Case {
    std::string name;
    Events events;
    Damage damage;
    std::string want;  // the error both give; empty when the book opens
    std::optional<size_t> batch_from = std::nullopt;  // events written as one batch from here on
    std::int64_t last_seq = 0;                        // of the book opened, when not 0
  } cases[] = {
      {"good", good, keep, ""},
      {"empty log", good, [](const std::string&) { return std::string(); },
       "book has no creation event"},
      {"no creation event", [] {
         Events e;
         e.add("audit", {{"action", "export"}});
         return e;
       }(), keep, "book has no creation event"},
      {"seal changed in the first line", good, lines(flip(0)),
       "book log failed integrity check: record 1"},
      {"seal changed in the middle", good, lines(flip(27)),
       "book log failed integrity check: record 28"},
      {"seal changed in the last line", good, lines([&](auto& ls) { flip(ls.size() - 1)(ls); }),
       fmt::format("book log failed integrity check: record {}", last)},
      {"swapped lines", good, lines([](auto& ls) { std::swap(ls[10], ls[11]); }),
       "book log failed integrity check: sequence broken at 11"},
      {"line removed", good, lines([](auto& ls) { ls.erase(ls.begin() + 30); }),
       "book log failed integrity check: sequence broken at 31"},
      {"line that is not a record", good, lines([](auto& ls) { ls[19] = "hello"; }),
       "book log failed integrity check: bad record at 20"},
      {"torn last line", good,
       [](const std::string& log) { return log.substr(0, log.size() - 30); }, ""},
      {"last line feed lost", good, [](const std::string& log) { return log.substr(0, log.size() - 1); },
       ""},
      {"last batch cut short", good, [](const std::string& log) { return log.substr(0, log.size() - 700); }, "",
       20, 20},
      {"last batch whole", good, keep, "", 20, static_cast<std::int64_t>(good.list.size())},
      {"blank lines and carriage returns", good,
       lines([](auto& ls) {
         for (size_t i = 0; i < ls.size(); i += 7) ls[i] += "\r";
         ls.insert(ls.begin() + 5, "   ");
         ls.insert(ls.begin(), "");
         ls.push_back("\t");
       }),
       ""},
      {"event that does not apply", refused, keep, fmt::format("event {} (account.deleted): not found", refused_at)},
      {"event that does not apply, then a damaged line", refused, lines(flip(40)),
       "book log failed integrity check: record 41"},
      {"payload that does not decode", bad_payload, keep,
       fmt::format("event {} (entry.posted): json: \"entry\" must be an object", bad_at)},
  };
  struct Way {
    size_t piece;
    unsigned workers;
  } ways[] = {{0, 0}, {1, 4}, {97, 3}, {4096, 2}};
  for (auto& c : cases) {
    std::string damaged = c.damage(Write(c.events, c.batch_from));
    SetLog(damaged);
    Outcome want = LoadThenReplay();
    EXPECT_EQ(want.error, c.want) << c.name;
    if (c.last_seq) {
      EXPECT_EQ(want.last_seq, c.last_seq) << c.name;
    }
    for (const Way& w : ways) {
      SetLog(damaged);
      EXPECT_EQ(Open(w.piece, w.workers), want) << c.name << " (pieces of " << w.piece << ", " << w.workers
                                                << " workers)";
    }
  }
}

}  // namespace
}  // namespace qv::ledger
