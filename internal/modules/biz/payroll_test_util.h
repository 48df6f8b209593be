// Helpers of the payroll tests: records written and runs posted through the
// module as the server drives it, and its calculations run at 2025-06-15.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz::testing {

// A pay run's line of `employee` with more members in `extra`.
inline std::string Line(std::string_view employee, std::string_view extra = "") {
  return fmt::format(R"({{"employee":"{}"{}}})", employee, extra);
}

// Writes a record; a refusal fails the test.
inline void PutOK(TestBook& b, std::string_view kind, std::string_view id, std::string_view body) {
  auto r = b.Put(kind, id, body);
  ASSERT_TRUE(r.has_value()) << kind << " " << id << ": " << r.error().message();
}

// Writes a run and posts it from the checking account 1000.
inline void PostRun(TestBook& b, std::string_view id, std::string_view body) {
  PutOK(b, "payrun", id, body);
  auto r = b.Act("payrun_post", fmt::format(R"({{"id":"{}","account":"id1000"}})", id));
  ASSERT_TRUE(r.has_value()) << "post " << id << ": " << r.error().message();
}

// A calculation's reply or its refusal.
inline base::Result<base::Json> Calc(const TestBook& b, std::string_view name, modules::Query q) {
  const modules::Calc* c = Reg().GetCalc(name, b.book().info().type);
  if (!c) return std::unexpected(base::Error::not_found(std::string(name)));
  return c->run(modules::Ctx{b.book(), {}, base::Time::from_unix(1'750'000'000), nullptr}, q);
}

// A calculation's reply; a refusal fails the test and gives null.
inline base::Json CalcOK(const TestBook& b, std::string_view name, modules::Query q) {
  auto r = Calc(b, name, std::move(q));
  if (!r) ADD_FAILURE() << name << ": " << r.error().message();
  return r ? *r : base::Json();
}

inline base::Json Preview(const TestBook& b, std::string_view id) {
  return CalcOK(b, "payrun_preview", {{"id", {std::string(id)}}});
}

}  // namespace qv::biz::testing
