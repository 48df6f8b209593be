// Which attachments a book's records point at, so that a missing attachment
// file can be told from a text that only looks like an attachment id.
// Stateless; safe from any thread.
#pragma once

#include <map>
#include <string>

#include "internal/ledger/book.h"

namespace qv::server {

// The attachment ids named by the book's current records: string values of
// members called "blob" or ending in "_blob" (at any depth) that have the
// form of an attachment id. Each maps to the file name the record gives it
// (the member "filename", or "<prefix>_filename" beside "<prefix>_blob";
// "" when there is none).
std::map<std::string, std::string, std::less<>> AttachmentRefs(const ledger::Book& book);

}  // namespace qv::server
