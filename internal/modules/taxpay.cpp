// Income tax paid to the IRS or a state from the books: the authority a
// text names, the owner's estimated-tax accounts and the payments on them.
#include "internal/modules/taxpay.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "internal/base/num.h"
#include "internal/base/time.h"
#include "internal/modules/util.h"

namespace qv::modules {
namespace {

// A state's revenue department as statements and memos spell it, and the
// states' own estimated-tax vouchers, which also say "1040-ES".
const RE2& StateWords() {
  static const RE2 re(
      R"((?i)\bdep(?:t|artment)?\.?\s*(?:of\s+)?(?:rev(?:enue)?|tax(?:ation)?)\b|\brevenue\s+dep|)"
      R"(franchise\s+tax\s+b(?:oar)?d|taxation\s+(?:and|&)\s+finance|\bnys\s*dtf\b|\bcomptroller\b|)"
      R"(\btax\s+commission\b|\bdor\b|\b[a-z]{2}-?1040-?es\b|\bit[- ]?2105\b|\b540[- ]?es\b)");
  return re;
}

const RE2& FederalWords() {
  static const RE2 re(R"((?i)\birs\b|usataxpymt|\b1040[- ]?es\b|internal\s+revenue|\birs\s*treas)");
  return re;
}

// A year named in a memo.
const RE2& YearWord() {
  static const RE2 re(R"(\b(20\d\d)\b)");
  return re;
}

}  // namespace

TaxAuthority TaxAuthorityOf(std::string_view text) {
  if (text.empty()) return TaxAuthority::kNone;
  const re2::StringPiece s(text.data(), text.size());
  if (RE2::PartialMatch(s, StateWords())) return TaxAuthority::kState;
  if (RE2::PartialMatch(s, FederalWords())) return TaxAuthority::kFederal;
  return TaxAuthority::kNone;
}

std::string_view EstTaxCode(std::string_view book_type, bool federal) {
  if (book_type == "sole_prop" || book_type == "smllc") return federal ? "3210" : "3220";
  if (book_type == "personal") return federal ? "5610" : "5630";
  return "";
}

const ledger::Account* EstTaxAccount(const ledger::Book& book, bool federal) {
  if (book.info().country != "US") return nullptr;
  const std::string_view code = EstTaxCode(book.info().type, federal);
  return code.empty() ? nullptr : book.AccountByCode(code);
}

int EstimateYear(std::string_view date, std::string_view memo) {
  if (!base::valid_date(date)) return 0;
  const int y = *ledger::YearOf(date);
  // What the memo says, when it is this year or the last.
  re2::StringPiece rest(memo.data(), memo.size());
  std::string named;
  while (RE2::FindAndConsume(&rest, YearWord(), &named)) {
    const int n = static_cast<int>(base::atoi(named).value_or(0));
    if (n == y || n == y - 1) return n;
  }
  // The fourth instalment of the year before is due on January 15 (Pub 505).
  return std::string(date) <= DueDate(y, 1, 15) ? y - 1 : y;
}

std::vector<EstPayment> BookedEstimates(const ledger::Book& book, int year) {
  std::vector<EstPayment> out;
  const ledger::Account* fed = EstTaxAccount(book, true);
  const ledger::Account* state = EstTaxAccount(book, false);
  if (!fed && !state) return out;
  // Payments of the year, and those of the next that count for it: per
  // entry and account, the lines' sum and the memos (the entry's, then the
  // lines') that may name the year.
  struct Paid {
    std::int64_t cents = 0;
    std::string memo;
  };
  std::map<std::pair<const ledger::Entry*, bool>, Paid> paid;  // by entry, federal?
  const std::string from = std::to_string(year) + "-01-01", to = std::to_string(year + 1) + "-12-31";
  EachLineOn(
      book, from, to, [&](const ledger::Account& a) { return &a == fed || &a == state; },
      [&](const ledger::Entry& e, size_t i, const ledger::Account& a, std::int64_t cents) {
        auto [it, fresh] = paid.try_emplace({&e, &a == fed});
        if (fresh) it->second.memo = e.memo.view();
        it->second.cents += cents;
        it->second.memo += " ";
        it->second.memo += e.lines[i].memo.view();
      });
  for (const auto& [at, p] : paid) {
    const auto& [e, federal] = at;
    const std::string_view date = e->date.view();
    if (p.cents == 0 || EstimateYear(date, p.memo) != year) continue;
    out.push_back({book.info().id, book.info().name, std::string(e->id.view()), std::string(date), p.cents, federal,
                   year});
  }
  std::sort(out.begin(), out.end(), [](const EstPayment& a, const EstPayment& b) {
    if (a.date != b.date) return a.date < b.date;
    if (a.federal != b.federal) return a.federal;
    return a.entry < b.entry;
  });
  return out;
}

std::vector<AuthorityPayment> AuthorityPayments(const ledger::Book& book, std::string_view from, std::string_view to,
                                                const std::function<bool(const ledger::Account&)>& on) {
  std::vector<AuthorityPayment> out;
  const ledger::Account* fed = EstTaxAccount(book, true);
  const ledger::Account* state = EstTaxAccount(book, false);
  auto lands = [&](const ledger::Account& a) {
    return &a != fed && &a != state && (a.type == "expense" || a.type == "equity") && (!on || on(a));
  };
  // Books repeat their payees and memos: each text is read once. The views
  // stay valid while the book is read.
  std::unordered_map<std::string_view, TaxAuthority> seen;
  auto of = [&seen](std::string_view text) {
    if (text.empty()) return TaxAuthority::kNone;
    auto [it, fresh] = seen.try_emplace(text, TaxAuthority::kNone);
    if (fresh) it->second = TaxAuthorityOf(text);
    return it->second;
  };
  // The payee's or the memo's authority, read once per entry when a line
  // needs it.
  const ledger::Entry* read = nullptr;
  TaxAuthority who = TaxAuthority::kNone;
  EachLineOn(book, from, to, lands, [&](const ledger::Entry& e, size_t i, const ledger::Account& a, std::int64_t cents) {
    if (cents <= 0) return;
    if (read != &e) {
      read = &e;
      who = of(e.payee.view());
      if (who == TaxAuthority::kNone) who = of(e.memo.view());
    }
    const TaxAuthority line_who = who != TaxAuthority::kNone ? who : of(e.lines[i].memo.view());
    if (line_who == TaxAuthority::kNone) return;
    out.push_back({std::string(e.id.view()), std::string(e.date.view()), std::string(e.payee.view()), &a, cents,
                   line_who});
  });
  std::sort(out.begin(), out.end(), [](const AuthorityPayment& a, const AuthorityPayment& b) {
    return a.date != b.date ? a.date < b.date : a.entry < b.entry;
  });
  return out;
}

}  // namespace qv::modules
