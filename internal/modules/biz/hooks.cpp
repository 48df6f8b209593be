// The business module's elements of the tax module's hook lists: a
// personal book's return takes in the Schedule C of every open business
// book its tax profile links, by the owner's share; and the other way, the
// households that link a business book and count its owner's W-2 wages.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/schedc_internal.h"
#include "internal/modules/tax/tax.h"

namespace qv::biz {

namespace {

std::vector<WagesSource>& wagesSources() {
  static std::vector<WagesSource> list;
  return list;
}

// The open household books whose tax profile of the year links the business,
// with that profile.
std::vector<std::pair<const ledger::Book*, tax::Profile>> linkingHouseholds(const modules::Ctx& ctx,
                                                                            const ledger::Book& business, int year) {
  std::vector<std::pair<const ledger::Book*, tax::Profile>> out;
  for (const auto& [id, home] : ctx.books) {
    if (!home || home == &business || home->info().type != "personal") continue;
    tax::Profile p = tax::GetProfile(*home, year);
    if (std::any_of(p.links.begin(), p.links.end(), [&](const tax::Link& l) { return l.book == business.info().id; }))
      out.emplace_back(home, std::move(p));
  }
  return out;
}

}  // namespace

void AddWagesSource(WagesSource s) { wagesSources().push_back(std::move(s)); }

tax::W2Wages HouseholdWages(const ledger::Book& household, int year) {
  for (const WagesSource& s : wagesSources())
    if (auto w = s(household, year)) return *std::move(w);
  return tax::MemberWages(household, year);
}

std::optional<modules::Bi> OwnerWagesNote(const modules::Ctx& ctx, const ledger::Book& business, int year,
                                          double net) {
  const double alone = SETax(year, net).tax;
  std::string zh, en;
  for (const auto& [home, p] : linkingHouseholds(ctx, business, year)) {
    const tax::W2Wages w = HouseholdWages(*home, year);
    const double wages = OwnedBySpouse(business, tax::Household(*home, year)) ? w.spouse : w.self;
    if (!(wages > 0) || !(SETax(year, net, wages).tax < alone)) continue;
    const std::string amount = "$" + detail::f2(wages);
    zh += (zh.empty() ? "" : "；") + ("「" + home->info().name + "」：" + amount);
    en += (en.empty() ? "" : "; ") + ("“" + home->info().name + "”: " + amount);
  }
  if (zh.empty()) return std::nullopt;
  return modules::Bi{
      "这里的自雇税和 QBI 扣除只按这个账本计算，没有算业主的 W-2 工资（" + zh +
          "）。工资先用掉社会安全税的工资基数，所以报税时自雇税更少，QBI 扣除也跟着变；请以家庭账本「收入和退税预估」里的数字为准。",
      "The SE tax and QBI deduction here are worked from this book alone and leave out the owner's W-2 wages (" + en +
          "). Wages use up the Social Security wage base first, so the SE tax on the return is lower and the QBI "
          "deduction changes with it: go by the household book's Refund estimate."};
}

namespace detail {

Line11Extra Line11Of(const modules::Ctx& ctx, const ledger::Book& business, int year) {
  Line11Extra most;
  bool any = false;
  for (const auto& [home, p] : linkingHouseholds(ctx, business, year)) {
    const std::optional<tax::Derived> household = tax::Household(*home, year);
    const tax::W2Wages w = HouseholdWages(*home, year);
    const bool spouse = OwnedBySpouse(business, household);
    // Form 4562 line 11 instructions: on a joint return the taxable income
    // of both spouses from all their trades or businesses, wages included.
    Line11Extra here;
    here.joint = p.filing_status == "mfj";
    here.wages = here.joint ? w.self + w.spouse : spouse ? w.spouse : w.self;
    for (const tax::Link& l : p.links) {
      const ledger::Book* other = l.book == business.info().id ? nullptr : [&] {
        auto it = ctx.books.find(l.book);
        return it == ctx.books.end() ? nullptr : it->second;
      }();
      if (!other || (!here.joint && OwnedBySpouse(*other, household) != spouse)) continue;
      if (!detail::NoSection179(*other, year)) continue;
      here.other_income += (l.pct > 0 ? l.pct / 100 : 1) * ScheduleC(ctx, *other, year).net_profit;
    }
    here.other_income = detail::r2(here.other_income);
    if (!any || here.wages + here.other_income > most.wages + most.other_income) most = here;
    any = true;
  }
  return most;
}

}  // namespace detail

void to_json(base::Json& j, const HouseholdSETax& h) {
  j = base::Json{{"book", h.book}, {"name", h.name}, {"wages", h.wages}, {"se_tax", h.se_tax}, {"se_tax_half", h.se_tax_half}};
}

std::vector<HouseholdSETax> HouseholdSE(const modules::Ctx& ctx, const ledger::Book& business, int year, double net) {
  // The same households and wages as OwnerWagesNote names.
  std::vector<HouseholdSETax> out;
  const double alone = SETax(year, net).tax;
  for (const auto& [home, p] : linkingHouseholds(ctx, business, year)) {
    const tax::W2Wages w = HouseholdWages(*home, year);
    const double wages = OwnedBySpouse(business, tax::Household(*home, year)) ? w.spouse : w.self;
    if (!(wages > 0)) continue;
    const SEResult se = SETax(year, net, wages);
    if (!(se.tax < alone)) continue;
    out.push_back(HouseholdSETax{home->info().id, home->info().name, wages, se.tax, se.half});
  }
  return out;
}

std::string OwnerBirthDate(const modules::Ctx& ctx, const ledger::Book& business, int year) {
  std::string dob = GetSettings(business).owner_dob;
  if (!dob.empty()) return dob;
  for (const auto& [home, p] : linkingHouseholds(ctx, business, year)) {
    const std::optional<tax::Derived> household = tax::Household(*home, year);
    if (!household) continue;
    const std::optional<tax::Member>& owner = OwnedBySpouse(business, household) ? household->spouse : household->me;
    if (owner && !owner->dob.empty()) return owner->dob;
  }
  return dob;
}

namespace {

// The owner's share of a linked book; 0 % or less means the whole book.
double share(const tax::Link& l) { return l.pct > 0 ? l.pct / 100 : 1; }

const ledger::Book* openBook(const modules::Ctx& ctx, const tax::Link& l) {
  auto it = ctx.books.find(l.book);
  return it == ctx.books.end() ? nullptr : it->second;
}

std::string norm(std::string_view s) { return base::text::lower(base::text::trim_space(s)); }

}  // namespace

Partner PartnerOf(const ledger::Book& llc, int year, const std::optional<tax::Derived>& household, double link_pct) {
  if (llc.info().type != "mmllc") return {};
  const std::vector<Member> members = Members(llc);
  // 1. The member named as the self or the spouse.
  const Member* found = nullptr;
  bool spouse = false;
  if (household) {
    for (const Member& m : members) {
      const std::string name = norm(m.name);
      if (name.empty()) continue;
      if (household->me && name == norm(household->me->name)) {
        found = &m;
        break;
      }
      if (household->spouse && name == norm(household->spouse->name)) {
        found = &m;
        spouse = true;
        break;
      }
    }
  }
  // 2. Else the one member at the link's share.
  if (!found) {
    for (const Member& m : members) {
      if (std::fabs(m.pct - link_pct) >= 0.005) continue;
      if (found) return {};
      found = &m;
    }
  }
  if (!found) return {};
  // 3. Its guaranteed payments of the year (K-1 box 4).
  const std::string y = std::to_string(year);
  const auto sums = detail::NaturalSums(llc, {found->gp}, {{y + "-01-01", y + "-12-31"}});
  return {static_cast<double>(sums[0][0]) / 100, true, spouse};
}

std::vector<OwnerPart> OwnerParts(const modules::Ctx& ctx, int year, const tax::Profile& p,
                                  const std::optional<tax::Derived>& household, const tax::W2Wages& wages) {
  // 1. Each open book's profit by the share, the partner's guaranteed
  // payments, whose Schedule SE it is.
  std::vector<OwnerPart> out;
  std::vector<Settings> settings;
  for (const tax::Link& l : p.links) {
    const ledger::Book* b = openBook(ctx, l);
    if (!b) continue;
    const SchedC sc = ScheduleC(ctx, *b, year);
    settings.push_back(GetSettings(*b));
    OwnerPart o;
    o.book = b->info().id;
    o.net = sc.net_profit;
    o.share = share(l);
    o.profit = detail::r2(o.share * sc.net_profit);
    const Partner partner = PartnerOf(*b, year, household, o.share * 100);
    o.guaranteed = partner.guaranteed;
    o.who = partner.found ? int(partner.spouse) : int(OwnedBySpouse(*b, household));
    for (const SchedCLine& line : sc.lines)
      if (line.line == "C:26") o.wages += line.amount;
    out.push_back(std::move(o));
  }
  // 2. Each person's Schedule SE (W-2 wages use up the base first), its
  // deductible half shared among that person's positive earnings.
  double net[2] = {0, 0}, positive[2] = {0, 0};
  for (const OwnerPart& o : out) {
    net[o.who] += o.profit + o.guaranteed;
    positive[o.who] += std::max(0.0, o.profit + o.guaranteed);
  }
  const double half[2] = {SETax(year, detail::r2(net[0]), wages.self).half,
                          SETax(year, detail::r2(net[1]), wages.spouse).half};
  // 3. The owner's insurance and contributions within this business's earnings.
  for (size_t i = 0; i < out.size(); ++i) {
    OwnerPart& o = out[i];
    const double earned = std::max(0.0, o.profit + o.guaranteed);
    if (earned > 0) o.half = half[o.who] * earned / positive[o.who];
    o.owner = OwnerLimits(year, settings[i], earned, o.half);
  }
  return out;
}

std::optional<modules::Bi> OwnerQBINote(const modules::Ctx& ctx, const ledger::Book& business, int year,
                                        double net) {
  std::string zh, en;
  for (const auto& [home, p] : linkingHouseholds(ctx, business, year)) {
    // The other linked businesses whose profit or loss nets against this one's.
    std::string zhOthers, enOthers;
    for (const tax::Link& l : p.links) {
      const ledger::Book* other = openBook(ctx, l);
      if (!other || other == &business) continue;
      const double theirs = detail::r2(share(l) * ScheduleC(ctx, *other, year).net_profit);
      if (!((theirs < 0 && net > 0) || (theirs > 0 && net < 0))) continue;
      const std::string amount = (theirs < 0 ? "-$" : "$") + detail::f2(std::fabs(theirs));
      zhOthers += (zhOthers.empty() ? "" : "、") + ("「" + other->info().name + "」" + amount);
      enOthers += (enOthers.empty() ? "" : ", ") + ("“" + other->info().name + "” " + amount);
    }
    if (zhOthers.empty()) continue;
    zh += (zh.empty() ? "" : "；") + ("「" + home->info().name + "」：" + zhOthers);
    en += (en.empty() ? "" : "; ") + ("“" + home->info().name + "”: " + enOthers);
  }
  if (zh.empty()) return std::nullopt;
  return modules::Bi{"这里的 QBI 扣除只按这个账本计算。家庭报税时所有生意的 QBI 要合并计算，盈亏相抵（Form 8995），而同一个家庭还关联了别的生意（" +
                         zh + "），所以家庭的 QBI 扣除和这里不同；请以家庭账本「收入和退税预估」里的数字为准。",
                     "The QBI deduction here is worked from this book alone. A return adds up the QBI of all its "
                     "businesses, losses included (Form 8995), and a household linking this book links another "
                     "business too (" + en + "), so the household's QBI deduction differs: go by the household "
                     "book's Refund estimate."};
}

}  // namespace qv::biz

