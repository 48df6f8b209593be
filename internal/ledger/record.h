// How record types are read from JSON, shared by the book's record readers
// (lenient) and the modules' strict input decoding.
//
// A type joins in one of two ways:
//  - a member `void bind(base::json::Fields& f)` naming its members
//    (f("name", name)("amount", amount)...); the reader then decides whether
//    unknown members are refused;
//  - an ADL `base::Status read_value(const base::Json&, T&)`, used as it is.
// A bindable type nested inside another reads with the strictness of the
// outermost read when its read_value forwards to ReadNested.
// JSON null leaves the target as it was. Stateless apart from the
// per-thread strictness of the read in progress.
#pragma once

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace qv::ledger {

template <class T>
concept Bindable = requires(T& t, base::json::Fields& f) { t.bind(f); };

namespace detail {
inline thread_local bool strict_reads = false;
}  // namespace detail

// Reads one JSON value into out. strict: unknown members of bindable types
// fail. Failures are the reader's errors ("err.bad_request" from base).
template <class T>
base::Status ReadRecord(const base::Json& j, T& out, bool strict) {
  if (j.is_null()) return {};
  struct Restore {
    bool old;
    ~Restore() { detail::strict_reads = old; }
  } restore{detail::strict_reads};
  detail::strict_reads = strict;
  if constexpr (Bindable<T>) {
    base::json::Fields f;
    out.bind(f);
    return f.apply(j, strict);
  } else {
    using base::json::read_value;
    return read_value(j, out);
  }
}

// For the read_value of a bindable type used as a member of another.
template <Bindable T>
base::Status ReadNested(const base::Json& j, T& out) {
  return ReadRecord(j, out, detail::strict_reads);
}

}  // namespace qv::ledger
