#include "internal/ledger/codec.h"

#include <fmt/format.h>


namespace qv::ledger {
namespace codec {

bool key_is(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char a = key[i], b = name[i];
    if (a == b) continue;
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
  }
  return true;
}

base::Error type_error(std::string_view key, std::string_view want) {
  return base::Error::other(fmt::format("json: \"{}\" must be {}", key, want));
}

base::Status read_string(const base::Json& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return std::unexpected(type_error(key, "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

base::Status read_int(const base::Json& v, std::string_view key, std::int64_t& out) {
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return std::unexpected(type_error(key, "an integer"));
}

base::Status read_time(const base::Json& v, std::string_view key, base::Time& out) {
  if (!v.is_string()) return std::unexpected(type_error(key, "a time"));
  auto t = base::Time::parse_rfc3339(v.get_ref<const std::string&>());
  if (!t) return std::unexpected(t.error().wrap(fmt::format("json: \"{}\"", key)));
  out = *t;
  return {};
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_ws(std::string_view s, size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// Index just past the string starting at s[i] == '"'.
size_t skip_string(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// Index just past the value starting at s[i].
size_t skip_value(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  char c = s[i];
  if (c == '"') return skip_string(s, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        i = skip_string(s, i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_ws(s[i])) ++i;
  return i;
}

}  // namespace

std::string_view raw_member(std::string_view s, std::string_view name) {
  std::string_view found;
  size_t i = skip_ws(s, 0);
  if (i >= s.size() || s[i] != '{') return found;
  ++i;
  while (true) {
    i = skip_ws(s, i);
    if (i >= s.size() || s[i] != '"') return found;
    size_t kend = skip_string(s, i);
    std::string_view raw_key = s.substr(i + 1, kend - i - 2);
    bool match;
    if (raw_key.find('\\') == std::string_view::npos) {
      match = key_is(raw_key, name);
    } else {
      auto k = base::json::parse(s.substr(i, kend - i));
      match = k && k->is_string() && key_is(k->get_ref<const std::string&>(), name);
    }
    i = skip_ws(s, kend);
    if (i >= s.size() || s[i] != ':') return found;
    i = skip_ws(s, i + 1);
    size_t vend = skip_value(s, i);
    if (match) found = s.substr(i, vend - i);
    i = skip_ws(s, vend);
    if (i >= s.size() || s[i] != ',') return found;
    ++i;
  }
}

}  // namespace codec

using codec::key_is;

// ---- writers ----------------------------------------------------------------

void to_json(base::Json& j, const Info& v) {
  j = base::Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["type"] = v.type;
  j["country"] = v.country;
  j["currency"] = v.currency;
  j["created"] = v.created.rfc3339();
}

void to_json(base::Json& j, const Account& v) {
  j = base::Json::object();
  j["id"] = v.id;
  j["code"] = v.code;
  j["type"] = v.type;
  j["zh"] = v.zh;
  j["en"] = v.en;
  if (!v.tax_line.empty()) j["tax_line"] = v.tax_line;
  if (!v.parent.empty()) j["parent"] = v.parent;
  j["active"] = v.active;
  if (!v.note.empty()) j["note"] = v.note;
  if (!v.industry.empty()) j["industry"] = v.industry;
}

void to_json(base::Json& j, const Line& v) {
  j = base::Json::object();
  j["account"] = v.account;
  if (v.debit != 0) j["debit"] = v.debit;
  if (v.credit != 0) j["credit"] = v.credit;
  if (!v.memo.empty()) j["memo"] = v.memo;
  if (!v.person.empty()) j["person"] = v.person;
  if (!v.class_.empty()) j["class"] = v.class_;
  if (!v.func.empty()) j["func"] = v.func;
}

void to_json(base::Json& j, const Entry& v) {
  j = base::Json::object();
  j["id"] = v.id;
  j["date"] = v.date;
  if (!v.memo.empty()) j["memo"] = v.memo;
  if (!v.payee.empty()) j["payee"] = v.payee;
  if (!v.source.empty()) j["source"] = v.source;
  if (!v.batch.empty()) j["batch"] = v.batch;
  base::Json lines = base::Json::array();
  for (const auto& l : v.lines) lines.push_back(base::Json(l));
  j["lines"] = std::move(lines);
  j["created"] = v.created.rfc3339();
  j["updated"] = v.updated.rfc3339();
}

void to_json(base::Json& j, const LogItem& v) {
  j = base::Json::object();
  j["seq"] = v.seq;
  j["at"] = v.at.rfc3339();
  j["action"] = v.action;
  j["detail"] = v.detail;
  if (!v.by.empty()) j["by"] = v.by;
  if (!v.before.empty()) j["before"] = v.before;
}

void to_json(base::Json& j, const BookCreated& v) {
  j = base::Json::object();
  j["info"] = base::Json(v.info);
  base::Json a = base::Json::array();
  for (const auto& x : v.accounts) a.push_back(base::Json(x));
  j["accounts"] = std::move(a);
}

void to_json(base::Json& j, const BookRenamed& v) { j = base::Json{{"name", v.name}}; }
void to_json(base::Json& j, const AccountDeleted& v) { j = base::Json{{"id", v.id}}; }
void to_json(base::Json& j, const EntryDeleted& v) { j = base::Json{{"id", v.id}}; }
void to_json(base::Json& j, const YearChange& v) { j = base::Json{{"year", v.year}}; }

void to_json(base::Json& j, const RecPut& v) {
  j = base::Json::object();
  j["kind"] = v.kind;
  j["id"] = v.id;
  j["data"] = v.data;
}

void to_json(base::Json& j, const RecDel& v) {
  j = base::Json::object();
  j["kind"] = v.kind;
  j["id"] = v.id;
}

void to_json(base::Json& j, const Audit& v) {
  j = base::Json::object();
  j["action"] = v.action;
  j["detail"] = v.detail;
  if (!v.by.empty()) j["by"] = v.by;
}

// ---- lenient readers ------------------------------------------------------

base::Status read_value(const base::Json& j, Info& out) {
  return codec::members(j, "info", [&](std::string_view k, const base::Json& v) -> base::Status {
    if (key_is(k, "id")) return codec::read_string(v, k, out.id);
    if (key_is(k, "name")) return codec::read_string(v, k, out.name);
    if (key_is(k, "type")) return codec::read_string(v, k, out.type);
    if (key_is(k, "country")) return codec::read_string(v, k, out.country);
    if (key_is(k, "currency")) return codec::read_string(v, k, out.currency);
    if (key_is(k, "created")) return codec::read_time(v, k, out.created);
    return {};
  });
}

base::Status read_value(const base::Json& j, Account& out) {
  return codec::members(j, "account", [&](std::string_view k, const base::Json& v) -> base::Status {
    if (key_is(k, "id")) return codec::read_string(v, k, out.id);
    if (key_is(k, "code")) return codec::read_string(v, k, out.code);
    if (key_is(k, "type")) return codec::read_string(v, k, out.type);
    if (key_is(k, "zh")) return codec::read_string(v, k, out.zh);
    if (key_is(k, "en")) return codec::read_string(v, k, out.en);
    if (key_is(k, "tax_line")) return codec::read_string(v, k, out.tax_line);
    if (key_is(k, "parent")) return codec::read_string(v, k, out.parent);
    if (key_is(k, "active")) {
      if (!v.is_boolean()) return std::unexpected(codec::type_error(k, "a boolean"));
      out.active = v.get<bool>();
      return {};
    }
    if (key_is(k, "note")) return codec::read_string(v, k, out.note);
    if (key_is(k, "industry")) return codec::read_string(v, k, out.industry);
    return {};
  });
}

base::Status read_value(const base::Json& j, Line& out) {
  return codec::members(j, "line", [&](std::string_view k, const base::Json& v) -> base::Status {
    if (key_is(k, "account")) return codec::read_string(v, k, out.account);
    if (key_is(k, "debit")) return codec::read_int(v, k, out.debit);
    if (key_is(k, "credit")) return codec::read_int(v, k, out.credit);
    if (key_is(k, "memo")) return codec::read_string(v, k, out.memo);
    if (key_is(k, "person")) return codec::read_string(v, k, out.person);
    if (key_is(k, "class")) return codec::read_string(v, k, out.class_);
    if (key_is(k, "func")) return codec::read_string(v, k, out.func);
    return {};
  });
}

base::Status read_value(const base::Json& j, Entry& out) {
  return codec::members(j, "entry", [&](std::string_view k, const base::Json& v) -> base::Status {
    if (key_is(k, "id")) return codec::read_string(v, k, out.id);
    if (key_is(k, "date")) return codec::read_string(v, k, out.date);
    if (key_is(k, "memo")) return codec::read_string(v, k, out.memo);
    if (key_is(k, "payee")) return codec::read_string(v, k, out.payee);
    if (key_is(k, "source")) return codec::read_string(v, k, out.source);
    if (key_is(k, "batch")) return codec::read_string(v, k, out.batch);
    if (key_is(k, "lines")) {
      if (!v.is_array()) return std::unexpected(codec::type_error(k, "a list"));
      std::vector<Line> lines;
      lines.reserve(v.size());
      for (const auto& e : v) {
        Line l;
        TRY(read_value(e, l));
        lines.push_back(std::move(l));
      }
      out.lines = std::move(lines);
      return {};
    }
    if (key_is(k, "created")) return codec::read_time(v, k, out.created);
    if (key_is(k, "updated")) return codec::read_time(v, k, out.updated);
    return {};
  });
}

}  // namespace qv::ledger
