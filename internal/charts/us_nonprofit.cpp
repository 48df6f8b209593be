// Chart rows for US nonprofit books; outside the US it is given without tax lines and notes.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1000", "asset",     "支票账户", "Checking", "", "", ""},
    {"1010", "asset",     "储蓄账户", "Savings", "", "", ""},
    {"1100", "asset",     "应收资助款", "Grants receivable", "", "", ""},
    {"1200", "asset",     "应收认捐款", "Pledges receivable", "", "", ""},
    {"1500", "asset",     "设备", "Equipment", "", "", ""},
    {"2000", "liability", "应付账款", "Accounts payable", "", "", ""},
    {"2100", "liability", "信用卡", "Credit card", "", "", ""},
    {"2200", "liability", "应付工资税", "Payroll liabilities", "", "", ""},
    {"3000", "equity",    "净资产 — 无捐款人限制", "Net assets without donor restrictions", "", "", ""},
    {"3100", "equity",    "净资产 — 有捐款人限制", "Net assets with donor restrictions", "", "", ""},
    {"4000", "income",    "捐款（无限制）", "Contributions — unrestricted", "NP:1", "", ""},
    {"4010", "income",    "捐款（有限制）", "Contributions — restricted", "NP:1", "", ""},
    {"4100", "income",    "政府资助", "Government grants", "NP:1e", "", ""},
    {"4110", "income",    "基金会资助", "Foundation grants", "NP:1", "", ""},
    {"4200", "income",    "项目服务收入", "Program service revenue", "NP:2", "", ""},
    {"4300", "income",    "会费", "Membership dues", "NP:1b", "", ""},
    {"4400", "income",    "筹款活动收入", "Special events revenue", "NP:6", "", ""},
    {"4500", "income",    "投资收益", "Investment income", "NP:3", "", ""},
    {"4990", "income",    "其他收入", "Other revenue", "NP:11", "", ""},
    {"5000", "expense",   "工资福利", "Salaries & benefits", "NP:exp", "", ""},
    {"5010", "expense",   "雇主工资税", "Employer payroll taxes", "NP:exp", "", ""},
    {"5100", "expense",   "租金", "Rent", "NP:exp", "", ""},
    {"5200", "expense",   "用品", "Supplies", "NP:exp", "", ""},
    {"5300", "expense",   "项目直接支出", "Program expenses", "NP:exp", "", ""},
    {"5400", "expense",   "筹款费用", "Fundraising expenses", "NP:exp", "", ""},
    {"5500", "expense",   "专业服务费", "Professional fees", "NP:exp", "", ""},
    {"5600", "expense",   "保险", "Insurance", "NP:exp", "", ""},
    {"5700", "expense",   "差旅与里程", "Travel & mileage", "NP:exp", "", ""},
    {"5800", "expense",   "银行与支付手续费", "Bank & payment fees", "NP:exp", "", ""},
    {"5990", "expense",   "其他费用", "Other expenses", "NP:exp", "", ""},
};
static_assert(std::size(kRows) == 30);

}  // namespace

std::span<const Row> UsNonprofit() { return kRows; }

}  // namespace qv::charts::detail
