// Small writers of brokerage records for the investment tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/modules/assets/test_books.h"

namespace qv::assets::testing {

// `no_1099b`: the account's sales come with no 1099-B at all.
inline void AddAccount(TestBook& b, const std::string& id, bool reported = true, bool no_1099b = false) {
  auto r = b.Put("invacct", id, Json{{"name", "Broker " + id}, {"basis_reported", reported}, {"no_1099b", no_1099b}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

// A buy or sell of `qty` shares for `amount` dollars (text) in the account.
inline void AddTrade(TestBook& b, const std::string& id, const std::string& account, const std::string& action,
                     const std::string& date, const std::string& symbol, double qty, const std::string& amount,
                     const std::string& fees = "0") {
  auto r = b.Put("trade", id,
                 Json{{"account", account},
                      {"date", date},
                      {"action", action},
                      {"symbol", symbol},
                      {"qty", qty},
                      {"amount", amount},
                      {"fees", fees}});
  ASSERT_TRUE(r.has_value()) << id << ": " << r.error().message();
}

inline void AddPrice(TestBook& b, const std::string& symbol, double price) {
  auto r = b.Put("price", symbol, Json{{"price", price}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

}  // namespace qv::assets::testing
