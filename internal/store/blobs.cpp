// Attachments: one sealed file per distinct content in a book.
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

// True when the backend holds this content intact (right size and opens).
bool intact(const Backend& backend, std::string_view book_id, std::string_view id,
            std::span<const std::uint8_t> key, size_t content_size) {
  if (!backend.HasBlob(book_id, id)) return false;
  auto sealed = backend.GetBlob(book_id, id);
  return sealed && sealed->size() == content_size + base::kGcmNonce + base::kGcmTag &&
         vault::Open(key, base::as_bytes(*sealed), detail::blob_aad(book_id, id)).has_value();
}

}  // namespace

base::Result<std::string> Store::PutBlob(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                         std::span<const std::uint8_t> content) {
  if (content.size() > kMaxBlob) return base::fail(base::Code::Other, "file too large");
  if (!ValidBookID(book_id)) return base::fail(base::Code::Other, "invalid book id");
  std::string id = TRY(blob_id(book_id, book_key, content));
  if (intact(*backend_, book_id, id, book_key, content.size())) return id;
  auto sealed = TRY(vault::Seal(book_key, content, detail::blob_aad(book_id, id)));
  TRY(backend_->PutBlob(book_id, id, sealed));
  return id;
}

base::Result<base::Bytes> Store::GetBlob(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                         std::string_view blob_id) const {
  if (!ValidBookID(book_id) || !ValidBlobID(blob_id)) return base::fail(base::Code::Other, "invalid id");
  std::string sealed = TRY(backend_->GetBlob(book_id, blob_id));
  auto plain = vault::Open(book_key, base::as_bytes(sealed), detail::blob_aad(book_id, blob_id));
  if (!plain) return base::fail(ErrTampered());
  return base::Bytes(plain->span().begin(), plain->span().end());
}

}  // namespace qv::store
