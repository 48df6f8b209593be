// Small builders for ledger tests: event lists, accounts, entries.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/store/event.h"

namespace qv::ledger::testing {

inline base::Time at(std::int64_t seq) { return base::Time::from_unix(1'700'000'000 + seq * 60); }

inline std::string enc(const base::Json& j) { return base::json::encode(j).value(); }

// An event list in log order; sequence numbers count from 1.
struct Events {
  std::vector<store::Event> list;
  Events& raw(std::string type, std::string data) {
    std::int64_t seq = static_cast<std::int64_t>(list.size()) + 1;
    list.push_back({seq, std::move(type), at(seq), std::move(data)});
    return *this;
  }
  Events& add(std::string type, const base::Json& data) { return raw(std::move(type), enc(data)); }
  std::int64_t next_seq() const { return static_cast<std::int64_t>(list.size()) + 1; }
};

inline Account acct(std::string id, std::string code, std::string type, std::string en = "") {
  Account a;
  a.id = std::move(id);
  a.code = std::move(code);
  a.type = std::move(type);
  a.en = en.empty() ? a.code : std::move(en);
  a.active = true;
  return a;
}

inline Line dr(std::string account, std::int64_t cents) { return Line{std::move(account), cents, 0, "", "", "", ""}; }
inline Line cr(std::string account, std::int64_t cents) { return Line{std::move(account), 0, cents, "", "", "", ""}; }

inline Entry entry(std::string id, std::string date, std::vector<Line> lines) {
  Entry e;
  e.id = std::move(id);
  e.date = std::move(date);
  e.lines = std::move(lines);
  return e;
}

// "book.created" with a small chart: cash 1000, card 2000, equity 3000,
// income 4000, expense 5000 (ids "cash", "card", "equity", "inc", "exp").
inline base::Json created(std::string name = "Home") {
  BookCreated b;
  b.info.name = std::move(name);
  b.info.type = "personal";
  b.info.country = "US";
  b.info.currency = "USD";
  b.info.created = base::Time::from_unix(1'600'000'000);
  b.accounts = {acct("cash", "1000", "asset", "Cash"), acct("card", "2000", "liability", "Card"),
                acct("equity", "3000", "equity", "Opening"), acct("inc", "4000", "income", "Sales"),
                acct("exp", "5000", "expense", "Meals")};
  return base::Json(b);
}

inline Events started() {
  Events e;
  e.add("book.created", created());
  return e;
}

inline Book replay(const Events& e, std::string_view id = "0123456789abcdef0123456789abcdef") {
  auto b = Replay(id, e.list);
  if (!b) ADD_FAILURE() << "replay: " << b.error().message();
  return b ? std::move(*b) : Book();
}

inline std::vector<std::string> codes(const Book& b) {
  std::vector<std::string> out;
  for (const auto& a : b.accounts()) out.push_back(a.code);
  return out;
}

}  // namespace qv::ledger::testing
