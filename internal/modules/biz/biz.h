// The business module: the settings record of a business book with the
// owner's facts, business-use percentages of mixed-use accounts, the
// built-in industry templates that add their accounts to the chart, custom
// industries the user defines, and the Schedule C line list they share.
//
// Template accounts are tagged with their template key ("industry" of an
// Account), custom-industry accounts with "custom:" and the industry id;
// the industry actions change only accounts carrying their own tag and
// never delete one: they hide it by making it inactive.
//
// Everything here is stateless: the template table and the line list are
// built once (at the latest by Register) and only read afterwards, so every
// function is thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"

namespace qv::biz {

// Registers, in this order: kinds "bizsettings" and "bizuse", calculation
// "industries", action "industries_set", kind "customind", actions
// "custom_industry_save" and "custom_industry_delete". A name already taken
// stops the program (Registry).
// Payroll (payroll.h), for the business types and "nonprofit": kinds
// "employee" and "payrun", calculation "payrun_preview", action
// "payrun_post", calculation "payroll_reports".
void Register(modules::Registry& r);

// ---- book types ------------------------------------------------------------

// The business types, in this order.
inline const std::vector<std::string> kBiz = {"sole_prop", "smllc", "mmllc"};
// The business types and "personal" (business-use percentages).
inline const std::vector<std::string> kBizPersonal = {"sole_prop", "smllc", "mmllc", "personal"};
// The business types and "nonprofit" (vendors, the 1099-NEC report, payroll).
inline const std::vector<std::string> kBizNonprofit = {"sole_prop", "smllc", "mmllc", "nonprofit"};

// ---- records -------------------------------------------------------------------

// Kind "bizsettings", record "main": the owner's facts that the tax and
// payroll figures need. Fields in JSON order.
struct Settings {
  // Chosen template keys in byte order; null when none. Only industries_set
  // writes it: a record write keeps the stored list.
  std::optional<std::vector<std::string>> industries;
  double home_office_sqft = 0;  // 0..10000
  modules::Money se_health;     // not negative
  std::string owner_dob;        // "YYYY-MM-DD" or empty
  std::string retire_plan;      // "", "none", "sep", "solo401k"
  modules::Money retire_contrib;  // not negative
  double sui_rate = 0;          // New York unemployment rate in percent, 0..20
  double fl_rt_rate = 0;        // Florida RT rate in percent, 0..20
  std::string owner;            // at most 60 characters
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Settings& s);

// Kind "bizuse", any id, one record per account: the business share of an
// expense account used partly privately.
struct BizUse {
  std::string id;       // the record id
  std::string account;  // an expense account of the book
  double pct = 0;       // 0..100
  std::string note;     // at most 200 characters
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const BizUse& u);

// One account row of a custom industry.
struct CustomAcct {
  std::string account;  // chart account id; empty in a request for a new one
  std::string type;     // "income" or "expense" (stored: the account's type)
  std::string name;     // both names of the account, at most 60 characters
  std::string tax;      // a Schedule C line; "C:1" or "C:6" exactly for income
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const CustomAcct& a);

// Kind "customind" (written only by the custom industry actions).
struct CustomIndustry {
  std::string id;
  std::string name;  // at most 60 characters, required
  std::string note;  // at most 300 characters
  std::vector<CustomAcct> accounts;  // 1 to 40 rows
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const CustomIndustry& c);

// The "bizsettings" record "main", decoded; the zero value (industries
// null) when it is absent or does not decode.
Settings GetSettings(const ledger::Book& book);

// Account id -> business share (pct / 100) of every "bizuse" record, read
// in record order; accounts without a record are absent.
std::map<std::string, double> UsePct(const ledger::Book& book);

// ---- templates ------------------------------------------------------------------

// One account an industry template adds: code, type ("income", "expense" or
// "liability"), names, tax line (may be empty) and note (empty or a marker:
// "gift" capped per payee, "dot80" per-diem meals at 80 %, "tips",
// "actual_only").
struct tmplAcct {
  std::string_view Code, Type, ZH, EN, Tax, Note;
};

// A built-in industry template. JSON: key, zh, en, tips (not the accounts).
struct Industry {
  std::string key, zh, en;
  std::vector<modules::Bi> tips;
  std::vector<tmplAcct> accounts;
};
void to_json(base::Json& j, const Industry& i);

// The 20 templates in table order (the order industries_set walks them).
const std::vector<Industry>& Industries();
// The template with that key, or nullptr.
const Industry* FindIndustry(std::string_view key);

// A Schedule C line: code and labels.
struct CLine {
  std::string_view code, zh, en;
};
// The 19 lines a custom-industry account may use; "C:1" and "C:6" are the
// income lines, the others expense lines.
const std::vector<CLine>& CLines();
bool IsCLine(std::string_view code);
bool IsIncomeLine(std::string_view code);

}  // namespace qv::biz
