// Writes the data directory that the client-page benchmark (client_pages.mjs)
// opens with the real program: the key file under the given password and
// five books, written straight into the store (a hundred thousand requests
// would measure fsync), each event made by the same rules as its route:
//  - "Entries 100k" and "Entries 10k": that many entries in 2024 (expenses
//    paid from the bank or a card, income, transfers; a third of the
//    expenses with an attachment);
//  - "Review 100k": 100,000 imported transactions awaiting review on one
//    money account, beside 2,000 entries;
//  - "To-do 2k": 1,000 pairs of one amount two days apart (2,000 rows of
//    possible duplicates) among 5,000 entries;
//  - "Receipts 2k": 2,000 open receipts with a small picture each.
// Usage: client_book <data dir> <password>. Prints {"books": {"<book name>": "<id>"},
// "recovery": "<recovery code>"} (the code is confirmed once, as a new user does).
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_book.h"
#include "internal/base/file.h"
#include "internal/ledger/rules.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/scan/scan.h"
#include "internal/store/store.h"
#include "internal/vault/vault.h"

namespace {

using namespace qv;
using bench::Hex32;

// A 2 x 2 PNG, grey: the receipts' picture.
const std::uint8_t kPNG[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                             0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00,
                             0x00, 0x57, 0xdd, 0x52, 0xf8, 0x00, 0x00, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78,
                             0x9c, 0x63, 0x68, 0x60, 0x60, 0x68, 0x00, 0x00, 0x01, 0x84, 0x00, 0x81, 0x43, 0x89,
                             0x4e, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

const char* kPayees[] = {"Shell", "Costco", "Office Depot", "Corner Cafe", "Uber", "Amazon", "全家便利店", ""};
const char* kMemos[] = {"", "monthly invoice", "office supplies", "午餐 with client", "card payment"};
const char* kSources[] = {"manual", "bank", "bank", "receipt", "import"};

struct Chart {
  ledger::BookCreated created;
  std::vector<std::string> expenses, income, money, cash;
};

Chart MakeChart(const char* name) {
  Chart c;
  c.created = ledger::NewBook(name, "sole_prop", "US", "USD", base::Time::from_unix(1'700'000'000)).value();
  for (const auto& a : c.created.accounts) {
    if (a.type == "expense") c.expenses.push_back(a.id);
    if (a.type == "income") c.income.push_back(a.id);
    if (modules::bank::isMoneyType(a)) c.money.push_back(a.id);
    if (a.type == "asset" && a.code < "1100") c.cash.push_back(a.id);
  }
  return c;
}

template <class V>
const std::string& Pick(std::mt19937_64& rng, const V& v) {
  return v[rng() % v.size()];
}

ledger::Entry MakeEntry(std::mt19937_64& rng, const std::string& date, std::int64_t cents, const std::string& dr,
                    const std::string& cr, int n) {
  ledger::Entry e;
  e.id = Hex32(rng);
  e.date = date;
  e.payee = kPayees[n % std::size(kPayees)];
  e.memo = n % 7 == 0 ? fmt::format("Invoice {} for services", n) : kMemos[n % std::size(kMemos)];
  e.source = kSources[n % std::size(kSources)];
  e.lines = {{dr, cents, 0, "", "", "", ""}, {cr, 0, cents, "", "", "", ""}};
  return e;
}

// Expenses (seven in ten), income and transfers over 2024.
void PostYear(bench::EventLog& log, const Chart& c, std::mt19937_64& rng, int entries) {
  for (int n = 0; n < entries; ++n) {
    const std::string date = bench::RandomDate(rng, 2024, 366);
    const std::int64_t cents = 100 + static_cast<std::int64_t>(rng() % 500'000);
    const int kind = static_cast<int>(rng() % 20);
    ledger::Entry e = kind < 14   ? MakeEntry(rng, date, cents, Pick(rng, c.expenses), Pick(rng, c.money), n)
                      : kind < 17 ? MakeEntry(rng, date, cents, Pick(rng, c.cash), Pick(rng, c.income), n)
                                  : MakeEntry(rng, date, cents, c.cash[0], c.cash[1 % c.cash.size()], n);
    log.Post(e);
    if (kind < 14 && n % 3 == 0) {
      std::string id = Hex32(rng);
      log.Put("attach", id, base::Json{{"id", id}, {"entry", e.id.str()}, {"blob", std::string(64, 'a')}});
    }
  }
}

struct Written {
  std::string name, id;
};

class DataDir {
 public:
  DataDir(const std::string& dir, const std::string& password) : dir_(dir) {
    std::filesystem::create_directories(dir);
    auto made = vault::Create(password);
    if (!made) bench::Die("key file", made.error());
    if (auto ok = made->file.Save(base::join_path(dir, "vault.json")); !ok) bench::Die("key file", ok.error());
    master_ = std::move(made->master_key);
    recovery_ = made->recovery_code;
    auto st = store::Store::New(dir);
    if (!st) bench::Die("store", st.error());
    store_ = std::move(*st);
  }

  // A new book in the store; fill(log, chart, put_blob) adds its events.
  template <class Fill>
  void Book(const char* name, Fill&& fill) {
    auto nb = store_->CreateBook(master_.span());
    if (!nb) bench::Die("book", nb.error());
    Chart c = MakeChart(name);
    bench::EventLog log(base::Time::from_unix(1'700'000'000), 1);
    log.Created(c.created);
    auto blob = [&](std::span<const std::uint8_t> bytes) {
      auto id = store_->PutBlob(nb->id, nb->key.span(), bytes);
      if (!id) bench::Die("blob", id.error());
      return *id;
    };
    fill(log, c, blob);
    log.Replay(nb->id);  // every event applies, as the program will find
    auto events = std::move(log).take();
    if (auto ok = store_->AppendBatch(nb->id, nb->key.span(), events); !ok) bench::Die("append", ok.error());
    written_.push_back({name, nb->id});
  }

  void Print() const {
    base::Json books = base::Json::object();
    for (const auto& w : written_) books[w.name] = w.id;
    std::puts(base::json::encode(base::Json{{"books", books}, {"recovery", recovery_}}).value().c_str());
  }

 private:
  std::string dir_;
  std::string recovery_;
  base::SecureBytes master_;
  std::unique_ptr<store::Store> store_;
  std::vector<Written> written_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: client_book <data dir> <password>\n");
    return 2;
  }
  DataDir d(argv[1], argv[2]);
  std::mt19937_64 rng(64);
  auto year = [&rng](int n) {
    return [&rng, n](bench::EventLog& log, const Chart& c, auto&&) { PostYear(log, c, rng, n); };
  };
  d.Book("Entries 100k", year(100'000));
  d.Book("Entries 10k", year(10'000));

  d.Book("Review 100k", [&rng](bench::EventLog& log, const Chart& c, auto&&) {
    PostYear(log, c, rng, 2'000);
    modules::bank::Statement s;
    s.ID = Hex32(rng);
    s.Account = c.money[0];
    s.Filename = "statement.csv";
    s.Format = "csv";
    s.Start = "2024-01-01";
    s.End = "2024-12-31";
    s.Imported = "2024-12-31";
    s.Count = 100'000;
    log.Put("statement", s.ID, base::Json(s));
    const char* descs[] = {"SHELL OIL 5744", "COSTCO WHSE #0117", "SQ *CORNER CAFE", "UBER TRIP", "AMAZON MKTPLACE",
                           "ONLINE PAYMENT THANK YOU", "CHECK 1042"};
    for (int n = 0; n < 100'000; ++n) {
      modules::bank::BankTxn x;
      x.ID = Hex32(rng);
      x.Statement = s.ID;
      x.Account = s.Account;
      x.Kind = "bank";
      x.Fit = "fit" + x.ID;
      x.Status = "new";
      x.Date = bench::RandomDate(rng, 2024, 366);
      x.Desc = descs[n % std::size(descs)];
      x.Payee = kPayees[n % std::size(kPayees)];
      x.Amount = modules::Money(-(100 + static_cast<std::int64_t>(rng() % 50'000)));
      log.Put("banktxn", x.ID, base::Json(x));
    }
  });

  d.Book("To-do 2k", [&rng](bench::EventLog& log, const Chart& c, auto&&) {
    // Distinct amounts for the others, so that only the planted pairs are duplicates.
    for (int n = 0; n < 5'000; ++n)
      log.Post(MakeEntry(rng, bench::RandomDate(rng, 2024, 366), 1'000'000 + n, Pick(rng, c.expenses), c.money[0], n));
    for (int n = 0; n < 1'000; ++n) {
      const std::int64_t day = static_cast<std::int64_t>(rng() % 360);
      log.Post(MakeEntry(rng, bench::DayOf(2024, day), 600'000 + n, Pick(rng, c.expenses), c.money[0], n));
      log.Post(MakeEntry(rng, bench::DayOf(2024, day + 2), 600'000 + n, Pick(rng, c.expenses), c.money[0], n + 1));
    }
  });

  d.Book("Receipts 2k", [&rng](bench::EventLog& log, const Chart& c, auto&& blob) {
    PostYear(log, c, rng, 2'000);
    const std::string picture = blob(kPNG);
    for (int n = 0; n < 2'000; ++n) {
      scan::Receipt r;
      r.ID = Hex32(rng);
      r.Blob = picture;
      r.Mime = "image/png";
      r.Size = static_cast<std::int64_t>(sizeof kPNG);
      r.Filename = fmt::format("receipt-{}.png", n);
      r.Uploaded = "2024-12-31";
      r.Status = n % 2 ? "review" : "new";
      r.Vendor = kPayees[n % std::size(kPayees)];
      r.Date = bench::RandomDate(rng, 2024, 366);
      r.Total = modules::Money(100 + static_cast<std::int64_t>(rng() % 20'000));
      r.DocType = "receipt";
      r.Account = Pick(rng, c.expenses);
      r.Source = "history";
      log.Put("receipt", r.ID, base::Json(r));
    }
  });
  d.Print();
  return 0;
}
