// The module registry: record kinds, calculations and actions that the
// modules offer, looked up by name and book type, and the context every
// module function receives.
//
// A Registry is filled once at start-up (each module's Register(Registry&)
// called in a fixed order) and only read afterwards, without a lock. Module
// functions run while the server holds the books they see (Ctx) and never
// change a book: they read it through Ctx and return operations the server
// appends. Calls on the same or other books may run at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"

namespace qv::modules {

// What module calls work out again and again, kept under a key that names
// what it is and the state of every book the call can see (MemoKey): a
// year's tax worksheet (every later year's carryover starts from it, and
// most tax and planning pages read it), a business's Schedule C (read by
// several hooks), the trade lots. A key names each book by object and
// stamp and the tax tables in force, so a value is never served for books
// or tables that changed since; what depends on the day says so in its
// key. The server hands every module call the same one (KeptMemo); the
// least recently used values go beyond `cap`. Safe to use from several
// threads; values are never changed once kept.
class Memo {
 public:
  // cap: the most values kept; 0 keeps every one.
  explicit Memo(size_t cap = 0) : cap_(cap) {}

  // The value kept under the key, else make()'s, kept. make() runs without
  // the lock: making one value may ask for others (a year's worksheet for
  // the year before); two calls may make the same value side by side, and
  // the first kept is the one kept.
  template <class T, class Make>
  std::shared_ptr<const T> Get(const std::string& key, Make&& make) {
    std::pair<std::type_index, std::string> at(typeid(T), key);
    if (auto found = find(at)) return std::static_pointer_cast<const T>(found);
    return std::static_pointer_cast<const T>(keep(std::move(at), std::make_shared<const T>(std::forward<Make>(make)())));
  }
  // The value kept under the key while the books it was made from (the
  // same list, in the same order, every time for a key) changed since only
  // in entries dated after the year `through` (Touch::year); else make()'s,
  // kept. For what reads the books' years up to `through` and nothing
  // later: a year's worksheet outlives saves to the years after it.
  template <class T, class Make>
  std::shared_ptr<const T> GetThrough(const std::string& key, std::span<const ledger::Book* const> books, int through,
                                      Make&& make) {
    std::pair<std::type_index, std::string> at(typeid(T), key);
    if (auto found = findThrough(at, books, through)) return std::static_pointer_cast<const T>(found);
    auto made = std::make_shared<const T>(std::forward<Make>(make)());
    return std::static_pointer_cast<const T>(keep(std::move(at), std::move(made), stampsOf(books)));
  }
  // Lets go of every value; answers how many were kept.
  size_t Clear();
  size_t size() const;

 private:
  using Key = std::pair<std::type_index, std::string>;
  struct Kept {
    std::shared_ptr<const void> value;
    std::uint64_t used = 0;
    std::vector<std::uint64_t> stamps;  // GetThrough: of the books it answers for
  };
  std::shared_ptr<const void> find(const Key& key);
  std::shared_ptr<const void> findThrough(const Key& key, std::span<const ledger::Book* const> books, int through);
  std::shared_ptr<const void> keep(Key key, std::shared_ptr<const void> value,
                                   std::vector<std::uint64_t> stamps = {});
  static std::vector<std::uint64_t> stampsOf(std::span<const ledger::Book* const> books);

