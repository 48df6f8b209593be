// The children's college and savings plan: one small record per child with
// what only the family knows (kind "kidplan"), and the sourced advice on
// financial aid and the children's investment account built from it and the
// year's projection (calculation "kids_plan"). Nothing is posted.
#include <charconv>
#include <cmath>
#include <string>

#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {

using base::Json;
using modules::Bi;

const OfficialPages kPages{
    "https://studentaid.gov/complete-aid-process/how-calculated",
    "https://www.irs.gov/forms-pubs/about-form-4547",
    "https://trumpaccounts.gov/",
    "trumpaccounts.gov",
    "https://www.irs.gov/credits-deductions/individuals/aotc",
};

namespace {

std::string num(long long v) { return std::to_string(v); }

}  // namespace

void KidPlan::bind(base::json::Fields& f) {
  f("id", id)("college_year", college_year)("p529", p529)("owner_529", owner_529)("child_assets", child_assets)(
      "child_income", child_income)("roth_kid", roth_kid)("trump", trump)("zip_under_150k", zip_under_150k);
}

void to_json(Json& j, const KidPlan& v) {
  j = Json{{"id", v.id},
           {"college_year", v.college_year},
           {"p529", v.p529},
           {"owner_529", v.owner_529},
           {"child_assets", v.child_assets},
           {"child_income", v.child_income},
           {"roth_kid", v.roth_kid},
           {"trump", v.trump},
           {"zip_under_150k", v.zip_under_150k}};
}

void to_json(Json& j, const Advice& a) {
  j = Json{{"level", a.level}, {"title", a.title}, {"detail", a.detail}};
  if (!a.source.empty()) j["source"] = a.source;
  if (!a.url.empty()) j["url"] = a.url;
}

void to_json(Json& j, const KidAdvice& k) {
  Json items = Json::array();
  for (const auto& a : k.items) items.push_back(a);
  j = Json{{"kid", k.kid},
           {"plan", k.plan},
           {"college_year", k.college_year},
           {"base_year", k.base_year},
           {"income", k.income},
           {"items", items}};
}

base::Result<Json> validateKidPlan(const modules::Ctx& ctx, std::string_view id, std::string_view raw) {
  KidPlan p;
  TRY(modules::Decode(raw, p));
  p.id = std::string(id);
  tax::Member m;
  if (!ctx.book.Rec("member", id, m) || m.rel != "child") return std::unexpected(modules::V("err.bad_request"));
  if (p.college_year != 0 && (p.college_year < 2020 || p.college_year > 2100))
    return std::unexpected(modules::V("err.bad_year"));
  if (!modules::OneOf(p.owner_529, "", "parent", "grandparent", "child") ||
      !modules::OneOf(p.trump, "", "opened", "claimed") || !modules::OneOf(p.zip_under_150k, "", "yes", "no"))
    return std::unexpected(modules::V("err.bad_request"));
  if (p.p529 < 0 || p.child_assets < 0 || p.child_income < 0 || p.roth_kid < 0)
    return std::unexpected(modules::V("err.bad_amount", std::string()));
  return Json(p);
}

