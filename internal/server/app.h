// App: the one application object of the process. It owns the event store,
// the key file, the master key, the open books, the sessions, the settings
// and the unlock lock-out; every HTTP handler is a method of it.
//
// Thread-safety: `mu` (the state lock) guards every field that changes
// after New: the key file, the master key, the table of open books (not the
// books themselves), the sessions, the settings, the lock-out, the export
// tickets and the plan cache. It is held only for short steps, never while
// a book is read or written, a key is derived or an outside program runs,
// so the status and lock routes never wait for a book. Each open book has
// locks of its own (open_book.h): readers of a book run side by side,
// writers of one book one at a time. `authMu` lets one key-file change or
// unlock run at a time, `setMu` one change of the set of open books
// (unlock, create, delete, import), `fileMu` one write of settings.json or
// the override files. Order: authMu, setMu, book locks (open_book.h), then
// mu; fileMu alone. DataDir, Version, Device, Static, Now, HeicTimeout,
// MigrateIterations and the module registry are set before serving and then
// only read.
//
// Adding routes: a handler is a method `void X(const Request&, Response&)`
// declared below and listed once in the route table (routes.cpp). Signed-in
// handlers run after the gate has checked the session; they find their book
// with book() (the path value "id"), read it under its shared lock, and
// write under writeHold (the book's writer lock) through apply() or
// applyOps(), which take the book exclusively only to change it in memory;
// failures are answered with fail() (reply.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/ledger/report.h"
#include "internal/modules/modules.h"
#include "internal/platform/clock.h"
#include "internal/platform/platform.h"
#include "internal/server/audit.h"
#include "internal/server/files.h"
#include "internal/server/http.h"
#include "internal/server/open_book.h"
#include "internal/server/router.h"
#include "internal/store/store.h"
#include "internal/vault/vault.h"

