// Chart rows for Taiwan business books of every kind.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1000", "asset",     "公司存款", "Business bank account", "", "", ""},
    {"1050", "asset",     "现金", "Cash", "", "", ""},
    {"1100", "asset",     "应收账款", "Accounts receivable", "", "", ""},
    {"1500", "asset",     "设备", "Equipment", "", "", ""},
    {"2000", "liability", "信用卡", "Credit card", "", "", ""},
    {"2100", "liability", "应付账款", "Accounts payable", "", "", ""},
    {"3000", "equity",    "业主资本", "Owner's capital", "", "", ""},
    {"3200", "equity",    "业主提款", "Owner draws", "", "", ""},
    {"4000", "income",    "业务收入", "Business income", "TW:9A", "", ""},
    {"6000", "expense",   "租金", "Rent", "TW:biz", "", ""},
    {"6010", "expense",   "薪资支出", "Salaries", "TW:biz", "", ""},
    {"6020", "expense",   "文具用品", "Office supplies", "TW:biz", "", ""},
    {"6030", "expense",   "旅费交通", "Travel & transport", "TW:biz", "", ""},
    {"6040", "expense",   "邮电费", "Postage & telecom", "TW:biz", "", ""},
    {"6050", "expense",   "水电费", "Utilities", "TW:biz", "", ""},
    {"6060", "expense",   "保险费", "Insurance", "TW:biz", "", ""},
    {"6070", "expense",   "折旧", "Depreciation", "TW:biz", "", ""},
    {"6080", "expense",   "职工福利", "Staff welfare", "TW:biz", "", ""},
    {"6090", "expense",   "交际费", "Entertainment", "TW:biz", "", ""},
    {"6100", "expense",   "进修训练", "Training", "TW:biz", "", ""},
    {"6990", "expense",   "其他费用", "Other expenses", "TW:biz", "", ""},
};
static_assert(std::size(kRows) == 21);

}  // namespace

std::span<const Row> TwBusiness() { return kRows; }

}  // namespace qv::charts::detail
