// JSON forms of the report types: keys in declared order, amounts as
// integer cents, an empty list as null.
#include "internal/ledger/report.h"

namespace qv::ledger {
namespace {

template <class T>
base::Json List(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  base::Json a = base::Json::array();
  for (const T& x : v) a.push_back(base::Json(x));
  return a;
}

void RowFields(base::Json& j, const Row& v) {
  j["account_id"] = v.account_id;
  j["code"] = v.code;
  j["zh"] = v.zh;
  j["en"] = v.en;
  j["type"] = v.type;
  if (!v.tax_line.empty()) j["tax_line"] = v.tax_line;
  j["amount"] = v.amount;
  if (v.debit != 0) j["debit"] = v.debit;
  if (v.credit != 0) j["credit"] = v.credit;
}

}  // namespace

void to_json(base::Json& j, const Row& v) {
  j = base::Json::object();
  RowFields(j, v);
}

void to_json(base::Json& j, const TrialBalanceReport& v) {
  j = base::Json::object();
  j["as_of"] = v.as_of;
  j["rows"] = List(v.rows);
  j["total_debit"] = v.total_debit;
  j["total_credit"] = v.total_credit;
}

void to_json(base::Json& j, const IncomeStatementReport& v) {
  j = base::Json::object();
  j["from"] = v.from;
  j["to"] = v.to;
  j["income"] = List(v.income);
  j["expenses"] = List(v.expenses);
  j["total_income"] = v.total_income;
  j["total_expenses"] = v.total_expenses;
  j["net_income"] = v.net_income;
}

void to_json(base::Json& j, const BalanceSheetReport& v) {
  j = base::Json::object();
  j["as_of"] = v.as_of;
  j["assets"] = List(v.assets);
  j["liabilities"] = List(v.liabilities);
  j["equity"] = List(v.equity);
  j["total_assets"] = v.total_assets;
  j["total_liabilities"] = v.total_liabilities;
  j["retained_earnings"] = v.retained_earnings;
  j["total_equity"] = v.total_equity;
  j["balanced"] = v.balanced;
  if (v.closed_into_accounts) j["closed_into_accounts"] = true;
}

void to_json(base::Json& j, const LedgerLine& v) {
  j = base::Json::object();
  j["entry_id"] = v.entry_id;
  j["date"] = v.date;
  j["memo"] = v.memo;
  if (!v.payee.empty()) j["payee"] = v.payee;
  if (v.debit != 0) j["debit"] = v.debit;
  if (v.credit != 0) j["credit"] = v.credit;
  j["balance"] = v.balance;
}

void to_json(base::Json& j, const AccountLedgerReport& v) {
  j = base::Json::object();
  j["account"] = base::Json(v.account);
  j["opening"] = v.opening;
  j["lines"] = List(v.lines);
  j["closing"] = v.closing;
}

void to_json(base::Json& j, const CashFlowReport& v) {
  j = base::Json::object();
  j["from"] = v.from;
  j["to"] = v.to;
  j["net_income"] = v.net_income;
  j["operating"] = List(v.operating);
  j["investing"] = List(v.investing);
  j["financing"] = List(v.financing);
  j["non_cash"] = List(v.non_cash);
  j["net_operating"] = v.net_operating;
  j["net_investing"] = v.net_investing;
  j["net_financing"] = v.net_financing;
  j["net_change"] = v.net_change;
  j["beginning_cash"] = v.beginning_cash;
  j["ending_cash"] = v.ending_cash;
  j["reconciled"] = v.reconciled;
}

void to_json(base::Json& j, const EquityRow& v) {
  j = base::Json::object();
  RowFields(j, v);
  j["beginning"] = v.beginning;
  j["increase"] = v.increase;
  j["decrease"] = v.decrease;
  j["ending"] = v.ending;
}

void to_json(base::Json& j, const EquityStatementReport& v) {
  j = base::Json::object();
  j["from"] = v.from;
  j["to"] = v.to;
  j["rows"] = List(v.rows);
  j["retained"] = base::Json(v.retained);
  j["net_income"] = v.net_income;
  j["total_beginning"] = v.total_beginning;
  j["total_ending"] = v.total_ending;
  j["ties_to_balance_sheet"] = v.ties_to_balance_sheet;
}

void to_json(base::Json& j, const Month& v) {
  j = base::Json::object();
  j["month"] = v.month;
  j["income"] = v.income;
  j["expense"] = v.expense;
}

void to_json(base::Json& j, const OverviewReport& v) {
  j = base::Json::object();
  j["year"] = v.year;
  j["total_cash"] = v.total_cash;
  j["income"] = v.income;
  j["expenses"] = v.expenses;
  j["net_income"] = v.net_income;
  j["months"] = List(v.months);
  j["top_expenses"] = List(v.top_expenses);
  j["cash_accounts"] = List(v.cash_accounts);
  j["liabilities"] = List(v.liabilities);
  j["recent"] = List(v.recent);
  j["entry_count"] = v.entry_count;
}

void to_json(base::Json& j, const YearClose& v) {
  j = base::Json::object();
  j["year"] = v.year;
  base::Json moves = base::Json::array();
  for (const EquityMove& m : v.moves) moves.push_back(base::Json{{"from", m.from}, {"to", m.to}, {"amount", m.amount}});
  j["moves"] = std::move(moves);
}

base::Result<std::vector<YearClose>> YearClosesOf(const base::Json& j) {
  auto bad = [] { return base::invalid("err.bad_request"); };
  if (!j.is_array()) return bad();
  std::vector<YearClose> out;
  for (const base::Json& y : j) {
    if (!y.is_object() || !y.contains("year") || !y["year"].is_number_integer() || !y.contains("moves") ||
        !y["moves"].is_array())
      return bad();
    YearClose c;
    c.year = y["year"].get<int>();
    for (const base::Json& m : y["moves"]) {
      if (!m.is_object() || !m.contains("from") || !m["from"].is_string() || !m.contains("to") ||
          !m["to"].is_string() || !m.contains("amount") || !m["amount"].is_number_integer())
        return bad();
      c.moves.push_back(EquityMove{m["from"].get<std::string>(), m["to"].get<std::string>(),
                                   m["amount"].get<std::int64_t>()});
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace qv::ledger
