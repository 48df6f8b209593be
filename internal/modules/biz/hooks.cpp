// The business module's elements of the tax module's hook lists: a
// personal book's return takes in the Schedule C of every open business
// book its tax profile links, by the owner's share.
#include <map>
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
    out.push_back({{"经营：" + name, "Business: " + name}, r2(share(l) * sc.net_profit)});
  }
  return out;
}

std::map<std::string, double> BusinessItems(const modules::Ctx& ctx, int year, const tax::Profile& p) {
  std::map<std::string, double> out;
  for (const tax::Link& l : p.links) {
    const ledger::Book* b = openBook(ctx, l);
    if (!b) continue;
    const SchedC sc = ScheduleC(ctx, *b, year);
    const Settings s = GetSettings(*b);
    out["@se_half"] += share(l) * sc.se_tax_half;
    // The owner pays these personally: they are not split by the share.
    out["@se_health"] += modules::Dollars(s.se_health);
    out["@sep"] += modules::Dollars(s.retire_contrib);
  }
  return out;
}

}  // namespace qv::biz::detail
