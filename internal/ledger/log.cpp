#include "internal/ledger/log.h"

#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/book_change.h"
#include "internal/ledger/codec.h"

namespace qv::ledger {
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

// EntryBrief, then the separator and tail when the tail is not empty, in
// one allocation of the exact size: a replayed book keeps one per entry.
std::string entry_brief(const Entry& e, std::string_view tail) {
  std::string amount;
  AppendAmount(amount, e.Amount());
  size_t n = e.date.size() + kLogSep.size() + amount.size();
  if (!e.payee.empty()) n += kLogSep.size() + e.payee.size();
  if (!e.memo.empty()) n += kLogSep.size() + e.memo.size();
  if (!tail.empty()) n += kLogSep.size() + tail.size();
  std::string s;
  s.reserve(n);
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
  s += amount;
  if (!tail.empty()) {
    s += kLogSep;
    s += tail;
  }
  return s;
}

}  // namespace

std::string EntryBrief(const Entry* e) { return e ? entry_brief(*e, {}) : std::string(); }

std::string RecBrief(std::string_view raw) { return detail::ScanRecBrief(raw); }

LogItem Book::ItemOf(std::int64_t seq, std::string_view type, const base::Time& at, const detail::Change* c) const {
  using detail::Ev;
  LogItem item;
  item.seq = seq;
  item.at = at;
  item.action = std::string(type);
  if (!c) {
    // What did not decode leaves its fields empty.
    if (type == "rec.put" || type == "rec.del") item.action += ':';
    else if (type == "audit") item.action = "audit:";
    return item;
  }
  auto stored_record = [&](const std::string& kind, const std::string& id) -> std::string {
    const std::string* raw = RecRaw(kind, id);
    return raw ? RecBrief(*raw) : std::string();
  };
  switch (c->ev) {
    case Ev::BookCreated: item.detail = c->info.name; break;
    case Ev::BookRenamed: item.detail = c->s1; break;
    case Ev::AccountAdded: item.detail = account_brief(c->account); break;
    case Ev::AccountUpdated:
      item.detail = account_brief(c->account);
      if (const auto* a = Account(c->account.id)) item.before = account_brief(*a);
      break;
    case Ev::AccountDeleted:
      if (const auto* a = Account(c->s1)) item.before = account_brief(*a);
      break;
    case Ev::EntryPosted:
    case Ev::EntryUpdated:
      item.detail = entry_brief(c->entry, c->entry.source == "manual" ? std::string_view() : c->entry.source);
      if (c->ev == Ev::EntryUpdated) item.before = EntryBrief(FindEntry(c->entry.id));
      break;
    case Ev::EntryDeleted: item.before = EntryBrief(FindEntry(c->s1)); break;
    case Ev::YearClosed:
    case Ev::YearReopened: item.detail = std::to_string(c->year); break;
    case Ev::RecPut:
      item.action += ':';
      item.action += c->s1;
      item.detail = c->data_brief;
      item.before = stored_record(c->s1, c->s2);
      break;
    case Ev::RecDel:
      item.action += ':';
      item.action += c->s1;
      item.before = stored_record(c->s1, c->s2);
      break;
    case Ev::Audit:
      item.action = "audit:" + c->s1;
      item.detail = c->s2;
      item.by = c->s3;
      break;
  }
  if (needs_clip(item.detail)) item.detail = Clip(item.detail);
  if (needs_clip(item.before)) item.before = Clip(item.before);
  return item;
}

LogItem Book::LogItemFor(std::int64_t seq, std::string_view type, const base::Time& at, std::string_view data) const {
  auto c = detail::DecodeChange(type, data);
  return ItemOf(seq, type, at, c ? &*c : nullptr);
}

}  // namespace qv::ledger
