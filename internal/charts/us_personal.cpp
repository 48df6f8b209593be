// Chart rows for US personal books.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1000", "asset",     "支票账户", "Checking", "", "", ""},
    {"1010", "asset",     "储蓄账户", "Savings", "", "", ""},
    {"1050", "asset",     "现金", "Cash", "", "", ""},
    {"1100", "asset",     "证券账户", "Brokerage account", "", "", ""},
    {"1200", "asset",     "退休账户 401(k) / IRA", "Retirement accounts 401(k) / IRA", "", "", ""},
    {"1210", "asset",     "健康储蓄账户 HSA", "Health savings account (HSA)", "", "", ""},
    {"1220", "asset",     "529 教育基金", "529 education savings", "", "", ""},
    {"1500", "asset",     "自住房", "Home", "", "", ""},
    {"1510", "asset",     "车辆", "Vehicles", "", "", ""},
    {"2000", "liability", "信用卡", "Credit card", "", "", ""},
    {"2100", "liability", "房贷", "Mortgage", "", "", ""},
    {"2200", "liability", "车贷", "Auto loan", "", "", ""},
    {"2300", "liability", "学生贷款", "Student loan", "", "", ""},
    {"3000", "equity",    "净资产（期初）", "Net worth (opening)", "", "", ""},
    {"4100", "income",    "工资 W-2", "Wages (W-2)", "1040:1a", "", ""},
    {"4110", "income",    "利息收入", "Interest income", "1040:2b", "", ""},
    {"4120", "income",    "股息收入", "Dividends", "1040:3b", "", ""},
    {"4130", "income",    "资本利得", "Capital gains", "D:13", "", ""},
    {"4140", "income",    "退休金领取", "Retirement distributions", "1040:4b", "", ""},
    {"4150", "income",    "社安金", "Social Security benefits", "1040:6a", "", ""},
    {"4160", "income",    "失业金", "Unemployment compensation", "S1:7", "", ""},
    {"4170", "income",    "州税退税", "State tax refund", "S1:1", "", ""},
    {"4190", "income",    "其他收入", "Other income", "S1:8z", "", ""},
    {"5100", "expense",   "医疗费用", "Medical expenses", "A:1", "", ""},
    {"5200", "expense",   "州及地方所得税", "State & local income tax", "A:5a", "", ""},
    {"5210", "expense",   "自住房房产税", "Real estate tax (home)", "A:5b", "", ""},
    {"5220", "expense",   "个人财产税（车辆）", "Personal property tax (vehicles)", "A:5c", "", ""},
    {"5300", "expense",   "房贷利息", "Mortgage interest", "A:8a", "", ""},
    {"5400", "expense",   "慈善捐款（现金）", "Charitable gifts (cash)", "A:11", "", ""},
    {"5410", "expense",   "慈善捐款（实物）", "Charitable gifts (non-cash)", "A:12", "", ""},
    {"5500", "expense",   "学生贷款利息", "Student loan interest", "S1:21", "", ""},
    {"5510", "expense",   "HSA 供款", "HSA contributions", "S1:13", "", ""},
    {"5520", "expense",   "传统 IRA 供款", "Traditional IRA contributions", "S1:20", "", ""},
    {"5600", "expense",   "联邦预扣税", "Federal tax withheld", "1040:25", "", ""},
    {"5610", "expense",   "联邦预估税（1040-ES）", "Federal estimated tax (1040-ES)", "1040:26", "", "不能扣除；退税预估和报税资料按所属年度计入"},
    {"5620", "expense",   "托儿费用", "Child & dependent care", "2441", "", ""},
    {"5630", "expense",   "州预估税", "State estimated tax", "A:5a", "", "付款当年计入 Schedule A 州税；退税预估按所属年度计入州预缴"},
    {"5700", "expense",   "雇员自付工作费用", "Unreimbursed work expenses", "EMP:other", "", ""},
    {"5701", "expense",   "工作服 / 制服", "Work uniforms", "EMP:uniforms", "5700", ""},
    {"5702", "expense",   "工作服清洗", "Uniform cleaning", "EMP:laundry", "5700", ""},
    {"5703", "expense",   "工作工具设备", "Work tools & equipment", "EMP:tools", "5700", ""},
    {"5704", "expense",   "工会 / 协会会费", "Union & professional dues", "EMP:dues", "5700", ""},
    {"5705", "expense",   "执照 / 证书费", "Licenses & certifications", "EMP:licenses", "5700", ""},
    {"5706", "expense",   "工作出差 / 里程", "Work travel & mileage", "EMP:travel", "5700", ""},
    {"6000", "expense",   "住房", "Housing", "NONE", "", ""},
    {"6100", "expense",   "食品杂货", "Groceries", "NONE", "", ""},
    {"6200", "expense",   "外出就餐", "Dining out", "NONE", "", ""},
    {"6300", "expense",   "交通", "Transportation", "NONE", "", ""},
    {"6400", "expense",   "水电网络", "Utilities", "NONE", "", ""},
    {"6500", "expense",   "保险", "Insurance", "NONE", "", ""},
    {"6600", "expense",   "教育", "Education", "NONE", "", ""},
    {"6700", "expense",   "娱乐", "Entertainment", "NONE", "", ""},
    {"6800", "expense",   "购物", "Shopping", "NONE", "", ""},
    {"6990", "expense",   "其他生活开支", "Other living expenses", "NONE", "", ""},
};
static_assert(std::size(kRows) == 54);

}  // namespace

std::span<const Row> UsPersonal() { return kRows; }

}  // namespace qv::charts::detail
