#include "internal/charts/charts.h"

#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/charts/tables.h"

namespace qv::charts {
namespace {

using detail::Row;

// Schedule C lines and the Form 1065 lines a multi-member company reports the
// same accounts on.
constexpr std::pair<std::string_view, std::string_view> kScheduleCTo1065[] = {
    {"C:1", "1065:1a"},    {"C:2", "1065:1b"},    {"C:4", "1065:2"},
    {"C:6", "1065:7"},     {"C:8", "1065:20"},    {"C:9", "1065:20"},
    {"C:10", "1065:20"},   {"C:11", "1065:20"},   {"C:13", "1065:16a"},
    {"C:14", "1065:19"},   {"C:15", "1065:20"},   {"C:16a", "1065:15"},
    {"C:16b", "1065:15"},  {"C:17", "1065:20"},   {"C:18", "1065:20"},
    {"C:19", "1065:18"},   {"C:20a", "1065:13"},  {"C:20b", "1065:13"},
    {"C:21", "1065:11"},   {"C:22", "1065:20"},   {"C:23", "1065:14"},
    {"C:24a", "1065:20"},  {"C:24b", "1065:20"},  {"C:25", "1065:20"},
    {"C:26", "1065:9"},    {"C:27a", "1065:20"},
};
static_assert(std::size(kScheduleCTo1065) == 26);

// The Form 1065 line for a Schedule C line; any other line comes back as is.
std::string_view PartnershipLine(std::string_view line) {
  for (const auto& [c, f] : kScheduleCTo1065) {
    if (c == line) return f;
  }
  return line;
}

Def ToDef(const Row& r) {
  return Def{std::string(r.code),     std::string(r.type),   std::string(r.zh),
             std::string(r.en),       std::string(r.tax_line), std::string(r.parent),
             std::string(r.note)};
}

std::vector<Def> ToDefs(std::span<const Row> rows) {
  std::vector<Def> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(ToDef(r));
  return out;
}

// A chart for use where the US tax lines and their notes mean nothing.
std::vector<Def> StripTax(std::vector<Def> rows) {
  for (Def& d : rows) {
    d.tax_line.clear();
    d.note.clear();
  }
  return rows;
}

std::vector<Def> BuildUsMultiMember() {
  std::vector<Def> rows = ToDefs(detail::UsBusiness());
  // The owner's estimated tax accounts are a one-owner book's: a
  // partnership's book holds several members' money.
  std::erase_if(rows, [](const Def& d) { return d.code == "3210" || d.code == "3220"; });
  for (Def& d : rows) {
    if (d.code == "3000") {
      d.zh = "成员资本";
      d.en = "Members' capital";
    } else if (d.code == "3100") {
      d.zh = "成员出资";
      d.en = "Member contributions";
    } else if (d.code == "3200") {
      d.zh = "成员分配";
      d.en = "Member distributions";
    }
    d.tax_line = std::string(PartnershipLine(d.tax_line));
  }
  rows.push_back(Def{"6165", "expense", "合伙人保证付款", "Guaranteed payments to partners",
                     "1065:10", "", ""});
  return rows;
}

// Built once on first use and never changed; callers get copies.
const std::vector<Def>& UsMultiMember() {
  static const std::vector<Def> rows = BuildUsMultiMember();
  return rows;
}

bool IsBusiness(std::string_view type) {
  return type == "sole_prop" || type == "smllc" || type == "mmllc";
}

}  // namespace

std::vector<Def> For(std::string_view book_type, std::string_view country) {
  const bool personal = book_type == "personal";
  const bool business = IsBusiness(book_type);
  const bool nonprofit = book_type == "nonprofit";
  if (country == "US") {
    if (personal) return ToDefs(detail::UsPersonal());
    if (book_type == "mmllc") return UsMultiMember();
    if (business) return ToDefs(detail::UsBusiness());
    if (nonprofit) return ToDefs(detail::UsNonprofit());
    return {};
  }
  std::span<const Row> personal_rows;
  std::span<const Row> business_rows;
  if (country == "CN") {
    personal_rows = detail::CnPersonal();
    business_rows = detail::CnBusiness();
  } else if (country == "TW") {
    personal_rows = detail::TwPersonal();
    business_rows = detail::TwBusiness();
  } else if (country == "CA") {
    personal_rows = detail::CaPersonal();
    business_rows = detail::CaBusiness();
  } else {
    return {};
  }
  if (personal) return ToDefs(personal_rows);
  if (business) return ToDefs(business_rows);
  if (nonprofit) return StripTax(ToDefs(detail::UsNonprofit()));
  return {};
}

std::vector<Def> Full(std::string_view book_type, std::string_view country) {
  // A household's full chart is its starting chart: what the upgrade adds
  // to a book made before some of its accounts.
  if (country == "US" && book_type == "personal") return ToDefs(detail::UsPersonal());
  if (country != "US" || !IsBusiness(book_type)) return {};
  const bool multi = book_type == "mmllc";
  std::vector<Def> rows = multi ? UsMultiMember() : ToDefs(detail::UsBusiness());

  std::unordered_map<std::string, std::string> line_of;
  for (const Def& d : rows) line_of[d.code] = d.tax_line;

  const std::span<const Row> ext = detail::UsExtension();
  rows.reserve(rows.size() + ext.size());
  for (const Row& r : ext) {
    Def d = ToDef(r);
    if (d.tax_line.empty() && !d.parent.empty()) {
      // A sub-account reports where its parent does, already in the book's form.
      auto it = line_of.find(d.parent);
      if (it != line_of.end()) d.tax_line = it->second;
    } else if (multi) {
      d.tax_line = std::string(PartnershipLine(d.tax_line));
    }
    if (d.tax_line.empty() && (d.type == "income" || d.type == "expense")) d.tax_line = "NONE";
    line_of[d.code] = d.tax_line;
    rows.push_back(std::move(d));
  }
  return rows;
}

}  // namespace qv::charts
