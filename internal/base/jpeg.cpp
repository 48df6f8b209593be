#include "internal/base/jpeg.h"

#include <cstddef>

namespace qv::base::jpeg {

bool tables_safe(std::string_view d) {
  auto byte = [&](std::size_t i) -> int { return i < d.size() ? static_cast<unsigned char>(d[i]) : 0; };
  for (std::size_t m = d.find("\xFF\xC4"); m != std::string_view::npos; m = d.find("\xFF\xC4", m + 1)) {
    std::size_t at = m + 2;
    int left = (byte(at) << 8 | byte(at + 1)) - 2;
    at += 2;
    while (left > 0) {
      int q = byte(at++);
      if ((q >> 4) > 1 || (q & 15) > 3) break;  // the decoder stops here
      int n = 0;
      for (int i = 0; i < 16; ++i) n += byte(at++);
      if (n > 256) return false;
      at += std::size_t(n);
      left -= 17 + n;
    }
  }
  return true;
}

}  // namespace qv::base::jpeg
