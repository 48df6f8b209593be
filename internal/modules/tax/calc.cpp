// The household facts, the profile of a year, the two calculations and the
// yearly figures the deduction worksheet reads: tax-line totals, confirmed
// document totals and the stepwise phase-out.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/ledger/report.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/ocr/ocr.h"
#include "internal/taxdata/taxdata.h"

namespace qv::tax {

using base::Json;

namespace {

// How many years back an unsaved profile looks for one to carry over.
constexpr int kCarryYears = 5;

modules::Bi stateWarning(const Member& me, const Member& spouse) {
  std::string pair = me.state + " / " + spouse.state;
  bool community = taxdata::CommunityProperty(me.state) || taxdata::CommunityProperty(spouse.state);
  modules::Bi w;
  w.zh = "夫妻住在不同的州（" + pair +
         "）：联邦可以合并申报，但州税通常各自按居住州报；有的州要求和联邦身份一致或分摊收入";
  w.en = "Spouses live in different states (" + pair +
         "): you can file federal jointly, but each state usually taxes its own resident; some states require "
         "matching status or income allocation";
  if (community) {
    w.zh += "；其中有共同财产州，收入可能要各算一半";
    w.en += "; a community-property state is involved, so income may be split 50/50";
  }
  w.zh += "。建议请会计师确认。";
  w.en += ". Check with a CPA.";
  return w;
}

modules::Bi workStateWarning(const Member& m) {
  return {m.name + " 在 " + m.work_state + " 工作、住在 " + m.state +
              "：可能要报工作州的非居民税表，居住州一般给已缴外州税的抵免",
          m.name + " works in " + m.work_state + " but lives in " + m.state +
              ": a nonresident return for the work state may be needed; the home state usually credits tax paid "
              "there"};
}

}  // namespace

std::optional<Derived> Household(const ledger::Book& book, int year) {
  auto members = ledger::RecAll<Member>(book, "member");
  if (members.empty()) return std::nullopt;
  Derived d;
  for (auto& m : members) {
    if (m.rel == "self") d.move = m.MoveIn(year);
    m.state = m.StateIn(year);
    if (m.rel == "self") {
      d.me = m;
    } else if (m.rel == "spouse") {
      d.spouse = m;
    } else {
      if (m.rel == "child") {
        int age = m.Age(year);
        if (age >= 0 && age <= 16) ++d.children_under_17;
        if (age >= 0 && age <= 12) ++d.children_under_13;
      }
      d.dependents.push_back(std::move(m));
    }
  }
  d.suggested_status = d.spouse ? "mfj" : !d.dependents.empty() ? "hoh" : "single";
  d.taxpayer_65 = d.me && d.me->Senior(year);
  d.spouse_65 = d.spouse && d.spouse->Senior(year);
  d.taxpayer_blind = d.me && d.me->flags.blind;
  d.spouse_blind = d.spouse && d.spouse->flags.blind;
  if (d.me && d.spouse && !d.me->state.empty() && !d.spouse->state.empty() && d.me->state != d.spouse->state)
    d.warnings.push_back(stateWarning(*d.me, *d.spouse));
  for (const auto* m : {&d.me, &d.spouse})
    if (*m && !(*m)->work_state.empty() && !(*m)->state.empty() && (*m)->work_state != (*m)->state)
      d.warnings.push_back(workStateWarning(**m));
  return d;
}

Profile GetProfile(const ledger::Book& book, int year) {
  Profile p;
  if (book.Rec("taxprofile", std::to_string(year), p)) {
    p.saved = true;
  } else {
    p = Profile{};
    p.year = year;
    p.filing_status = "single";
    for (int back = 1; back <= kCarryYears; ++back) {
      Profile old;
      if (!book.Rec("taxprofile", std::to_string(year - back), old)) continue;
      p.filing_status = old.filing_status;
      p.lived_apart = old.lived_apart;
      p.links = old.links;
      p.children = old.children;
      p.taxpayer_65 = old.taxpayer_65;
      p.spouse_65 = old.spouse_65;
      p.taxpayer_blind = old.taxpayer_blind;
      p.spouse_blind = old.spouse_blind;
      break;
    }
  }
  if (auto h = Household(book, year)) {
    if (!p.saved) p.filing_status = h->suggested_status;
    p.taxpayer_65 = h->taxpayer_65;
    p.spouse_65 = h->spouse_65;
    p.taxpayer_blind = h->taxpayer_blind;
    p.spouse_blind = h->spouse_blind;
    p.children = h->children_under_17;
  }
  return p;
}

double phase(double amount, double income, double threshold, double step) {
  if (income <= threshold) return amount;
  return std::max(0.0, amount - std::ceil((income - threshold) / 1000) * step);
}

base::Result<std::map<std::string, double>> ledgerTotals(const ledger::Book& book, int year) {
  // A year's worksheet, the wages it reads and the refund estimate each
  // total the year over every entry: once for the book as it stands.
  using Totals = base::Result<std::map<std::string, double>>;
  return *modules::KeptMemo()->Get<Totals>(
      fmt::format("tax.ledger_totals|{}:{}|{}", fmt::ptr(&book), book.stamp(), year), [&]() -> Totals {
        auto cents =
            TRY(ledger::TaxLineTotals(book, fmt::format("{:04d}-01-01", year), fmt::format("{:04d}-12-31", year)));
        std::map<std::string, double> out;
        for (const auto& [code, c] : cents) out.emplace(code, static_cast<double>(c) / 100);
        return out;
      });
}

namespace {

TradesSource& tradesSource() {
  static TradesSource source;
  return source;
}

// BrokerDocs of the year's ReturnDocs.
std::vector<BrokerDoc> brokerDocs(const ledger::Book& book, int year, const std::vector<TaxDoc>& docs) {
  std::vector<BrokerDoc> out;
  std::optional<std::map<std::string, double>> sales;  // read once, when a 1099-B asks
  for (const auto& d : docs) {
    if (d.form != "1099-b") continue;
    BrokerDoc b;
    b.id = d.id;
    b.issuer = d.issuer;
    b.account = d.account;
    b.replace = d.replace_trades;
    if (auto it = d.fields.find("net_gain"); it != d.fields.end()) b.amount = modules::Dollars(it->second);
    if (!sales) sales = tradesSource() ? tradesSource()(book, year) : std::map<std::string, double>{};
    for (const auto& [account, net] : *sales) {
      if (!b.account.empty() && account != b.account) continue;
      b.trades = true;
      b.trades_net += net;
    }
    b.trades_net = detail::roundCents(b.trades_net);
    b.used = b.amount && (!b.trades || b.replace);
    out.push_back(std::move(b));
  }
  return out;
}

// The confirmed 1099-Bs of the year whose net the trades stand beside, by
// record id: their box counts towards nothing.
std::set<std::string> setAside(const ledger::Book& book, int year, const std::vector<TaxDoc>& docs) {
  std::set<std::string> out;
  for (const BrokerDoc& b : brokerDocs(book, year, docs))
    if (b.amount && !b.used) out.insert(b.id);
  return out;
}

// Whether a box of a confirmed document feeds its target.
bool feeds(const TaxDoc& d, const FormField& f, const std::set<std::string>& aside) {
  return !f.target.empty() && d.fields.contains(std::string(f.key)) &&
         !(d.form == "1099-b" && f.key == "net_gain" && aside.contains(d.id));
}

}  // namespace

void SetTradesSource(TradesSource s) { tradesSource() = std::move(s); }

std::vector<BrokerDoc> BrokerDocs(const ledger::Book& book, int year) {
  return brokerDocs(book, year, detail::ReturnDocs(book, year));
}

std::map<std::string, double> DocTotals(const ledger::Book& book, int year) {
  std::map<std::string, double> out;
  const std::vector<TaxDoc> docs = detail::ReturnDocs(book, year);
  const std::set<std::string> aside = setAside(book, year, docs);
  for (const auto& d : docs) {
    const Form* form = FindForm(d.form);
    if (!form) continue;
    for (const auto& f : form->fields) {
      // Only the boxes the document holds: an absent box must not hide what
      // the books or another source say for the same line.
      if (!feeds(d, f, aside)) continue;
      out[docTarget(d, f.target)] += modules::Dollars(d.fields.at(std::string(f.key)));
    }
  }
  return out;
}

std::string docTarget(const TaxDoc& d, std::string_view target) {
  // A 1099-R without the IRA/SEP/SIMPLE box ticked is a pension or an
  // annuity: Form 1040 lines 5a and 5b instead of the IRA's 4a and 4b.
  if (d.form == "1099-r" && (target == "1040:4a" || target == "1040:4b")) {
    auto box = d.fields.find("ira_sep_simple");
    if (box != d.fields.end() && box->second.cents == 0) return target == "1040:4a" ? "1040:5a" : "1040:5b";
  }
  return std::string(target);
}

modules::Bi DocSources(const ledger::Book& book, int year, std::string_view target) {
  modules::Bi out;
  const std::vector<TaxDoc> docs = detail::ReturnDocs(book, year);
  const std::set<std::string> aside = setAside(book, year, docs);
  for (const auto& d : docs) {
    const Form* form = FindForm(d.form);
    if (!form) continue;
    const bool any = std::any_of(form->fields.begin(), form->fields.end(), [&](const FormField& f) {
      return feeds(d, f, aside) && docTarget(d, f.target) == target;
    });
    if (!any) continue;
    // The form's own name (its key, as printed: "W-2", "1099-R") and who issued it.
    std::string name(form->en.substr(0, form->en.find(' ')));
    if (!d.issuer.empty()) name += " · " + d.issuer;
    out.zh += (out.zh.empty() ? "" : "；") + name;
    out.en += (out.en.empty() ? "" : "; ") + name;
  }
  return out;
}

DocPart DocsOn(const ledger::Book& book, int year, std::string_view target, std::string_view form, bool others) {
  DocPart out;
  const std::vector<TaxDoc> docs = detail::ReturnDocs(book, year);
  const std::set<std::string> aside = setAside(book, year, docs);
  for (const auto& d : docs) {
    if ((d.form == form) == others) continue;
    const Form* f = FindForm(d.form);
    if (!f) continue;
    bool any = false;
    for (const auto& field : f->fields) {
      if (!feeds(d, field, aside) || docTarget(d, field.target) != target) continue;
      out.total += modules::Dollars(d.fields.at(std::string(field.key)));
      any = true;
    }
    if (!any) continue;
    std::string name(f->en.substr(0, f->en.find(' ')));
    if (!d.issuer.empty()) name += " · " + d.issuer;
    out.sources.zh += (out.sources.zh.empty() ? "" : "；") + name;
    out.sources.en += (out.sources.en.empty() ? "" : "; ") + name;
  }
  return out;
}

modules::Bi AccountSources(const ledger::Book& book, std::string_view target) {
  modules::Bi out;
  for (const ledger::Account& a : book.accounts()) {
    if (a.tax_line != target) continue;
    out.zh += (out.zh.empty() ? "" : "；") + a.code + " " + (a.zh.empty() ? a.en : a.zh);
    out.en += (out.en.empty() ? "" : "; ") + a.code + " " + (a.en.empty() ? a.zh : a.en);
  }
  return out;
}

namespace detail {

namespace {

// The first value of a query parameter, or the empty text.
std::string first(const modules::Query& q, std::string_view name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace

base::Result<Json> HouseholdCalc(const modules::Ctx& c, const modules::Query& q) {
  int year = modules::Year(q, c.now);
  auto h = Household(c.book, year);
  // The HSA totals of the year whose payroll part the page asks for: of a
  // person with pay, not told on the card nor by a W-2's box 12 W.
  Json ask = Json::array();
  for (const HSAPerson& p : HSAOf(c.book, year, h, MemberWages(c.book, year)))
    if (p.ask) ask.push_back(Json{{"id", p.id}, {"amount", p.own}});
  // The dependents' own income of the year, for their cards (Forms 8615
  // and 8814).
  return Json{{"derived", h ? Json(*h) : Json(nullptr)},
              {"hsa_ask", std::move(ask)},
              {"members", ledger::RecAll<Member>(c.book, "member")},
              {"own_income", ChildrenIncome(c.book, year, h)},
              {"states", taxdata::States()},
              {"year", year}};
}

base::Result<Json> FormsCalc(const modules::Ctx&, const modules::Query& q) {
  return Json{{"forms", Forms()},
              {"ocr", ocr::Available()},
              {"pdf", ocr::PDFTextAvailable()},
              {"prompt", AIPrompt(first(q, "form"))}};
}

}  // namespace detail
}  // namespace qv::tax
