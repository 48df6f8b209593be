// Chart rows for Canada personal books.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1000", "asset",     "支票账户", "Chequing", "", "", ""},
    {"1010", "asset",     "储蓄账户", "Savings", "", "", ""},
    {"1050", "asset",     "现金", "Cash", "", "", ""},
    {"1100", "asset",     "非注册投资账户", "Non-registered investments", "", "", ""},
    {"1200", "asset",     "RRSP", "RRSP", "", "", ""},
    {"1210", "asset",     "TFSA", "TFSA", "", "", ""},
    {"1220", "asset",     "FHSA", "FHSA", "", "", ""},
    {"1230", "asset",     "RESP", "RESP", "", "", ""},
    {"1500", "asset",     "自住房", "Home", "", "", ""},
    {"1510", "asset",     "车辆", "Vehicles", "", "", ""},
    {"2000", "liability", "信用卡", "Credit card", "", "", ""},
    {"2100", "liability", "房贷", "Mortgage", "", "", ""},
    {"2200", "liability", "车贷", "Car loan", "", "", ""},
    {"3000", "equity",    "净资产（期初）", "Net worth (opening)", "", "", ""},
    {"4100", "income",    "工资 T4", "Employment income (T4)", "CA:10100", "", ""},
    {"4110", "income",    "利息 T5", "Interest (T5)", "CA:12100", "", ""},
    {"4120", "income",    "合格股息（实际金额）", "Eligible dividends (actual)", "CA:12000e", "", ""},
    {"4121", "income",    "其他股息（实际金额）", "Other-than-eligible dividends (actual)", "CA:12000o", "", ""},
    {"4130", "income",    "资本利得（卖出盈利）", "Capital gains (full gain)", "CA:12700", "", ""},
    {"4140", "income",    "出租净收入（T776）", "Net rental income (T776)", "CA:12600", "", ""},
    {"4150", "income",    "自雇净收入（T2125）", "Net self-employment income (T2125)", "CA:13500", "", ""},
    {"4160", "income",    "EI 就业保险金", "EI benefits", "CA:11900", "", ""},
    {"4170", "income",    "退休金 / CPP / OAS", "Pensions / CPP / OAS", "CA:11500", "", ""},
    {"4190", "income",    "其他收入", "Other income", "CA:13000", "", ""},
    {"5100", "expense",   "RRSP 供款", "RRSP contributions", "CA:20800", "", ""},
    {"5110", "expense",   "FHSA 供款", "FHSA contributions", "CA:20805", "", ""},
    {"5200", "expense",   "工会 / 专业会费", "Union & professional dues", "CA:21200", "", ""},
    {"5210", "expense",   "托儿费", "Child care expenses", "CA:21400", "", ""},
    {"5220", "expense",   "搬家费用", "Moving expenses", "CA:21900", "", ""},
    {"5230", "expense",   "雇员工作费用（T2200 / T777）", "Employment expenses (T777)", "CA:22900", "", ""},
    {"5300", "expense",   "医疗费用", "Medical expenses", "CA:33099", "", ""},
    {"5400", "expense",   "慈善捐款", "Charitable donations", "CA:34900", "", ""},
    {"5500", "expense",   "学费（T2202）", "Tuition (T2202)", "CA:32300", "", ""},
    {"5600", "expense",   "已预扣所得税", "Income tax deducted", "CA:43700", "", ""},
    {"6000", "expense",   "住房", "Housing", "NONE", "", ""},
    {"6100", "expense",   "食品杂货", "Groceries", "NONE", "", ""},
    {"6200", "expense",   "外出就餐", "Dining out", "NONE", "", ""},
    {"6300", "expense",   "交通", "Transportation", "NONE", "", ""},
    {"6400", "expense",   "水电网络", "Utilities", "NONE", "", ""},
    {"6600", "expense",   "教育", "Education", "NONE", "", ""},
    {"6800", "expense",   "购物娱乐", "Shopping & fun", "NONE", "", ""},
    {"6990", "expense",   "其他生活开支", "Other living expenses", "NONE", "", ""},
};
static_assert(std::size(kRows) == 42);

}  // namespace

std::span<const Row> CaPersonal() { return kRows; }

}  // namespace qv::charts::detail
