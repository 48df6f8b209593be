#include "internal/ledger/log.h"

#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/book_change.h"
#include "internal/ledger/codec.h"

namespace qv::ledger {

using detail::Ev;

namespace {

constexpr size_t kClip = 300;

std::string account_brief(const Account& a) {
  std::string s;
  s.reserve(a.code.size() + a.zh.size() + a.en.size() + 2);
  s += a.code;
  s += ' ';
  s += a.zh;
  s += ' ';
  s += a.en;
  return s;
}

bool needs_clip(std::string_view s) { return s.size() > kClip && base::text::rune_count(s) > kClip; }

}  // namespace

std::string Clip(std::string_view s) {
  if (!needs_clip(s)) return std::string(s);
  return base::text::cut(s, kClip) + "\u2026";
}

namespace {

// EntryBrief, then the separator and tail when the tail is not empty,
// written into s.
void append_entry_brief(std::string& s, const Entry& e, std::string_view tail) {
  s += e.date;
  if (!e.payee.empty()) {
    s += kLogSep;
    s += e.payee;
  }
  if (!e.memo.empty()) {
    s += kLogSep;
    s += e.memo;
  }
  s += kLogSep;
  AppendAmount(s, e.Amount());
  if (!tail.empty()) {
    s += kLogSep;
    s += tail;
  }
}

std::string entry_brief(const Entry& e, std::string_view tail) {
  std::string s;
  append_entry_brief(s, e, tail);
  return s;
}

}  // namespace

std::string EntryBrief(const Entry* e) { return e ? entry_brief(*e, {}) : std::string(); }

std::string RecBrief(std::string_view raw) { return detail::ScanRecBrief(raw); }

namespace detail {

void PrepareItem(Change& c, base::SharedTextPool* pool) { PrepareItem(c, pool, c.s3); }

void PrepareItem(Change& c, base::SharedTextPool* pool, std::string_view record) {
  auto text = [&](std::string_view s) { return pool ? pool->Intern(s) : base::SharedText(s); };
  // Long texts are clipped; the rest are kept as they are.
  auto clipped = [&](std::string_view s) {
    if (needs_clip(s)) return base::SharedText(Clip(s));
    return pool ? pool->Make(s) : base::SharedText(s);
  };
  switch (c.ev) {
    case Ev::BookCreated: c.action = "book.created"; break;
    case Ev::BookRenamed: c.action = "book.renamed"; break;
    case Ev::AccountAdded: c.action = "account.added"; break;
    case Ev::AccountUpdated: c.action = "account.updated"; break;
    case Ev::AccountDeleted: c.action = "account.deleted"; break;
    case Ev::EntryPosted: c.action = text("entry.posted"); break;
    case Ev::EntryUpdated: c.action = text("entry.updated"); break;
    case Ev::EntryDeleted: c.action = text("entry.deleted"); break;
    case Ev::YearClosed: c.action = "year.closed"; break;
    case Ev::YearReopened: c.action = "year.reopened"; break;
    case Ev::RecPut: c.action = text("rec.put:" + c.s1); break;
    case Ev::RecDel: c.action = text("rec.del:" + c.s1); break;
    case Ev::Audit: c.action = text("audit:" + c.s1); break;
  }
  switch (c.ev) {
    case Ev::BookCreated: c.detail = clipped(c.chart().info.name); break;
    case Ev::BookRenamed: c.detail = clipped(c.s1); break;
    case Ev::AccountAdded:
    case Ev::AccountUpdated: c.detail = clipped(account_brief(c.chart().account)); break;
    case Ev::EntryPosted:
    case Ev::EntryUpdated: {
      // Written into a buffer kept per thread, so that the detail costs
      // one allocation: replay makes one per entry.
      thread_local std::string brief;
      brief.clear();
      append_entry_brief(brief, c.entry, c.entry.source == "manual" ? std::string_view() : c.entry.source.view());
      c.detail = clipped(brief);
      break;
    }
    case Ev::YearClosed:
    case Ev::YearReopened: c.detail = std::to_string(c.year); break;
    case Ev::RecPut: c.detail = clipped(ScanRecBrief(record)); break;
    case Ev::Audit: c.detail = clipped(c.s2); break;
    case Ev::AccountDeleted:
    case Ev::EntryDeleted:
    case Ev::RecDel: break;
  }
}

}  // namespace detail

LogItem Book::ItemOf(std::int64_t seq, std::string_view type, const base::Time& at, detail::Change* c) const {
  using detail::Ev;
  LogItem item;
  item.seq = seq;
  item.at = at;
  if (!c) {
    // What did not decode leaves its fields empty.
    if (type == "rec.put" || type == "rec.del") item.action = std::string(type) + ':';
    else if (type == "audit") item.action = "audit:";
    else item.action = type;
    return item;
  }
  item.action = std::move(c->action);
  item.detail = std::move(c->detail);
  std::string before;
  auto stored_record = [&](const std::string& kind, const std::string& id) {
    if (const std::string* raw = RecRaw(kind, id)) before = RecBrief(*raw);
  };
  switch (c->ev) {
    case Ev::AccountUpdated:
      if (const auto* a = Account(c->chart().account.id)) before = account_brief(*a);
      break;
    case Ev::AccountDeleted:
      if (const auto* a = Account(c->s1)) before = account_brief(*a);
      break;
    case Ev::EntryUpdated: before = EntryBrief(FindEntry(c->entry.id)); break;
    case Ev::EntryDeleted: before = EntryBrief(FindEntry(c->s1)); break;
    case Ev::RecPut:
    case Ev::RecDel: stored_record(c->s1, c->s2); break;
    case Ev::Audit: item.by = c->s3; break;
    default: break;
  }
  if (!before.empty()) item.before = needs_clip(before) ? Clip(before) : before;
  return item;
}

LogItem Book::LogItemFor(std::int64_t seq, std::string_view type, const base::Time& at, std::string_view data) const {
  auto c = detail::DecodeChange(type, data);
  return ItemOf(seq, type, at, c ? &*c : nullptr);
}

}  // namespace qv::ledger
