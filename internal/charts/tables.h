// The fixed chart tables behind charts.h, one per chart, each defined in its own
// source file. Internal to the charts package.
#pragma once

#include <iterator>
#include <span>
#include <string_view>

namespace qv::charts::detail {

// One template row as stored: all seven texts of a Def, held as literals.
struct Row {
  std::string_view code;
  std::string_view type;
  std::string_view zh;
  std::string_view en;
  std::string_view tax_line;
  std::string_view parent;
  std::string_view note;
};

// Each returns its chart's rows in creation order; the storage is static.
std::span<const Row> UsPersonal();
std::span<const Row> UsBusiness();
std::span<const Row> UsNonprofit();
std::span<const Row> CnPersonal();
std::span<const Row> CnBusiness();
std::span<const Row> TwPersonal();
std::span<const Row> TwBusiness();
std::span<const Row> CaPersonal();
std::span<const Row> CaBusiness();
std::span<const Row> UsExtension();

}  // namespace qv::charts::detail
