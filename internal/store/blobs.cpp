// Attachments: one sealed file per distinct content in a book.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/store/store.h"
#include "internal/store/store_internal.h"
#include "internal/vault/vault.h"

namespace qv::store {
namespace {

// HMAC of the content digest under a key of this book alone: equal content
// in one book meets under one id, while the id tells nothing about the
// content or the key to someone without the key.
base::Result<std::string> blob_id(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                  std::span<const std::uint8_t> content) {
  auto id_key = TRY(base::hkdf_sha256(book_key, base::as_bytes(vault::kBlobIdLabel), base::as_bytes(book_id), 32));
  return base::hex_encode(base::hmac_sha256(id_key.span(), base::sha256(content)));
}

// True when the file holds this content intact (right size and opens).
bool intact(const std::string& path, std::string_view book_id, std::string_view id,
            std::span<const std::uint8_t> key, size_t content_size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != content_size + base::kGcmNonce + base::kGcmTag) return false;
  auto sealed = base::read_file(path, kMaxBlob + base::kGcmNonce + base::kGcmTag);
  return sealed && vault::Open(key, base::as_bytes(*sealed), detail::blob_aad(book_id, id)).has_value();
}

}  // namespace

base::Result<std::string> Store::PutBlob(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                         std::span<const std::uint8_t> content) {
  if (content.size() > kMaxBlob) return base::fail(base::Code::Other, "file too large");
  if (!ValidBookID(book_id)) return base::fail(base::Code::Other, "invalid book id");
  std::string id = TRY(blob_id(book_id, book_key, content));
  std::lock_guard lock(mu_);
  std::string dir = base::join_path(book_dir(book_id), "blobs");
  std::string path = base::join_path(dir, id + ".bin");
  if (intact(path, book_id, id, book_key, content.size())) return id;
  auto sealed = TRY(vault::Seal(book_key, content, detail::blob_aad(book_id, id)));
  // Only the blobs directory is made here: an unknown book gets no directory.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return base::fail(base::Error::sys(errno, fmt::format("mkdir {}", dir)));
  TRY(base::write_file_atomic(path, base::as_chars(sealed), 0600));
  return id;
}

base::Result<base::Bytes> Store::GetBlob(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                         std::string_view blob_id) const {
  if (!ValidBookID(book_id) || !ValidBlobID(blob_id)) return base::fail(base::Code::Other, "invalid id");
  std::string sealed;
  {
    std::lock_guard lock(mu_);
    std::string path = base::join_path(base::join_path(book_dir(book_id), "blobs"), std::string(blob_id) + ".bin");
    sealed = TRY(base::read_file(path, kMaxBlob + base::kGcmNonce + base::kGcmTag));
  }
  auto plain = vault::Open(book_key, base::as_bytes(sealed), detail::blob_aad(book_id, blob_id));
  if (!plain) return base::fail(ErrTampered());
  return base::Bytes(plain->span().begin(), plain->span().end());
}

}  // namespace qv::store
