// The password rule and the text form of the recovery code.
#include <array>

#include "internal/base/text.h"
#include "internal/vault/vault.h"

namespace qv::vault {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
static_assert(kAlphabet.size() == 32);

int symbol_value(char c) {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

}  // namespace

base::Status CheckPassword(std::string_view password) {
  auto chars = base::text::runes(password);
  if (chars.size() < static_cast<size_t>(kMinPasswordChars)) return base::fail(ErrWeakPassword());
  bool letter = false, other = false;
  for (char32_t c : chars) (base::text::is_letter(c) ? letter : other) = true;
  base::cleanse(chars.data(), chars.size() * sizeof(char32_t));
  if (!letter || !other) return base::fail(base::Code::Other, "password must mix letters with digits or symbols");
  return {};
}

std::string FormatRecovery(std::span<const std::uint8_t> secret) {
  std::string symbols;
  std::uint32_t buf = 0;
  int bits = 0;
  for (auto b : secret) {
    buf = buf << 8 | b;
    bits += 8;
    while (bits >= 5) {
      symbols.push_back(kAlphabet[(buf >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) symbols.push_back(kAlphabet[(buf << (5 - bits)) & 31]);
  std::string out;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back('-');
    out.push_back(symbols[i]);
  }
  base::cleanse(symbols);
  return out;
}

base::Result<base::SecureBytes> ParseRecovery(std::string_view text) {
  std::string_view t = base::text::trim_space(text);
  base::SecureBytes out(kRecoverySecretSize);
  size_t n = 0;
  std::uint32_t buf = 0;
  int bits = 0;
  for (char c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    switch (c) {
      case '-': case ' ': case '\n': case '\r': continue;
      case 'I': case 'L': c = '1'; break;
      case 'O': c = '0'; break;
      case 'U': c = 'V'; break;
      default: break;
    }
    int v = symbol_value(c);
    if (v < 0) return base::fail(ErrWrongSecret());
    buf = buf << 5 | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      if (n == out.size()) return base::fail(ErrWrongSecret());
      out.data()[n++] = static_cast<std::uint8_t>(buf >> (bits - 8));
      bits -= 8;
    }
  }
  buf = 0;
  // 32 symbols are exactly 160 bits: anything shorter or with spare bits is
  // not a code.
  if (n != out.size() || bits != 0) return base::fail(ErrWrongSecret());
  return out;
}

}  // namespace qv::vault
