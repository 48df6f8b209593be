#include <fmt/format.h>

#include "internal/ledger/book_change.h"
#include "internal/ledger/codec.h"

namespace qv::ledger::detail {
namespace {

using codec::key_is;

std::optional<Ev> event_type(std::string_view t) {
  static constexpr std::pair<std::string_view, Ev> kTypes[] = {
      {"entry.posted", Ev::EntryPosted},     {"rec.put", Ev::RecPut},
      {"entry.updated", Ev::EntryUpdated},   {"entry.deleted", Ev::EntryDeleted},
      {"rec.del", Ev::RecDel},               {"audit", Ev::Audit},
      {"account.added", Ev::AccountAdded},   {"account.updated", Ev::AccountUpdated},
      {"account.deleted", Ev::AccountDeleted}, {"book.created", Ev::BookCreated},
      {"book.renamed", Ev::BookRenamed},     {"year.closed", Ev::YearClosed},
      {"year.reopened", Ev::YearReopened},
  };
  for (const auto& [name, ev] : kTypes)
    if (name == t) return ev;
  return std::nullopt;
}

base::Status read_strings(const base::Json& j, std::string_view what,
                          std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  return codec::members(j, what, [&](std::string_view k, const base::Json& v) -> base::Status {
    for (const auto& [name, out] : fields)
      if (key_is(k, name)) return codec::read_string(v, k, *out);
    return {};
  });
}

}  // namespace

base::Result<Change> DecodeChange(std::string_view type, std::string_view data) {
  auto ev = event_type(type);
  if (!ev) return base::fail(base::Code::Other, fmt::format("unknown event type {:?}", std::string(type)));
  auto j = TRY(base::json::parse(data));
  Change c;
  c.ev = *ev;
  switch (c.ev) {
    case Ev::BookCreated:
      TRY(codec::members(j, "book.created", [&](std::string_view k, const base::Json& v) -> base::Status {
        if (key_is(k, "info")) return read_value(v, c.info);
        if (key_is(k, "accounts")) {
          if (!v.is_array()) return std::unexpected(codec::type_error(k, "a list"));
          std::vector<Account> list;
          list.reserve(v.size());
          for (const auto& e : v) {
            Account a;
            TRY(read_value(e, a));
            list.push_back(std::move(a));
          }
          c.accounts = std::move(list);
        }
        return {};
      }));
      break;
    case Ev::BookRenamed: TRY(read_strings(j, "book.renamed", {{"name", &c.s1}})); break;
    case Ev::AccountAdded:
    case Ev::AccountUpdated: TRY(read_value(j, c.account)); break;
    case Ev::AccountDeleted:
    case Ev::EntryDeleted: TRY(read_strings(j, "id", {{"id", &c.s1}})); break;
    case Ev::EntryPosted:
    case Ev::EntryUpdated: TRY(read_value(j, c.entry)); break;
    case Ev::YearClosed:
    case Ev::YearReopened:
      TRY(codec::members(j, "year", [&](std::string_view k, const base::Json& v) -> base::Status {
        if (!key_is(k, "year")) return {};
        std::int64_t y = c.year;
        TRY(codec::read_int(v, k, y));
        if (y < INT32_MIN || y > INT32_MAX) return std::unexpected(codec::type_error(k, "a year"));
        c.year = static_cast<int>(y);
        return {};
      }));
      break;
    case Ev::RecPut: {
      const base::Json* data_value = nullptr;
      TRY(codec::members(j, "rec.put", [&](std::string_view k, const base::Json& v) -> base::Status {
        if (key_is(k, "kind")) return codec::read_string(v, k, c.s1);
        if (key_is(k, "id")) return codec::read_string(v, k, c.s2);
        if (key_is(k, "data")) data_value = &v;
        return {};
      }));
      // The record is kept as the exact bytes the event carried.
      c.s3 = std::string(codec::raw_member(data, "data"));
      if (data_value) c.data_brief = RecBriefOf(*data_value);
      break;
    }
    case Ev::RecDel: TRY(read_strings(j, "rec.del", {{"kind", &c.s1}, {"id", &c.s2}})); break;
    case Ev::Audit:
      TRY(read_strings(j, "audit", {{"action", &c.s1}, {"detail", &c.s2}, {"by", &c.s3}}));
      break;
  }
  return c;
}

}  // namespace qv::ledger::detail
