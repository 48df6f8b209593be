// Registration of the to-do module and the counter it lends the audit-risk
// estimate.
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/todo/todo.h"

namespace qv::todo {

using base::Json;

namespace {

std::string first(const modules::Query& q, std::string_view name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

base::Result<Json> todoCalc(const modules::Ctx& ctx, const modules::Query&) { return Json(List(ctx)); }

base::Result<Json> countCalc(const modules::Ctx& ctx, const modules::Query&) {
  return Json{{"count", Count(ctx)}};
}

// Unusable input is no error here: the entry dialog simply gets no warning.
base::Result<Json> dupCheckCalc(const modules::Ctx& ctx, const modules::Query& q) {
  Json out = Json::array();
  auto amount = ledger::ParseAmount(first(q, "amount"));
  if (!amount || *amount <= 0) return out;
  const std::string date = first(q, "date");
  if (!modules::Date(date, false)) return out;
  // The new entry's account ids, comma-separated; optional.
  std::vector<std::string> accounts;
  for (const auto& part : base::text::split(first(q, "accounts"), ','))
    if (!part.empty()) accounts.emplace_back(part);
  for (const auto& v : DupCheck(ctx.book, date, *amount, first(q, "payee"), first(q, "exclude"), accounts))
    out.push_back(v);
  return out;
}

}  // namespace

void Register(modules::Registry& r) {
  r.RegisterKind(modules::Kind{"todocfg", {}, readOnly, nullptr, nullptr});
  r.RegisterKind(modules::Kind{"dupok", {}, readOnly, nullptr, nullptr});
  r.RegisterKind(modules::Kind{"dupmute", {}, readOnly, nullptr, nullptr});
  r.RegisterAction(modules::Action{"todo_config", {}, actConfig});
  r.RegisterAction(modules::Action{"dup_ok", {}, actDupOK});
  r.RegisterAction(modules::Action{"dup_mute", {}, actDupMute});
  r.RegisterCalc(modules::Calc{"todo", {}, todoCalc});
  r.RegisterCalc(modules::Calc{"todo_count", {}, countCalc});
  r.RegisterCalc(modules::Calc{"dup_check", {}, dupCheckCalc});
  outlook::CountMissingReceipts = countMissing;
  // The list counts bank transactions by their typed views.
  modules::bank::RegisterViews();
}

}  // namespace qv::todo
