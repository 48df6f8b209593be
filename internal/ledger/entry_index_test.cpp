#include "internal/ledger/entry_index.h"

#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/ledger/report.h"
#include "internal/ledger/report_internal.h"
#include "internal/ledger/test_helpers.h"

namespace qv::ledger {
namespace {

using namespace testing;
using detail::DateKey;

// Texts around the edges of a key: prefixes, NUL bytes (which the padding
// also uses), high bytes, exactly sixteen bytes and longer.
const std::vector<std::string> kDates = {
    "",
    "2",
    "2024",
    "2024-01-02",
    std::string("2024-01-02\0", 11),
    std::string("2024-01-02\0\0", 12),
    std::string("2024-01-02\0a", 12),
    "2024-01-02\x01",
    "2024-01-02\xff",
    "2024-01-020",
    "2024-01-1",
    "2024-01-02T00:00",
    "2024-01-02T00:00Z",
    "2024-01-02T00:00Z-more",
    "2024-01-02T00:00Y",
    "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
};

TEST(DateKey, ExactKeysOrderAsTheTexts) {
  for (const std::string& a : kDates)
    for (const std::string& b : kDates) {
      DateKey ka = DateKey::Of(a), kb = DateKey::Of(b);
      ASSERT_EQ(ka.exact(), a.size() <= 16) << a;
      if (!ka.exact() || !kb.exact()) continue;
      EXPECT_EQ(ka < kb, a < b) << fmt::format("{:?} {:?}", a, b);
      EXPECT_EQ(ka == kb, a == b) << fmt::format("{:?} {:?}", a, b);
    }
}

// Arrays move from heap blocks to mapped ones as they grow; the contents
// must follow, and mapped blocks start on a huge-page boundary.
TEST(EntryIndex, ArraysKeepTheirContentsAcrossBlockKinds) {
  detail::Array<std::uint64_t> a;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) a.push_back(i * 7);  // grows past 2 MiB
  for (std::uint64_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], i * 7);
#ifdef __linux__
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % (2u << 20), 0u);
#endif
  a.resize(10);
  a.shrink_to_fit();  // back to a heap block
  EXPECT_EQ(a[9], 63u);
}

// The index is a copy of what the book's entries say; compare the two.
void ExpectIndexMatches(const Book& b) {
  const detail::EntryIndex& ix = b.entry_index();
  ASSERT_EQ(ix.entries().size(), b.entries().size());
  ASSERT_EQ(ix.rows().size(), b.entries().size());
  std::set<const Entry*> listed(ix.entries().begin(), ix.entries().end());
  ASSERT_EQ(listed.size(), b.entries().size());
  for (const auto& [id, e] : b.entries()) ASSERT_TRUE(listed.count(&e)) << id;
  for (size_t i = 0; i < ix.entries().size(); ++i) ASSERT_EQ(ix.PositionOf(ix.entries()[i]), i);
  const Entry absent;
  ASSERT_EQ(ix.PositionOf(&absent), ix.entries().size());
  for (size_t i = 0; i < ix.rows().size(); ++i) {
    const Entry& e = *ix.entries()[i];
    const detail::EntryRow& r = ix.rows()[i];
    ASSERT_EQ(r.date(), DateKey::Of(e.date)) << e.id;
    ASSERT_EQ(r.created_sec, e.created.unix_seconds()) << e.id;
    ASSERT_EQ(r.created_nsec, e.created.nanos()) << e.id;
    auto lines = ix.lines(r);
    ASSERT_EQ(lines.size(), e.lines.size()) << e.id;
    for (size_t k = 0; k < lines.size(); ++k) {
      ASSERT_EQ(lines[k].account, ix.Number(e.lines[k].account)) << e.id;
      ASSERT_EQ(lines[k].debit, e.lines[k].debit) << e.id;
      ASSERT_EQ(lines[k].credit, e.lines[k].credit) << e.id;
    }
  }
}

