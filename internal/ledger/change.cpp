#include <fmt/format.h>

#include "internal/ledger/book_change.h"
#include "internal/ledger/codec.h"

namespace qv::ledger::detail {
namespace {

std::optional<Ev> event_type(std::string_view t) {
  static constexpr std::pair<std::string_view, Ev> kTypes[] = {
      {"entry.posted", Ev::EntryPosted},       {"rec.put", Ev::RecPut},
      {"entry.updated", Ev::EntryUpdated},     {"entry.deleted", Ev::EntryDeleted},
      {"rec.del", Ev::RecDel},                 {"audit", Ev::Audit},
      {"account.added", Ev::AccountAdded},     {"account.updated", Ev::AccountUpdated},
      {"account.deleted", Ev::AccountDeleted}, {"book.created", Ev::BookCreated},
      {"book.renamed", Ev::BookRenamed},       {"year.closed", Ev::YearClosed},
      {"year.reopened", Ev::YearReopened},
  };
  for (const auto& [name, ev] : kTypes)
    if (name == t) return ev;
  return std::nullopt;
}

base::Status read_strings(Scanner& s, std::string_view what,
                          std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  return s.object(what, [&](std::string_view k, Scanner& s) -> base::Status {
    for (const auto& [name, out] : fields)
      if (KeyIs(k, name)) return s.read_string(k, *out);
    return s.skip();
  });
}

base::Status decode(Scanner& s, std::string_view type, Change& c) {
  switch (c.ev) {
    case Ev::BookCreated:
      return s.object(type, [&](std::string_view k, Scanner& s) -> base::Status {
        if (KeyIs(k, "info")) return ScanInfo(s, c.chart().info);
        if (KeyIs(k, "accounts")) {
          std::vector<Account> list;
          bool was_null = false;
          TRY(s.array(
              k,
              [&](Scanner& s) -> base::Status {
                list.emplace_back();
                return ScanAccount(s, list.back());
              },
              &was_null));
          if (!was_null) c.chart().accounts = std::move(list);
          return {};
        }
        return s.skip();
      });
    case Ev::BookRenamed: return read_strings(s, type, {{"name", &c.s1}});
    case Ev::AccountAdded:
    case Ev::AccountUpdated: return ScanAccount(s, c.chart().account);
    case Ev::AccountDeleted:
    case Ev::EntryDeleted: return read_strings(s, type, {{"id", &c.s1}});
    case Ev::EntryPosted:
    case Ev::EntryUpdated: return ScanEntry(s, c.entry);
    case Ev::YearClosed:
    case Ev::YearReopened:
      return s.object(type, [&](std::string_view k, Scanner& s) -> base::Status {
        if (!KeyIs(k, "year")) return s.skip();
        std::int64_t y = c.year;
        TRY(s.read_int(k, y));
        if (y < INT32_MIN || y > INT32_MAX) return std::unexpected(TypeError(k, "a year"));
        c.year = static_cast<int>(y);
        return {};
      });
    case Ev::RecPut:
      return s.object(type, [&](std::string_view k, Scanner& s) -> base::Status {
        if (KeyIs(k, "kind")) return s.read_string(k, c.s1);
        if (KeyIs(k, "id")) return s.read_string(k, c.s2);
        if (KeyIs(k, "data")) {
          // The record is kept as the exact bytes the event carried.
          std::string_view raw;
          TRY(s.skip(&raw));
          c.s3 = std::string(raw);
          return {};
        }
        return s.skip();
      });
    case Ev::RecDel: return read_strings(s, type, {{"kind", &c.s1}, {"id", &c.s2}});
    case Ev::Audit: return read_strings(s, type, {{"action", &c.s1}, {"detail", &c.s2}, {"by", &c.s3}});
  }
  return {};
}

}  // namespace

base::Status DecodeChange(std::string_view type, std::string_view data, Change& c, base::SharedTextPool* pool,
                          bool views) {
  auto ev = event_type(type);
  if (!ev) return base::fail(base::Code::Other, fmt::format("unknown event type {:?}", std::string(type)));
  c.ev = *ev;
  Scanner s(data, pool);
  if (s.peek() == '\0') return base::fail(base::Code::Other, "json: unexpected end of input");
  TRY(decode(s, type, c));
  TRY(s.finish());
  if (views && c.ev == Ev::RecPut) {
    if (RecordReader read = RecordViewReader(c.s1)) c.view = read(c.s3);
    ReadMark(c, c.s3);
  }
  PrepareItem(c, pool);
  return {};
}

void ReadMark(Change& c, std::string_view record) {
  c.mark.reset();
  MarkReader read = RecordMarkReader(c.s1);
  if (!read) return;
  std::string mark = read(record);
  if (mark.empty()) return;
  c.mark = std::make_unique<Change::Mark>(Change::Mark{std::move(mark), c.s2});
}

base::Result<Change> DecodeChange(std::string_view type, std::string_view data) {
  Change c;
  TRY(DecodeChange(type, data, c));
  return c;
}

}  // namespace qv::ledger::detail
