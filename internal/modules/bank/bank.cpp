// Registration of the bank module's kinds, actions and calculations.
#include "internal/modules/bank/bank.h"

#include "internal/modules/bank/internal.h"

namespace qv::modules::bank {

void Register(modules::Registry& r) {
  detail::WarmPatterns();

  r.RegisterKind(Kind{"statement", {}, readOnly, noDelete, nullptr});
  r.RegisterKind(Kind{"banktxn", {}, readOnly, noDelete, nullptr});
  r.RegisterAction(Action{"money_account_add", {}, moneyAccountAdd});
  r.RegisterAction(Action{"money_account_manage", {}, moneyAccountManage});
  r.RegisterCalc(Calc{"bank_accounts", {}, [](const Ctx& c, const Query&) { return bankAccounts(c.book); }});
  r.RegisterCalc(Calc{"bank_list", {}, [](const Ctx& c, const Query& q) { return bankList(c.book, q); }});
  r.RegisterCalc(Calc{"bank_statements", {}, [](const Ctx& c, const Query&) { return bankStatements(c.book); }});

  detail::RegisterJournal(r);
  detail::RegisterSheetMaps(r);
}

}  // namespace qv::modules::bank
