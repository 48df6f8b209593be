// Tax documents: the forms table (boxes, where each box goes, the phrases
// that find it in recognised text), reading box amounts from recognised
// text, naming the form a text is, and the prompt for a language model with
// the reader of its reply.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"

namespace qv::tax {

using base::Json;

namespace {

// Federal income tax withheld: the same box caption on every form.
FormField withheld(std::string_view key, std::string_view zh, std::string_view en) {
  return {key, zh, en, "1040:25", {"federal income tax withheld"}};
}

std::vector<Form> build() {
  return {
      {"w2",
       "W-2 工资单",
       "W-2 Wage statement",
       {{"box1", "1 工资", "1 Wages", "1040:1a", {"wages, tips, other comp", "wages tips other"}},
        withheld("box2", "2 联邦预扣税", "2 Federal tax withheld"),
        {"box10", "10 受抚养人照顾福利", "10 Dependent care benefits", "2441:12", {"dependent care benefits"}},
        {"box12_d", "12 D 401(k) 供款", "12 D 401(k) deferrals", "", {}},
        {"box12_w", "12 W HSA（雇主+工资扣）", "12 W HSA", "", {}},
        {"box17", "17 州所得税", "17 State income tax", "ded:state_income_tax", {"state income tax"}},
        {"box19", "19 地方所得税", "19 Local income tax", "ded:state_income_tax", {"local income tax"}}}},
      {"1099-int",
       "1099-INT 利息",
       "1099-INT Interest",
       {{"box1", "1 利息收入", "1 Interest income", "1040:2b", {"interest income"}},
        {"box2", "2 提前支取罚款", "2 Early withdrawal penalty", "ded:early_withdrawal", {"early withdrawal penalty"}},
        // Taxable on the federal return like box 1; the states may not tax
        // it (31 U.S.C. 3124), which the estimate reads from this box.
        {"box3",
         "3 美国储蓄债券和国债利息",
         "3 Interest on U.S. Savings Bonds and Treasury obligations",
         "1040:2b",
         {"savings bonds and treas", "treasury obligations"}},
        withheld("box4", "4 联邦预扣税", "4 Federal tax withheld"),
        {"box6", "6 外国税", "6 Foreign tax paid", "ded:foreign_tax", {"foreign tax paid"}},
        {"box8", "8 免税利息", "8 Tax-exempt interest", "1040:2a", {"tax-exempt interest"}}}},
      {"1099-div",
       "1099-DIV 股息",
       "1099-DIV Dividends",
       {{"box1a", "1a 普通股息合计", "1a Total ordinary dividends", "1040:3b", {"total ordinary dividends"}},
        {"box1b", "1b 合格股息", "1b Qualified dividends", "1040:3a", {"qualified dividends"}},
        {"box2a", "2a 资本利得分配", "2a Capital gain distributions", "D:13", {"total capital gain distr"}},
        withheld("box4", "4 联邦预扣税", "4 Federal tax withheld"),
        // Within box 1a: no more income, but Form 8995 line 6.
        {"box5", "5 第 199A 条股息", "5 Section 199A dividends", "8995:6", {"section 199a dividends"}},
        {"box7", "7 外国税", "7 Foreign tax paid", "ded:foreign_tax", {"foreign tax paid"}},
        {"box12", "12 免税利息股息", "12 Exempt-interest dividends", "1040:2a", {"exempt-interest dividends"}}}},
      {"1099-b",
       "1099-B / 综合税单（股票）",
       "1099-B / Consolidated (stocks)",
       // A loss year's net is negative.
       {{"net_gain", "资本利得净额", "Net capital gain/loss", "D:13", {"net gain", "total gain"}, true},
        withheld("withheld", "联邦预扣税", "Federal tax withheld")}},
      {"1099-r",
       "1099-R 退休金",
       "1099-R Retirement",
       {{"box1", "1 总领取额", "1 Gross distribution", "1040:4a", {"gross distribution"}},
        {"box2a", "2a 应税金额", "2a Taxable amount", "1040:4b", {"taxable amount"}},
        withheld("box4", "4 联邦预扣税", "4 Federal tax withheld"),
        // A tick box kept as a number: 1 ticked (an IRA, lines 4a/4b), 0 not
        // (a pension or annuity, lines 5a/5b); a form without it stays on 4.
        {"ira_sep_simple",
         "IRA/SEP/SIMPLE 方框（勾了填 1，没勾填 0）",
         "IRA/SEP/SIMPLE box (1 ticked, 0 not)",
         "",
         {}}}},
      {"1099-g",
       "1099-G 失业金 / 州退税",
       "1099-G Unemployment / state refund",
       {{"box1", "1 失业金", "1 Unemployment", "S1:7", {"unemployment compensation"}},
        {"box2", "2 州税退税", "2 State tax refund", "S1:1", {"state or local income tax refunds"}}}},
      {"ssa-1099",
       "SSA-1099 社安金",
       "SSA-1099 Social Security",
       {{"box5", "5 净福利", "5 Net benefits", "1040:6a", {"net benefits"}},
        {"box6",
         "6 自愿预扣的联邦税",
         "6 Voluntary federal income tax withheld",
         "1040:25",
         {"voluntary federal income tax"}}}},
      {"1099-nec",
       "1099-NEC 非雇员报酬",
       "1099-NEC Nonemployee comp",
       {{"box1",
         "1 非雇员报酬（填到 Schedule C）",
         "1 Nonemployee comp (goes on Schedule C)",
         "",
         {"nonemployee compensation"}}}},
      {"1098",
       "1098 房贷利息",
       "1098 Mortgage interest",
       {{"box1", "1 房贷利息", "1 Mortgage interest", "ded:mortgage_interest", {"mortgage interest received"}},
        {"box5", "5 房贷保险费", "5 Mortgage insurance", "ded:mortgage_insurance", {"mortgage insurance premiums"}},
        {"box6", "6 点数", "6 Points", "ded:points", {"points paid"}},
        {"box10",
         "10 房产税（如有）",
         "10 Property tax (if shown)",
         "ded:re_tax",
         {"property tax", "real estate tax"}}}},
      {"1098-e",
       "1098-E 学生贷款利息",
       "1098-E Student loan interest",
       {{"box1", "1 学生贷款利息", "1 Student loan interest", "ded:student_loan", {"student loan interest"}}}},
      {"1098-t",
       "1098-T 学费",
       "1098-T Tuition",
       {{"box1", "1 已付学费", "1 Payments received", "ded:tuition", {"payments received"}},
        {"box5", "5 奖学金或助学金", "5 Scholarships or grants", "", {"scholarships or grants"}}}},
      {"5498",
       "5498 IRA 供款",
       "5498 IRA contributions",
       {{"box1", "1 IRA 供款", "1 IRA contributions", "ded:ira", {"ira contributions"}}}},
      {"5498-sa",
       "5498-SA HSA 供款",
       "5498-SA HSA contributions",
       {{"box2", "2 供款", "2 Contributions", "ded:hsa", {"total contributions"}}}},
      {"property_tax",
       "房产税单",
       "Property tax bill",
       {{"amount", "已付金额", "Amount paid", "ded:re_tax", {"total", "amount paid"}}}},
      {"donation",
       "捐款收据",
       "Donation receipt",
       {{"cash", "现金捐款", "Cash", "ded:charity_cash", {"amount", "total"}},
        {"noncash", "实物价值", "Non-cash value", "ded:charity_noncash", {}}}},
      {"childcare",
       "托儿费收据",
       "Childcare statement",
       {{"amount", "已付金额", "Amount paid", "ded:dependent_care", {"total"}}}},
      {"medical",
       "医疗账单",
       "Medical bill",
       {{"amount", "自付金额", "Amount paid", "ded:medical", {"patient responsibility", "amount paid"}}}},
      {"est_payment", "预缴税凭证", "Estimated tax payment", {{"amount", "金额", "Amount", "1040:26", {"amount"}}}},
      {"other", "其他", "Other", {{"amount", "金额", "Amount", "", {}}}},
  };
}

// The tests of DetectForm in order: the first phrase found decides, so a
// text naming "1098-e" is a 1098-E before it can be a 1098.
struct Detect {
  std::vector<std::string_view> phrases;
  std::string_view form;
};
const std::vector<Detect>& detects() {
  static const std::vector<Detect> list = {
      {{"w-2", "wage and tax statement"}, "w2"},
      {{"1099-int"}, "1099-int"},
      {{"1099-div"}, "1099-div"},
      {{"1099-b", "consolidated"}, "1099-b"},
      {{"1099-r"}, "1099-r"},
      {{"1099-g"}, "1099-g"},
      {{"1099-nec"}, "1099-nec"},
      {{"ssa-1099"}, "ssa-1099"},
      {{"1098-e"}, "1098-e"},
      {{"1098-t"}, "1098-t"},
      {{"1098"}, "1098"},
      {{"5498-sa"}, "5498-sa"},
      {{"5498"}, "5498"},
  };
  return list;
}

// Whether the amount that starts at `at` of the text is written as a loss:
// a minus sign (or the typographic one) or an opening parenthesis before
// it, a "$" and blanks between them allowed: "-2,000.00", "(2,000.00)",
// "$(2,000.00)", "-$2,000.00", "−2,000.00".
bool writtenNegative(std::string_view text, size_t at) {
  size_t i = at;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '$')) --i;
  if (i >= 3 && text.substr(i - 3, 3) == "\xE2\x88\x92") return true;
  return i > 0 && (text[i - 1] == '-' || text[i - 1] == '(');
}