// Random posts, updates (to fewer or more lines, other dates), deletions
// and posts of ids already present, enough of them that the index grows,
// moves entries around and rewrites its line array.
TEST(EntryIndex, FollowsEveryChangeOfTheEntries) {
  Events ev = started();
  Book b = replay(ev);
  std::mt19937 rng(7);
  const char* accounts[] = {"cash", "card", "equity", "inc", "exp", "gone"};  // "gone" is no account
  std::vector<std::string> ids;
  for (int step = 0; step < 6000; ++step) {
    int op = static_cast<int>(rng() % 10);
    std::string id = ids.empty() || op < 4 ? fmt::format("e{}", step) : ids[rng() % ids.size()];
    std::string type = op < 4 ? "entry.posted" : op < 7 ? "entry.updated" : "entry.deleted";
    if (op == 3 && !ids.empty()) id = ids[rng() % ids.size()];  // a post of an id already there
    std::string data;
    if (type == "entry.deleted") {
      data = enc(base::Json(EntryDeleted{id}));
      std::erase(ids, id);
    } else {
      std::vector<Line> lines;
      int n = 1 + static_cast<int>(rng() % 5);
      for (int k = 0; k < n; ++k) lines.push_back(dr(accounts[rng() % std::size(accounts)], k + 1));
      data = enc(base::Json(entry(id, fmt::format("2024-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28), lines)));
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    ASSERT_TRUE(b.Apply(ev.next_seq() + step, type, at(step), data).has_value());
    if (step % 500 == 0 || step > 5990) ExpectIndexMatches(b);
  }
  // Deleting every entry leaves an empty index.
  for (const std::string& id : ids)
    ASSERT_TRUE(b.Apply(99999, "entry.deleted", at(0), enc(base::Json(EntryDeleted{id}))).has_value());
  ExpectIndexMatches(b);
  EXPECT_TRUE(b.entry_list().empty());
}

// The reports read the index; their figures must be those of the entries
// themselves, including dates and bounds too long for a key.
TEST(EntryIndex, ReportsAgreeWithTheEntries) {
  Events ev = started();
  const char* dates[] = {"2024-01-05", "2024-02-10", "2024-02-10-and-a-long-tail", "2024-03", "", "2025-01-01"};
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    std::int64_t amt = 1 + static_cast<std::int64_t>(rng() % 1000);
    ev.add("entry.posted", base::Json(entry(fmt::format("e{}", i), dates[rng() % std::size(dates)],
                                            {dr(i % 2 ? "exp" : "cash", amt), cr(i % 3 ? "inc" : "card", amt)})));
    if (i % 7 == 0) ev.add("entry.deleted", base::Json(EntryDeleted{fmt::format("e{}", i / 2)}));
  }
  Book b = replay(ev);
  const char* bounds[] = {"", "2024-02-10", "2024-02-10-and-a-long-tail", "2024-02-10-and-a-long-tail-longer",
                          "2024-02-10-and", "2024-03", "2024-12-31"};
  for (const char* from : bounds)
    for (const char* to : bounds) {
      auto in_range = [&](const Entry& e) {
        return (!*from || e.date >= std::string_view(from)) && (!*to || e.date <= std::string_view(to));
      };
      std::set<std::string> want_ids, got_ids;
      for (const auto& [eid, e] : b.entries())
        if (in_range(e)) want_ids.insert(eid);
      for (const Entry* e : SortedEntries(b, from, to, "", "")) got_ids.insert(e->id);
      EXPECT_EQ(got_ids, want_ids) << from << ".." << to;
      for (const char* id : {"cash", "exp", "inc", "card"}) {
        std::int64_t net = 0;
        for (const auto& [eid, e] : b.entries()) {
          if (!in_range(e)) continue;
          for (const Line& l : e.lines)
            if (l.account == id) net += l.debit - l.credit;
        }
        const Account* a = b.Account(id);
        std::int64_t want = a->type == "asset" || a->type == "expense" ? net : -net;
        EXPECT_EQ(Balance(b, id, from, to).value(), want) << id << " " << from << ".." << to;
      }
    }
}

}  // namespace
}  // namespace qv::ledger
