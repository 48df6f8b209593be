// The business module's elements of the tax module's hook lists: a
// personal book's return takes in the Schedule C of every open business
// book its tax profile links, by the owner's share.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/schedc_internal.h"
#include "internal/modules/tax/tax.h"

namespace qv::biz::detail {

namespace {

// The owner's share of a linked book; 0 % or less means the whole book.
double share(const tax::Link& l) { return l.pct > 0 ? l.pct / 100 : 1; }

const ledger::Book* openBook(const modules::Ctx& ctx, const tax::Link& l) {
  auto it = ctx.books.find(l.book);
  return it == ctx.books.end() ? nullptr : it->second;
}

}  // namespace

std::vector<tax::AGIPart> BusinessAGI(const modules::Ctx& ctx, int year, const tax::Profile& p) {
  std::vector<tax::AGIPart> out;
  for (const tax::Link& l : p.links) {
    const ledger::Book* b = openBook(ctx, l);
    if (!b) continue;
    const SchedC sc = ScheduleC(ctx, *b, year);
    const std::string& name = b->info().name;
    out.push_back({{"经营：" + name, "Business: " + name}, r2(share(l) * sc.net_profit), "business"});
  }
  return out;
}

std::map<std::string, double> BusinessItems(const modules::Ctx& ctx, int year, const tax::Profile& p) {
  std::map<std::string, double> out;
  // Schedule SE is each person's: the shares of every business a person
  // owns add up, and that person's W-2 wages use up the wage base first.
  double net[2] = {0, 0};
  bool any[2] = {false, false};
  std::optional<tax::Derived> household;
  bool householdRead = false;
  for (const tax::Link& l : p.links) {
    const ledger::Book* b = openBook(ctx, l);
    if (!b) continue;
    if (!householdRead) {
      household = tax::Household(ctx.book, year);
      householdRead = true;
    }
    const SchedC sc = ScheduleC(ctx, *b, year);
    const Settings s = GetSettings(*b);
    const int who = OwnedBySpouse(*b, household) ? 1 : 0;
    net[who] += share(l) * sc.net_profit;
    any[who] = true;
    // The owner pays these personally: they are not split by the share.
    out["@se_health"] += modules::Dollars(s.se_health);
    out["@sep"] += modules::Dollars(s.retire_contrib);
  }
  if (!any[0] && !any[1]) return out;
  const tax::W2Wages wages = tax::MemberWages(ctx.book, year);
  out["@se_half"] = 0;
  if (any[0]) out["@se_half"] += SETax(year, r2(net[0]), wages.self).half;
  if (any[1]) out["@se_half"] += SETax(year, r2(net[1]), wages.spouse).half;
  return out;
}

}  // namespace qv::biz::detail