KidAdvice kidAdvice(const modules::Ctx& ctx, int year, const KidInfo& kid) {
  KidAdvice out;
  out.kid = kid;
  const int A = kid.age;
  // 1. The plan and the years aid looks at.
  KidPlan& plan = out.plan;
  if (!ctx.book.Rec("kidplan", kid.id, plan)) plan = KidPlan{};
  plan.id = kid.id;
  const int C = plan.college_year != 0 ? plan.college_year : year - A + 18;
  const int B = C - 2;
  out.college_year = C;
  out.base_year = B;

  // 2. The child's income: jobs on the income plan plus earnings kept outside it.
  double income = modules::Dollars(plan.child_income);
  for (const auto& job : GetPlan(ctx.book, year).jobs)
    if (job.who == kid.id) income += annual(job).gross;
  out.income = std::round(income);

  auto& items = out.items;
  const std::string aid(kPages.student_aid);
  // 3. The financial-aid base year.
  if (A < 23 && C >= year - 1) {
    if (year < B) {
      items.push_back({"tip",
                       {num(B) + " 年起的收入会影响助学金", "Income from " + num(B) + " affects financial aid"},
                       {"打算卖股票实现收益、做 Roth 转换或卖房的，最好安排在 " + num(B - 1) + " 年或以前完成。",
                        "Plan capital gains, Roth conversions or property sales for " + num(B - 1) + " or earlier."},
                       "FAFSA prior-prior year",
                       aid});
    } else if (year <= C + 1) {
      items.push_back(
          {"warn",
           {"现在就在助学金看的年份里", "You are in a financial-aid base year now"},
           {"第一年 FAFSA（" + num(C) + "–" + num(C + 1) + "）看 " + num(B) +
                " 年的报税表，之后每年往后推一年。这几年里尽量避免一次性的大额收入：卖股票实现大额收益、Roth "
                "转换、从退休账户取钱、出售房产。能推迟的，推迟到 " +
                num(C + 2) + " 年以后（四年毕业的话，那年的收入不再算）。",
            "The first FAFSA (" + num(C) + "–" + num(C + 1) + ") uses the " + num(B) +
                " tax return, then one year later each year. Avoid one-off income in these years: large capital "
                "gains, Roth conversions, retirement withdrawals, property sales. If it can wait, push it to " +
                num(C + 2) + " or later (not counted for a four-year degree)."},
           "FAFSA uses prior-prior year tax data",
           aid});
    }
  }
  // 4. Money in the child's name.
  if (plan.child_assets > 0) {
    const double S = modules::Dollars(plan.child_assets), D = S * 0.1436;
    items.push_back(
        {"warn",
         {"孩子名下的钱会让助学金少很多", "Money in the child's name cuts aid much more"},
         {"FAFSA 把学生名下的资产算 20%、父母名下的只算最多 5.64%。孩子名下 " + usd(S) + " 比放在父母名下大约多算 " +
              usd(D) +
              " 的「家庭能付的钱」。合法的做法：用孩子的钱付孩子自己的正当开支（电脑、课程、考试费等）；托管账户（UTMA / "
              "UGMA）可以考虑转进托管 529（按父母资产算），转之前要卖出、可能有税，先问会计师。",
          "FAFSA counts student assets at 20% but parent assets at up to 5.64%. " + usd(S) +
              " in the child's name adds about " + usd(D) +
              " to the Student Aid Index versus parent ownership. Legal options: spend the child's money on the "
              "child's own legitimate costs (computer, courses, test fees); consider moving a UTMA / UGMA into a "
              "custodial 529 (reported as a parent asset) — it must be sold first and may be taxed, so ask your "
              "accountant."},
         "FAFSA Simplification Act",
         aid});
  }
  // 5. Who owns the 529.
  if (plan.owner_529 == "grandparent") {
    items.push_back({"good",
                     {"祖父母的 529：新版 FAFSA 不算", "Grandparent-owned 529: not counted on the new FAFSA"},
                     {"2024–25 年起，祖父母 529 付的学费不再算学生收入。但用 CSS Profile "
                      "的私立学校可能还会问，申请前查一下学校要求。",
                      "Since 2024–25, payments from a grandparent's 529 no longer count as student income. Private "
                      "schools using the CSS Profile may still ask."},
                     "FAFSA Simplification Act",
                     aid});
  } else if (plan.owner_529 == "parent" || plan.owner_529 == "child") {
    items.push_back({"good",
                     {"529 放在父母（或依附学生自己）名下：按父母资产算",
                      "529 owned by parent (or dependent student): parent asset"},
                     {"最多按 5.64% 算，是给孩子存大学钱比较好的地方；不少州报州税还能扣（看「年度税务数据」的 529 抵扣）。",
                      "Assessed at no more than 5.64% — a good place for college savings; many states give a tax "
                      "deduction."},
                     "",
                     aid});
  }
  // 6. The child's earnings.
  if (out.income > 0) {
    const std::string T = usd(taxdata::Std(year).Std["single"]);
    items.push_back({"tip",
                     {"孩子打工的收入", "The child's earnings"},
                     {"学生收入超过保护额度（大约 1 万多美元，每年调整）的部分，大约一半算作可以付学费的钱。孩子可以开 Roth "
                      "IRA（存入额不超过当年工作收入，也不超过 IRA 上限），退休账户里的钱 FAFSA 不算资产。孩子工作收入超过 " +
                          T + " 要自己报税。",
                      "Student income above the protection allowance (a little over $10,000, adjusted yearly) counts "
                      "about 50% toward the SAI. The child can open a Roth IRA (up to their earnings and the IRA "
                      "limit); retirement accounts are not reported as assets on the FAFSA. Earnings above " +
                          T + " require the child to file a return."},
                     "FAFSA; IRS Pub 501",
                     aid});
  }
  // 7. Student accounts.
  if (A >= 14 && A <= 22 && plan.child_assets == 0) {
    items.push_back({"tip",
                     {"学生账户", "Student accounts"},
                     {"孩子名下的银行账户也算学生资产（20%）。日常零用可以放孩子账户，大额存款放父母名下或 529 更好。",
                      "Bank accounts in the child's name are student assets (20%). Keep pocket money there; larger "
                      "savings do better in a parent account or 529."},
                     "",
                     aid});
  }
  // 8. The children's investment account, for a known birth year.
  if (kid.dob.size() >= 4) {
    int N = 0;
    std::from_chars(kid.dob.data(), kid.dob.data() + 4, N);
    const std::string host(kPages.trump_host), home(kPages.trump_home);
    if (N >= 2025 && N <= 2028 && plan.trump != "claimed") {
      items.push_back(
          {"todo",
           {"申请政府给的 $1,000（Trump Account）", "Claim the $1,000 government deposit (Trump Account)"},
           {"2025–2028 年出生、有社安号的美国公民孩子，政府存入 $1,000。用 IRS Form 4547 申请（可以随报税一起交，或在 IRS "
            "网上账户 / " +
                host + " 申请）；财政部已经自动开户的不用再申请开户，但还要确认 $1,000 已经申请。",
            "US-citizen children with an SSN born 2025–2028 get $1,000. Elect it on IRS Form 4547 (with your return, "
            "your IRS online account or " +
                host + "). If Treasury already opened the account, just make sure the $1,000 was requested."},
           "P.L. 119-21 §70204; IRS Form 4547",
           std::string(kPages.irs_trump)});
    }
    if (A <= 10 && plan.zip_under_150k != "no") {
      const bool yes = plan.zip_under_150k == "yes";
      const std::string zh = yes ? "你家邮编符合条件" : "如果你家邮编的家庭收入中位数在 $15 万以下";
      const std::string en = yes ? "Your ZIP code qualifies" : "If your ZIP code's median household income is $150,000 or less";
      items.push_back({"todo",
                       {"领取私人捐赠的 $250（Trump Account）", "Claim the $250 private gift (Trump Account)"},
                       {zh + "，10 岁及以下的孩子可以在 Trump Account 里拿到 $250。先开 Trump Account（Form 4547）。",
                        en + ", children 10 and under can receive $250 in their Trump Account. Open the account "
                             "first (Form 4547)."},
                       "Private donors' pledge to Trump Accounts, 2025-12",
                       home});
    }
    if ((N >= 2025 || A < 18) && !plan.trump.empty()) {
      items.push_back({"tip",
                       {"往 Trump Account 存钱", "Contributing to the Trump Account"},
                       {"每个孩子每年所有来源合计最多 $5,000（政府的 $1,000 不算在内）；雇主每年每位员工最多 "
                        "$2,500，不算员工收入。18 岁前不能取。和 529、Roth IRA 比较后再决定存多少。",
                        "Up to $5,000 a year from all sources (excluding the $1,000); employers up to $2,500 per "
                        "employee tax-free. No withdrawals before 18. Compare with a 529 and a Roth IRA first."},
                       "P.L. 119-21 §70204",
                       home});
    }
  }
  return out;
}

