// The benefits check-up: which public benefits and tax credits the
// household may qualify for, judged by household size, state, children's
// ages and the year's projected (or a trial) income against the program
// list of the benefit figures; and the calculation "benefits_check".
// Answers are "likely", "maybe", "check" or "no", never more.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "internal/base/text.h"
#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {

using base::Json;
using modules::Bi;

namespace {

// Percentages and counts in their shortest decimal form (138, 222.5).
std::string num(double v) { return base::json::format_float(v).value_or("0"); }

std::optional<double> lookup(const std::map<std::string, double>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

bool covered(std::string_view state) { return modules::OneOf(state, "NY", "FL", "NJ", "CT"); }

// Children's counts: under 5, under 17, under 19 and under 6; an unknown
// age (-1) counts in each.
struct KidCounts {
  int u5 = 0, u6 = 0, u17 = 0, u19 = 0, trump = 0;
};

KidCounts countKids(const std::vector<KidInfo>& kids) {
  KidCounts c;
  for (const auto& k : kids) {
    c.u5 += k.age < 5;
    c.u6 += k.age < 6;
    c.u17 += k.age < 17;
    c.u19 += k.age < 19;
    // Trump accounts (IRC §530A): any child under 18 can have one; the
    // birth years 2025 to 2028 only decide the pilot deposit.
    c.trump += k.age < 18;
  }
  return c;
}

// The limits of a program over the year (taxdata::PctOfYear), the lowest
// and the highest, and the spans in words: "250% FPL 2026-01-01 to
// 2026-06-30, 200% 2026-07-01 to 2026-12-31".
std::vector<taxdata::PctPeriod> yearLimits(const taxdata::Program& p, int year) { return taxdata::PctOfYear(p, year); }
double lowest(const taxdata::Program& p, int year) {
  const auto spans = yearLimits(p, year);
  if (spans.empty()) return p.Pct;
  return std::ranges::min(spans, {}, &taxdata::PctPeriod::Pct).Pct;
}
double highest(const taxdata::Program& p, int year) {
  const auto spans = yearLimits(p, year);
  if (spans.empty()) return p.Pct;
  return std::ranges::max(spans, {}, &taxdata::PctPeriod::Pct).Pct;
}
std::string spans(const taxdata::Program& p, int year, bool zh) {
  std::string out;
  for (const auto& s : yearLimits(p, year)) {
    if (!out.empty()) out += zh ? "，" : ", ";
    out += zh ? s.From + " 到 " + s.To + " 是贫困线的 " + num(s.Pct) + "%"
              : num(s.Pct) + "% FPL from " + s.From + " to " + s.To;
  }
  return out;
}

// Every adult of the household (the taxpayer and the spouse) is 65 or older
// at the year's end; false without any, or with an age unknown.
bool allOnMedicare(const std::vector<int>& ages) {
  return !ages.empty() && std::ranges::all_of(ages, [](int a) { return a >= 65; });
}

// The premium tax credit is for no one eligible for other minimum essential
// coverage (IRC 36B(c)(2)(B)): Medicare, Medicaid, a Basic Health Program.
// Its card then says which, in place of an income answer.
void ptcOthers(std::vector<BenefitResult>& results, const BenefitInputs& in) {
  auto ptc = std::ranges::find_if(results, [&in](const BenefitResult& r) {
    auto prog = std::ranges::find_if(in.programs, [&r](const taxdata::Program& p) { return p.ID == r.id; });
    return prog != in.programs.end() && prog->Kind == "ptc";
  });
  if (ptc == results.end()) return;
  const std::string why = "（IRC 36B(c)(2)(B)）", whyEn = " (IRC 36B(c)(2)(B)).";
  if (allOnMedicare(in.adult_ages)) {
    ptc->status = "no";
    ptc->detail = Bi{"家里的大人都已满 65 岁，有 Medicare：有资格参加 Medicare 等其他医保的人不能拿保费税收抵免" + why + "。",
                     "Every adult here is 65 or older and has Medicare: nobody eligible for other coverage such as "
                     "Medicare can have the premium tax credit" + whyEn};
    return;
  }
  if (ptc->status != "likely" && ptc->status != "maybe" && ptc->status != "check") return;
  for (const BenefitResult& r : results) {
    auto prog = std::ranges::find_if(in.programs, [&r](const taxdata::Program& p) { return p.ID == r.id; });
    if (prog == in.programs.end() || prog->Coverage.empty()) continue;
    if (r.status == "likely") {
      ptc->status = "no";
      ptc->detail = Bi{"这个收入下可能符合「" + r.label.zh + "」：有资格参加的人不能拿保费税收抵免" + why + "。",
                       "At this income you are likely eligible for " + r.label.en +
                           ": nobody eligible for it can have the premium tax credit" + whyEn};
      return;
    }
    if (r.status == "maybe" && ptc->status == "likely") {
      ptc->status = "maybe";
      ptc->detail = Bi{"只在不符合「" + r.label.zh + "」的时候才有" + why + "。",
                       "Only while you are not eligible for " + r.label.en + whyEn};
    }
  }
}

}  // namespace

void to_json(Json& j, const BenefitResult& r) {
  j = Json{{"id", r.id},       {"label", r.label},   {"what", r.what},     {"status", r.status},
           {"limit", r.limit}, {"gap", r.gap},       {"detail", r.detail}, {"url", r.url},
           {"source", r.source}, {"scope", r.scope}};
}

void to_json(Json& j, const BenefitCheck& c) {
  Json results = Json::array();
  for (const auto& r : c.results) results.push_back(r);
  j = Json{{"year", c.year},
           {"state", c.state},
           {"household_size", c.household_size},
           {"income", c.income},
           {"fpl", c.fpl},
           {"fpl_pct", c.fpl_pct},
           {"results", results},
           {"state_covered", c.state_covered},
           {"stale", c.stale},
           {"updated", c.updated},
           {"local_update", c.local_update},
           {"note", c.note}};
}

bool inScope(std::string_view scope, std::string_view state) {
  if (scope == "US") return true;
  for (const auto& piece : base::text::split(scope, ','))
    if (base::text::trim_space(piece) == state) return true;
  return false;
}

std::optional<double> parseFloat(std::string_view text) {
  std::string s(text);
  std::erase(s, ',');
  // Sign, digits with an optional fraction, an optional exponent: nothing
  // else, so "nan", "inf" and hex floats never read.
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  const size_t start = i;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  size_t whole = digits();
  size_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac = digits();
  }
  if (whole + frac == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
  // Overflow would make the reply unencodable: it does not read.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return neg ? -v : v;
}

BenefitInputs GatherBenefits(const modules::Ctx& ctx, int year) {
  BenefitInputs in;
  in.projection = ProjectFigures(ctx, year);
  taxdata::Benefits ben = taxdata::Ben();
  in.programs = std::move(ben.Programs);
  in.ctc = taxdata::CTCFor(year);
  in.fpl = taxdata::FPLFor(year, in.projection.household_size);
  in.ptc_fpl = taxdata::PTCGuideline(year, in.projection.household_size);
  in.ptc_capped = taxdata::PTCCapped(year);
  in.smi60 = taxdata::SMI60(in.projection.state, in.projection.household_size);
  in.stale = taxdata::BenefitsStale(ctx.now);
  in.local_update = taxdata::BenLocalInfo().has_value();
  if (const auto h = tax::Household(ctx.book, year))
    for (const auto* m : {&h->me, &h->spouse})
      if (*m) in.adult_ages.push_back((*m)->Age(year));
  return in;
}

BenefitCheck Diagnose(const modules::Ctx& ctx, int year, bool income_given, double income) {
  return Diagnose(year, income_given, income, GatherBenefits(ctx, year));
}

BenefitCheck Diagnose(int year, bool income_given, double income, const BenefitInputs& in) {
  const Projection& p = in.projection;
  const std::string& state = p.state;
  // 1. The income tested.
  const double x = income_given ? income : p.agi;

  // 2. The household against the poverty guideline. A replaced table may
  // hold no guideline above 0: the share is then 0 rather than a division by it.
  BenefitCheck out;
  out.year = year;
  out.state = state;
  out.household_size = p.household_size;
  out.income = std::round(x);
  out.fpl = in.fpl;
  out.fpl_pct = in.fpl > 0 ? std::round(x / in.fpl * 100) : 0;
  out.state_covered = covered(state);
  out.stale = in.stale.Stale;
  out.updated = in.stale.Updated;
  out.local_update = in.local_update;
  out.note = Bi{"收入用的是预估的全年家庭收入（AGI）。各项补助对「收入」的算法不同（毛收入 / 净收入、按月 / "
                "按年），还有资产、身份、住房等条件，结果只供参考，请到官网确认。",
                "Income is your estimated household AGI for the year. Each program counts income differently "
                "(gross / net, monthly / yearly) and has other rules (assets, status, housing) — check the "
                "official site."};

  // 3. Children by age.
  const KidCounts kids = countKids(p.kids);
  const double P = in.fpl / 100;

  // 4. Each program in scope, in the list's order.
  for (const auto& prog : in.programs) {
    if (!inScope(prog.Scope, state)) continue;
    BenefitResult r;
    r.id = prog.ID;
    r.label = Bi{prog.ZH, prog.EN};
    r.what = Bi{prog.WhatZH, prog.WhatEN};
    r.url = prog.URL;
    r.source = prog.Source;
    r.scope = prog.Scope;

    if (prog.Need == "kid_under_5" && kids.u5 == 0) {
      r.status = "no";
      r.detail = Bi{"家里没有 5 岁以下的孩子（怀孕也可以申请）。", "No child under 5 (pregnancy also qualifies)."};
    } else if (prog.Need == "kid_under_19" && kids.u19 == 0) {
      r.status = "no";
      r.detail = Bi{"家里没有 19 岁以下的孩子。", "No child under 19."};
    } else if (prog.Kind == "ctc") {
      // Schedule 8812 lines 9 to 12: $50 less for each $1,000 (or part) of
      // income above the threshold of the filing status.
      const bool joint = p.filing_status == "mfj" || p.filing_status == "qss";
      const double threshold = joint ? in.ctc.POMFJ : in.ctc.POSingle;
      double credit = in.ctc.PerChild * kids.u17;
      if (x > threshold) credit = std::max(0.0, credit - std::ceil((x - threshold) / 1000) * 50);
      if (kids.u17 > 0 && credit > 0) {
        std::string n = num(kids.u17), amt = usd(credit);
        r.status = "likely";
        r.detail = Bi{n + " 个孩子，最多 " + amt + "（已经算进退税预估）。",
                      n + (kids.u17 == 1 ? " child" : " children") + ", up to " + amt +
                          " (included in the refund estimate)."};
      } else if (kids.u17 > 0) {
        r.status = "no";
        r.detail = Bi{"收入超过门槛 " + usd(threshold) + "，这个收入下抵免已经减完。",
                      "Fully phased out at this income (it shrinks above " + usd(threshold) + ")."};
      } else {
        r.status = "no";
        r.detail = Bi{"没有 17 岁以下的孩子。", "No child under 17."};
      }
    } else if (prog.Kind == "fpl" && prog.Periods.size() > 0 &&
               !(prog.MinPct > 0 && x < prog.MinPct * P) && yearLimits(prog, year).size() > 1 &&
               x > lowest(prog, year) * P && x <= highest(prog, year) * P) {
      // The limit changes during the year: likely for the part of it whose
      // limit the income is under.
      r.status = "maybe";
      r.limit = std::round(highest(prog, year) * P);
      r.detail = Bi{"今年上限有变：" + spans(prog, year, true) + "；这个收入只在上限较高的时候符合。",
                    "The limit changes this year: " + spans(prog, year, false) +
                        "; at this income only while the higher one is in force."};
    } else if (prog.Kind == "fpl") {
      // The limit of the year; one that changes during it is its lower one
      // here (the branch above takes the income between the two).
      const double pct = prog.Periods.empty() ? prog.Pct : lowest(prog, year);
      double limit = std::round(pct * P);
      auto maybe = lookup(prog.MaybeSt, state);
      double extended = maybe ? std::round(*maybe * P) : limit;
      r.limit = limit;
      if (pct != prog.Pct)
        r.detail = Bi{"今年的上限：" + spans(prog, year, true) + "。", "This year's limit: " + spans(prog, year, false) + "."};
      if (prog.MinPct > 0 && x < prog.MinPct * P) {
        r.status = "check";
        r.detail = Bi{"收入低于这一项的下限（" + num(prog.MinPct) + "% 贫困线），可能改为符合 Medicaid 等其他项目。",
                      "Income is below this program's floor (" + num(prog.MinPct) +
                          "% FPL) — another program (e.g. Medicaid) may apply."};
      } else if (x <= limit) {
        r.status = "likely";
        if (yearLimits(prog, year).size() > 1)
          r.detail = Bi{"今年上限有变：" + spans(prog, year, true) + "；这个收入全年都在上限以下。",
                        "The limit changes this year: " + spans(prog, year, false) + "; this income is under it all year."};
        if (prog.FreePct > 0 && x <= prog.FreePct * P) {
          r.detail = Bi{"收入在 " + num(prog.FreePct) + "% 贫困线以下，可能免费。",
                        "Under " + num(prog.FreePct) + "% FPL — may be free."};
        }
      } else if (x <= extended) {
        r.status = "maybe";
        r.limit = extended;
        r.detail = Bi{"超过联邦标准，但 " + state + " 放宽到 " + num(*maybe) + "% 贫困线，可能符合。",
                      "Above the federal test, but " + state + " extends it to " + num(*maybe) + "% FPL."};
      } else {
        r.status = "no";
      }
    } else if (prog.Kind == "ptc") {
      // The premium tax credit of the coverage year: the guideline of the
      // year before, and no upper limit while the 400 % cap is suspended
      // (the benchmark plan's cost above 8.5 % of income then decides).
      const double Q = in.ptc_fpl / 100;
      r.limit = in.ptc_capped ? std::round(prog.Pct * Q) : 0;
      if (prog.MinPct > 0 && x < prog.MinPct * Q) {
        r.status = "check";
        r.detail = Bi{"收入低于这一项的下限（" + num(prog.MinPct) + "% 贫困线），可能改为符合 Medicaid 等其他项目。",
                      "Income is below this program's floor (" + num(prog.MinPct) +
                          "% FPL) — another program (e.g. Medicaid) may apply."};
      } else if (!in.ptc_capped && x > prog.Pct * Q) {
        r.status = "maybe";
        r.detail = Bi{"今年没有 " + num(prog.Pct) + "% 贫困线的上限：标准保险计划的保费超过收入的 8.5% 时仍有补贴。",
                      "No " + num(prog.Pct) + "% FPL limit this year: the credit still applies where the benchmark "
                      "plan costs more than 8.5% of income."};
      } else {
        r.status = x <= std::round(prog.Pct * Q) ? "likely" : "no";
      }
    } else if (prog.Kind == "eitc" || prog.Kind == "eitc_state") {
      // The refund estimate's own credit (Form 1040 line 27), and its
      // reason when it is none.
      const double E = p.eitc_possible;
      if (E > 0 && prog.Kind == "eitc") {
        const std::string n = std::to_string(p.eitc_children);
        r.status = "likely";
        r.detail = Bi{"约 " + usd(E) + "，已经算进退税预估（1040 第 27 行）：按 EIC 表、" + n + " 个符合条件的孩子计算。",
                      "About " + usd(E) + ", counted in the refund estimate (1040 line 27): the EIC Table for " + n +
                          (p.eitc_children == 1 ? " qualifying child." : " qualifying children.")};
      } else if (E > 0) {
        const double pct = lookup(prog.PctState, state).value_or(0);
        r.status = "likely";
        r.detail = Bi{"约 " + usd(pct * E / 100) + "（联邦 EITC 的 " + num(pct) + "%）；州税里申请。",
                      "About " + usd(pct * E / 100) + " (" + num(pct) + "% of the federal EITC), claimed on the state "
                      "return."};
      } else {
        r.status = "no";
        if (p.eitc_reason) r.detail = *p.eitc_reason;
      }
    } else if (prog.Kind == "smi60") {
      // Without the state's median-income figure the program is not listed.
      if (!in.smi60.Found) continue;
      r.limit = in.smi60.Limit;
      r.source = prog.Source + " · " + in.smi60.Period;
      r.status = x <= in.smi60.Limit ? "likely" : "no";
    } else if (prog.Kind == "fpl_or_smi") {
      double limit = prog.Pct * P;
      if (in.smi60.Found) limit = std::max(limit, in.smi60.Limit);
      r.limit = std::round(limit);
      r.status = x <= r.limit ? "likely" : "no";
    } else if (prog.Kind == "trump") {
      if (kids.trump > 0) {
        r.status = "likely";
        r.detail = Bi{"详见「孩子规划」。", "See “Children's plan”."};
      } else {
        r.status = "no";
      }
    } else if (prog.Kind == "state_ctc") {
      if (state == "NJ") {
        // The test is NJ taxable income of $80,000, which runs below AGI:
        // an AGI up to $104,000 may still pass.
        r.limit = 80000;
        if (kids.u6 > 0 && x <= 104000) {
          r.status = "maybe";
          r.detail = Bi{"条件是新泽西应税收入 $8 万以下（应税收入比 AGI 低）。",
                        "Test is NJ taxable income ≤ $80,000 (lower than AGI)."};
        } else {
          r.status = "no";
        }
      } else {
        r.status = kids.u17 > 0 ? "likely" : "no";
      }
    }
    // Any other kind: no status, which the page does not show.

    // Adults' coverage (Medicaid's adult group, a Basic Health Program)
    // ends at 65, where Medicare begins.
    if (!prog.Coverage.empty() && allOnMedicare(in.adult_ages)) {
      r.status = "no";
      r.detail = Bi{"家里的大人都已满 65 岁，有 Medicare；这一项是 19 到 64 岁的（65 岁以上的 Medicaid 另有规定）。",
                    "Every adult here is 65 or older and has Medicare; this program is for ages 19 to 64 "
                    "(Medicaid for those 65 and older has its own rules)."};
    }

    // 5. Distance to the limit.
    if (r.limit > 0) r.gap = std::round(r.limit - x);
    out.results.push_back(std::move(r));
  }
  ptcOthers(out.results, in);
  return out;
}

namespace detail {

base::Result<Json> BenefitsCalc(const modules::Ctx& ctx, const modules::Query& query) {
  int year = modules::Year(query, ctx.now);
  bool given = false;
  double income = 0;
  if (auto it = query.find("income"); it != query.end() && !it->second.empty() && !it->second.front().empty()) {
    if (auto v = parseFloat(it->second.front())) {
      given = true;
      income = *v;
    }
  }
  return Json(Diagnose(ctx, year, given, income));
}

}  // namespace detail
}  // namespace qv::outlook