  const size_t cap_;
  mutable std::mutex mu_;
  std::map<Key, Kept> kept_;
  std::uint64_t clock_ = 0;
};

// The memo every module call of the server is given. Its values read as
// the books do: ForgetKept lets go of them and of every Followed state
// (followed.h) when the books are locked (and when a book object goes, as
// a request may have run on past the lock).
std::shared_ptr<Memo> KeptMemo();
size_t ForgetKept();

// What a module function sees of the request.
struct Ctx {
  const ledger::Book& book;                                          // the request's book
  // The open books the call may read by id, this one included: those its
  // book is linked to through records (Kind::links), either way, directly or
  // through others.
  std::map<std::string, const ledger::Book*, std::less<>> books;
  base::Time now;                                                    // the request's current time
  std::function<base::Result<base::Bytes>(std::string_view)> blob;   // attachment id -> bytes of this book
  // Runs slow work outside the program (text recognition, a language-model
  // request) with the request's hold on the books let go; empty where
  // nothing holds them (tests). Call it through RunOutside.
  std::function<void(const std::function<void()>&)> outside = nullptr;
  // Where the call keeps what it works out (Memoized); none: nothing is
  // kept. A context made for another book of the same call passes it on.
  std::shared_ptr<Memo> memo = nullptr;
};

// The key of `what` for the books as the context sees them: its book and
// every book it may read, each by object and stamp, and the tax tables in
// force (taxdata::Generation).
std::string MemoKey(const Ctx& c, std::string_view what);
// The same without the stamps, the books it names listed in `books`.
std::string MemoKeyOf(const Ctx& c, std::string_view what, std::vector<const ledger::Book*>& books);

// make()'s value for `what` (a text naming the work and every input other
// than the books and the tables: a year, a book, the day where it counts),
// made once for the state of the books (c.memo), or made each time without
// a memo.
template <class T, class Make>
std::shared_ptr<const T> Memoized(const Ctx& c, std::string_view what, Make&& make) {
  if (!c.memo) return std::make_shared<const T>(std::forward<Make>(make)());
  return c.memo->Get<T>(MemoKey(c, what), std::forward<Make>(make));
}

// The same for what reads the books' entries dated up to the year
// `through` and nothing later (records, the chart and the tables it may
// read whole): kept across saves of later entries (Memo::GetThrough).
template <class T, class Make>
std::shared_ptr<const T> MemoizedThrough(const Ctx& c, std::string_view what, int through, Make&& make) {
  if (!c.memo) return std::make_shared<const T>(std::forward<Make>(make)());
  std::vector<const ledger::Book*> books;
  std::string key = MemoKeyOf(c, what, books);
  return c.memo->GetThrough<T>(key, books, through, std::forward<Make>(make));
}

// Runs fn through c.outside, or as it is when that is empty. The work must
// not touch the books: read what it needs first. Other requests may change
// the books while it runs, so afterwards a module reads again what it
// builds on, and refuses with Conflict() when a record it is about to
// write is no longer as it read it.
void RunOutside(const Ctx& c, const std::function<void()>& fn);
// The refusal for a record changed by another request meanwhile: the
// server answers it 409 "err.conflict".
base::Error Conflict(std::string_view what);

// One event an action asks the server to append: type and payload.
struct Op {
  std::string type;
  base::Json data;
  // The payload's JSON text when the module already wrote it (a record put
  // checks that its data can be written): the server uses it instead of
  // writing the payload again. Empty: not made; never stale, as an op's
  // data is not changed once made.
  std::string text = {};
  // A record put whose text is the record's own writer's (PutText): data is
  // then null, text holds the event's payload and record where in it the
  // record lies, with its view, which the book takes as they are.
  std::shared_ptr<ledger::RecordPut> record = {};
};

// Where a kind's records name other books: the new id of each book by its
// old one, for books that are given new ids (a move to another computer).
using BookIDs = std::map<std::string, std::string, std::less<>>;

// A record after its references to other books were passed through BookIDs.
struct Relinked {
  std::optional<std::string> raw;    // the record's new text; none when nothing changed
  std::vector<std::string> dropped;  // old ids named that BookIDs has not, in record order
};

// Query parameters of a calculation: every name with all its values.
using Query = std::map<std::string, std::vector<std::string>, std::less<>>;

struct Kind {
  std::string name;
  std::vector<std::string> book_types;  // empty: every book type
  // The value to store for the raw request body, or a refusal.
  std::function<base::Result<base::Json>(const Ctx&, std::string_view id, std::string_view raw)> validate;
  // Optional: an error refuses the delete.
  std::function<base::Status(const Ctx&, std::string_view id)> can_delete;
  // Optional: the stored JSON as the client may see it.
  std::function<std::string(std::string_view raw)> redact;
  // Optional: operations appended just before the record's deletion, for
  // what must outlast the record (a document number that is not to be
  // given again). Called after can_delete allowed the delete.
  std::function<base::Result<std::vector<Op>>(const Ctx&, std::string_view id)> on_delete = nullptr;
  // Optional, for a kind whose records name other books by id: the stored
  // record with every such id replaced by its new one, and each reference
  // to a book that BookIDs has not left out. Never fails: a record it cannot
  // read comes back unchanged.
  std::function<Relinked(std::string_view raw, const BookIDs& ids)> relink = nullptr;
  // Optional: the tax years whose figures a record of the kind belongs to
  // (the year of its date, the year it is for), read from the record as its
  // validator wrote it. The server refuses a write or a delete that touches
  // a closed year as the ledger refuses an entry of that year.
  std::function<std::vector<int>(const base::Json& record)> years = nullptr;
  // Optional: the ids of the other books a stored record of the kind links
  // (a tax profile's business books), read leniently; any id the module
  // may look up through the record must be among them. Calculations read
  // other books only through such links, either way (a business book reads
  // the households that link it), so a call is given its own book and the
  // books linked to it, directly or through others: no other book waits
  // for it.
  std::function<std::vector<std::string>(std::string_view raw)> links = nullptr;

  // redact(raw) when the kind has one, else raw unchanged.
  std::string Out(std::string_view raw) const;
};

struct Calc {
  std::string name;
  std::vector<std::string> book_types;
  std::function<base::Result<base::Json>(const Ctx&, const Query&)> run;
};

// What an action returns: operations to append in order and, optionally,
// the reply (without one the server replies {"ok": true, "events": n}).
struct ActionResult {
  std::vector<Op> ops;
  std::optional<base::Json> result;
};

struct Action {
  std::string name;
  std::vector<std::string> book_types;
  std::function<base::Result<ActionResult>(const Ctx&, std::string_view raw)> run;
};

// True when the list is empty or holds the book type.
bool Allowed(const std::vector<std::string>& book_types, std::string_view book_type);

class Registry {
 public:
  // Store the entry under its name. A name already in the same registry is
  // a start-up fault: the message "duplicate kind <name>" (or calc, action)
  // goes to standard error and the process exits with status 1. A kind and
  // a calculation may share a name.
  void RegisterKind(Kind k);
  void RegisterCalc(Calc c);
  void RegisterAction(Action a);

  // The entry when the name is registered and Allowed for the book type;
  // nullptr otherwise. Pointers stay valid for the registry's lifetime.
  const Kind* GetKind(std::string_view name, std::string_view book_type) const;
  const Calc* GetCalc(std::string_view name, std::string_view book_type) const;
  const Action* GetAction(std::string_view name, std::string_view book_type) const;

  // The ids of the other books the book's records link (Kind::links of
  // every kind that has it), ascending, each once; the book's own id is
  // left out.
  std::vector<std::string> Links(const ledger::Book& book) const;
  // Whether records of the kind can link other books.
  bool Links(std::string_view kind) const;

 private:
  std::map<std::string, Kind, std::less<>> kinds_;
  std::map<std::string, Calc, std::less<>> calcs_;
  std::map<std::string, Action, std::less<>> actions_;
};

}  // namespace qv::modules
