#include "internal/ledger/format.h"

#include <gtest/gtest.h>

#include <string>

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
