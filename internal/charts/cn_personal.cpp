// Chart rows for mainland-China personal books.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1000", "asset",     "银行卡（活期）", "Bank card (current)", "", "", ""},
    {"1010", "asset",     "定期存款 / 大额存单", "Time deposits / CDs", "", "", ""},
    {"1020", "asset",     "支付宝余额 / 余额宝", "Alipay balance / Yu'E Bao", "", "", ""},
    {"1030", "asset",     "微信零钱 / 零钱通", "WeChat balance / LingQianTong", "", "", ""},
    {"1050", "asset",     "现金", "Cash", "", "", ""},
    {"1100", "asset",     "证券账户", "Brokerage account", "", "", ""},
    {"1110", "asset",     "基金 / 银行理财", "Funds / bank wealth products", "", "", ""},
    {"1200", "asset",     "个人养老金账户", "Private pension account", "", "", ""},
    {"1210", "asset",     "住房公积金账户", "Housing provident fund", "", "", ""},
    {"1500", "asset",     "自住房", "Home", "", "", ""},
    {"1510", "asset",     "车辆", "Vehicles", "", "", ""},
    {"2000", "liability", "信用卡", "Credit card", "", "", ""},
    {"2010", "liability", "花呗 / 白条", "Huabei / Baitiao", "", "", ""},
    {"2100", "liability", "房贷（商业贷款）", "Mortgage (commercial)", "", "", ""},
    {"2110", "liability", "房贷（公积金贷款）", "Mortgage (provident fund)", "", "", ""},
    {"2200", "liability", "车贷 / 其他借款", "Car loan / other loans", "", "", ""},
    {"3000", "equity",    "净资产（期初）", "Net worth (opening)", "", "", ""},
    {"4100", "income",    "工资薪金", "Wages & salary", "CN:wage", "", ""},
    {"4105", "income",    "年终奖（全年一次性奖金）", "Annual one-off bonus", "CN:bonus", "", ""},
    {"4110", "income",    "劳务报酬", "Labor service income", "CN:labor", "", ""},
    {"4120", "income",    "稿酬", "Author's remuneration", "CN:author", "", ""},
    {"4130", "income",    "特许权使用费", "Royalties", "CN:royalty", "", ""},
    {"4200", "income",    "利息、股息、红利", "Interest & dividends", "CN:div", "", ""},
    {"4210", "income",    "房屋出租收入", "Rental income", "CN:rent", "", ""},
    {"4220", "income",    "财产转让所得", "Gains on property transfer", "CN:gain", "", ""},
    {"4250", "income",    "公积金提取 / 报销等（不是所得）", "Provident fund withdrawals / reimbursements (not income)", "NONE", "", ""},
    {"4290", "income",    "其他收入（红包、中奖等）", "Other income (red packets, prizes)", "CN:other", "", ""},
    {"5100", "expense",   "三险一金（个人缴纳）", "Social insurance & housing fund (employee)", "CN:si", "", ""},
    {"5110", "expense",   "个人养老金缴费", "Private pension contributions", "CN:pension", "", ""},
    {"5120", "expense",   "商业健康保险（税优）", "Tax-qualified health insurance", "CN:hins", "", ""},
    {"5200", "expense",   "医疗费（医保报销后自付）", "Medical (out of pocket after insurance)", "CN:med", "", ""},
    {"5300", "expense",   "公益慈善捐赠", "Charitable donations", "CN:don", "", ""},
    {"5600", "expense",   "已预缴个税", "Income tax withheld", "CN:wh", "", ""},
    {"6000", "expense",   "住房（房租、物业、房贷利息）", "Housing (rent, property fee, mortgage interest)", "NONE", "", ""},
    {"6100", "expense",   "餐饮", "Dining", "NONE", "", ""},
    {"6110", "expense",   "买菜 / 日用", "Groceries & household", "NONE", "", ""},
    {"6300", "expense",   "交通（公交、打车、加油）", "Transport (transit, ride-hailing, fuel)", "NONE", "", ""},
    {"6400", "expense",   "水电燃气 / 话费网费", "Utilities / phone & internet", "NONE", "", ""},
    {"6500", "expense",   "医疗保健", "Health & wellness", "NONE", "", ""},
    {"6600", "expense",   "教育培训", "Education", "NONE", "", ""},
    {"6700", "expense",   "人情往来（红包、礼金）", "Gifts & red packets", "NONE", "", ""},
    {"6800", "expense",   "购物娱乐", "Shopping & fun", "NONE", "", ""},
    {"6850", "expense",   "旅游", "Travel", "NONE", "", ""},
    {"6900", "expense",   "孝敬父母 / 育儿", "Parents & children", "NONE", "", ""},
    {"6990", "expense",   "其他生活开支", "Other living expenses", "NONE", "", ""},
};
static_assert(std::size(kRows) == 45);

}  // namespace

std::span<const Row> CnPersonal() { return kRows; }

}  // namespace qv::charts::detail
