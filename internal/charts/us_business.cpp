// Chart rows for US sole proprietor and single-member company books; the multi-member chart is derived from it.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1000", "asset",     "公司支票账户", "Business checking", "", "", ""},
    {"1050", "asset",     "现金", "Cash", "", "", ""},
    {"1100", "asset",     "应收账款", "Accounts receivable", "", "", ""},
    {"1200", "asset",     "存货", "Inventory", "", "", ""},
    {"1500", "asset",     "设备", "Equipment", "", "", ""},
    {"1510", "asset",     "车辆", "Vehicles", "", "", ""},
    {"1590", "asset",     "累计折旧", "Accumulated depreciation", "", "", ""},
    {"2000", "liability", "信用卡", "Credit card", "", "", ""},
    {"2100", "liability", "应付账款", "Accounts payable", "", "", ""},
    {"2200", "liability", "应付工资税", "Payroll liabilities", "", "", ""},
    {"2300", "liability", "应付销售税", "Sales tax payable", "", "", ""},
    {"2500", "liability", "贷款", "Loans payable", "", "", ""},
    {"3000", "equity",    "业主权益", "Owner's equity", "", "", ""},
    {"3100", "equity",    "业主投入", "Owner contributions", "", "", ""},
    {"3200", "equity",    "业主提款", "Owner draws", "", "", ""},
    {"3210", "equity",    "业主预缴联邦所得税（1040-ES）", "Owner's federal estimated tax (1040-ES)", "", "3200", "业主本人的所得税预缴，不是营业费用；家庭报税按所属年度计入"},
    {"3220", "equity",    "业主预缴州所得税", "Owner's state estimated tax", "", "3200", "业主本人的所得税预缴，不是营业费用；家庭报税按所属年度计入"},
    {"4000", "income",    "营业收入", "Gross receipts", "C:1", "", ""},
    {"4010", "income",    "退货与折让", "Returns & allowances", "C:2", "", ""},
    {"4900", "income",    "其他收入", "Other income", "C:6", "", ""},
    {"5000", "expense",   "销货成本", "Cost of goods sold", "C:4", "", ""},
    {"6000", "expense",   "广告", "Advertising", "C:8", "", ""},
    {"6010", "expense",   "汽车费用", "Car & truck expenses", "C:9", "", ""},
    {"6020", "expense",   "佣金与手续费", "Commissions & fees", "C:10", "", ""},
    {"6030", "expense",   "外包劳务", "Contract labor", "C:11", "", ""},
    {"6040", "expense",   "折旧", "Depreciation", "C:13", "", ""},
    {"6050", "expense",   "保险（非医疗）", "Insurance (non-health)", "C:15", "", ""},
    {"6060", "expense",   "房贷利息（经营用）", "Mortgage interest (business)", "C:16a", "", ""},
    {"6065", "expense",   "其他利息", "Other interest", "C:16b", "", ""},
    {"6070", "expense",   "法律与专业服务", "Legal & professional services", "C:17", "", ""},
    {"6080", "expense",   "办公费用", "Office expense", "C:18", "", ""},
    {"6090", "expense",   "租金（车辆、设备）", "Rent — vehicles & equipment", "C:20a", "", ""},
    {"6095", "expense",   "租金（场地）", "Rent — other property", "C:20b", "", ""},
    {"6100", "expense",   "维修保养", "Repairs & maintenance", "C:21", "", ""},
    {"6110", "expense",   "用品耗材", "Supplies", "C:22", "", ""},
    {"6120", "expense",   "税费与执照", "Taxes & licenses", "C:23", "", ""},
    {"6130", "expense",   "差旅", "Travel", "C:24a", "", ""},
    {"6140", "expense",   "商务餐（50% 可扣）", "Business meals (50% deductible)", "C:24b", "", "只有 50% 可以扣除；纯娱乐不能扣"},
    {"6150", "expense",   "水电", "Utilities", "C:25", "", ""},
    {"6160", "expense",   "员工工资", "Wages", "C:26", "", ""},
    {"6170", "expense",   "电话与网络", "Phone & internet", "C:27a", "", ""},
    {"6180", "expense",   "软件与订阅", "Software & subscriptions", "C:27a", "", ""},
    {"6190", "expense",   "银行手续费", "Bank fees", "C:27a", "", ""},
    {"6200", "expense",   "培训与进修", "Education & training", "C:27a", "", ""},
    {"6210", "expense",   "客户礼品（每人每年 $25）", "Client gifts ($25 per person per year)", "C:27a", "", "每位客户每年最多扣 $25"},
    {"6990", "expense",   "其他费用", "Other expenses", "C:27a", "", ""},
};
static_assert(std::size(kRows) == 46);

}  // namespace

std::span<const Row> UsBusiness() { return kRows; }

}  // namespace qv::charts::detail
