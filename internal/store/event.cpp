#include "internal/store/event.h"

#include <deque>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/store/scan.h"
#include "internal/store/store.h"
#include "internal/store/store_internal.h"

namespace qv::store {
namespace {

// The event from the quick splitter as views into text, or nullopt when
// the text is in any other form (the full reader then decides). *more:
// whether it carries the batch mark "more":true.
std::optional<EventView> decode_compact(std::string_view text, bool* more = nullptr) {
  auto obj = scan::split_object(text);
  if (!obj) return std::nullopt;
  EventView ev;
  ev.data = "null";
  if (more) *more = false;
  for (size_t k = 0; k < obj->size; ++k) {
    const auto& m = obj->members[k];
    if (m.raw == "null") {
      if (!detail::known_or_unrelated(m.key, {"seq", "type", "at", "data"})) return std::nullopt;
      continue;  // null leaves a field as it was
    }
    if (m.key == "seq") {
      auto v = scan::integer(m.raw);
      if (!v) return std::nullopt;
      ev.seq = *v;
    } else if (m.key == "type") {
      auto v = scan::plain_string(m.raw);
      if (!v) return std::nullopt;
      ev.type = *v;
    } else if (m.key == "at") {
      auto v = scan::plain_string(m.raw);
      if (!v) return std::nullopt;
      auto t = base::Time::parse_rfc3339(*v);
      if (!t) return std::nullopt;
      ev.at = *t;
    } else if (m.key == "data") {
      ev.data = m.raw;
    } else if (m.key == detail::kMoreKey) {
      if (more) *more = m.raw == "true";
    } else if (!detail::known_or_unrelated(m.key, {"seq", "type", "at", "data"})) {
      return std::nullopt;
    }
  }
  return ev;
}

}  // namespace

namespace detail {

bool known_or_unrelated(std::string_view key, std::initializer_list<std::string_view> known) {
  for (auto k : known) {
    if (k == key) return true;
    if (k.size() == key.size() && base::text::ascii_lower(k) == base::text::ascii_lower(key)) return false;
  }
  return true;
}

std::string event_json(std::int64_t seq, std::string_view type, const base::Time& at, std::string_view data,
                       bool more) {
  std::string out;
  out.reserve(data.size() + type.size() + 92);
  append_event_json(out, seq, type, at.rfc3339(), data, more);
  return out;
}

void append_event_json(std::string& out, std::int64_t seq, std::string_view type, std::string_view at,
                       std::string_view data, bool more) {
  out += "{\"seq\":";
  out += std::to_string(seq);
  out += ",\"type\":";
  base::json::append_string(out, type);
  out += ",\"at\":\"";
  out += at;
  out += "\",\"data\":";
  out += data;
  if (more) {
    out += ",\"";
    out += kMoreKey;
    out += "\":true";
  }
  out += '}';
}

}  // namespace detail

base::Result<std::string> detail::compact_data(std::string_view data) {
  if (data.empty()) return std::string("null");
  auto j = base::json::parse(data);
  if (!j) return base::fail(j.error().wrap("event data"));
  return base::json::encode(*j);
}

void AppendEventJSON(std::string& out, const EventView& ev) {
  detail::append_event_json(out, ev.seq, ev.type, ev.at.rfc3339(), ev.data.empty() ? "null" : ev.data, false);
}

base::Result<std::string> EncodeEvent(const Event& ev) {
  return detail::event_json(ev.seq, ev.type, ev.at, TRY(detail::compact_data(ev.data)));
}

namespace detail {

bool DecodeEventView(std::string_view text, EventView& out, std::deque<std::string>& owned, bool* more) {
  if (auto ev = decode_compact(text, more)) {
    out = *ev;
    return true;
  }
  auto ev = DecodeEvent(text);
  if (!ev) return false;
  if (more) {
    // Only the store writes the mark, always in the compact form; an event
    // in another form is read by the full reader and checked here alike.
    auto j = base::json::parse(text);
    *more = false;
    if (j && j->is_object())
      if (auto it = j->find(std::string(kMoreKey)); it != j->end()) *more = *it == true;
  }
  out.seq = ev->seq;
  out.at = ev->at;
  out.type = owned.emplace_back(std::move(ev->type));
  out.data = owned.emplace_back(std::move(ev->data));
  return true;
}

}  // namespace detail

base::Result<Event> DecodeEvent(std::string_view text) {
  if (auto ev = decode_compact(text)) return Event{ev->seq, std::string(ev->type), ev->at, std::string(ev->data)};
  auto j = TRY(base::json::parse(text));
  Event ev;
  std::string at;
  base::Json data;
  TRY(base::json::read_object(
      j, [&](base::json::Fields& f) { f("seq", ev.seq)("type", ev.type)("at", at)("data", data); }, false));
  if (!at.empty()) ev.at = TRY(base::Time::parse_rfc3339(at));
  ev.data = TRY(base::json::encode(data));  // an absent member stays null
  return ev;
}

}  // namespace qv::store
