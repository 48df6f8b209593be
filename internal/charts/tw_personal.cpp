// Chart rows for Taiwan personal books.
// Order matters: a new book creates its accounts in this order, parents first.
#include "internal/charts/tables.h"

namespace qv::charts::detail {
namespace {

// code, type, Chinese name, English name, tax line, parent, note
constexpr Row kRows[] = {
    {"1000", "asset",     "活期存款", "Bank account", "", "", ""},
    {"1010", "asset",     "定期存款", "Time deposits", "", "", ""},
    {"1050", "asset",     "现金", "Cash", "", "", ""},
    {"1100", "asset",     "证券账户", "Brokerage account", "", "", ""},
    {"1500", "asset",     "自住房", "Home", "", "", ""},
    {"1510", "asset",     "车辆", "Vehicles", "", "", ""},
    {"2000", "liability", "信用卡", "Credit card", "", "", ""},
    {"2100", "liability", "房贷", "Mortgage", "", "", ""},
    {"3000", "equity",    "净资产（期初）", "Net worth (opening)", "", "", ""},
    {"4100", "income",    "薪资所得", "Salary", "TW:50", "", ""},
    {"4110", "income",    "利息所得", "Interest", "TW:5A", "", ""},
    {"4120", "income",    "股利所得", "Dividends", "TW:54", "", ""},
    {"4130", "income",    "租赁所得", "Rental income", "TW:51", "", ""},
    {"4140", "income",    "执行业务所得", "Professional practice income", "TW:9A", "", ""},
    {"4150", "income",    "财产交易所得", "Property transaction gains", "TW:76", "", ""},
    {"4190", "income",    "其他所得", "Other income", "TW:92", "", ""},
    {"5100", "expense",   "人身保险费（不含健保）", "Life / health insurance premiums (excl. NHI)", "TW:ins", "", ""},
    {"5110", "expense",   "全民健保费", "National Health Insurance premiums", "TW:nhi", "", ""},
    {"5200", "expense",   "医药及生育费", "Medical & childbirth", "TW:med", "", ""},
    {"5300", "expense",   "捐赠", "Donations", "TW:don", "", ""},
    {"5400", "expense",   "购屋借款利息（自住）", "Home loan interest (own residence)", "TW:mort", "", ""},
    {"5410", "expense",   "房屋租金（自住）", "Rent (own residence)", "TW:rent", "", ""},
    {"5500", "expense",   "大专学费", "College tuition", "TW:tuition", "", ""},
    {"5600", "expense",   "已扣缴税款", "Tax withheld", "TW:wh", "", ""},
    {"6000", "expense",   "住房", "Housing", "NONE", "", ""},
    {"6100", "expense",   "餐饮", "Food", "NONE", "", ""},
    {"6300", "expense",   "交通", "Transportation", "NONE", "", ""},
    {"6400", "expense",   "水电通讯", "Utilities & phone", "NONE", "", ""},
    {"6600", "expense",   "教育", "Education", "NONE", "", ""},
    {"6800", "expense",   "购物娱乐", "Shopping & fun", "NONE", "", ""},
    {"6990", "expense",   "其他生活开支", "Other living expenses", "NONE", "", ""},
};
static_assert(std::size(kRows) == 31);

}  // namespace

std::span<const Row> TwPersonal() { return kRows; }

}  // namespace qv::charts::detail
