// The audit-risk estimate: the published examination rate of the return's
// income band plus weighted risk factors found in the books, each with why
// it draws attention and which records to keep. A rating, never a
// probability; and the calculation "audit_risk".
#include <re2/re2.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "internal/base/text.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {

using base::Json;
using modules::Bi;

std::function<int(const ledger::Book&, std::string_view, std::string_view)> CountMissingReceipts;

namespace {

// Whole numbers, rounded half away from zero.
std::string whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }

struct Text {
  Bi title, detail, docs;
};

const Bi kNote{
    "IRS 不公开选人的方法。这里只用公开的统计和常见的风险点做参考，不是预测；被查也不代表有问题——记录完整就不用怕。",
    "The IRS does not publish how returns are selected. This uses public statistics and well-known risk factors — "
    "it is not a prediction. Being examined doesn't mean anything is wrong; complete records are the best defence."};

// The factor texts; titles that carry a number are built where it is known.
Text Texts(std::string_view key, const std::string& n) {
  if (key == "loss")
    return {{"生意亏损（" + n + " 年）", "Business loss (" + n + " years)"},
            {"亏损可以抵其他收入，所以常被检查；连续亏损还可能被认为是「业余爱好」（一般要求 5 年里 3 年盈利），亏损就不能抵。"
             "新公司前几年亏损很正常，关键是证明你在认真经营、以盈利为目的。",
             "Losses offset other income, so they draw attention; repeated losses can be treated as a hobby "
             "(generally profit in 3 of 5 years), disallowing them. Early losses are normal for a new business — "
             "show it is run seriously to make a profit."},
            {"营业计划、广告和找客户的记录、分开的银行账户、按时记账、改进经营的记录（本软件的账本和日志就是证明）。",
             "Business plan, marketing and prospecting records, a separate bank account, timely books, steps taken "
             "to improve profitability (these books and the log help)."}};
  if (key == "cash")
    return {{"现金收入占 " + n + "%", "Cash is " + n + "% of income"},
            {"现金生意是 IRS 重点：他们会用银行存款、生活开支来推算收入，对不上就是问题。",
             "Cash businesses are a focus: the IRS reconstructs income from deposits and living costs."},
            {"每天的收入记录（日记账、收银记录、收据存根）、存进银行的记录，现金收入全部入账。",
             "Daily income records (cash log, register tapes, receipt stubs), deposit records; record all cash "
             "income."}};
  if (key == "round")
    return {{"很多支出是整数", "Many round-number expenses"},
            {"支出大量是 $50 / $100 的整数，看起来像估计出来的。", "Lots of $50 / $100 amounts look estimated."},
            {"每笔的原始票据或银行、信用卡记录。", "Original receipts or bank / card records for each."}};
  if (key == "meals")
    return {{"差旅和餐费占收入比例偏高", "Travel and meals are high relative to income"},
            {"差旅、餐费是最常被删减的项目。", "Travel and meals are among the most-adjusted items."},
            {"每笔写清楚：和谁、谈什么生意、出差目的和行程，加上票据。",
             "For each: who, business purpose, trip itinerary, plus receipts."}};
  if (key == "home")
    return {{"居家办公扣除", "Home office deduction"},
            {"要求那块地方「专门且经常」用于生意。", "The space must be used regularly and exclusively for business."},
            {"办公区照片、平面图和面积、只用于工作的说明。", "Photos, floor plan and square footage, note of exclusive use."}};
  if (key == "vehicle")
    return {{"车辆 100% 用于生意", "Vehicle claimed 100% business"},
            {"一辆车完全没有私人用途很少见，常被质疑。", "A vehicle with zero personal use is rare and often challenged."},
            {"同期写的里程日志（日期、起讫、目的、里程），家里另有私人用车的证明。",
             "A contemporaneous mileage log (date, route, purpose, miles); proof of another car for personal use."}};
  if (key == "receipts")
    return {{n + " 笔支出没有票据", n + " expenses without receipts"},
            {"$75 以上的支出、住宿和礼品都要有书面证明。", "Expenses of $75+, lodging and gifts need written evidence."},
            {"在「待处理」里补上票据；找不到的用银行 / 信用卡记录加上说明。",
             "Attach receipts from the to-do list; otherwise bank / card records with a note."}};
  if (key == "w9")
    return {{n + " 位外包人员没有 W-9", n + " contractors without a W-9"},
            {"付给个人 $2,000 以上（2026 年起）要开 1099-NEC，没有 W-9 可能要预扣 24%。",
             "Paying an individual $2,000+ (from 2026) requires a 1099-NEC; without a W-9 backup withholding of 24% "
             "may apply."},
            {"每位外包人员的 W-9、付款收据（本软件的付款收据可以签名）。",
             "A W-9 for each contractor and signed payment receipts."}};
  // n: the qualifying children; without one there is no child to prove.
  if (key == "eitc" && n == "0")
    return {{"申请劳动所得抵免（EITC）", "Claiming the EITC"},
            {"申请 EITC 的报税表被查的比例比一般高（没有孩子时主要核对收入和年龄）。",
             "EITC returns are examined more often (without a qualifying child, mainly income and age)."},
            {"收入证明：W-2、1099，自雇的还要账本和票据。",
             "Proof of income: W-2s and 1099s, and for self-employment the books and receipts."}};
  if (key == "eitc")
    return {{"申请劳动所得抵免（EITC）", "Claiming the EITC"},
            {"申请 EITC 的报税表被查的比例比一般高（主要是核对孩子是否符合条件）。",
             "EITC returns are examined more often (mainly checking qualifying children)."},
            {"孩子和你同住超过半年的证明：学校、医生的记录、租约；收入证明。",
             "Proof the child lived with you over half the year: school or medical records, lease; proof of income."}};
  if (key == "itemized")
    return {{"逐项扣除占收入比例偏高", "Itemized deductions are high relative to income"},
            {"扣除占 AGI 的 " + n + "%，比一般人高。", "Deductions are " + n + "% of AGI, above typical."},
            {"每项扣除的单据：房贷利息表 1098、捐款收据（$250 以上要书面收据，非现金 $500 以上要 Form 8283）、医疗账单。",
             "Records for each: Form 1098, donation receipts ($250+ written acknowledgment; Form 8283 for noncash "
             "over $500), medical bills."}};
  // "gross100k"
  return {{"营业收入超过 $10 万的 Schedule C", "Schedule C with gross receipts over $100,000"},
          {"收入较高的个体户被查比例比一般工薪族高。",
           "Higher-receipts sole proprietors are examined more often than wage earners."},
          {"完整的账本、银行对账单和收入对得上（1099-K / 1099-NEC）。",
           "Complete books; bank statements reconciled to income (1099-K / 1099-NEC)."}};
}

