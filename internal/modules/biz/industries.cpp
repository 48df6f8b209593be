// The industry template table (its first eight templates; the others follow
// in industries_more.cpp) and the Schedule C line list. Texts are UTF-8 as
// users read them; codes and keys are what stored accounts carry, so a
// change here changes what industries_set does to existing books.
#include <algorithm>

#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/internal.h"

namespace qv::biz {

namespace detail {

std::vector<Industry> FirstIndustries() {
  return {
      {"realtor", "房产经纪 Realtor", "Realtor",
       {{"给客户的礼物每人每年最多扣 $25（成交礼物也一样），系统会按收款人自动限额",
         "Client gifts are capped at $25 per person per year (closing gifts too); the app applies the cap by payee"},
        {"看房开车按里程记（「里程」页），从家到办公室的通勤不算",
         "Log showing / client driving as mileage; home-to-office commuting does not count"}},
       {{"7100", "expense", "MLS 与协会会费", "MLS & association dues", "C:27a", ""},
        {"7101", "expense", "执照与继续教育", "License & continuing education", "C:23", ""},
        {"7102", "expense", "E&O 错误与疏忽保险", "E&O insurance", "C:15", ""},
        {"7103", "expense", "广告与网站", "Advertising & website", "C:8", ""},
        {"7104", "expense", "Staging 布置", "Staging", "C:27a", ""},
        {"7105", "expense", "Lockbox 与看房工具", "Lockbox & showing tools", "C:22", ""},
        {"7106", "expense", "经纪公司费用 / Desk fee", "Brokerage & desk fees", "C:10", ""},
        {"7107", "expense", "拍照与印刷", "Photography & printing", "C:8", ""},
        {"7108", "expense", "客户礼品（每人 $25）", "Client gifts ($25 per person)", "C:27a", "gift"},
        {"7109", "expense", "成交礼物（每人 $25）", "Closing gifts ($25 per person)", "C:27a", "gift"},
        {"4100", "income", "佣金收入", "Commission income", "C:1", ""}}},
      {"rideshare", "Uber / 外卖司机", "Rideshare / delivery driver",
       {{"收入按平台的 1099-K / 1099-NEC 和年度税务汇总（Tax Summary）记总额，平台服务费单独记为费用",
         "Record gross income per the platform's 1099-K / 1099-NEC and tax summary; platform fees are a separate expense"},
        {"里程是最大的一项扣除：接单途中、载客 / 送餐、两单之间找单都算；下班回家不算",
         "Mileage is the biggest deduction: driving to pickups, with passengers / food, and between orders counts; commuting home does not"},
        {"记得按季度预缴税（「预估税」），自雇税要单独算", "Pay quarterly estimated taxes; self-employment tax applies"}},
       {{"4100", "income", "平台收入（总额）", "Platform earnings (gross)", "C:1", ""},
        {"4110", "income", "小费", "Tips", "C:1", "tips"},
        {"7200", "expense", "平台服务费", "Platform service fees", "C:10", ""},
        {"7201", "expense", "过路费与停车费", "Tolls & parking", "C:9", ""},
        {"7202", "expense", "洗车", "Car washes", "C:9", "actual_only"},
        {"7203", "expense", "手机与流量", "Phone & data", "C:25", ""},
        {"7204", "expense", "车载配件 / 保温外卖袋", "Car accessories / insulated bags", "C:22", ""},
        {"7205", "expense", "乘客用水和零食", "Passenger water & snacks", "C:22", ""},
        {"7206", "expense", "行车记录仪", "Dash cam", "C:22", ""}}},
      {"beauty", "美甲美发、按摩", "Beauty & massage",
       {{"工位租金、工具耗材、执照培训都可以扣", "Booth rent, tools, supplies, licenses and training are deductible"}},
       {{"7300", "expense", "工具与耗材", "Tools & supplies", "C:22", ""},
        {"7301", "expense", "工位租金", "Booth / chair rent", "C:20b", ""},
        {"7302", "expense", "执照", "Licenses", "C:23", ""},
        {"7303", "expense", "培训", "Training", "C:27a", ""}}},
      {"insurance", "保险经纪", "Insurance agent",
       {{"执照续期、继续教育、E&O、潜在客户名单都可以扣", "License renewals, CE, E&O and lead lists are deductible"}},
       {{"7400", "expense", "执照与继续教育", "License & CE", "C:23", ""},
        {"7401", "expense", "E&O 保险", "E&O insurance", "C:15", ""},
        {"7402", "expense", "潜在客户名单", "Lead lists", "C:8", ""},
        {"7403", "expense", "营销", "Marketing", "C:8", ""},
        {"4100", "income", "佣金收入", "Commission income", "C:1", ""}}},
      {"ecommerce", "网店（Amazon、eBay 等）", "Online store (Amazon, eBay…)",
       {{"进货记到「进货成本」，平台费、运费、包装单独记；年底盘点存货",
         "Book purchases to cost of goods; platform fees, shipping and packaging separately; count inventory at year end"}},
       {{"5010", "expense", "进货成本", "Merchandise purchases", "C:4", ""},
        {"7500", "expense", "平台费", "Marketplace fees", "C:10", ""},
        {"7501", "expense", "运费", "Shipping", "C:27a", ""},
        {"7502", "expense", "包装材料", "Packaging", "C:22", ""}}},
      {"restaurant", "餐馆", "Restaurant",
       {{"食材记到成本；有员工时用「工资」页", "Book food to cost of goods; use Payroll for employees"}},
       {{"5020", "expense", "食材成本", "Food cost", "C:4", ""},
        {"7600", "expense", "厨房小设备", "Kitchen smallwares", "C:22", ""},
        {"7601", "expense", "执照许可", "Licenses & permits", "C:23", ""},
        {"7602", "expense", "外卖平台费", "Delivery platform fees", "C:10", ""}}},
      {"contractor", "装修 / 水电承包商", "Contractor / trades",
       {{"材料、工具、执照、保险都可以扣；贵重工具（单件超过 $2,500）走折旧",
         "Materials, tools, licenses and insurance are deductible; tools over $2,500 each are depreciated"}},
       {{"7700", "expense", "材料", "Materials", "C:22", ""},
        {"7701", "expense", "小工具", "Small tools", "C:22", ""},
        {"7702", "expense", "执照", "Licenses", "C:23", ""},
        {"7703", "expense", "责任保险", "Liability insurance", "C:15", ""}}},
      {"freelance", "自由职业（设计、IT、翻译）", "Freelancer (design, IT, translation)",
       {{"居家办公可以用简易方法：每平方英尺 $5，最多 300 平方英尺（需要专用于工作）",
         "Home office simplified method: $5 per sq ft up to 300 sq ft (regular and exclusive use)"}},
       {{"7800", "expense", "软件订阅", "Software subscriptions", "C:27a", ""},
        {"7801", "expense", "小型设备", "Small equipment", "C:22", ""},
        {"7803", "expense", "网站与作品集", "Website & portfolio", "C:8", ""}}},
  };
}

}  // namespace detail

const std::vector<Industry>& Industries() {
  static const std::vector<Industry> table = [] {
    std::vector<Industry> t = detail::FirstIndustries();
    for (auto& i : detail::MoreIndustries()) t.push_back(std::move(i));
    return t;
  }();
  return table;
}

const Industry* FindIndustry(std::string_view key) {
  for (const auto& i : Industries())
    if (i.key == key) return &i;
  return nullptr;
}

void to_json(base::Json& j, const Industry& i) {
  j = base::Json{{"key", i.key}, {"zh", i.zh}, {"en", i.en}, {"tips", i.tips}};
}

const std::vector<CLine>& CLines() {
  static const std::vector<CLine> lines = {
      {"C:1", "营业收入", "Gross receipts"},
      {"C:6", "其他收入", "Other income"},
      {"C:4", "销货成本", "Cost of goods sold"},
      {"C:8", "广告", "Advertising"},
      {"C:9", "汽车费用", "Car & truck"},
      {"C:10", "佣金与手续费", "Commissions & fees"},
      {"C:11", "外包劳务", "Contract labor"},
      {"C:15", "保险", "Insurance"},
      {"C:17", "法律与专业服务", "Legal & professional"},
      {"C:18", "办公费用", "Office expense"},
      {"C:20a", "租金（车辆设备）", "Rent — vehicles & equipment"},
      {"C:20b", "租金（场地）", "Rent — property"},
      {"C:21", "维修保养", "Repairs & maintenance"},
      {"C:22", "用品耗材", "Supplies"},
      {"C:23", "税费与执照", "Taxes & licenses"},
      {"C:24a", "差旅", "Travel"},
      {"C:24b", "餐费（50%）", "Meals (50%)"},
      {"C:25", "水电", "Utilities"},
      {"C:27a", "其他费用", "Other expenses"},
  };
  return lines;
}

bool IsCLine(std::string_view code) {
  return std::ranges::any_of(CLines(), [code](const CLine& l) { return l.code == code; });
}

bool IsIncomeLine(std::string_view code) { return code == "C:1" || code == "C:6"; }

}  // namespace qv::biz
