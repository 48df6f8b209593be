// Sealing, the shared sentinel errors and the atomic file writer.
#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/vault/vault.h"

namespace qv::vault {
namespace {
std::atomic<int> g_new_iterations{kPasswordIterations};
}  // namespace

base::Error ErrWrongSecret() { return {base::Code::WrongSecret, "wrong password or recovery code"}; }
base::Error ErrNoUnlockMethod() { return {base::Code::NoUnlockMethod, "unlock method not set up"}; }
base::Error ErrVaultNotInitialized() { return {base::Code::NotInitialized, "vault not initialized"}; }
base::Error ErrWeakPassword() {
  static const std::string text = fmt::format("password must be at least {} characters", kMinPasswordChars);
  return {base::Code::WeakPassword, text};
}

void SetNewWrapIterations(int iterations) {
  g_new_iterations = static_cast<int>(std::clamp<std::int64_t>(iterations, kMinIterations, kMaxIterations));
}
int NewWrapIterations() { return g_new_iterations; }

base::Result<base::Bytes> Seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain,
                               std::span<const std::uint8_t> ad) {
  if (key.size() != 32) return base::fail(base::Code::Crypto, "bad key size");
  return base::aes_gcm_seal(key, plain, ad);
}

base::Status SealInPlace(std::span<const std::uint8_t> key, std::span<std::uint8_t> buf,
                         std::span<const std::uint8_t> ad) {
  if (key.size() != 32) return base::fail(base::Code::Crypto, "bad key size");
  return base::aes_gcm_seal_in_place(key, buf, ad);
}

base::Result<base::SecureBytes> Open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> ad) {
  if (key.size() != 32) return base::fail(base::Code::Crypto, "bad key size");
  if (sealed.size() < base::kGcmNonce + base::kGcmTag) return base::fail(base::Code::Crypto, "ciphertext too short");
  return base::aes_gcm_open(key, sealed, ad);
}

void Wipe(base::SecureBytes& b) { b.clear(); }

base::Status WriteFileAtomic(const std::string& path, std::string_view data) {
  TRY(base::make_dirs(base::dir_of(path), 0700));
  return base::write_file_atomic(path, data, 0600);
}

}  // namespace qv::vault
