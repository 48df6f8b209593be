// The nonprofit calculations: a gift's acknowledgement, a donor's yearly
// statement, the donor summary of a year and the grants list.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/book.h"
#include "internal/modules/np/internal.h"
#include "internal/modules/np/np.h"

namespace qv::np {

using base::Json;
using modules::Bi;
using modules::V;
using detail::addSat;
using detail::dollars;

namespace {

std::string usd(std::int64_t cents) { return "$" + ledger::FormatAmount(cents); }

Donor donorOf(const ledger::Book& book, std::string_view id) {
  Donor d;
  if (id.empty() || !book.Rec("donor", id, d)) return Donor{};
  return d;
}

std::string firstParam(const modules::Query& q, std::string_view name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? "" : it->second.front();
}

}  // namespace

// ---- acknowledgements ------------------------------------------------------------------

namespace {

// The exemption sentence; an organisation without an EIN on file is named
// without the empty brackets.
Bi exemption(const Settings& s, bool statement) {
  const std::string& legal = s.legal_name;
  const std::string zh_ein = s.ein.empty() ? "" : "（EIN " + s.ein + "）";
  const std::string en_ein = s.ein.empty() ? "" : " (EIN " + s.ein + ")";
  if (statement)
    return Bi{legal + " 是 501(c)(3) 免税组织" + zh_ein + "。",
              legal + " is a 501(c)(3) tax-exempt organization" + en_ein + "."};
  return Bi{legal + " 是美国国税法第 501(c)(3) 条规定的免税组织" + zh_ein + "。",
            legal + " is a tax-exempt organization under Section 501(c)(3) of the Internal Revenue Code" + en_ein +
                "."};
}

// A description that a sentence of the letter closes: without its own
// closing stops ("20 shares of XYZ Corp." would print "Corp..").
std::string unstopped(std::string text) {
  for (;;) {
    if (text.ends_with(".") || text.ends_with(" ")) {
      text.pop_back();
    } else if (text.ends_with("。")) {
      text.resize(text.size() - std::string_view("。").size());
    } else {
      return text;
    }
  }
}

// What the donor received, as the written statement describes it.
std::string quidWhat(const Gift& g, bool zh) {
  if (std::string what = unstopped(g.quid_desc); !what.empty()) return what;
  return zh ? "商品或服务" : "goods or services";
}

// The description of securities given: the gift's description, else its
// note.
std::string stockWhat(const Gift& g) { return unstopped(!g.inkind_desc.empty() ? g.inkind_desc : g.note); }

const Bi kDafGrant{
    "这笔款项是捐赠人建议基金（DAF）拨来的资助，捐款人是持有该基金的赞助机构；基金的建议人不能再就这笔拨款申报慈善扣除，本组织也没有为此提供任何商品或服务。",
    "This gift was received as a grant from a donor-advised fund; the sponsoring organization that holds the fund is "
    "the donor. It is not a deductible contribution of the fund's advisor, and no goods or services were provided "
    "in exchange for it."};

Bi servicesText(const Gift& g) {
  const std::string what = unstopped(g.inkind_desc);
  const std::string zh_what = what.empty() ? "" : "：" + what;
  const std::string en_what = what.empty() ? "" : ": " + what;
  return Bi{"感谢你为本组织提供的服务" + zh_what + "。按联邦税法，提供服务的价值不能作为慈善捐款扣除，本收据不作扣除凭证。",
            "Thank you for the services you donated" + en_what +
                ". The value of donated services is not deductible as a charitable contribution, and this letter is "
                "not a receipt for a deduction."};
}

}  // namespace

std::vector<Bi> ReceiptText(const Settings& s, const Gift& g) {
  const std::string& legal = s.legal_name;
  if (!s.Deductible())
    return {Bi{"给 " + legal + " 的捐款或礼物，不能作为慈善捐款在联邦所得税中扣除。",
               "Contributions or gifts to " + legal +
                   " are not deductible as charitable contributions for federal income tax purposes."}};
  std::vector<Bi> out;
  out.push_back(exemption(s, false));
  // A grant from a donor-advised fund, and donated services, give no
  // deduction: the letter thanks without offering one.
  if (g.method == "daf") {
    out.push_back(kDafGrant);
    return out;
  }
  if (g.method == "inkind" && g.services) {
    out.push_back(servicesText(g));
    return out;
  }
  const bool noncash = g.Noncash();
  if (g.method == "inkind") {
    const std::string what = unstopped(g.inkind_desc);
    out.push_back(Bi{"我们收到了你捐赠的：" + what +
                         "。本组织不为实物捐赠估价；超过 $500 需填 Form 8283，超过 $5,000 一般需要合格评估。",
                     "We received your donation of: " + what +
                         ". We do not assign a value to noncash gifts; over $500 requires Form 8283 and over $5,000 "
                         "generally a qualified appraisal."});
  } else if (g.method == "stock") {
    const std::string what = stockWhat(g);
    out.push_back(what.empty()
                      ? Bi{"我们收到了你捐赠的证券。本组织不为证券估价；超过 $500 需填 Form 8283（公开交易的证券不需要评估）。",
                           "We received your gift of securities. We do not assign a value to gifts of securities; over "
                           "$500 requires Form 8283 (publicly traded securities need no appraisal)."}
                      : Bi{"我们收到了你捐赠的证券：" + what +
                               "。本组织不为证券估价；超过 $500 需填 Form 8283（公开交易的证券不需要评估）。",
                           "We received your gift of securities: " + what +
                               ". We do not assign a value to gifts of securities; over $500 requires Form 8283 "
                               "(publicly traded securities need no appraisal)."});
  }
  if (g.quid > 0) {
    const std::string quid = usd(g.quid);
    if (noncash) {
      // The organisation does not value the property, so the deductible
      // excess is the donor's to work out.
      out.push_back(Bi{"作为回报，你得到了「" + quidWhat(g, true) + "」，估计市值 " + quid +
                           "。可以在联邦所得税中扣除的部分，限于你捐赠的财产价值超过这一价值的部分。",
                       "In exchange for your contribution you received " + quidWhat(g, false) +
                           " with an estimated fair market value of " + quid +
                           ". The amount deductible for federal income tax purposes is limited to the excess of the "
                           "value of the property you gave over that value."});
    } else {
      const std::string deductible = usd(g.Deductible());
      out.push_back(Bi{"作为回报，你得到了「" + quidWhat(g, true) + "」，估计市值 " + quid +
                           "。可以在联邦所得税中扣除的部分，限于捐款超过这一价值的部分：" + deductible + "。",
                       "In exchange for your contribution you received " + quidWhat(g, false) +
                           " with an estimated fair market value of " + quid +
                           ". The amount deductible for federal income tax purposes is limited to the excess of your "
                           "contribution over that value: " +
                           deductible + "."});
    }
  } else if (g.method == "inkind") {
    out.push_back(Bi{"本组织没有为这笔捐赠提供任何商品或服务。",
                     "No goods or services were provided in exchange for this contribution."});
  } else if (s.org_type == "church") {
    out.push_back(Bi{"除无形的宗教益处外，本组织没有为这笔捐款提供任何商品或服务。",
                     "No goods or services were provided in exchange for this contribution other than intangible "
                     "religious benefits."});
  } else {
    out.push_back(Bi{"本组织没有为这笔捐款提供任何商品或服务。",
                     "No goods or services were provided in exchange for this contribution."});
  }
  return out;
}

// ---- pledge payments ---------------------------------------------------------------------

void to_json(Json& j, const Untied& v) {
  j = Json{{"amount", dollars(v.cents)}, {"date", v.date},     {"donor", v.donor},
           {"entry", v.entry},           {"payee", v.payee},   {"reason", v.reason}};
}

std::int64_t PledgeLedger::Owed(const Gift& pledge) const {
  std::int64_t left = pledge.amount.cents;
  if (auto it = paid.find(pledge.id); it != paid.end())
    for (const PledgePaid& p : it->second) left -= std::min(p.cents, left);
  return std::max<std::int64_t>(left, 0);
}

namespace detail {

std::string NameKey(std::string_view name) {
  std::string out;
  bool space = false;
  for (char ch : base::text::lower(base::text::trim_space(name))) {
    const bool blank = ch == ' ' || ch == '\t';
    if (blank) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

}  // namespace detail

PledgeLedger PledgePayments(const ledger::Book& book, std::string_view skip) {
  PledgeLedger out;
  std::vector<Gift> gifts = ledger::RecAll<Gift>(book, "gift");
  // 1. The pledges, their receivables, and the entries the gifts made or
  // recorded, which are no payment found in the journal.
  std::vector<const Gift*> pledges;
  std::set<std::string, std::less<>> receivables, known;
  for (const Gift& g : gifts) {
    for (const std::string* id : {&g.entry, &g.sale_entry})
      if (!id->empty()) known.insert(*id);
    for (const GrantPay& p : g.payments)
      if (!p.entry.empty()) known.insert(p.entry);
    if (!IsPledge(book, g)) continue;
    pledges.push_back(&g);
    receivables.insert(g.account);
  }
  if (pledges.empty()) return out;
  std::ranges::stable_sort(pledges, [](const Gift* a, const Gift* b) { return std::tie(a->date, a->id) < std::tie(b->date, b->id); });
  // 2. The recorded payments whose entries are still in the journal.
  std::map<std::string, std::int64_t, std::less<>> owed;
  for (const Gift* g : pledges) {
    auto& list = out.paid[g->id];
    std::int64_t left = g->amount.cents;
    for (const GrantPay& p : g->payments) {
      if (p.entry.empty() || !book.FindEntry(p.entry)) continue;
      list.push_back(PledgePaid{p.date, p.amount.cents, p.entry, false});
      left -= std::min(p.amount.cents, left);
    }
    owed[g->id] = left;
  }
  // 3. The donors by name; a name two donors share names neither.
  std::map<std::string, std::string, std::less<>> donor_of;
  std::set<std::string, std::less<>> shared;
  for (const Donor& d : ledger::RecAll<Donor>(book, "donor")) {
    std::string key = detail::NameKey(d.name);
    if (key.empty()) continue;
    if (auto [it, added] = donor_of.emplace(key, d.id); !added && it->second != d.id) shared.insert(key);
  }
  // 4. The journal's money against the receivables: what it credits them,
  // up to the money it takes in.
  struct Found {
    const ledger::Entry* e;
    std::string account;
    std::int64_t cents;
  };
  std::vector<Found> found;
  for (const ledger::Entry* e : book.entry_list()) {
    if (known.contains(std::string_view(e->id)) || (!skip.empty() && std::string_view(e->id) == skip)) continue;
    std::int64_t credited = 0, in = 0;
    std::string account;
    for (const auto& l : e->lines) {
      const std::string_view acct = l.account;
      if (receivables.contains(acct)) {
        credited = addSat(credited, l.credit - l.debit);
        if (l.credit > 0 && account.empty()) account = std::string(acct);
        continue;
      }
      const ledger::Account* a = book.Account(acct);
      if (a && a->type == "asset") in = addSat(in, l.debit - l.credit);
    }
    const std::int64_t cents = std::min(credited, in);
    if (cents > 0 && !account.empty()) found.push_back(Found{e, std::move(account), cents});
  }
  std::ranges::stable_sort(found, [](const Found& a, const Found& b) {
    const std::string_view da(a.e->date), db(b.e->date);
    return da != db ? da < db : a.e->seq < b.e->seq;
  });
  // 5. Each to its donor's open pledges, oldest first.
  for (const Found& f : found) {
    Untied u{std::string(f.e->id), std::string(f.e->date), std::string(f.e->payee), "", f.cents, ""};
    const std::string key = detail::NameKey(std::string_view(f.e->payee));
    auto d = donor_of.find(key);
    if (d == donor_of.end() || shared.contains(key)) {
      u.reason = d == donor_of.end() ? "no_donor" : "several_donors";
      out.untied.push_back(std::move(u));
      continue;
    }
    u.donor = d->second;
    for (const Gift* g : pledges) {
      if (u.cents == 0) break;
      if (g->donor != u.donor || g->account != f.account || g->date > u.date) continue;
      std::int64_t& left = owed[g->id];
      const std::int64_t part = std::min(left, u.cents);
      if (part <= 0) continue;
      out.paid[g->id].push_back(PledgePaid{u.date, part, u.entry, true});
      left -= part;
      u.cents -= part;
    }
    if (u.cents > 0) {
      u.reason = "over_pledged";
      out.untied.push_back(std::move(u));
    }
  }
  for (auto& [id, list] : out.paid) std::ranges::stable_sort(list, {}, &PledgePaid::date);
  return out;
}

// ---- donor statement -------------------------------------------------------------------

namespace {

// The statement a year statement's row carries for one gift: each gift of
// $250 or more, and each gift for which the donor received something, has
// its own (no goods or services; what was received and its value; the
// religious benefits of a church). Empty when none is needed.
Bi giftStatement(const Settings& s, const Gift& g) {
  constexpr std::int64_t kWritten = 25000;  // $250.00
  if (g.method == "daf") return Bi{"捐赠人建议基金的拨款：不是建议人的可扣除捐款。",
                                   "Grant from a donor-advised fund: not a deductible contribution of the advisor."};
  if (g.method == "inkind" && g.services)
    return Bi{"捐赠的服务：不能作为慈善捐款扣除。", "Donated services: not deductible as a charitable contribution."};
  if (g.quid > 0) {
    const std::string quid = usd(g.quid);
    if (g.Noncash())
      return Bi{"你得到了「" + quidWhat(g, true) + "」，估计市值 " + quid + "；可扣除的部分限于所捐财产价值超过这一价值的部分。",
                "You received " + quidWhat(g, false) + ", estimated value " + quid +
                    "; the deduction is limited to the value of the property given over that value."};
    const std::string deductible = usd(g.Deductible());
    return Bi{"你得到了「" + quidWhat(g, true) + "」，估计市值 " + quid + "；可扣除的部分为 " + deductible + "。",
              "You received " + quidWhat(g, false) + ", estimated value " + quid + "; deductible amount " +
                  deductible + "."};
  }
  if (g.amount < kWritten) return Bi{};
  if (s.org_type == "church")
    return Bi{"除无形的宗教益处外，没有为这笔捐款提供任何商品或服务。",
              "No goods or services were provided other than intangible religious benefits."};
  return Bi{"没有为这笔捐款提供任何商品或服务。", "No goods or services were provided in exchange for this gift."};
}

}  // namespace

void to_json(Json& j, const Statement& v) {
  // Built on the spot: keys in ascending order.
  j = Json{{"deductible", dollars(v.deductible)},
           {"donor", v.donor},
           {"gifts", Json::array()},
           {"org", v.org},
           {"texts", v.texts},
           {"total", dollars(v.total)},
           {"year", v.year}};
  // Each row carries its deductible amount and, where the written
  // acknowledgement needs one, its own statement.
  const bool deductible_org = v.org.Deductible();
  for (size_t i = 0; i < v.gifts.size(); ++i) {
    const Gift& g = v.gifts[i];
    Json row(g);
    row.erase("payments");
    row["deductible"] = dollars(g.Deductible());
    if (i < v.payment.size() && v.payment[i]) row["pledge_payment"] = true;
    if (deductible_org)
      if (Bi st = giftStatement(v.org, g); !st.en.empty()) row["statement"] = st;
    j["gifts"].push_back(std::move(row));
  }
  // A pledge made in the year is listed as promised: nothing of it is
  // deductible until paid.
  j["pledges"] = Json::array();
  for (size_t i = 0; i < v.pledges.size(); ++i) {
    const Gift& g = v.pledges[i];
    // Paid by the end of the statement's year.
    const std::int64_t paid = i < v.pledged_paid.size() ? v.pledged_paid[i] : 0;
    j["pledges"].push_back(Json{{"id", g.id}, {"date", g.date}, {"amount", g.amount}, {"fund", g.fund},
                                {"paid", dollars(paid)}});
  }
  j["untied"] = v.untied;
}

Statement DonorStatement(const ledger::Book& book, std::string_view donor_id, int year) {
  // 1.
  Statement st;
  st.org = GetSettings(book);
  st.donor = donorOf(book, donor_id);
  st.year = year;
  const std::string y = std::to_string(year);
  // 2. A pledge is acknowledged as and when paid: each payment of the year
  // is a row on the pledge's terms (what the donor received shared out
  // over the payments); the pledge itself, in the year it was made, is
  // listed as promised.
  // Payments are found however they were posted: recorded with the pledge,
  // or taken in through the journal against its receivable naming the
  // donor (PledgePayments).
  const PledgeLedger pledged = PledgePayments(book);
  const std::string end = y + "-12-31";
  std::vector<std::pair<Gift, bool>> rows;
  for (Gift& g : ledger::RecAll<Gift>(book, "gift")) {
    if (g.donor != donor_id) continue;
    if (!IsPledge(book, g)) {
      if (g.date.starts_with(y)) rows.emplace_back(std::move(g), false);
      continue;
    }
    std::int64_t paid_by_end = 0;
    if (auto it = pledged.paid.find(g.id); it != pledged.paid.end()) {
      for (const PledgePaid& p : it->second) {
        if (p.date <= end) paid_by_end = addSat(paid_by_end, p.cents);
        if (!p.date.starts_with(y)) continue;
        Gift row = g;
        row.payments.clear();
        row.date = p.date;
        row.amount.cents = p.cents;
        row.fee = modules::Money{};
        row.quid.cents = g.amount.cents > 0 ? std::llround(static_cast<double>(g.quid.cents) *
                                                            static_cast<double>(p.cents) /
                                                            static_cast<double>(g.amount.cents))
                                            : 0;
        row.quid.cents = std::min(row.quid.cents, row.amount.cents);
        row.receipt_sent.clear();
        row.entry = p.entry;
        rows.emplace_back(std::move(row), true);
      }
    }
    if (g.date.starts_with(y)) {
      st.pledges.push_back(std::move(g));
      st.pledged_paid.push_back(paid_by_end);
    }
  }
  std::ranges::stable_sort(rows, {}, [](const std::pair<Gift, bool>& r) { return r.first.date; });
  for (auto& [g, paid] : rows) {
    st.gifts.push_back(std::move(g));
    st.payment.push_back(paid);
  }
  {
    std::vector<size_t> order(st.pledges.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, {}, [&](size_t i) { return st.pledges[i].date; });
    std::vector<Gift> sorted;
    std::vector<std::int64_t> sorted_paid;
    for (size_t i : order) {
      sorted.push_back(std::move(st.pledges[i]));
      sorted_paid.push_back(st.pledged_paid[i]);
    }
    st.pledges = std::move(sorted);
    st.pledged_paid = std::move(sorted_paid);
  }
  for (const Untied& u : pledged.untied)
    if (u.donor == donor_id && u.date.starts_with(y)) st.untied.push_back(u);
  // 3.
  bool quid = false, noncash = false;
  for (const Gift& g : st.gifts) {
    st.total = addSat(st.total, g.amount);
    st.deductible = addSat(st.deductible, g.Deductible());
    quid = quid || g.quid > 0;
    noncash = noncash || g.Noncash();
  }
  // 4.
  if (st.org.Deductible()) {
    st.texts.push_back(exemption(st.org, true));
    if (quid)
      st.texts.push_back(Bi{"标有「换得价值」的捐款，可扣除的部分已扣除你得到的商品 / 服务价值。",
                            "For gifts marked with a value received, the deductible amount excludes the goods / "
                            "services you received."});
    else if (st.org.org_type == "church")
      st.texts.push_back(Bi{"除无形的宗教益处外，本组织没有为以上捐款提供任何商品或服务。",
                            "No goods or services were provided in exchange for these contributions other than "
                            "intangible religious benefits."});
    else
      st.texts.push_back(Bi{"本组织没有为以上捐款提供任何商品或服务。",
                            "No goods or services were provided in exchange for these contributions."});
    if (noncash)
      st.texts.push_back(Bi{"实物捐赠不由本组织估价。",
                            "Noncash gifts are listed without a value assigned by the organization."});
    if (std::ranges::find(st.payment, true) != st.payment.end())
      st.texts.push_back(Bi{"标为「认捐付款」的是你在 " + y + " 年为认捐付的款，在付款的年度可以扣除。",
                            "Rows marked as pledge payments are what you paid in " + y +
                                " on your pledge; each is deductible in the year it is paid."});
    for (const Gift& p : st.pledges)
      st.texts.push_back(Bi{"你在 " + p.date + " 认捐了 " + usd(p.amount) + "。认捐只是约定要捐，不是 " + y +
                                " 年可以扣除的捐款；每笔付款会在付款那一年的汇总里确认，在那一年扣除。",
                            "Your pledge of " + usd(p.amount) + " made on " + p.date + " is a promise, not a gift " +
                                "deductible for " + y + "; each payment is acknowledged on the statement of the year " +
                                "it is paid and is deductible in that year."});
  } else {
    // 5.
    st.texts = ReceiptText(st.org, Gift{});
  }
  return st;
}

// ---- donor summary -----------------------------------------------------------------------

void to_json(Json& j, const DonorRow& v) {
  j = Json(v.donor);
  j["total"] = dollars(v.total);
  j["count"] = v.count;
  j["last_gift"] = v.last_gift;
  j["prev_year"] = dollars(v.prev_year);
  j["need_receipt"] = v.need_receipt;
  j["schedule_b"] = v.schedule_b;
  j["schedule_b_amount"] = dollars(v.schedule_b_amount);
}

void to_json(Json& j, const Summary& v) {
  j = Json{{"donors", Json::array()},       {"lapsed", v.lapsed},
           {"need_statement", v.need_statement}, {"quid_pro_quo", v.quid_pro_quo},
           {"total", dollars(v.total)},       {"untied", v.untied},
           {"year", v.year}};
  for (const DonorRow& r : v.donors) j["donors"].push_back(Json(r));
}

std::map<std::string, std::int64_t, std::less<>> Contributions(const ledger::Book& book, int year) {
  const std::string y = std::to_string(year);
  std::map<std::string, std::int64_t, std::less<>> out;
  for (const Gift& g : ledger::RecAll<Gift>(book, "gift"))
    if (g.date.starts_with(y)) out[g.donor] = addSat(out[g.donor], g.Contribution());
  // A payment whose entry left the journal no longer counts.
  for (const Grant& gr : ledger::RecAll<Grant>(book, "grant"))
    for (const GrantPay& p : gr.payments)
      if (p.date.starts_with(y) && !p.entry.empty() && book.FindEntry(p.entry))
        out[gr.funder] = addSat(out[gr.funder], p.amount);
  return out;
}

Summary DonorSummary(const ledger::Book& book, int year) {
  // Sums stay in cents: summed as dollars, 2,475.93 + 1,708.12 + 815.95
  // falls short of 5,000 and a Schedule B donor would be missed.
  constexpr std::int64_t kScheduleB = 500000;  // $5,000.00
  // 1.
  const Settings org = GetSettings(book);
  Summary s;
  s.year = year;
  const std::string y = std::to_string(year), prev = std::to_string(year - 1);
  std::map<std::string, size_t, std::less<>> row_of;
  for (Donor& d : ledger::RecAll<Donor>(book, "donor")) {
    if (row_of.contains(d.id)) continue;
    row_of.emplace(d.id, s.donors.size());
    DonorRow row;
    row.donor = std::move(d);
    s.donors.push_back(std::move(row));
  }
  // 2.
  const PledgeLedger pledged = PledgePayments(book);
  for (const Untied& u : pledged.untied)
    if (u.date.starts_with(y)) s.untied.push_back(u);
  for (const Gift& g : ledger::RecAll<Gift>(book, "gift")) {
    auto it = row_of.find(g.donor);
    if (it == row_of.end()) continue;
    DonorRow& r = s.donors[it->second];
    if (g.date.starts_with(y)) {
      if (NeedsWritten(org, g) && g.receipt_sent.empty()) s.need_statement.push_back(g.id);
      if (QuidProQuo(org, g)) s.quid_pro_quo.push_back(g.id);
    }
    // A pledge counts in the donor's giving when and as it is paid, however
    // the payment was posted.
    if (IsPledge(book, g)) {
      static const std::vector<PledgePaid> none;
      auto paid = pledged.paid.find(g.id);
      for (const PledgePaid& p : paid != pledged.paid.end() ? paid->second : none) {
        if (p.date > r.last_gift) r.last_gift = p.date;
        if (p.date.starts_with(y)) {
          r.total = addSat(r.total, p.cents);
          s.total = addSat(s.total, p.cents);
          ++r.count;
        } else if (p.date.starts_with(prev)) {
          r.prev_year = addSat(r.prev_year, p.cents);
        }
      }
      // The pledge's own letter is still counted as the gifts list counts it.
      if (g.date.starts_with(y) && NeedsWritten(org, g) && g.receipt_sent.empty()) ++r.need_receipt;
      continue;
    }
    if (g.date > r.last_gift) r.last_gift = g.date;
    if (g.date.starts_with(y)) {
      r.total = addSat(r.total, g.amount);
      s.total = addSat(s.total, g.amount);
      ++r.count;
      if (NeedsWritten(org, g) && g.receipt_sent.empty()) ++r.need_receipt;
    } else if (g.date.starts_with(prev)) {
      r.prev_year = addSat(r.prev_year, g.amount);
    }
  }
  // 3. Schedule B counts what a donor contributed by every way the books
  // record it: gifts less what the donor received, and grant payments.
  const std::map<std::string, std::int64_t, std::less<>> given = Contributions(book, year);
  for (DonorRow& r : s.donors) {
    auto it = given.find(r.donor.id);
    r.schedule_b_amount = it != given.end() ? it->second : 0;
    r.schedule_b = r.schedule_b_amount >= kScheduleB;
    if (r.prev_year > 0 && r.total == 0) ++s.lapsed;
  }
  // 4.
  std::ranges::stable_sort(s.donors, [](const DonorRow& a, const DonorRow& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.donor.name < b.donor.name;
  });
  return s;
}

// ---- grants --------------------------------------------------------------------------------

void to_json(Json& j, const GrantRow& v) {
  j = Json(v.grant);
  j["funder_name"] = v.funder_name;
  j["received"] = v.received;
  j["remaining"] = v.remaining;
  j["next_due"] = v.next_due;
  j["overdue"] = v.overdue;
}

void to_json(Json& j, const Deadline& v) {
  j = Json{{"grant", v.grant}, {"due", v.due}, {"kind", v.kind}, {"late", v.late}};
}

void to_json(Json& j, const GrantList& v) {
  j = Json{{"deadlines", Json::array()}, {"grants", Json::array()}};
  for (const GrantRow& r : v.grants) j["grants"].push_back(Json(r));
  for (const Deadline& d : v.deadlines) j["deadlines"].push_back(Json(d));
}

GrantList GrantsList(const ledger::Book& book, const base::Time& now) {
  // 1. The user's calendar day, not Greenwich's.
  const std::string today = now.local().date();
  const std::string horizon = base::add_days(today, 60);
  // 2.
  std::map<std::string, std::string, std::less<>> names;
  for (const Donor& d : ledger::RecAll<Donor>(book, "donor")) names.insert_or_assign(d.id, d.name);
  GrantList out;
  for (Grant& g : ledger::RecAll<Grant>(book, "grant")) {
    // 3. A payment whose entry left the journal no longer counts.
    GrantRow row;
    if (auto it = names.find(g.funder); it != names.end()) row.funder_name = it->second;
    std::int64_t received = 0;
    for (const GrantPay& p : g.payments)
      if (!p.entry.empty() && book.FindEntry(p.entry)) received = addSat(received, p.amount);
    row.received = r2(dollars(received));
    row.remaining = r2(dollars(g.amount) - row.received);
    // 4.
    for (const GrantReport& r : g.reports) {
      if (r.done) continue;
      const bool late = r.due < today;
      if (late) ++row.overdue;
      if (row.next_due.empty() || r.due < row.next_due) row.next_due = r.due;
      if (r.due <= horizon) out.deadlines.push_back(Deadline{g.name, r.due, r.kind, late});
    }
    row.grant = std::move(g);
    out.grants.push_back(std::move(row));
  }
  // 5. Grants without an award date last.
  std::ranges::stable_sort(out.grants, [](const GrantRow& a, const GrantRow& b) {
    if (a.grant.awarded.empty() != b.grant.awarded.empty()) return b.grant.awarded.empty();
    return a.grant.awarded > b.grant.awarded;
  });
  std::ranges::stable_sort(out.deadlines, {}, &Deadline::due);
  return out;
}

namespace detail {

base::Result<Json> GiftReceiptCalc(const modules::Ctx& c, const modules::Query& q) {
  const std::string id = firstParam(q, "id");
  Gift g;
  if (id.empty() || !c.book.Rec("gift", id, g)) return std::unexpected(V("err.not_found"));
  Settings s = GetSettings(c.book);
  // A pledge is acknowledged as promised; its payments are deductible when
  // made and acknowledged on the year statements.
  const bool pledge = IsPledge(c.book, g);
  std::vector<Bi> texts = ReceiptText(s, g);
  if (pledge && s.Deductible())
    texts.push_back(Bi{"这是你 " + g.date + " 的认捐 " + usd(g.amount) +
                           " 的确认。认捐本身不能扣除；每笔付款在付款那一年扣除，并在那一年的年度汇总里确认。",
                       "This acknowledges your pledge of " + usd(g.amount) + " made on " + g.date +
                           ". A pledge is not itself deductible; each payment is deductible in the year it is paid "
                           "and is acknowledged on that year's giving statement."});
  return Json{{"deductible", pledge ? 0.0 : dollars(g.Deductible())},
              {"donor", donorOf(c.book, g.donor)},
              {"gift", g},
              {"needs_disclosure", g.quid > 0 && g.amount > 7500},
              {"org", s},
              {"pledge", pledge},
              {"texts", texts}};
}

base::Result<Json> DonorStatementCalc(const modules::Ctx& c, const modules::Query& q) {
  return Json(DonorStatement(c.book, firstParam(q, "donor"), modules::Year(q, c.now)));
}

base::Result<Json> DonorsCalc(const modules::Ctx& c, const modules::Query& q) {
  return Json(DonorSummary(c.book, modules::Year(q, c.now)));
}

base::Result<Json> GrantsCalc(const modules::Ctx& c, const modules::Query&) {
  return Json(GrantsList(c.book, c.now));
}

}  // namespace detail

}  // namespace qv::np