Factor Make(std::string key, int weight, const std::string& n = "", std::string_view name = "") {
  Text t = Texts(key, n);
  if (!name.empty()) {
    std::string lead = "「" + std::string(name) + "」";
    t.title.zh = lead + t.title.zh;
    t.title.en = lead + t.title.en;
  }
  return Factor{std::move(key), weight, std::move(t.title), std::move(t.detail), std::move(t.docs)};
}

double line(const biz::SchedC& s, std::string_view code) {
  for (const auto& l : s.lines)
    if (l.line == code) return l.amount;
  return 0;
}

// An asset account that holds cash. A payment app's balance is not cash:
// its deposits are traceable.
bool isCash(const ledger::Account& a) {
  std::string names = base::text::lower(a.en + " " + a.zh);
  if (names.find("cash app") != std::string::npos) return false;
  return names.find("cash") != std::string::npos || names.find("现金") != std::string::npos;
}

// A vehicle account: English words matched whole, so "Credit card interest"
// or "Child care" is no car; "车" anywhere in the Chinese name.
bool isVehicle(const ledger::Account& a) {
  static const RE2 words(R"(\b(car|cars|auto|autos|automobile|automobiles|vehicle|vehicles)\b)");
  if (RE2::PartialMatch(base::text::lower(a.en), words)) return true;
  return a.zh.find("车") != std::string::npos;
}

}  // namespace

void to_json(Json& j, const Factor& f) {
  j = Json{{"key", f.key}, {"weight", f.weight}, {"title", f.title}, {"detail", f.detail}, {"docs", f.docs}};
}

void to_json(Json& j, const AuditRisk& a) {
  Json factors = Json::array();
  for (const auto& f : a.factors) factors.push_back(f);
  j = Json{{"year", a.year},       {"level", a.level},   {"income", a.income}, {"base_pct", a.base_pct},
           {"factors", factors},   {"source", a.source}, {"note", a.note}};
}

double basePct(bool eitc, double income) { return basePct(taxdata::Ben().Audit, eitc, income); }

double basePct(const taxdata::Audit& bands, bool eitc, double income) {
  double pct = 0;
  if (!bands.Bands.empty()) {
    pct = bands.Bands.back().Pct;
    for (const auto& b : bands.Bands) {
      if (b.To == 0 || b.To > income) {
        pct = b.Pct;
        break;
      }
    }
  }
  if (eitc && bands.EITCPct > pct) pct = bands.EITCPct;
  return pct;
}

