#include "internal/ledger/format.h"

#include <string.h>  // memmem

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// The last member name of a path: the name an event's text writes.
std::string_view lastName(std::string_view path) {
  const size_t dot = path.rfind('.');
  std::string_view last = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (last.ends_with("[]")) last.remove_suffix(2);
  return last;
}

// The rules that concern entries, or one record kind, and the names they
// look for.
struct Group {
  std::vector<const FormatRule*> rules;
  // The last member name of each rule's path, each once: a text that holds
  // none of them stores nothing the rules look at. A record kind's group
  // has them as names (glance compares member names); the entries' group
  // has them quoted, as the text writes a member (mayHold looks in the
  // whole text).
  std::vector<std::string_view> names;
  std::vector<std::string> quoted;
};

struct Groups {
  Group entries;
  std::unordered_map<std::string_view, Group> kinds;  // keys are the list's own texts
};

// The list grouped by what its rules concern, once, at first use (a
// function's static: made once whichever thread asks first).
const Groups& grouped() {
  static const Groups g = [] {
    Groups out;
    for (const FormatRule& r : kFormatRules) {
      const bool entry = r.what == "entry";
      Group& to = entry ? out.entries : out.kinds[r.what];
      to.rules.push_back(&r);
      const std::string_view name = lastName(r.member);
      if (entry) {
        std::string quoted = "\"" + std::string(name) + "\"";
        if (std::ranges::find(to.quoted, quoted) == to.quoted.end()) to.quoted.push_back(std::move(quoted));
      } else if (std::ranges::find(to.names, name) == to.names.end()) {
        to.names.push_back(name);
      }
    }
    return out;
  }();
  return g;
}

// Whether the text holds a \u escape, with which it can spell a member's
// name otherwise (our writers never do; a migration file might): such a
// text is read as JSON whenever a rule may concern it.
bool escapes(std::string_view text) {
  for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i + 2))
    if (i + 1 < text.size() && text[i + 1] == 'u') return true;
  return false;
}

// Whether the text holds the name. Not string_view::find, which compares
// at every quote of the text (a third of an event's text).
bool contains(std::string_view text, std::string_view name) {
  return text.size() >= name.size() && memmem(text.data(), text.size(), name.data(), name.size()) != nullptr;
}

// Whether the text may hold a member the group looks at.
bool mayHold(const Group& g, std::string_view text) {
  return escapes(text) || std::ranges::any_of(g.quoted, [&](const std::string& name) { return contains(text, name); });
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && space(s[i])) ++i;
  return i;
}

// Where the string opening at s[i] ends (its closing quote), or npos.
size_t stringEnd(std::string_view s, size_t i) {
  for (;;) {
    i = s.find('"', i + 1);
    if (i == std::string_view::npos) return i;
    size_t backslashes = 0;
    while (s[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i;
  }
}

// What a "rec.put" text says of itself, read in one pass without building
// anything: the rules of its record kind (none when no rule concerns the
// kind), and whether it may hold a member they look at (a member of one of
// their names, at any depth). Nothing when the text does not say it
// plainly: its first member is not "kind" with a text, it names "kind"
// again (the JSON reader takes the last), or it holds a \u escape; it is
// then read as JSON to know. Sound only for JSON that reads, which the text
// is parsed as before anything it holds is trusted.
struct Glance {
  const Group* group = nullptr;
  bool may_hold = false;
};

std::optional<Glance> glance(std::string_view s, const Groups& groups) {
  if (escapes(s)) return std::nullopt;
  Glance out;
  bool kind = false;
  size_t depth = 0;  // 1: among the event's own members
  for (size_t i = skipSpace(s, 0); i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return kind ? std::optional(out) : std::nullopt;
    } else if (c == '"') {
      const size_t end = stringEnd(s, i);
      if (end == std::string_view::npos || depth == 0) return std::nullopt;
      const std::string_view text(s.data() + i + 1, end - i - 1);
      i = end;
      const size_t after = skipSpace(s, end + 1);
      if (after == s.size() || s[after] != ':') continue;  // a value
      if (depth == 1) {
        if (text == "kind") {
          if (kind) return std::nullopt;
          const size_t at = skipSpace(s, after + 1);
          if (at == s.size() || s[at] != '"') return std::nullopt;
          i = stringEnd(s, at);
          if (i == std::string_view::npos) return std::nullopt;
          auto it = groups.kinds.find(std::string_view(s.data() + at + 1, i - at - 1));
          if (it != groups.kinds.end()) out.group = &it->second;
          kind = true;
        } else if (!kind) {
          return std::nullopt;
        }
      } else if (out.group && !out.may_hold) {
        out.may_hold = std::ranges::find(out.group->names, text) != out.group->names.end();
      }
    }
  }
  return std::nullopt;
}

// The highest format of the group's rules that the record (or entry) at
// root meets.
int need(const Group& g, const Json& root) {
  int out = 1;
  for (const FormatRule* r : g.rules)
    if (r->format > out && meets(root, r->when) && holds(root, r->member, r->present)) out = r->format;
  return out;
}

}  // namespace

int FormatNeeded(std::string_view type, std::string_view data) {
  const Groups& groups = grouped();
  if (type == "entry.posted" || type == "entry.updated") {
    if (!mayHold(groups.entries, data)) return 1;
    auto j = base::json::parse(data);
    return j && j->is_object() ? need(groups.entries, *j) : 1;
  }
  if (type != "rec.put") return 1;
  // Most records are of a kind no rule concerns, or hold nothing its rules
  // look at: their text is not read as JSON.
  if (auto seen = glance(data, groups); seen && (!seen->group || !seen->may_hold)) return 1;
  auto j = base::json::parse(data);
  if (!j || !j->is_object()) return 1;
  auto k = j->find("kind");
  auto d = j->find("data");
  if (k == j->end() || !k->is_string() || d == j->end()) return 1;
  auto it = groups.kinds.find(k->get_ref<const std::string&>());
  return it == groups.kinds.end() ? 1 : need(it->second, *d);
}

}  // namespace qv::ledger