std::vector<Advice> familyCollege(const Projection& p) {
  bool college_age = false;
  for (const auto& k : p.kids) college_age = college_age || (k.age >= 12 && k.age <= 24);
  if (!college_age) return {};
  // The single-parent line is every unmarried parent's, a qualifying
  // surviving spouse's too; married parents have the lower one.
  const int P = p.filing_status == "mfj" || p.filing_status == "mfs" ? 175 : 225;
  const double L = std::round(taxdata::FPL(p.household_size) * P / 100);
  const std::string size = num(p.household_size);
  std::vector<Advice> out;
  out.push_back({p.agi <= 1.1 * L ? "warn" : "tip",
                 {"最高 Pell 助学金的收入门槛", "Income line for the maximum Pell Grant"},
                 {"新版 FAFSA：父母 AGI 不超过 " + num(P) + "% 贫困线（你家 " + size + " 口人约 " + usd(L) +
                      "）通常自动拿最高 Pell。你家今年预估 AGI " + usd(p.agi) +
                      "。基准年里收入接近这条线的，多存税前退休账户可以降低 AGI。",
                  "New FAFSA: parents with AGI at or below " + num(P) + "% of the poverty guideline (about " + usd(L) +
                      " for " + size + " people) usually get the maximum Pell Grant. Your projected AGI is " +
                      usd(p.agi) + ". In a base year, pre-tax retirement contributions can bring AGI down."},
                 "FAFSA Simplification Act (single-parent line 225%)",
                 std::string(kPages.student_aid)});
  out.push_back({"tip",
                 {"大学学费抵免（AOTC）", "American Opportunity Tax Credit"},
                 {"大学前四年每个学生每年最多 $2,500（40% 可退还）；单身 MAGI $8–9 万、合报 $16–18 万之间递减。同一笔学费不能同时用 "
                  "529 免税提款和 AOTC，先用 $4,000 学费拿满 AOTC，其余再从 529 付。",
                  "Up to $2,500 per student per year for the first four years (40% refundable); phases out at $80–90k "
                  "single / $160–180k joint MAGI. Don't use the same tuition for both a tax-free 529 withdrawal and "
                  "the AOTC — pay $4,000 of tuition out of pocket for the full credit, the rest from the 529."},
                 "IRC §25A",
                 std::string(kPages.irs_aotc)});
  return out;
}

Json KidsPlan(const modules::Ctx& ctx, int year) {
  Projection p = ProjectFigures(ctx, year);
  Json kids = Json::array();
  for (const auto& k : p.kids) kids.push_back(kidAdvice(ctx, year, k));
  Json family = Json::array();
  for (const auto& a : familyCollege(p)) family.push_back(a);
  Json rule = Json::array();
  if (!p.state.empty()) {
    std::vector<Json> r = taxdata::State529(p.state);
    if (r.empty()) {
      rule = nullptr;
    } else {
      for (auto& v : r) rule.push_back(std::move(v));
    }
  }
  return Json{{"year", year}, {"kids", kids}, {"family", family}, {"state", p.state}, {"state_529", rule}, {"agi", p.agi}};
}

namespace detail {

base::Result<Json> KidsCalc(const modules::Ctx& ctx, const modules::Query& query) {
  return KidsPlan(ctx, modules::Year(query, ctx.now));
}

}  // namespace detail
}  // namespace qv::outlook
