// Internal to the ledger package: an event decoded from its JSON payload,
// ready to be checked against the book and committed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/ledger/book.h"

namespace qv::ledger::detail {

enum class Ev {
  BookCreated,
  BookRenamed,
  AccountAdded,
  AccountUpdated,
  AccountDeleted,
  EntryPosted,
  EntryUpdated,
  EntryDeleted,
  YearClosed,
  YearReopened,
  RecPut,
  RecDel,
  Audit,
};

struct Change {
  // book.created (info, accounts) and account.added, account.updated
  // (account): kept apart and made on first use, so that the change of an
  // entry, nearly every event of a book, stays small.
  struct Chart {
    Info info;
    std::vector<Account> accounts;
    Account account;
  };
  Chart& chart() {
    if (!chart_) chart_ = std::make_unique<Chart>();
    return *chart_;
  }

  Ev ev = Ev::Audit;
  std::unique_ptr<Chart> chart_;
  Account* target = nullptr;       // account.updated, account.deleted (set by Resolve)
  Entry entry;                     // entry.posted, entry.updated
  // book.renamed: s1 name; *.deleted: s1 id; rec.put: s1 kind, s2 id, s3 raw
  // data; rec.del: s1 kind, s2 id; audit: s1 action, s2 detail, s3 by.
  std::string s1, s2, s3;
  // rec.put of a kind with a reader (RegisterRecordView): the record's view.
  std::shared_ptr<const void> view;
  // rec.put of a kind with a mark reader (RegisterRecordMark) whose record
  // has a mark: the mark and the record's id (s2 may move before the mark
  // is kept). Apart, as the chart, so that other changes stay small.
  struct Mark {
    std::string text, holder;
  };
  std::unique_ptr<Mark> mark;
  int year = 0;                    // year.*
  // The activity-log item's action and detail: they depend on the event
  // alone, so they are made with the decoding (on a worker at replay).
  base::SharedText action;
  base::SharedText detail;
};

// Decodes the payload of an event type. Fails on an unknown type ("unknown
// event type \"x\"") or a payload that does not decode.
base::Result<Change> DecodeChange(std::string_view type, std::string_view data);
// The same into a fresh Change (replay decodes one per event: this spares
// moving the large struct around). After a failure out is partly filled.
// With a pool, repeated texts share one copy. Safe on any thread.
// With views, a rec.put of a kind with a reader gets its record's view.
base::Status DecodeChange(std::string_view type, std::string_view data, Change& out,
                          base::SharedTextPool* pool = nullptr, bool views = true);
// Sets c.mark from the record's text when c is a rec.put of a kind with a
// mark reader and the record has a mark (DecodeChange does, with views).
void ReadMark(Change& c, std::string_view record);
// Sets the action and detail of a decoded change (DecodeChange does).
void PrepareItem(Change& c, base::SharedTextPool* pool);
// The same for a record put whose text is not yet in c.s3: record is it.
void PrepareItem(Change& c, base::SharedTextPool* pool, std::string_view record);

}  // namespace qv::ledger::detail
