// Chart rows for mainland-China business books of every kind.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1001",    "asset",     "库存现金", "Cash on hand", "", "", ""},
    {"1002",    "asset",     "银行存款", "Bank deposits", "", "", ""},
    {"1012",    "asset",     "其他货币资金（支付宝）", "Other monetary funds (Alipay)", "", "", ""},
    {"1122",    "asset",     "应收账款", "Accounts receivable", "", "", ""},
    {"1123",    "asset",     "预付账款", "Prepayments", "", "", ""},
    {"1221",    "asset",     "其他应收款", "Other receivables", "", "", ""},
    {"1403",    "asset",     "原材料", "Raw materials", "", "", ""},
    {"1405",    "asset",     "库存商品", "Merchandise inventory", "", "", ""},
    {"1601",    "asset",     "固定资产", "Fixed assets", "", "", ""},
    {"1602",    "asset",     "累计折旧（减项）", "Accumulated depreciation (contra)", "", "", ""},
    {"1801",    "asset",     "长期待摊费用", "Long-term prepaid expenses", "", "", ""},
    {"2001",    "liability", "短期借款", "Short-term loans", "", "", ""},
    {"2202",    "liability", "应付账款", "Accounts payable", "", "", ""},
    {"2203",    "liability", "预收账款", "Advances from customers", "", "", ""},
    {"2211",    "liability", "应付职工薪酬", "Payroll payable", "", "", ""},
    {"2221",    "liability", "应交税费", "Taxes payable", "", "", ""},
    {"2241",    "liability", "其他应付款", "Other payables", "", "", ""},
    {"2250",    "liability", "信用卡", "Credit card", "", "", ""},
    {"3001",    "equity",    "实收资本（业主投入）", "Paid-in capital (owner's investment)", "", "", ""},
    {"3002",    "equity",    "资本公积", "Capital reserve", "", "", ""},
    {"3101",    "equity",    "盈余公积", "Surplus reserve", "", "", ""},
    {"3104",    "equity",    "利润分配（业主提款 / 分红）", "Profit distribution (owner draws / dividends)", "", "", ""},
    {"5001",    "income",    "主营业务收入（不含税）", "Main business revenue (excl. VAT)", "CN:sales", "", ""},
    {"5051",    "income",    "其他业务收入", "Other business revenue", "CN:sales", "", ""},
    {"5052",    "income",    "出租 / 销售不动产收入", "Real-estate rental / sale revenue", "CN:sales_re", "", ""},
    {"5301",    "income",    "营业外收入", "Non-operating income", "CN:other_inc", "", ""},
    {"5401",    "expense",   "主营业务成本", "Cost of main business", "CN:cost", "", ""},
    {"5402",    "expense",   "其他业务成本", "Cost of other business", "CN:cost", "", ""},
    {"5403",    "expense",   "税金及附加", "Taxes & surcharges", "CN:cost", "", ""},
    {"5601",    "expense",   "销售费用", "Selling expenses", "CN:cost", "", ""},
    {"5601.01", "expense",   "广告费和业务宣传费", "Advertising & promotion", "CN:adv", "", ""},
    {"5601.02", "expense",   "运输 / 快递费", "Freight & delivery", "CN:cost", "", ""},
    {"5601.03", "expense",   "平台佣金 / 推广费", "Platform commissions", "CN:cost", "", ""},
    {"5602",    "expense",   "管理费用", "Administrative expenses", "CN:cost", "", ""},
    {"5602.01", "expense",   "工资社保", "Salaries & social insurance", "CN:cost", "", ""},
    {"5602.02", "expense",   "房租", "Rent", "CN:cost", "", ""},
    {"5602.03", "expense",   "水电费", "Utilities", "CN:cost", "", ""},
    {"5602.04", "expense",   "办公用品", "Office supplies", "CN:cost", "", ""},
    {"5602.05", "expense",   "通讯费", "Telecom", "CN:cost", "", ""},
    {"5602.06", "expense",   "差旅费", "Travel", "CN:cost", "", ""},
    {"5602.07", "expense",   "业务招待费", "Business entertainment", "CN:ent", "", "按发生额 60% 扣除，最高不超过当年营业收入的 5‰"},
    {"5602.08", "expense",   "折旧费", "Depreciation", "CN:cost", "", ""},
    {"5602.09", "expense",   "车辆费用", "Vehicle expenses", "CN:cost", "", ""},
    {"5602.10", "expense",   "咨询 / 代账费", "Professional & bookkeeping fees", "CN:cost", "", ""},
    {"5602.99", "expense",   "其他管理费用", "Other administrative expenses", "CN:cost", "", ""},
    {"5603",    "expense",   "财务费用（利息、手续费）", "Finance costs (interest, fees)", "CN:cost", "", ""},
    {"5711",    "expense",   "营业外支出", "Non-operating expenses", "CN:cost", "", ""},
    {"5712",    "expense",   "罚款、滞纳金等（不得扣除）", "Fines & late fees (non-deductible)", "CN:nd", "", "税收滞纳金、罚款、罚金不能在税前扣除"},
    {"5801",    "expense",   "所得税费用", "Income tax expense", "CN:cit", "", ""},
};
static_assert(std::size(kRows) == 49);

}  // namespace

std::span<const Row> CnBusiness() { return kRows; }

}  // namespace qv::charts::detail