// The first amount with cents in the text, when it reads and is above zero;
// for a box that may hold a loss (`signed_`), any amount but zero, negative
// where it is written as a loss.
std::optional<modules::Money> firstAmount(std::string_view text, bool signed_ = false) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), detail::Pattern().amount, &group))
    return std::nullopt;
  auto cents = ledger::ParseAmount(std::string_view(group.data(), group.size()));
  if (!cents || *cents <= 0) return std::nullopt;
  if (signed_ && writtenNegative(text, static_cast<size_t>(group.data() - text.data()))) *cents = -*cents;
  return modules::Money(*cents);
}

// A reply's amount as written: a loss in parentheses or with the
// typographic minus reads as one with "-".
std::string replyAmount(std::string text) {
  text = std::string(base::text::trim_space(text));
  for (size_t at; (at = text.find("\xE2\x88\x92")) != std::string::npos;) text.replace(at, 3, "-");
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = "-" + text.substr(1, text.size() - 2);
  return text;
}

// A reply's year: a number truncated, a text read as a whole number; 0 for
// anything else, and for numbers that are no year an int can hold.
int replyYear(const Json& y) {
  if (y.is_number_integer() || y.is_number_unsigned() || y.is_number_float()) {
    double v = y.get<double>();
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(v);
  }
  if (y.is_string()) {
    auto n = base::atoi(y.get_ref<const std::string&>());
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(*n);
  }
  return 0;
}

}  // namespace

