// For targets run with the driver's --with-name: the input is a file name,
// a NUL byte, then the file's bytes. Without a NUL the whole input is the
// bytes and the name is empty.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

struct NamedInput {
  std::string_view name;
  std::string_view data;
};

inline NamedInput split_named(const std::uint8_t* p, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(p), size);
  std::size_t nul = all.find('\0');
  if (nul == std::string_view::npos) return {{}, all};
  return {all.substr(0, nul), all.substr(nul + 1)};
}
