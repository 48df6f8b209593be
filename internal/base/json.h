// JSON rules shared by every package: one writer and two readers over
// nlohmann::ordered_json. Stateless; safe from any thread.
//
// Writing keeps object keys in insertion order: fill a struct's members in
// declared order, and build ad-hoc objects in ascending key order (or use
// sorted()). Floats print in the shortest form that reads back the same,
// whole values without ".0"; NaN or infinity fails; invalid UTF-8 in
// strings becomes U+FFFD.
//
// Strict reading (request bodies, module input): unknown members are
// refused, member names match exactly, else ignoring ASCII case; null leaves
// a field as it was; a fraction or exponent into an integer, overflow, or a
// wrong type is refused; only the first JSON value is read. Every strict
// failure is the validation error "err.bad_request" without arguments.
// Lenient reading (events, stored records) ignores unknown members.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace qv::base {

using Json = nlohmann::ordered_json;

namespace json {

// Compact encoding. Fails on NaN/infinity.
Result<std::string> encode(const Json& j);
// Appends a string as encode writes it (quoted and escaped).
void append_string(std::string& out, std::string_view s);
// Indented encoding ("  " per level, `"key": value`), no final newline.
Result<std::string> encode_indent(const Json& j, int indent = 2);
// Encoding of a float as the writer prints it ("12", "1e+21", "1e-7").
Result<std::string> format_float(double v);

// A copy with every object's keys in ascending byte order, recursively.
Json sorted(const Json& j);

// Every reader refuses text nested deeper than this many arrays and
// objects: the program never writes deeper data, and code that walks a
// value (encoding, wiping) recurses once per level.
inline constexpr size_t kMaxDepth = 512;
// True when the text nests arrays and objects deeper than `limit` (brackets
// inside strings do not count). Linear, no recursion.
bool too_deep(std::string_view text, size_t limit = kMaxDepth);

// Parses a whole text (one value, only white space after it).
Result<Json> parse(std::string_view text);
// Whether parse reads the text, found without building anything (several
// times faster): one JSON value (RFC 8259) with only white space around
// it, its strings valid UTF-8 with escaped surrogates in pairs, its
// numbers within a double's range, nested at most kMaxDepth levels. Unlike
// parse, a leading byte-order mark is refused: the text is one that can
// stand inside another. For texts written elsewhere that are kept as
// they are.
bool valid(std::string_view text);
// Parses the first JSON value of the text; bytes after it are not looked at.
// Invalid UTF-8 inside strings reads as U+FFFD per bad byte.
Result<Json> parse_first(std::string_view text);

// The error every strict read reports.
Error bad_request(std::string detail = {});

// ---- field readers -------------------------------------------------------
// read_value overloads convert one JSON value (never null: callers skip
// null) into a C++ value. Types of other packages join by declaring their
// own read_value in their namespace (found by argument-dependent lookup).
Status read_value(const Json& j, std::string& out);
Status read_value(const Json& j, bool& out);
Status read_value(const Json& j, std::int64_t& out);
Status read_value(const Json& j, int& out);
Status read_value(const Json& j, double& out);
Status read_value(const Json& j, Json& out);

template <class T>
Status read_value(const Json& j, std::optional<T>& out) {
  T v{};
  if (out) v = *out;
  using qv::base::json::read_value;
  TRY(read_value(j, v));
  out = std::move(v);
  return {};
}

template <class T>
Status read_value(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return fail(bad_request("expected array"));
  std::vector<T> v;
  v.reserve(j.size());
  for (const auto& e : j) {
    T item{};
    if (!e.is_null()) {
      using qv::base::json::read_value;
      TRY(read_value(e, item));
    }
    v.push_back(std::move(item));
  }
  out = std::move(v);
  return {};
}

template <class T>
Status read_value(const Json& j, std::map<std::string, T>& out) {
  if (!j.is_object()) return fail(bad_request("expected object"));
  for (const auto& [k, e] : j.items()) {
    T item{};
    if (!e.is_null()) {
      using qv::base::json::read_value;
      TRY(read_value(e, item));
    }
    out[k] = std::move(item);
  }
  return {};
}

// The members of one object and where each goes.
class Fields {
 public:
  using Setter = std::function<Status(const Json&)>;

  template <class T>
  Fields& operator()(std::string_view name, T& out) {
    return add(name, [&out](const Json& j) -> Status {
      using qv::base::json::read_value;
      return read_value(j, out);
    });
  }
  Fields& add(std::string_view name, Setter set);

  // Applies an object (or null, which changes nothing) to the bound fields.
  // strict: unknown members fail. Errors are bad_request().
  Status apply(const Json& obj, bool strict) const;

 private:
  struct Field {
    std::string name;
    Setter set;
  };
  std::vector<Field> fields_;
};

// Reads one object into fields declared by bind(Fields&).
template <class Bind>
Status read_object(const Json& obj, Bind&& bind, bool strict = true) {
  Fields f;
  bind(f);
  return f.apply(obj, strict);
}

// Strict decode of a request body: first value only, unknown members refused.
template <class Bind>
Status decode_strict(std::string_view body, Bind&& bind) {
  auto j = parse_first(body);
  if (!j) return fail(bad_request(j.error().message()));
  return read_object(*j, std::forward<Bind>(bind), true);
}

// Lenient decode of text the program wrote: unknown members ignored.
template <class Bind>
Status decode_lenient(std::string_view text, Bind&& bind) {
  auto j = parse(text);
  if (!j) return fail(j.error());
  return read_object(*j, std::forward<Bind>(bind), false);
}

}  // namespace json
}  // namespace qv::base
