// A personal book with its log on disk, changed only through the bank
// module's actions, as the server changes it for one request: the bank
// benchmarks that time whole actions share it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/ledger/format.h"
#include "internal/modules/bank/bank.h"
#include "internal/store/store.h"

namespace qv::bench {

inline const modules::Registry& BankRegistry() {
  static const modules::Registry r = [] {
    modules::Registry out;
    modules::bank::Register(out);
    return out;
  }();
  return r;
}

struct BankBook {
  base::TempDir dir;
  std::unique_ptr<store::Store> st;
  std::string id;
  base::SecureBytes key;
  ledger::Book book;

  // `first` is written with the book's creation, in the same batch.
  explicit BankBook(const char* dir_prefix, std::vector<modules::Op> first = {}) : dir(dir_prefix) {
    BankRegistry();  // the module (and its record views) before the book
    st = store::Store::New(dir.path()).value();
    auto master = base::random_secret(32).value();
    auto nb = st->CreateBook(master.span()).value();
    id = nb.id;
    key = std::move(nb.key);
    ledger::BookCreated created = NewBook("personal");
    created.info.id = id;
    AddChart(created, charts::For("personal", "US"), kZh, [](const charts::Def& d) { return "id" + d.code; });
    first.insert(first.begin(), modules::Op{"book.created", base::Json(created)});
    Write(first);
  }

  // What the server does with an action's operations: each checked against
  // the book as the ones before leave it, the data format they need found,
  // one write of them all, then all applied at once.
  void Write(const std::vector<modules::Op>& ops) {
    std::vector<store::Event> events;
    std::vector<ledger::RecordPut*> puts;
    const base::Time at = st->Now();
    for (const auto& op : ops) {
      std::string text = op.text.empty() ? base::json::encode(op.data).value() : op.text;
      if (op.record) {
        puts.resize(events.size(), nullptr);
        puts.push_back(op.record.get());
      }
      events.push_back(store::Event{book.last_seq() + 1 + static_cast<std::int64_t>(events.size()), op.type, at,
                                    std::move(text)});
    }
    ledger::PreparedEvents ready;
    if (!book.Prepare(events, puts, ready)) throw std::runtime_error("refused");
    int format = 1;  // what the server marks the book with; the timing wants it found
    for (const store::Event& ev : events) format = std::max(format, ledger::FormatNeeded(ev.type, ev.data));
    benchmark::DoNotOptimize(format);
    if (!st->AppendBatch(id, key.span(), events, true)) throw std::runtime_error("append");
    if (!ready.TakeTexts(events)) throw std::runtime_error("texts");
    if (!book.CommitPrepared(std::move(ready))) throw std::runtime_error("commit");
  }

  base::Json Act(std::string_view name, const base::Json& body) {
    modules::Ctx ctx{book, {}, base::system_now(), [this](std::string_view blob) {
                       return st->GetBlob(id, key.span(), blob);
                     }};
    auto out = BankRegistry().GetAction(name, "personal")->run(ctx, base::json::encode(body).value());
    if (!out) throw std::runtime_error(std::string(name) + ": " + out.error().message());
    Write(out->ops);
    return out->result ? *out->result : base::Json();
  }

  std::string Upload(const std::string& data) { return st->PutBlob(id, key.span(), base::as_bytes(data)).value(); }
};

}  // namespace qv::bench
