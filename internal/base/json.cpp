#include "internal/base/json.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "internal/base/text.h"

namespace qv::base::json {
namespace {

void put_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // A run of bytes written as they are is appended at once.
    size_t run = i;
    while (run < s.size()) {
      auto b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    auto [cp, len] = text::decode_rune(s, i);
    if (cp == text::kReplacement && len == 1 && !text::is_replacement_at(s, i)) {
      out += "\xEF\xBF\xBD";  // invalid byte
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";  // breaks JavaScript string literals
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

Status put_float(std::string& out, double v) {
  if (!std::isfinite(v)) return fail(Code::Other, "json: unsupported value: " + std::to_string(v));
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  r = sci ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
          : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (sci) {
    // "1e-07" -> "1e-7", as JavaScript writes it.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
  return {};
}

Status put(std::string& out, const Json& j, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (j.type()) {
    case Json::value_t::null: out += "null"; return {};
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return {};
    case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); return {};
    case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); return {};
    case Json::value_t::number_float: return put_float(out, j.get<double>());
    case Json::value_t::string: put_string(out, j.get_ref<const std::string&>()); return {};
    case Json::value_t::array: {
      if (j.empty()) { out += "[]"; return {}; }
      out.push_back('[');
      bool first = true;
      for (const auto& e : j) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        TRY(put(out, e, indent, depth + 1));
      }
      newline(depth);
      out.push_back(']');
      return {};
    }
    case Json::value_t::object: {
      if (j.empty()) { out += "{}"; return {}; }
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        put_string(out, k);
        out += indent > 0 ? ": " : ":";
        TRY(put(out, v, indent, depth + 1));
      }
      newline(depth);
      out.push_back('}');
      return {};
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
  }
  return fail(Code::Other, "json: unsupported value");
}

}  // namespace

void append_string(std::string& out, std::string_view s) { put_string(out, s); }

Result<std::string> encode(const Json& j) {
  std::string out;
  TRY(put(out, j, 0, 0));
  return out;
}

Result<std::string> encode_indent(const Json& j, int indent) {
  std::string out;
  TRY(put(out, j, indent, 0));
  return out;
}

Result<std::string> format_float(double v) {
  std::string out;
  TRY(put_float(out, v));
  return out;
}

Json sorted(const Json& j) {
  if (j.is_array()) {
    Json a = Json::array();
    for (const auto& e : j) a.push_back(sorted(e));
    return a;
  }
  if (!j.is_object()) return j;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  Json o = Json::object();
  for (const auto& k : keys) o[k] = sorted(j.at(k));
  return o;
}

bool too_deep(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

Result<Json> parse(std::string_view text) {
  // No JSON text holds a raw NUL; the parser would take it as the end.
  if (text.find('\0') != std::string_view::npos) return fail(Code::Other, "json: NUL byte in input");
  if (too_deep(text)) return fail(Code::Other, "json: nested too deeply");
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return fail(Code::Other, std::string("json: ") + e.what());
  }
}

Result<Json> parse_first(std::string_view text) {
  if (too_deep(text)) return fail(Code::Other, "json: nested too deeply");
  std::string clean = text::valid_utf8(text) ? std::string(text) : text::sanitize_utf8(text);
  try {
    std::istringstream in(std::move(clean));
    Json j;
    in >> j;  // reads one value and stops
    return j;
  } catch (const std::exception& e) {
    return fail(Code::Other, std::string("json: ") + e.what());
  }
}

Error bad_request(std::string detail) {
  (void)detail;  // bodies may carry secrets: the detail is never reported
  return Error::validation("err.bad_request");
}

Status read_value(const Json& j, std::string& out) {
  if (!j.is_string()) return fail(bad_request());
  out = j.get<std::string>();
  return {};
}

Status read_value(const Json& j, bool& out) {
  if (!j.is_boolean()) return fail(bad_request());
  out = j.get<bool>();
  return {};
}

Status read_value(const Json& j, std::int64_t& out) {
  if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
    return {};
  }
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return fail(bad_request());
    out = static_cast<std::int64_t>(u);
    return {};
  }
  return fail(bad_request());  // floats, fractions and exponents included
}

Status read_value(const Json& j, int& out) {
  std::int64_t v = 0;
  TRY(read_value(j, v));
  if (v < INT32_MIN || v > INT32_MAX) return fail(bad_request());
  out = static_cast<int>(v);
  return {};
}

Status read_value(const Json& j, double& out) {
  if (!j.is_number()) return fail(bad_request());
  out = j.get<double>();
  return {};
}

Status read_value(const Json& j, Json& out) {
  out = j;
  return {};
}

Fields& Fields::add(std::string_view name, Setter set) {
  fields_.push_back({std::string(name), std::move(set)});
  return *this;
}

Status Fields::apply(const Json& obj, bool strict) const {
  if (obj.is_null()) return {};
  if (!obj.is_object()) return fail(bad_request());
  for (const auto& [k, v] : obj.items()) {
    const Field* hit = nullptr;
    for (const auto& f : fields_)
      if (f.name == k) { hit = &f; break; }
    if (!hit)
      for (const auto& f : fields_)
        if (text::ascii_equal_fold(f.name, k)) { hit = &f; break; }
    if (!hit) {
      if (strict) return fail(bad_request("unknown field"));
      continue;
    }
    if (v.is_null()) continue;
    auto r = hit->set(v);
    if (!r) return fail(strict ? bad_request() : r.error());
  }
  return {};
}

}  // namespace qv::base::json