namespace qv::biz::detail {

std::vector<tax::AGIPart> BusinessAGI(const modules::Ctx& ctx, int year, const tax::Profile& p) {
  std::vector<tax::AGIPart> out;
  std::optional<tax::Derived> household;
  bool householdRead = false;
  for (const tax::Link& l : p.links) {
    const ledger::Book* b = openBook(ctx, l);
    if (!b) continue;
    const SchedC sc = ScheduleC(ctx, *b, year);
    const std::string& name = b->info().name;
    // A partner's guaranteed payments (K-1 box 4) are the partner's income
    // besides the share of the ordinary income.
    double guaranteed = 0;
    const bool partnership = b->info().type == "mmllc";
    if (partnership) {
      if (!householdRead) {
        household = tax::Household(ctx.book, year);
        householdRead = true;
      }
      guaranteed = PartnerOf(*b, year, household, share(l) * 100).guaranteed;
      // The items it states apart reach the partner too: interest (box 5)
      // and section 179 (box 12), this within the partner's business
      // income from it.
      const double income = share(l) * sc.net_profit + guaranteed;
      const double sec179 = std::min(share(l) * sc.separate.sec179, std::max(0.0, income));
      guaranteed += share(l) * sc.separate.interest - sec179;
    }
    tax::AGIPart part{{"经营：" + name, "Business: " + name}, r2(share(l) * sc.net_profit + guaranteed), "business"};
    // A partner's share reaches the return through Schedule E Part II (its
    // K-1), a proprietor's profit through Schedule C line 31.
    part.line = partnership ? "E:28" : "C:31";
    part.source = partnership ? modules::Bi{"K-1 · " + name, "K-1 · " + name} : modules::Bi{"Schedule C · " + name, "Schedule C · " + name};
    if (partnership) part.k1 = tax::AGIPart::K1{r2(share(l) * sc.net_profit), r2(guaranteed)};
    out.push_back(std::move(part));
  }
  return out;
}

std::map<std::string, double> BusinessItems(const modules::Ctx& ctx, int year, const tax::Profile& p) {
  std::map<std::string, double> out;
  if (std::none_of(p.links.begin(), p.links.end(), [&](const tax::Link& l) { return openBook(ctx, l) != nullptr; }))
    return out;
  // Schedule SE is each person's: the shares of every business a person
  // owns add up, and that person's W-2 wages use up the wage base first.
  // The owner's insurance and contributions come in whole (the owner pays
  // them), within what each business earned the owner.
  const std::vector<OwnerPart> parts =
      OwnerParts(ctx, year, p, tax::Household(ctx.book, year), tax::MemberWages(ctx.book, year));
  double net[2] = {0, 0};
  bool any[2] = {false, false};
  for (const OwnerPart& o : parts) {
    net[o.who] += o.profit + o.guaranteed;
    any[o.who] = true;
    out["@se_health"] += o.owner.health;
    out["@sep"] += o.owner.retire;
  }
  // A partnership's charitable gifts (K-1 box 13) are the partner's own.
  for (const tax::Link& l : p.links)
    if (const ledger::Book* b = openBook(ctx, l); b && b->info().type == "mmllc")
      if (const double gifts = ScheduleC(ctx, *b, year).separate.charitable; gifts != 0)
        out["A:11"] += r2(share(l) * gifts);
  const tax::W2Wages wages = tax::MemberWages(ctx.book, year);
  out["@se_half"] = 0;
  if (any[0]) out["@se_half"] += SETax(year, r2(net[0]), wages.self).half;
  if (any[1]) out["@se_half"] += SETax(year, r2(net[1]), wages.spouse).half;
  return out;
}

}  // namespace qv::biz::detail