std::vector<Factor> bizFactors(const modules::Ctx& ctx, const ledger::Book& book, int year, std::string_view name) {
  std::vector<Factor> out;
  const std::string y = std::to_string(year);
  const std::string from = y + "-01-01", to = y + "-12-31";
  biz::SchedC sc = biz::ScheduleC(ctx, book, year);

  // 1. Losses, counting the earlier of the last five years that had activity.
  if (sc.net_profit < 0) {
    int n = 1;
    for (int back = 1; back <= 4; ++back) {
      biz::SchedC p = biz::ScheduleC(ctx, book, year - back);
      if (p.net_profit < 0 && p.gross_income + p.total_expenses != 0) ++n;
    }
    out.push_back(Make("loss", n >= 3 ? 2 : 1, std::to_string(n), name));
  }

  // 2. One pass over the year's entries.
  double income = 0, cash = 0;
  std::int64_t expenses = 0, round = 0;
  for (const ledger::Entry* e : book.entry_list()) {
    std::string_view date = e->date;
    if (date < from || date > to) continue;
    std::int64_t in_cents = 0, debits = 0;
    bool to_cash = false, expense = false;
    for (const auto& l : e->lines) {
      debits += l.debit;
      const ledger::Account* a = book.Account(l.account);
      if (!a) continue;
      if (a->type == "income" && l.credit > 0) in_cents += l.credit;
      if (a->type == "asset" && l.debit > 0 && isCash(*a)) to_cash = true;
      if (a->type == "expense" && l.debit > 0) expense = true;
    }
    income += static_cast<double>(in_cents) / 100;
    if (to_cash) cash += static_cast<double>(in_cents) / 100;
    if (expense) {
      ++expenses;
      if (debits >= 5000 && debits % 5000 == 0) ++round;
    }
  }

  // 3. Cash share.
  if (income > 5000 && cash / income > 0.3) out.push_back(Make("cash", 2, whole(cash / income * 100), name));
  // 4. Round-number expenses.
  if (expenses >= 20 && static_cast<double>(round) / static_cast<double>(expenses) > 0.4)
    out.push_back(Make("round", 1, "", name));
  // 5. Travel and meals.
  if (sc.gross_income > 0 && (line(sc, "C:24a") + line(sc, "C:24b")) / sc.gross_income > 0.1)
    out.push_back(Make("meals", 1, "", name));
  // 6. Home office.
  if (line(sc, "C:30") > 0) out.push_back(Make("home", 1, "", name));
  // 7. A vehicle with no personal use, reported once however many there are.
  for (const auto& [id, pct] : biz::UsePct(book)) {
    const ledger::Account* a = book.Account(id);
    if (a && pct >= 1 && isVehicle(*a)) {
      out.push_back(Make("vehicle", 2, "", name));
      break;
    }
  }
  // 8. Expenses without receipts.
  if (CountMissingReceipts) {
    int missing = CountMissingReceipts(book, from, to);
    if (missing > 10) out.push_back(Make("receipts", 1, std::to_string(missing), name));
  }
  // 9. Contractors without a W-9.
  int no_w9 = 0;
  for (const auto& v : ledger::RecAll<biz::Vendor>(book, "vendor")) no_w9 += v.is_1099 && v.w9_blob.empty();
  if (no_w9 > 0) out.push_back(Make("w9", 1, std::to_string(no_w9), name));
  return out;
}

AuditRisk Audit(const modules::Ctx& ctx, int year) {
  AuditRisk r;
  r.year = year;
  bool eitc = false;
  if (ctx.book.info().type == "personal") {
    Projection p = ProjectFigures(ctx, year);
    r.income = p.agi;
    eitc = p.eitc_possible > 0;
    if (eitc) r.factors.push_back(Make("eitc", 1, std::to_string(p.eitc_children)));
    // The deductions as the household claims them, worked at the same AGI.
    if (auto c = tax::HouseholdCompute(ctx, year);
        c && c->use_itemized && p.agi > 0 && c->itemized_total / p.agi > 0.35)
      r.factors.push_back(Make("itemized", 1, whole(c->itemized_total / p.agi * 100)));
    for (const auto& link : tax::GetProfile(ctx.book, year).links) {
      auto it = ctx.books.find(link.book);
      // A linked book that is closed or gone is passed over.
      if (it == ctx.books.end() || !it->second) continue;
      for (auto& f : bizFactors(ctx, *it->second, year, it->second->info().name)) r.factors.push_back(std::move(f));
    }
  } else {
    biz::SchedC sc = biz::ScheduleC(ctx, ctx.book, year);
    r.income = sc.net_profit;
    r.factors = bizFactors(ctx, ctx.book, year, "");
    if (sc.gross_income >= 100000 && ctx.book.info().type != "mmllc") r.factors.push_back(Make("gross100k", 1));
  }
  taxdata::Audit bands = taxdata::Ben().Audit;
  r.base_pct = basePct(bands, eitc, std::abs(r.income));
  r.source = bands.Source;
  int score = r.base_pct >= 1 ? 2 : r.base_pct >= 0.5 ? 1 : 0;
  for (const auto& f : r.factors) score += f.weight;
  r.level = score >= 4 ? "high" : score >= 2 ? "medium" : "low";
  r.note = kNote;
  return r;
}

namespace detail {

base::Result<Json> AuditCalc(const modules::Ctx& ctx, const modules::Query& query) {
  const auto& info = ctx.book.info();
  if (info.country != "US" || info.type == "nonprofit") return std::unexpected(modules::V("err.bad_request"));
  return Json(Audit(ctx, modules::Year(query, ctx.now)));
}

}  // namespace detail
}  // namespace qv::outlook
