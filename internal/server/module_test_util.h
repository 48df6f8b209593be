// A signed-in fixture over an App whose module registry holds kinds,
// calculations and actions made for the tests (no real module is linked
// into the server's tests).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"
#include "internal/server/book_test_util.h"
#include "internal/store/store.h"

namespace qv::server::testing {

// "note" (every book type): an object {"text", "blob", "secret"} stored with
// its id; "secret" is never shown; a note whose text is "keep" refuses its
// deletion. "employee": business books only.
// "notes" (calc): {"count", "tags" (every "tag" value), "year"}.
// Actions: "three" puts notes a, b, c, or a, an update of an unknown
// account, c when the body is {"fail":true}; "answer" puts one note and
// replies {"answer":42}; "bad" updates an unknown account; "rename" asks for
// a book event; "refuse" fails with "err.nope"; "drop" deletes the account
// of {"code"}; "handed" puts notes as text handed over (see there);
// "handed_as" hands over note m1, then m2 written as the body is; "post"
// puts note p, then posts one entry per amount of {"cents": [...]}, each
// debiting the chart's first account and crediting its second.
inline modules::Registry TestRegistry() {
  using base::Json;
  modules::Registry r;
  auto note = [](std::string_view id, std::string_view raw) -> base::Result<Json> {
    auto j = base::json::parse_first(raw);
    if (!j || !j->is_object()) return std::unexpected(modules::V("err.bad_request"));
    Json out = Json::object();
    out["id"] = std::string(id);
    for (const char* k : {"text", "blob", "secret"})
      if (j->contains(k)) out[k] = (*j)[k];
    if (!out.contains("text") || !out["text"].is_string() || out["text"].get<std::string>().empty())
      return std::unexpected(modules::V("err.text_required"));
    return out;
  };
  modules::Kind k;
  k.name = "note";
  k.validate = [note](const modules::Ctx&, std::string_view id, std::string_view raw) { return note(id, raw); };
  k.can_delete = [](const modules::Ctx& c, std::string_view id) -> base::Status {
    const std::string* raw = c.book.RecRaw("note", id);
    auto j = raw ? base::json::parse(*raw) : base::Result<Json>(Json());
    if (j && j->is_object() && j->contains("text") && (*j)["text"] == "keep")
      return std::unexpected(modules::V("err.in_use"));
    return {};
  };
  k.redact = [](std::string_view raw) {
    auto j = base::json::parse(raw);
    if (!j) return std::string(raw);
    j->erase("secret");
    return *base::json::encode(*j);
  };
  r.RegisterKind(k);

  modules::Kind emp;
  emp.name = "employee";
  emp.book_types = {"sole_prop", "smllc", "mmllc"};
  emp.validate = [note](const modules::Ctx&, std::string_view id, std::string_view raw) { return note(id, raw); };
  r.RegisterKind(emp);

  modules::Calc calc;
  calc.name = "notes";
  calc.run = [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
    Json tags = Json::array();
    if (auto it = q.find("tag"); it != q.end())
      for (const auto& t : it->second) tags.push_back(t);
    return Json{{"count", c.book.RecIDs("note").size()}, {"tags", tags}, {"year", modules::Year(q, c.now)}};
  };
  r.RegisterCalc(calc);

  auto put = [](std::string_view id, std::string_view text) {
    return *modules::PutJson("note", id, Json{{"id", id}, {"text", text}});
  };
  auto unknown_account = [] {
    return modules::Op{
        "account.updated",
        Json{{"id", "00000000000000000000000000000000"}, {"code", "9999"}, {"type", "asset"}, {"en", "X"}}};
  };
  auto action = [&r](std::string name,
                     std::function<base::Result<modules::ActionResult>(const modules::Ctx&, std::string_view)> run) {
    modules::Action a;
    a.name = std::move(name);
    a.run = std::move(run);
    r.RegisterAction(a);
  };
  action("three",
         [put, unknown_account](const modules::Ctx&, std::string_view raw) -> base::Result<modules::ActionResult> {
           auto j = base::json::parse_first(raw);
           bool fail_second = j && j->is_object() && j->value("fail", false);
           modules::ActionResult out;
           out.ops = {put("a", "first"), fail_second ? unknown_account() : put("b", "second"), put("c", "third")};
           return out;
         });
  action("answer", [put](const modules::Ctx&, std::string_view) -> base::Result<modules::ActionResult> {
    return modules::ActionResult{{put("x", "answered")}, Json{{"answer", 42}}};
  });
  action("bad", [unknown_account](const modules::Ctx&, std::string_view) -> base::Result<modules::ActionResult> {
    return modules::ActionResult{{unknown_account()}, std::nullopt};
  });
  action("rename", [put](const modules::Ctx&, std::string_view) -> base::Result<modules::ActionResult> {
    return modules::ActionResult{{put("r", "before"), modules::Op{"book.renamed", Json{{"name", "Taken over"}}}},
                                 std::nullopt};
  });
  action("drop", [](const modules::Ctx& c, std::string_view raw) -> base::Result<modules::ActionResult> {
    auto j = base::json::parse_first(raw);
    const ledger::Account* a = j && j->is_object() ? c.book.AccountByCode(j->value("code", "")) : nullptr;
    auto gone = TRY(c.book.CheckDeleteAccount(a ? a->id : ""));
    return modules::ActionResult{{modules::Op{"account.deleted", Json(gone)}}, std::nullopt};
  });
  // Records handed over as written text: two new notes, one of them put
  // again, and note "a" (put by "three") replaced.
  action("handed", [](const modules::Ctx&, std::string_view) -> base::Result<modules::ActionResult> {
    auto text = [](std::string_view id, std::string_view record) { return modules::PutText("note", id, record, nullptr); };
    return modules::ActionResult{{text("h1", R"({"id":"h1","text":"one"})"), text("h2", R"({"id":"h2","text":"two"})"),
                                  text("h1", R"({"id":"h1","text":"one again"})"),
                                  text("a", R"({"id":"a","text":"replaced"})")},
                                 std::nullopt};
  });
  action("handed_as", [](const modules::Ctx&, std::string_view raw) -> base::Result<modules::ActionResult> {
    return modules::ActionResult{{modules::PutText("note", "m1", R"({"id":"m1","text":"one"})", nullptr),
                                  modules::PutText("note", "m2", raw, nullptr)},
                                 std::nullopt};
  });
  action("post", [put](const modules::Ctx& c, std::string_view raw) -> base::Result<modules::ActionResult> {
    auto j = base::json::parse_first(raw);
    if (!j || !j->is_object() || !j->contains("cents")) return std::unexpected(modules::V("err.bad_request"));
    std::vector<std::string> accounts;
    for (const ledger::Account& a : c.book.accounts())
      if (accounts.size() < 2) accounts.push_back(a.id);
    modules::ActionResult out;
    out.ops.push_back(put("p", "posted"));
    for (const Json& cents : (*j)["cents"]) {
      ledger::Entry e;
      e.id = TRY(store::NewID());
      e.date = "2024-05-06";
      e.source = "manual";
      e.lines = {ledger::Line{accounts.at(0), cents.get<std::int64_t>(), 0, "", "", "", ""},
                 ledger::Line{accounts.at(1), 0, cents.get<std::int64_t>(), "", "", "", ""}};
      out.ops.push_back(modules::Op{"entry.posted", Json(e)});
    }
    return out;
  });
  action("refuse", [](const modules::Ctx&, std::string_view) -> base::Result<modules::ActionResult> {
    return std::unexpected(modules::V("err.nope", 7));
  });
  return r;
}

class ModuleAPI : public BookAPI {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Reopen();
    cookie_ = SetUpVault();
  }

  // The App again over the same data directory, with the test registry
  // (locked: sign in again with Unlock).
  void Reopen() {
    Open(TestRegistry());
  }
  void Unlock() {
    auto r = Call("POST", "/api/unlock", base::Json{{"password", kPassword}}.dump());
    ASSERT_EQ(r.status, 200) << r.res.body;
    cookie_ = CookieOf(r);
  }
  // A request with a binary body, as the upload routes take it.
  Reply Upload(const std::string& path, std::string body,
               const std::vector<std::pair<std::string, std::string>>& headers) {
    Request req = MakeRequest("POST", path, std::move(body), cookie_);
    for (auto& [k, v] : req.headers)
      if (k == "Content-Type") v = "application/octet-stream";
    for (const auto& h : headers) req.headers.push_back(h);
    return Send(req);
  }
};

}  // namespace qv::server::testing
