#include "internal/ledger/format.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/vault/vault.h"

namespace qv::ledger {
namespace {

std::string Put(const std::string& kind, const std::string& data) {
  return R"({"kind":")" + kind + R"(","id":"r1","data":)" + data + "}";
}

TEST(Format, WhatEachEventNeeds) {
  struct Case {
    const char* name;
    std::string type, data;
    int format;
  } cases[] = {
      {"a member's dated shares", "rec.put", Put("llcmember", R"({"name":"Ava","pct":50,"shares":[{"from":"","pct":60},{"from":"2026-07-01","pct":50}]})"), 2},
      {"a member without dated shares", "rec.put", Put("llcmember", R"({"name":"Ava","pct":60})"), 1},
      {"an empty list of shares", "rec.put", Put("llcmember", R"({"name":"Ava","pct":60,"shares":[]})"), 1},
      {"a pledge's payments", "rec.put", Put("gift", R"({"amount":"3000.00","payments":[{"date":"2025-06-01","amount":"100.00","entry":"e"}]})"), 2},
      {"a gift", "rec.put", Put("gift", R"({"amount":"3000.00"})"), 1},
      {"a student's American Opportunity mark", "rec.put", Put("member", R"({"name":"Mia","flags":{"student":true,"aotc":true}})"), 2},
      {"the mark unset", "rec.put", Put("member", R"({"name":"Mia","flags":{"aotc":false}})"), 1},
      {"a fund's closed years' class", "rec.put", Put("fund", R"({"name":"Arts","classes":[{"through":2025,"restricted":true}]})"), 2},
      {"another kind's member of the same name", "rec.put", Put("trade", R"({"shares":100,"payments":[1]})"), 1},
      {"a W-2's box 10", "rec.put", Put("taxdoc", R"({"form":"w2","fields":{"box1":5000000,"box10":0}})"), 2},
      {"a W-2 of the boxes every release reads", "rec.put", Put("taxdoc", R"({"form":"w2","fields":{"box1":5000000}})"), 1},
      {"a 1099-R's IRA box, not ticked", "rec.put", Put("taxdoc", R"({"form":"1099-r","fields":{"box2a":100,"ira_sep_simple":0}})"), 2},
      {"a 1099-R's box 1", "rec.put", Put("taxdoc", R"({"form":"1099-r","fields":{"box1":100}})"), 2},
      {"a 1098-T's box 5", "rec.put", Put("taxdoc", R"({"form":"1098-t","fields":{"box5":100}})"), 2},
      {"a 1098's box 5", "rec.put", Put("taxdoc", R"({"form":"1098","fields":{"box5":100,"box10":1}})"), 1},
      {"an entry", "entry.posted", R"({"id":"e","date":"2025-01-01","memo":"shares","lines":[]})", 1},
      {"an entry for a vendor", "entry.updated", R"({"id":"e","date":"2025-01-01","vendor":"v1","lines":[]})", 2},
      {"a year's HSA through payroll, none", "rec.put", Put("member", R"({"name":"Al","years":{"2024":{"hsa":100},"2025":{"hsa":100,"hsa_payroll":0}}})"), 2},
      {"a year's HSA without the payroll part", "rec.put", Put("member", R"({"name":"Al","years":{"2025":{"hsa":100}}})"), 1},
      {"a vendor's former names", "rec.put", Put("vendor", R"({"name":"Summit Painting","aka":["Summit Painting, LLC"]})"), 2},
      {"a vendor of the earlier members", "rec.put", Put("vendor", R"({"name":"Summit Painting","w9":true})"), 1},
      {"a statement line's vendor", "rec.put", Put("banktxn", R"({"amount":"-250.00","vendor":"v1"})"), 2},
      {"the payer's TIN", "rec.put", Put("bizsettings", R"({"name":"Shop","tin":"12-3456789"})"), 2},
      {"a bonus run", "rec.put", Put("payrun", R"({"date":"2025-12-19","lines":[{"employee":"e1"}],"supplemental":"flat"})"), 2},
      {"a line's hours of each week", "rec.put", Put("payrun", R"({"date":"2025-12-19","lines":[{"employee":"e1","hours":88,"week_hours":[48,40]}]})"), 2},
      {"a line's overtime hours", "rec.put", Put("payrun", R"({"date":"2025-12-19","lines":[{"employee":"e1","hours":88,"ot_hours":8}]})"), 2},
      {"a run of regular straight-time pay", "rec.put", Put("payrun", R"({"date":"2025-12-19","lines":[{"employee":"e1","hours":80,"regular_hours":80}]})"), 1},
      {"an SSA-1099's withholding", "rec.put", Put("taxdoc", R"({"form":"ssa-1099","fields":{"box5":100,"box6":0}})"), 2},
      {"a 1099-INT's tax-exempt interest", "rec.put", Put("taxdoc", R"({"form":"1099-int","fields":{"box1":1,"box8":5}})"), 2},
      {"a 1099-INT of the boxes every release reads", "rec.put", Put("taxdoc", R"({"form":"1099-int","fields":{"box1":1,"box4":5}})"), 1},
      {"a 1099-DIV's section 199A dividends", "rec.put", Put("taxdoc", R"({"form":"1099-div","fields":{"box5":5}})"), 2},
      {"a 1099-DIV's exempt-interest dividends", "rec.put", Put("taxdoc", R"({"form":"1099-div","fields":{"box12":5}})"), 2},
      {"a 1098's box 6", "rec.put", Put("taxdoc", R"({"form":"1098","fields":{"box6":5}})"), 1},
      {"a 1099-B's account", "rec.put", Put("taxdoc", R"({"form":"1099-b","fields":{"net_gain":"-2000.00"},"account":"a1"})"), 2},
      {"a 1099-B chosen over the trades", "rec.put", Put("taxdoc", R"({"form":"1099-b","replace_trades":true})"), 2},
      {"a 1099-B's loss alone", "rec.put", Put("taxdoc", R"({"form":"1099-b","fields":{"net_gain":"-2000.00"}})"), 1},
      {"a purchase of fund shares", "rec.put", Put("trade", R"({"action":"buy","symbol":"VTI","fund":true})"), 2},
      {"a purchase of stock", "rec.put", Put("trade", R"({"action":"buy","symbol":"MSFT"})"), 1},
      {"the cash method", "rec.put", Put("bizsettings", R"({"owner":"Ann","method":"cash"})"), 2},
      {"the owner's figures of a year", "rec.put", Put("bizsettings", R"({"owner":"Ann","years":{"2025":{"retire_contrib":"10000.00"}}})"), 2},
      {"settings of the earlier members", "rec.put", Put("bizsettings", R"({"owner":"Ann","se_health":"1200.00","years":{}})"), 1},
      {"whose Taiwanese practice income it is", "rec.put", Put("twprofile", R"({"married":true,"practice_of":"spouse"})"), 2},
      {"a Taiwanese profile without it", "rec.put", Put("twprofile", R"({"married":true,"practice_of":""})"), 1},
      {"a nonprofit reimbursing New York", "rec.put", Put("bizsettings", R"({"sui_rate":0,"sui_status":"reimbursing"})"), 2},
      {"a nonprofit not liable in Florida", "rec.put", Put("bizsettings", R"({"fl_rt_status":"not_liable"})"), 2},
      {"rates without a footing", "rec.put", Put("bizsettings", R"({"sui_rate":3.4,"fl_rt_rate":1.2})"), 1},
      {"a Canadian profile's figures of a year", "rec.put",
       Put("caprofile", R"({"province":"ON","years":{"2025":{"cpp":"4034.10"}}})"), 2},
      {"a Canadian profile without a year", "rec.put", Put("caprofile", R"({"province":"ON","cpp":"4034.10"})"), 1},
      {"a receipt the model failed to read", "rec.put", Put("receipt", R"({"status":"new","failure":"err.ai_refused","failed_at":"2026-03-02T14:05:00Z"})"), 2},
      {"a receipt read", "rec.put", Put("receipt", R"({"status":"review","error":"","engine":"ai"})"), 1},
      {"a member's move", "rec.put", Put("member", R"({"name":"Alex","years":{"2025":{"state":"NJ","moved":"2025-07-01"}}})"), 2},
      {"a member's new state from a year", "rec.put", Put("member", R"({"name":"Alex","years":{"2026":{"state":"NJ"}}})"), 2},
      {"a child's income on the parents' return", "rec.put", Put("member", R"({"name":"Evan","years":{"2025":{"form8814":true}}})"), 2},
      {"a year without a move or an election", "rec.put", Put("member", R"({"name":"Evan","years":{"2025":{"k401":"0.00","form8814":false}}})"), 1},
      {"a W-2's state rows", "rec.put", Put("taxdoc", R"({"form":"w2","states":[{"state":"NY","wages":"30000.00","tax":"1500.00"}]})"), 2},
      {"a W-2 without state rows", "rec.put", Put("taxdoc", R"({"form":"w2","states":[]})"), 1},
      {"a record deleted", "rec.del", R"({"kind":"llcmember","id":"m1"})", 1},
      {"text that is no JSON", "rec.put", R"({"kind":"gift","payments")", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNeeded(c.type, c.data), c.format) << c.name;
}

// An event of `what` (a record kind, or "entry") storing `value` at the
// rule's member and meeting its condition; `form` in place of the text its
// condition asks for.
struct Event {
  std::string type, data;
};
Event Storing(const FormatRule& r, std::string_view what, const base::Json& value, std::string_view form = {}) {
  std::vector<std::string_view> path;
  for (size_t at = 0;;) {
    const size_t dot = r.member.find('.', at);
    path.push_back(r.member.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  base::Json v = value;
  for (auto seg = path.rbegin(); seg != path.rend(); ++seg) {
    if (*seg == "*") v = base::Json{{"2025", std::move(v)}};
    else if (seg->ends_with("[]"))
      v = base::Json{{std::string(seg->substr(0, seg->size() - 2)), base::Json::array({std::move(v)})}};
    else v = base::Json{{std::string(*seg), std::move(v)}};
  }
  if (const size_t eq = r.when.find('='); eq != std::string_view::npos)
    v[std::string(r.when.substr(0, eq))] = std::string(form.empty() ? r.when.substr(eq + 1) : form);
  const std::string data = v.dump();
  if (what == "entry") return {"entry.posted", data};
  return {"rec.put", Put(std::string(what), data)};
}

int Needs(const Event& e) { return FormatNeeded(e.type, e.data); }

// Every rule of the list is reached through what it concerns, however the
// rules are grouped: an event of its kind storing its member needs its
// format, one without the member (or, for a rule that counts a value only,
// with the default) or not meeting its condition does not; the same member
// in an event of any other kind, or of another event type, concerns none
// of the rule's.
TEST(Format, EveryRuleConcernsItsKindOnly) {
  std::set<std::string_view> kinds = {"note"};  // a kind no rule concerns
  for (const FormatRule& r : kFormatRules) kinds.insert(r.what);
  auto top = [](std::string_view member) { return member.substr(0, member.find_first_of(".[")); };
  for (const FormatRule& r : kFormatRules) {
    SCOPED_TRACE(fmt::format("{} {} {}", r.what, r.member, r.when));
    EXPECT_EQ(Needs(Storing(r, r.what, "v1")), r.format);
    EXPECT_EQ(Needs(Storing(r, r.what, 0)), r.present ? r.format : 1);
    EXPECT_EQ(Needs(Storing(r, r.what, nullptr)), r.present ? r.format : 1);
    if (!r.when.empty()) {
      EXPECT_EQ(Needs(Storing(r, r.what, "v1", "w-9")), 1);
    }
    Event without = Storing(r, r.what, "v1");
    const std::string name = fmt::format("\"{}\"", top(r.member));
    without.data.replace(without.data.find(name), name.size(), "\"other\"");
    EXPECT_EQ(Needs(without), 1);
    if (r.what == "entry") {
      EXPECT_EQ(FormatNeeded("entry.updated", Storing(r, r.what, "v1").data), r.format);
    }
    for (std::string_view kind : kinds) {
      // A kind with a rule of its own on the member's first name is that rule's.
      auto own = [&](const FormatRule& q) { return q.what == kind && top(q.member) == top(r.member); };
      if (std::ranges::any_of(kFormatRules, own)) continue;
      EXPECT_EQ(Needs(Storing(r, kind, "v1")), 1) << kind;
    }
    EXPECT_EQ(FormatNeeded("rec.del", Storing(r, r.what, "v1").data), 1);
    EXPECT_EQ(FormatNeeded("audit", Storing(r, r.what, "v1").data), 1);
  }
}

// A record's text is read as the JSON reader reads it, however it is
// written: its members in any order, with white space, a member's or the
// kind's name spelt with an escape, the kind named twice (the last counts).
// The rules of entries concern entries, not a record of a kind so named.
TEST(Format, RecordsWrittenOtherwise) {
  struct Case {
    const char* name;
    std::string data;
    int format;
  } cases[] = {
      {"a statement line as the module writes it",
       R"({"kind":"banktxn","id":"t1","data":{"id":"t1","desc":"ACME","amount":"-1.00","kind":"bank"}})", 1},
      {"the data first, the kind last", R"({"data":{"amount":"-1.00","vendor":"v1"},"id":"t1","kind":"banktxn"})", 2},
      {"white space between the members", " {\n \"kind\" : \"banktxn\" ,\t\"data\" : { \"vendor\" : \"v1\" } } ", 2},
      {"the member's name only as a text",
       R"({"kind":"banktxn","id":"t1","data":{"desc":"vendor","memo":"\"vendor\""}})", 1},
      {"the member's name deeper in", R"({"kind":"banktxn","id":"t1","data":{"lines":[{"vendor":"v1"}]}})", 1},
      {"a text with brackets and quotes before it",
       R"({"kind":"banktxn","id":"t1","data":{"desc":"a \"}]\" \\","vendor":"v1"}})", 2},
      {"the member's name spelt with an escape", R"({"kind":"banktxn","id":"t1","data":{"vend\u006fr":"v1"}})", 2},
      {"the kind spelt with an escape", R"({"kind":"bank\u0074xn","id":"t1","data":{"vendor":"v1"}})", 2},
      {"the kind's name spelt with an escape", R"({"\u006bind":"banktxn","id":"t1","data":{"vendor":"v1"}})", 2},
      {"the kind named twice", R"({"kind":"statement","id":"d1","data":{"account":"a1"},"kind":"taxdoc"})", 2},
      {"the kind named twice, the last without rules",
       R"({"kind":"taxdoc","id":"d1","data":{"account":"a1"},"kind":"statement"})", 1},
      {"a kind that is no text", R"({"kind":7,"id":"d1","data":{"account":"a1"}})", 1},
      {"a record of a kind named entry, which is no entry",
       R"({"kind":"entry","id":"e1","data":{"vendor":"v1","account":"a1"}})", 1},
      {"no kind", R"({"id":"d1","data":{"account":"a1"}})", 1},
      {"no data", R"({"kind":"taxdoc","id":"d1","account":"a1"})", 1},
      {"data that is no object", R"({"kind":"taxdoc","id":"d1","data":"account"})", 1},
      {"text after the record", R"({"kind":"taxdoc","id":"d1","data":{"account":"a1"}} {})", 1},
      {"a record cut short", R"({"kind":"taxdoc","id":"d1","data":{"account":"a1")", 1},
      {"a list, not a record", R"([{"kind":"taxdoc","data":{"account":"a1"}}])", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNeeded("rec.put", c.data), c.format) << c.name;
}

// Every rule names a member of a record kind or of entries, needs a format
// after the first that this program writes, with the release that reads it,
// and is written as the walk reads it.
TEST(Format, RulesAreWellFormed) {
  for (const FormatRule& r : kFormatRules) {
    EXPECT_GE(r.format, 2) << r.member;
    EXPECT_LE(r.format, vault::kFormat) << r.member;
    EXPECT_FALSE(vault::FormatRelease(r.format).empty()) << r.member;
    EXPECT_FALSE(r.what.empty()) << r.member;
    EXPECT_FALSE(r.member.empty()) << r.what;
    EXPECT_FALSE(r.member.starts_with(".") || r.member.ends_with(".")) << r.member;
  }
}

}  // namespace
}  // namespace qv::ledger
