// The estimated tax payments the refund estimate counts (Form 1040 line 26
// and the state's): those booked on the estimated tax accounts of the
// household's book and the business books its profile links, each for the
// year it is for, with the confirmed "Estimated tax payment" documents
// that no booked payment stands for; or, in place of them all, a figure
// typed on the refund estimate page.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/taxpay.h"

namespace qv::outlook {

using base::Json;
using modules::Bi;

namespace {

double Cents2(std::int64_t cents) { return static_cast<double>(cents) / 100; }

double Round2(double v) { return std::round(v * 100) / 100; }

// "$14,000 (4)" in whole dollars.
std::string CountOf(double dollars, int n) { return usd(dollars) + " (" + std::to_string(n) + ")"; }

// The books whose payments count: the household's own, then each open
// book its profile links, once each.
std::vector<const ledger::Book*> HouseholdBooks(const modules::Ctx& ctx, const std::vector<tax::Link>& links) {
  std::vector<const ledger::Book*> out{&ctx.book};
  std::set<std::string> seen{ctx.book.info().id};
  for (const tax::Link& l : links) {
    auto it = ctx.books.find(l.book);
    if (it == ctx.books.end() || !it->second || !seen.insert(l.book).second) continue;
    out.push_back(it->second);
  }
  return out;
}

}  // namespace

void to_json(Json& j, const EstPaid& e) {
  j = Json{{"kind", e.kind}, {"source", e.source}, {"amount", e.amount}, {"year", e.year}};
  if (!e.book.empty()) j["book"] = e.book;
  if (!e.book_name.empty()) j["book_name"] = e.book_name;
  if (!e.entry.empty()) j["entry"] = e.entry;
  if (!e.date.empty()) j["date"] = e.date;
  if (!e.issuer.empty()) j["issuer"] = e.issuer;
  if (e.documented) j["documented"] = true;
}

void GatherEstimates(const modules::Ctx& ctx, int year, const std::vector<tax::Link>& links, Inputs& in) {
  const std::string from = std::to_string(year) + "-01-01", to = std::to_string(year + 1) + "-12-31";
  for (const ledger::Book* b : HouseholdBooks(ctx, links)) {
    for (const modules::EstPayment& p : modules::BookedEstimates(*b, year))
      in.booked_estimates.push_back(EstPaid{p.federal ? "federal" : "state", "books", p.book, p.book_name, p.entry,
                                            p.date, Cents2(p.cents), p.year, false, ""});
    // Payments to a tax authority booked on other accounts, which nothing
    // counts; withholding (line 25) is counted as withholding. A
    // partnership's book may pay a state a tax of its own: not named.
    if (modules::EstTaxCode(b->info().type, true).empty()) continue;
    std::map<std::pair<std::string, bool>, EstElsewhere> by;
    for (const modules::AuthorityPayment& a : modules::AuthorityPayments(*b, from, to)) {
      if (a.account->tax_line == "1040:25") continue;
      const ledger::Entry* e = b->FindEntry(a.entry);
      if (modules::EstimateYear(a.date, e ? std::string(e->memo.view()) : "") != year) continue;
      const bool federal = a.authority == modules::TaxAuthority::kFederal;
      EstElsewhere& x = by[{a.account->code, federal}];
      x.book_name = b->info().name;
      x.account = a.account->code + " " + a.account->en;
      x.account_zh = a.account->code + " " + a.account->zh;
      x.federal = federal;
      x.count += 1;
      x.amount = Round2(x.amount + Cents2(a.cents));
      x.book_type = b->info().type;
    }
    for (auto& [key, x] : by) in.est_elsewhere.push_back(std::move(x));
  }
  for (const tax::TaxDoc& d : ledger::RecAll<tax::TaxDoc>(ctx.book, "taxdoc")) {
    if (d.form != "est_payment" || d.status != "confirmed" || d.year != year) continue;
    auto amount = d.fields.find("amount");
    if (amount == d.fields.end()) continue;
    in.est_docs.push_back(EstDoc{d.id, d.issuer, modules::Dollars(amount->second)});
  }
}

void CountEstimates(const Inputs& in, const Plan& plan, Projection& p) {
  // Each document stands for the first booked federal payment of its
  // amount not taken yet: the same payment, counted once.
  std::vector<EstPaid> listed = in.booked_estimates;
  double documents = 0, unmatched = 0;
  for (const EstDoc& d : in.est_docs) {
    documents += d.amount;
    auto same = std::find_if(listed.begin(), listed.end(), [&](const EstPaid& e) {
      return e.kind == "federal" && e.source == "books" && !e.documented && std::fabs(e.amount - d.amount) < 0.005;
    });
    if (same != listed.end()) {
      same->documented = true;
      continue;
    }
    unmatched += d.amount;
    listed.push_back(EstPaid{"federal", "document", "", "", d.id, "", d.amount, p.year, false, d.issuer});
  }
  double booked = 0, state = 0;
  for (const EstPaid& e : listed) {
    if (e.source != "books") continue;
    (e.kind == "federal" ? booked : state) += e.amount;
  }
  p.estimated_documents = Round2(std::max(0.0, documents));
  p.estimated_booked = Round2(booked);
  p.state_estimated_booked = Round2(state);
  p.estimated_payments = std::move(listed);
  // A figure typed on the page stands for the year's payments: it replaces
  // what the books and documents give, never adds to them.
  if (plan.est_fed > 0) {
    p.estimated_paid = modules::Dollars(plan.est_fed);
    p.estimated_source = "typed";
  } else if (booked != 0) {
    p.estimated_paid = std::max(0.0, Round2(booked + unmatched));
    p.estimated_source = "books";
  } else if (p.estimated_documents > 0) {
    p.estimated_paid = p.estimated_documents;
    p.estimated_source = "documents";
  }
  if (plan.est_state > 0) p.state_estimated_source = "typed";
  else if (state != 0) p.state_estimated_source = "books";
}

double StateEstimates(const Projection& p, const Plan& plan) {
  // The typed figure goes in by the plan (stateTax); the booked ones only
  // without it.
  return plan.est_state > 0 ? 0 : std::max(0.0, p.state_estimated_booked);
}

void EstimateNotes(const Inputs& in, const Projection& p, std::vector<Bi>& notes) {
  int fed_n = 0, state_n = 0, documented = 0;
  for (const EstPaid& e : p.estimated_payments) {
    if (e.source != "books") continue;
    (e.kind == "federal" ? fed_n : state_n) += 1;
    documented += e.documented ? 1 : 0;
  }
  const std::string y = std::to_string(p.year);
  if (p.estimated_source == "books" || (p.state_estimated_source == "books" && p.estimated_source != "typed")) {
    std::string zh = "已交预估税按账本里预缴科目上的付款计算（每笔见下表，" + y + " 年 1 月 15 日之前付的算上一年）：";
    std::string en = "Estimated tax payments are those booked on the estimated tax accounts (each is listed; one paid "
                     "in January up to the 15th counts for the year before):";
    if (fed_n) {
      zh += "联邦 " + CountOf(p.estimated_booked, fed_n);
      en += " federal " + CountOf(p.estimated_booked, fed_n);
    }
    if (state_n && p.state_estimated_source == "books") {
      zh += std::string(fed_n ? "，" : "") + "州 " + CountOf(p.state_estimated_booked, state_n);
      en += std::string(fed_n ? "," : "") + " state " + CountOf(p.state_estimated_booked, state_n);
    }
    zh += "。";
    en += ".";
    if (documented) {
      zh += "已确认的「预缴税凭证」和账上同额的付款是同一笔，只算一次。";
      en += " A confirmed \"Estimated tax payment\" document of a booked payment's amount is that payment, counted once.";
    }
    if (p.estimated_source == "books" && p.estimated_paid != p.estimated_booked) {
      zh += "另有账上没有的凭证 " + usd(p.estimated_paid - p.estimated_booked) + "。";
      en += " Documents of payments not in the books add " + usd(p.estimated_paid - p.estimated_booked) + ".";
    }
    zh += "在本页填上金额就改用填的数字。";
    en += " A figure typed on this page replaces them.";
    notes.push_back(Bi{zh, en});
  } else if (p.estimated_source == "documents") {
    notes.push_back(Bi{"已交预估税按已确认的「预缴税凭证」计算：" + usd(p.estimated_paid) + "。在本页填上金额就改用填的数字。",
                       "Estimated tax payments are the confirmed \"Estimated tax payment\" documents: " +
                           usd(p.estimated_paid) + ". A figure typed on this page replaces them."});
  }
  if (p.estimated_source == "typed") {
    if (p.estimated_booked != 0) {
      notes.push_back(Bi{"已交预估税用本页填的 " + usd(p.estimated_paid) + "，代替账上预缴科目的 " + usd(p.estimated_booked) +
                             "（不重复计算）。",
                         "Estimated tax payments are the " + usd(p.estimated_paid) +
                             " typed on this page, in place of the " + usd(p.estimated_booked) +
                             " booked on the estimated tax accounts (not counted twice)."});
    } else if (p.estimated_documents > 0) {
      notes.push_back(Bi{"已交预估税用本页填的 " + usd(p.estimated_paid) + "，代替已确认的「预缴税凭证」合计 " +
                             usd(p.estimated_documents) + "（不重复计算）。",
                         "Estimated tax payments are the " + usd(p.estimated_paid) +
                             " typed on this page, in place of the " + usd(p.estimated_documents) +
                             " of confirmed \"Estimated tax payment\" documents (not counted twice)."});
    }
  }
  if (p.state_estimated_source == "typed" && p.state_estimated_booked != 0) {
    notes.push_back(Bi{"州预缴用本页填的数字，代替账上州预缴科目的 " + usd(p.state_estimated_booked) + "（不重复计算）。",
                       "State estimated payments are the figure typed on this page, in place of the " +
                           usd(p.state_estimated_booked) + " booked on the state estimated tax account (not counted "
                           "twice)."});
  }
  // Payments the books hold on other accounts count nowhere: said, with
  // where they belong.
  for (const EstElsewhere& x : in.est_elsewhere) {
    const std::string_view code = modules::EstTaxCode(x.book_type, x.federal);
    const std::string who = x.federal ? "IRS" : "州税务局";
    const std::string who_en = x.federal ? "the IRS" : "a state's revenue department";
    std::string zh = "「" + x.book_name + "」记在 " + x.account_zh + " 的付给" + who + "的 " + CountOf(x.amount, x.count) +
                     " 没有算作预估税";
    std::string en = "“" + x.book_name + "”: payments to " + who_en + " of " + CountOf(x.amount, x.count) +
                     " booked on " + x.account + " are not counted as estimated tax";
    if (!code.empty()) {
      zh += "：如果是 " + y + " 年的预缴，请改记到 " + std::string(code) + " 科目（没有这个科目的话，在「科目」页点「补齐标准科目」）。";
      en += ": if they are " + y + " estimates, book them to account " + std::string(code) +
            " (a book without it gets it from “Add missing standard accounts” on the Accounts page).";
    } else {
      zh += "。";
      en += ".";
    }
    notes.push_back(Bi{zh, en});
  }
}

}  // namespace qv::outlook
