// The activity-log list and search, and the chart upgrade of US business
// books.
#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/charts/charts.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

using base::Json;

constexpr std::int64_t kLogDefault = 500;
constexpr std::int64_t kLogMax = 5000;

}  // namespace

void App::bookLog(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::shared_lock read(b->rw);
  std::string q = base::text::lower(base::text::trim_space(req.query_value("q")));
  auto l = base::atoi(req.query_value("limit"));
  size_t limit = static_cast<size_t>(l && *l >= 1 && *l <= kLogMax ? *l : kLogDefault);
  const auto& log = b->book.log();
  Json items = Json::array();
  for (auto it = log.rbegin(); it != log.rend() && items.size() < limit; ++it) {
    if (!q.empty()) {
      std::string text = base::text::lower(it->action + " " + it->detail + " " + it->before + " " + it->by);
      if (text.find(q) == std::string::npos) continue;
    }
    items.push_back(*it);
  }
  writeJSON(res, 200, Json{{"items", std::move(items)}, {"total", log.size()}});
}

void App::upgradeChart(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  const auto& info = b->book.info();
  auto full = charts::Full(info.type, info.country);
  if (full.empty()) return writeErr(res, 400, "err.no_full_chart");
  // Checked against the book as it will be once the accounts before each
  // are in (parents come before children), then written as one batch.
  std::vector<std::string> added;
  std::vector<modules::Op> ops;
  std::map<std::string, std::string, std::less<>> pending;  // code -> type of the accounts ahead
  for (const auto& d : full) {
    if (b->book.AccountByCode(d.code) || pending.contains(d.code)) continue;
    ledger::Account a;
    a.code = d.code;
    a.type = d.type;
    a.zh = d.zh;
    a.en = d.en;
    a.tax_line = d.tax_line;
    a.note = d.note;
    auto parent = pending.find(d.parent);
    bool parent_ahead = parent != pending.end() && parent->second == d.type;
    if (!parent_ahead) a.parent = d.parent;
    auto made = b->book.NewAccount(std::move(a));
    if (!made) continue;  // a row the book's chart cannot take is left out
    made->parent = d.parent;
    pending.emplace(made->code, made->type);
    ops.push_back(modules::Op{"account.added", Json(*made)});
    added.push_back(d.code);  // in template order: parents come before children
  }
  if (!added.empty()) {
    ledger::Audit audit{"upgrade_chart", fmt::format("{} accounts: {}", added.size(), fmt::join(added, " ")), ""};
    ops.push_back(modules::Op{"audit", Json(audit)});
  }
  if (!applyOps(res, req.param("id"), *b, std::move(ops))) return;
  std::ranges::sort(added);
  Json accounts = Json::array();
  for (const auto& a : b->book.accounts()) accounts.push_back(a);
  writeJSON(res, 200, Json{{"accounts", std::move(accounts)}, {"added", added}});
}

}  // namespace qv::server