namespace qv::server {

// The settings in force, kept in settings.json.
struct Settings {
  std::string Lang = "zh-Hans";  // "lang"
  std::int64_t IdleMinutes = 15;  // "idle_minutes", 1 to 240
  // {"lang", "idle_minutes"} in that order.
  base::Json ToJson() const;
};
bool ValidLang(std::string_view lang);  // "zh-Hans", "zh-Hant", "en", "bi"

// The retention date of a book before deletion: April 15 of the latest
// entry's year + 4, or + 8 when the book holds a "fixedasset" or an
// "employee" record (only their existence counts); "" without entries.
std::string RetentionUntil(const ledger::Book& book);

// An account as the pages read it: as stored, with the stamp a change of it
// sends back (see stampOf).
base::Json accountOut(const ledger::Account& a);

// One export ticket: the book it was issued for, when it expires, and
// whether it has been peeked (then it serves peeks until it expires).
struct exportTicket {
  std::string book;
  base::Time expires;
  bool multi = false;
};

class App {
 public:
  // Makes the data directory (owner-only; one made beforehand is tightened,
  // with a log line when that fails), locks the directory itself (a second
  // process on the same directory fails with Code::Conflict), opens the event
  // store, reads settings.json and the key file. A missing key file means
  // "not set up"; a damaged one fails ("vault file corrupted: ..."). The
  // module registry, filled by the caller, is only read from then on.
  static base::Result<std::unique_ptr<App>> New(const std::string& data_dir, std::string version, FileTree files,
                                                modules::Registry registry = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::string DataDir;
  std::string Version;
  std::string Device;  // "<host> (<os>)"; written into migration files
  FileTree Static;
  base::Clock Now = base::system_now;
  // Nanoseconds on a clock that only runs forward, from any start: the idle
  // lock and the lock-out after wrong secrets are measured on it, so a
  // change of the wall clock neither lengthens nor shortens them. It counts
  // the time the computer slept: a night with the lid closed is idle time.
  std::function<std::int64_t()> Ticks = platform::forward_now;
  // The time each HEIC converter may run before its process group is killed.
  std::chrono::milliseconds HeicTimeout{60000};
  // PBKDF2 iterations of the migration files this installation writes.
  std::int64_t MigrateIterations = 600000;

  // The request handler of the whole process: the route table behind the
  // front checks (`secure`).
  RootHandler Handler();

  // The idle auto-lock: every 20 seconds AutoLockTick, until stop.
  void AutoLockLoop(std::stop_token stop);
  // One check: locks (logging "idle timeout: locked") when unlocked and the
  // last signed-in activity lies more than the idle minutes back.
  void AutoLockTick();

  // Loads taxdata-local.json and benefits-local.json, each on its own: a
  // file that cannot be read is skipped, one its loader refuses is logged
  // ("<file>: <reason> (ignored)") and the built-in figures stay. It never
  // fails start-up (taxdata.cpp).
  void LoadTaxOverrides();

 private:
  using Method = void (App::*)(const Request&, Response&);
  App() = default;

  std::string vaultPath() const;
  std::string settingsPath() const;
  void loadSettings();

  // ---- state (caller holds mu) ----
  bool unlocked() const { return mdk != nullptr; }
  // Drops the master key and every open book (marked gone, so nothing more
  // is appended to them), ends the sessions and clears the forced password
  // change; failures, lock-out, last activity, key file and settings are
  // kept. Keys are cleansed when their last holder lets go: here, unless a
  // request still runs on them. The dropped books are returned so that the
  // caller frees them after letting go of mu.
  std::map<std::string, bookRef, std::less<>> lockLocked();
  // The idle lock's check, made by its task and before any session is
  // judged (a computer woken from sleep may be asked before the task's next
  // round): lockLocked, logging "idle timeout: locked", when unlocked, no
  // signed-in request is in progress and the last signed-in activity lies
  // more than the idle minutes back. The caller holds mu and frees the books
  // returned after letting it go.
  std::map<std::string, bookRef, std::less<>> lockIfIdle();

  // ---- routes (routes.cpp) ----
  void routes(Router& r);
  server::Handler open(Method m);  // an ungated route
  // ---- sessions and the signed-in gate (session.cpp) ----
  static base::Result<std::string> newToken();
  // Starts a session: its token goes into the cookie, and its secret is
  // returned for the reply's "secret" (the page keeps it and sends it back
  // in the secret header).
  base::Result<std::string> startSession(Response& res);
  // The token of the session the request belongs to: the one whose secret
  // the secret header carries (or, with view_ok, whose view key the query
  // value "view" carries) while one of the request's "qv_s" cookies is its
  // token. Nothing while locked. Every "qv_s" cookie is tried: a server on
  // another port of this host may have set more of that name, which the
  // browser sends beside ours.
  std::optional<std::string> sessionOf(const Request& req, bool view_ok) const;
  // Whether the request still belongs to a session, by either credential:
  // the handlers behind the gate ask it again after a lock may have come.
  bool validSession(const Request& req) const { return sessionOf(req, true).has_value(); }
  // The gate; with view_ok the view key stands in for the secret (a picture
  // or a PDF the page shows by its address, not by its script).
  server::Handler authed(Method m, bool view_ok = false);

  // ---- setup, unlock, lock, recovery, password (auth.cpp) ----
  void handleStatus(const Request& req, Response& res);
  void handleSettings(const Request& req, Response& res);
  void handleSetup(const Request& req, Response& res);
  void handleUnlock(const Request& req, Response& res);
  void handleLock(const Request& req, Response& res);
  void handleRecoveryVerify(const Request& req, Response& res);
  void handleRecoveryNew(const Request& req, Response& res);
  void handlePassword(const Request& req, Response& res);
  bool throttled() const;
  void writeThrottled(Response& res) const;
  void recordFailure();
  // Opens every stored book with the master key, into `opened`; nothing is
  // kept on failure. Called without any lock but setMu.
  base::Status openAll(std::span<const std::uint8_t> master, std::map<std::string, bookRef, std::less<>>& opened);
  // Waits until no request that began before the last lock still writes to
  // a book of that time, so that what is read from the logs now is final.
  void drainRetired();
  static void pwErr(Response& res, const base::Error& err);

  // ---- shared steps of every book-scoped handler (books.cpp) ----
  // The open book named by the path value "id", held for the request. When
  // the request's session has ended since the gate it writes 401 "locked",
  // when no open book has that id 404 "err.not_found", and returns nullptr:
  // the caller returns at once.
  bookRef book(const Request& req, Response& res);
  // Every open book, in ascending id order.
  std::vector<bookRef> openBooks() const;
  // True while the book is open. Else writes 401 "locked" (the App was
  // locked since the request found it) or 404 "err.not_found" (deleted)
  // and returns false. A writer asks it once it holds the book.
  static bool stillOpen(const bookState& b, Response& res);
  // A writer's hold on its book: its writer lock. Holding it, the writer
  // reads the book freely (no one else changes it) and changes it only
  // through apply() and applyOps().
  struct writeHold {
    explicit writeHold(bookState& b) : w(b.wmu) {}
    std::unique_lock<std::mutex> w;
  };
  // Append-and-apply (the caller holds writeHold; the book is taken
  // exclusively only while the event is applied in memory, after it is on
  // disk): checks that the event applies to the book in memory
  // (Book::CanApply), appends it to the book's log, then applies the stored
  // event. An event that would not apply is refused before anything is
  // written (500 "err.internal", logged): a log must never hold an event
  // that stops its replay. On any failure the reply has been written (fail)
  // and false is returned; the caller returns without writing more.
  bool apply(Response& res, std::string_view id, bookState& b, std::string_view type, const base::Json& data);
  // All the operations or none: each is checked against the book as the
  // earlier ones leave it, and only when every one applies are they written
  // to the log as one batch (kept all or none, one flush) and then applied,
  // before anything is answered. The first that would not apply is the
  // reply, and nothing of the list is written. When the write fails the
  // log is cut back and the book read again from it. True when all
  // applied. The caller holds writeHold; the book is held exclusively only
  // while the operations, checked and written beforehand, go in at once.
  // The operations are used up.
  bool applyOps(Response& res, std::string_view id, bookState& b, std::vector<modules::Op> ops);
  // After a write that left the book in memory other than its log (a failed
  // write, numbers that differ, an event that did not apply): answers with
  // `cause` and reads the book again from its log; a book whose log cannot
  // be read again is taken out of the open books. The caller holds
  // writeHold and not b.rw.
  void readAgain(Response& res, std::string_view id, bookState& b, const base::Error& cause);
  // Lets go of everything kept across requests that was made of the book
  // object (the audit plans, the bank review's states): for a book whose
  // object was replaced. The caller holds b.rw exclusively, not mu.
  void forgetKept(const bookState& b);
  // The module context of an open book for one call: the books of the
  // lease (the book and those linked to it), the clock read once, and the
  // book's attachments. Lives no longer than b and the lease.
  modules::Ctx ctx(const bookState& b, const bookLease& lease) const;
  // The lease of a module call on b (open_book.h); `also` as there.
  bookLease lease(const bookRef& b, bookLease::Own mode, const std::vector<std::string>& also = {});
  // An opened book's state, its links read (no one else sees it yet).
  bookRef openState(std::string id, base::SecureBytes key, ledger::Book book) const;
  // Brings the links of a book just changed up to its state: read again
  // when a record of a kind that links was touched since they were read.
  // The caller holds b.rw exclusively.
  void relink(bookState& b) const;

  // ---- books (books.cpp) ----
  void listBooks(const Request& req, Response& res);
  void createBook(const Request& req, Response& res);
  void getBook(const Request& req, Response& res);
  void renameBook(const Request& req, Response& res);
  void deleteBook(const Request& req, Response& res);
  // A password typed again (book deletion, export check, migration): a
  // wrong one is counted towards the unlock lock-out and answered 401
  // "err.wrong_secret"; during the lock-out every check is refused (429
  // "err.too_many_attempts") as the unlock is. On failure the reply has
  // been written and false is returned. Takes authMu: the caller holds no
  // lock.
  bool recheckPassword(const std::string& password, Response& res);
  // The key file as it is now, or nothing when none exists.
  std::optional<vault::File> keyFile() const;

  // ---- accounts and entries (entries.cpp) ----
  void addAccount(const Request& req, Response& res);
  void updateAccount(const Request& req, Response& res);
  void listEntries(const Request& req, Response& res);
  void postEntry(const Request& req, Response& res);
  void updateEntry(const Request& req, Response& res);
  void deleteEntry(const Request& req, Response& res);

  // ---- reports, years and the entry export (reports.cpp, export.cpp) ----
  void report(const Request& req, Response& res);
  void yearAction(const Request& req, Response& res);
  // The year-end closes a module describes for the book's type (its
  // calculation "year_close": a partnership's members), for the balance
  // sheet and the equity statement; none for other types. The calculation
  // reads its own book only, under the hold the caller has on it.
  base::Result<std::vector<ledger::YearClose>> yearCloses(const ledger::Book& book) const;
  void exportEntries(const Request& req, Response& res);  // GET .../export
  // GET .../export/1099?year=&form=nec|misc&ticket=: a business or
  // nonprofit book's 1099 filing file of the year as CSV (biz::Form1099Rows),
  // which carries full TINs: it redeems an export ticket.
  void export1099(const Request& req, Response& res);

  // ---- module records, calculations, actions (records.cpp) ----
  void listRecs(const Request& req, Response& res);
  void putRec(const Request& req, Response& res);
  void delRec(const Request& req, Response& res);
  void runCalc(const Request& req, Response& res);
  void runAction(const Request& req, Response& res);
  // ---- attachments and HEIC conversion (blobs.cpp, heic.cpp) ----
  void putBlob(const Request& req, Response& res);
  void getBlob(const Request& req, Response& res);
  void convertHEIC(const Request& req, Response& res);
  // ---- migration file (migrate.cpp) ----
  void handleMigrateExport(const Request& req, Response& res);
  void handleMigrateImport(const Request& req, Response& res);
  // The local password from the "X-Confirm-Pass" header; a wrong one counts
  // towards the unlock lock-out. On failure the reply has been written.
  bool confirmPassword(Response& res, const Request& req);

  // ---- tax data and benefit thresholds (taxdata.cpp) ----
  // Apply and propose share a handler: the path ending "/apply" applies.
  std::string taxdataPath() const;
  std::string benefitsPath() const;
  void taxdataGet(const Request& req, Response& res);
  void taxdataPrompt(const Request& req, Response& res);
  void taxdataPropose(const Request& req, Response& res);
  void taxdataRevert(const Request& req, Response& res);
  void benefitsGet(const Request& req, Response& res);
  void benefitsPrompt(const Request& req, Response& res);
  void benefitsPropose(const Request& req, Response& res);
  void benefitsRevert(const Request& req, Response& res);

  // ---- the audit file package (audit_plan.cpp, audit_pdf.cpp) ----
  void auditPlanAPI(const Request& req, Response& res);
  // The plan of a package, made once for the preview and every volume while
  // the book applies nothing but audit events (the caller holds the book
  // shared); the package id is to be made afresh (packageID).
  std::shared_ptr<const auditPlan> planFor(const bookRef& b, const auditSel& sel);
  // Reads and judges (judgeFile) the supporting files of the selection's
  // period not judged yet; the book is held only to list them. The caller
  // holds no lock of the book.
  void judgeFiles(const bookRef& b, const auditSel& sel);
  // The plan's view of a supporting file: missing while the store lacks
  // it, damaged as judged, else ok.
  FileCheck fileCheck(const bookRef& b);
  void auditPDF(const Request& req, Response& res);  // GET .../audit/pdf: one volume, logged
  // ---- the payment-receipt PDF (payreceipt.cpp) ----
  void payReceiptPDF(const Request& req, Response& res);  // reads only: no ticket, no event

  // ---- activity log, export tickets, chart upgrade (activity.cpp, export.cpp) ----
  void bookLog(const Request& req, Response& res);
  void exportVerify(const Request& req, Response& res);
  void upgradeChart(const Request& req, Response& res);
  // Ticket checks (they take mu). peekTicket accepts a live ticket of
  // this book without using it up (the first peek extends it to ten minutes
  // from then); useTicket removes the ticket and accepts it once when it was
  // this book's and not expired.
  bool peekTicket(std::string_view book_id, std::string_view ticket);
  bool useTicket(std::string_view book_id, std::string_view ticket);

  std::unique_ptr<store::Store> st;
  modules::Registry registry;
  platform::DirLock dirLock;
  // Answers 409 "err.data_dir_replaced" when the data directory is no longer
  // the one this process opened (a copy put in its place while it runs), or
  // when vault.json or an open book's log was changed by another writer (a
  // backup copied back over them): nothing is then written.
  bool refuseReplacedDir(Response& res);
  std::atomic<bool> replacedLogged{false};
  // The data directory as opened (device and inode); dirId[0] == 0 and
  // dirId[1] == 0: not known, never said to be replaced.
  std::uint64_t dirId[2] = {0, 0};
  // vault.json as this process read it at start or last wrote it (all zero:
  // none); a copy written over it or put in its place is refused as a
  // replaced directory is. Guarded by stampMu, taken after mu, never before.
  base::FileStamp vaultStamp;
  std::mutex stampMu;
  // Saves the key file and keeps its stamp, so that the program's own
  // writes are never taken for a restored copy. The file is saved with at
  // least the data format in force (dataFormat), whatever copy of it the
  // caller changed, and on success that format is the file's.
  base::Status saveVault(const vault::File& file);
  // The data directory's format as the key file on disk marks it; guarded
  // by stampMu.
  int dataFormat = 1;
  // Raises the format marks before what needs `need` is written to the book:
  // the key file's first (the releases of earlier formats then refuse the
  // whole directory), then the book's key.json. Nothing to do when the book
  // is marked so already. The book's writer calls it (it holds wmu, or the
  // book is not yet open). A failure is returned and nothing is to be
  // written.
  base::Status markFormat(bookState& b, int need);
  base::Status markFormat(std::string_view id, int need);
  // The release named by a key file of a newer format than this program
  // reads (set at New, then only read): while set, nothing is set up,
  // unlocked or written, and the status says so.
  std::string newer;
  mutable std::mutex mu;
  std::mutex authMu;
  std::mutex setMu;
  std::mutex fileMu;
  std::optional<vault::File> vf;
  std::shared_ptr<const base::SecureBytes> mdk;
  std::map<std::string, bookRef, std::less<>> books;
  // Books dropped by a lock that a request may still be writing to.
  std::vector<std::weak_ptr<bookState>> retired;
  // Signed-in requests in progress: the idle lock waits while there are any.
  int busy = 0;
  // A session: when it began, the secret its page sends in a header with
  // every request, and the view key of the addresses the page shows
  // without its script (pictures and PDFs of attachments).
  struct session {
    base::Time started;
    std::string secret;
    std::string view;
  };
  std::map<std::string, session, std::less<>> sessions;  // by token
  std::int64_t lastSeen = 0;  // Ticks() of the last signed-in request
  bool mustReset = false;
  Settings settings;
  std::int64_t failures = 0;
  std::int64_t lockUntil = 0;  // Ticks() when the lock-out ends
  // Export tickets by ticket text: in memory for the life of the process,
  // kept across locking and book deletion.
  std::map<std::string, exportTicket, std::less<>> exportTickets;
  // The latest audit-package plans, each for ten minutes at most. A plan
  // points into its book's entries: it serves only the book object it was
  // made of, by its stamp, and a book read again lets go of its plans.
  struct cachedPlan {
    std::weak_ptr<bookState> book;
    std::string sel;      // selText
    std::uint64_t stamp = 0;  // the book's, when the plan was made
    base::Time made;
    std::shared_ptr<const auditPlan> plan;
  };
  std::vector<cachedPlan> plans;
  // Verdicts on supporting files' contents by "<book id>/<blob id>": a blob
  // id names its content, so a verdict holds for good. A file gone from the
  // store is asked of the store again each time.
  std::map<std::string, fileState, std::less<>> fileVerdicts;

  friend struct AppTestPeer;  // tests reach the store and the ticket checks
};

}  // namespace qv::server