void to_json(Json& j, const FormField& f) {
  j = Json{{"key", f.key}, {"zh", f.zh}, {"en", f.en}, {"target", f.target}};
  if (f.loss) j["signed"] = true;
}

void to_json(Json& j, const Form& f) { j = Json{{"key", f.key}, {"zh", f.zh}, {"en", f.en}, {"fields", f.fields}}; }

const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = build();
  return forms;
}

const Form* FindForm(std::string_view key) {
  for (const auto& f : Forms())
    if (f.key == key) return &f;
  return nullptr;
}

std::string DetectForm(std::string_view text) {
  std::string low = base::text::lower(text);
  for (const auto& d : detects())
    for (auto phrase : d.phrases)
      if (low.find(phrase) != std::string::npos) return std::string(d.form);
  return "";
}

std::map<std::string, modules::Money> ParseLocal(std::string_view form, std::string_view text) {
  std::map<std::string, modules::Money> out;
  const Form* f = FindForm(form);
  if (!f) return out;
  std::vector<std::string> lines = base::text::split(base::text::lower(text), '\n');
  for (const auto& field : f->fields) {
    std::optional<modules::Money> found;
    for (auto phrase : field.phrases) {
      for (size_t i = 0; i < lines.size() && !found; ++i) {
        size_t at = lines[i].find(phrase);
        if (at == std::string::npos) continue;
        found = firstAmount(std::string_view(lines[i]).substr(at + phrase.size()), field.loss);
        if (!found && i + 1 < lines.size()) found = firstAmount(lines[i + 1], field.loss);
      }
      if (found) break;
    }
    if (found) out[std::string(field.key)] = *found;
  }
  return out;
}

