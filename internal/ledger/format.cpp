#include "internal/ledger/format.h"

#include <string>

#include "internal/base/json.h"

namespace qv::ledger {
namespace {

using base::Json;

// Whether a stored value says something: anything but its default.
bool set(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v != 0;
  // A JSON string is never "empty" to the library: its text is asked.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Whether the member at `path` (segments joined by "."; a segment ending
// "[]" is a list, each element looked into) holds a value (any value, when
// `present`).
bool holds(const Json& at, std::string_view path, bool present) {
  if (path.empty()) return present || set(at);
  if (!at.is_object()) return false;
  const size_t dot = path.find('.');
  std::string_view seg = path.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (seg == "*") {
    for (const Json& e : at)
      if (holds(e, rest, present)) return true;
    return false;
  }
  const bool each = seg.ends_with("[]");
  if (each) seg.remove_suffix(2);
  auto it = at.find(std::string(seg));
  if (it == at.end()) return false;
  if (!each) return holds(*it, rest, present);
  if (!it->is_array()) return false;
  for (const Json& e : *it)
    if (holds(e, rest, present)) return true;
  return false;
}

// Whether the record meets the rule's condition ("member=text").
bool meets(const Json& root, std::string_view when) {
  if (when.empty()) return true;
  const size_t eq = when.find('=');
  if (eq == std::string_view::npos || !root.is_object()) return false;
  auto it = root.find(std::string(when.substr(0, eq)));
  return it != root.end() && it->is_string() && it->get<std::string>() == when.substr(eq + 1);
}

// The last member name of a path, as the event's text writes it.
std::string quotedLast(std::string_view path) {
  std::string_view last = path.substr(path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.') + 1);
  if (last.ends_with("[]")) last.remove_suffix(2);
  return "\"" + std::string(last) + "\"";
}

}  // namespace

int FormatNeeded(std::string_view type, std::string_view data) {
  const bool record = type == "rec.put";
  const bool entry = type == "entry.posted" || type == "entry.updated";
  if (!record && !entry) return 1;
  // Most events name no member of the list: their text is not read.
  bool named = false;
  for (const FormatRule& r : kFormatRules)
    if ((r.what == "entry") == entry && data.find(quotedLast(r.member)) != std::string_view::npos) named = true;
  if (!named) return 1;
  auto j = base::json::parse(data);
  if (!j || !j->is_object()) return 1;
  const Json* root = &*j;
  std::string kind;
  if (record) {
    auto k = j->find("kind");
    auto d = j->find("data");
    if (k == j->end() || !k->is_string() || d == j->end()) return 1;
    kind = k->get<std::string>();
    root = &*d;
  }
  int need = 1;
  for (const FormatRule& r : kFormatRules) {
    if (r.format <= need) continue;
    if (entry ? r.what != "entry" : r.what != kind) continue;
    if (meets(*root, r.when) && holds(*root, r.member, r.present)) need = r.format;
  }
  return need;
}

}  // namespace qv::ledger
