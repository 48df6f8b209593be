// Chart rows for Canada business books of every kind.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1000", "asset",     "公司账户", "Business account", "", "", ""},
    {"1050", "asset",     "现金", "Cash", "", "", ""},
    {"1100", "asset",     "应收账款", "Accounts receivable", "", "", ""},
    {"1500", "asset",     "设备", "Equipment", "", "", ""},
    {"2000", "liability", "信用卡", "Credit card", "", "", ""},
    {"2100", "liability", "应付账款", "Accounts payable", "", "", ""},
    {"2300", "liability", "应付 GST/HST", "GST/HST payable", "", "", ""},
    {"3000", "equity",    "业主资本", "Owner's capital", "", "", ""},
    {"3200", "equity",    "业主提款", "Owner draws", "", "", ""},
    {"4000", "income",    "营业收入（不含 GST/HST）", "Gross sales (excl. GST/HST)", "CA:T2125:8299", "", ""},
    {"6000", "expense",   "广告", "Advertising", "CA:T2125:8521", "", ""},
    {"6010", "expense",   "餐饮招待（50% 可扣）", "Meals & entertainment (50%)", "CA:T2125:8523", "", "只有 50% 可以扣除"},
    {"6020", "expense",   "坏账", "Bad debts", "CA:T2125:8590", "", ""},
    {"6030", "expense",   "保险", "Insurance", "CA:T2125:8690", "", ""},
    {"6040", "expense",   "利息与银行费用", "Interest & bank charges", "CA:T2125:8710", "", ""},
    {"6050", "expense",   "营业税、执照、会费", "Business taxes, licences, dues", "CA:T2125:8760", "", ""},
    {"6060", "expense",   "办公费用", "Office expenses", "CA:T2125:8810", "", ""},
    {"6070", "expense",   "文具用品", "Supplies", "CA:T2125:8811", "", ""},
    {"6080", "expense",   "专业服务费", "Professional fees", "CA:T2125:8860", "", ""},
    {"6090", "expense",   "管理及行政费", "Management & administration", "CA:T2125:8871", "", ""},
    {"6100", "expense",   "租金", "Rent", "CA:T2125:8910", "", ""},
    {"6110", "expense",   "维修保养", "Repairs & maintenance", "CA:T2125:8960", "", ""},
    {"6120", "expense",   "工资福利", "Salaries & benefits", "CA:T2125:9060", "", ""},
    {"6130", "expense",   "差旅", "Travel", "CA:T2125:9200", "", ""},
    {"6140", "expense",   "电话与水电", "Telephone & utilities", "CA:T2125:9220", "", ""},
    {"6150", "expense",   "燃料（非汽车）", "Fuel (except motor vehicle)", "CA:T2125:9224", "", ""},
    {"6160", "expense",   "汽车费用", "Motor vehicle expenses", "CA:T2125:9281", "", ""},
    {"6170", "expense",   "资本成本折旧 CCA", "Capital cost allowance (CCA)", "CA:T2125:9936", "", ""},
    {"6180", "expense",   "居家办公费用（营业使用部分）", "Business-use-of-home expenses", "CA:T2125:9945", "",
     "只记营业使用的部分；不能造成或加大亏损，多出的结转下一年"},
    {"6990", "expense",   "其他费用", "Other expenses", "CA:T2125:9270", "", ""},
};
static_assert(std::size(kRows) == 30);

}  // namespace

std::span<const Row> CaBusiness() { return kRows; }

}  // namespace qv::charts::detail