std::string AIPrompt(std::string_view form) {
  std::string keys;
  for (const auto& f : Forms()) keys += (keys.empty() ? "" : ", ") + std::string(f.key);
  std::string out = "Read this US tax document image. Reply with ONLY one JSON object, no explanation:\n";
  out += fmt::format(R"({{"form": "<one of: {}>", "year": <tax year>, )"
                     R"("issuer": "<payer / employer name>", "fields": {{<box: amount>}}}})",
                     keys);
  out += "\nUse these field keys (amounts as plain numbers like 1234.56; omit empty boxes):\n";
  for (const auto& f : Forms()) {
    if (!form.empty() && f.key != form) continue;
    std::string boxes;
    for (const auto& field : f.fields)
      boxes += (boxes.empty() ? "" : "; ") + std::string(field.key) + "=" + std::string(field.en) +
               (field.loss ? " (a loss as a negative number)" : "");
    out += "- " + std::string(f.key) + ": " + boxes + "\n";
  }
  out += "Do not include SSNs, account numbers or addresses.";
  return out;
}

std::optional<AIReply> ParseAI(std::string_view text) {
  // Invalid bytes become U+FFFD first, so the dot of the pattern takes them.
  std::string clean = base::text::sanitize_utf8(text);
  re2::StringPiece object;
  if (!detail::Pattern().object.Match(clean, 0, clean.size(), RE2::UNANCHORED, &object, 1)) return std::nullopt;
  auto j = base::json::parse(std::string_view(object.data(), object.size()));
  if (!j) return std::nullopt;

  std::string form, issuer;
  Json year, fields;
  auto read = base::json::read_object(
      *j, [&](base::json::Fields& f) { f("form", form)("year", year)("issuer", issuer)("fields", fields); }, false);
  if (!read || !(fields.is_null() || fields.is_object())) return std::nullopt;

  AIReply r;
  r.form = base::text::lower(base::text::trim_space(form));
  const Form* f = FindForm(r.form);
  if (!f) return std::nullopt;
  r.issuer = modules::Text(issuer, 120);
  r.year = replyYear(year);
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      std::string k = base::text::lower(key);
      auto field = std::ranges::find_if(f->fields, [&](const FormField& ff) { return ff.key == k; });
      if (field == f->fields.end()) continue;
      std::string amount;
      if (value.is_number()) {
        amount = fmt::format("{:.2f}", value.get<double>());
      } else if (value.is_string()) {
        amount = value.get<std::string>();
      }
      // Only a box that may hold a loss keeps a negative amount.
      auto cents = ledger::ParseAmount(field->loss ? replyAmount(amount) : amount);
      if (cents && (*cents >= 0 || field->loss)) r.fields[k] = *cents;
    }
  }
  return r;
}

}  // namespace qv::tax
