// The web client's files, embedded when the program is built (the table is
// generated from the static folder by embed_static.cmake).
#pragma once

#include <cstddef>

#include "internal/server/files.h"

namespace qv::cmd {

// Every file under cmd/qvdesk-local/static, named "static/<path>", sorted.
extern const server::EmbeddedFile kClientFiles[];
extern const size_t kClientFileCount;

}  // namespace qv::cmd
