// Registration of the business module's kinds, calculation and actions.
#include "internal/modules/biz/biz.h"

#include "internal/modules/biz/internal.h"
#include "internal/modules/biz/invoices_internal.h"
#include "internal/modules/biz/schedc_internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/biz/payrcpt_internal.h"

namespace qv::biz {

void Register(modules::Registry& r) {
  // The template table is complete before the first request reads it.
  Industries();

  // A nonprofit keeps its payroll's unemployment rates there too.
  r.RegisterKind(
      modules::Kind{"bizsettings", kBizNonprofit, detail::ValidateSettings, nullptr, detail::RedactSettings});
  r.RegisterKind(modules::Kind{"bizuse", kBizPersonal, detail::ValidateBizUse, nullptr, nullptr});
  r.RegisterCalc(modules::Calc{"industries", kBiz, detail::IndustriesCalc});
  r.RegisterAction(modules::Action{"industries_set", kBiz, detail::IndustriesSet});

  r.RegisterKind(modules::Kind{"customind", kBiz, detail::RefuseCustomWrite, detail::RefuseCustomDelete, nullptr});
  r.RegisterAction(modules::Action{"custom_industry_save", kBiz, detail::CustomIndustrySave});
  r.RegisterAction(modules::Action{"custom_industry_delete", kBiz, detail::CustomIndustryDelete});

  // Customers and invoices, vendors and the 1099-NEC report, deduction limits.
  r.RegisterKind(modules::Kind{"customer", kBiz, detail::ValidateCustomer, detail::CustomerDelete, nullptr});
  ledger::RegisterRecordMark("invoice", detail::InvoiceMark);
  r.RegisterKind(modules::Kind{"invoice", kBiz, detail::ValidateInvoice, detail::InvoiceDelete, nullptr});
  r.RegisterKind(modules::Kind{"vendor", kBizNonprofit, detail::ValidateVendor, nullptr, detail::RedactVendor});
  r.RegisterCalc(modules::Calc{"nec1099", kBizNonprofit, detail::NEC1099Calc});
  r.RegisterAction(modules::Action{"vendor_assign", kBizNonprofit, detail::VendorAssign});
  r.RegisterAction(modules::Action{"invoice_send", kBiz, detail::InvoiceSend});
  r.RegisterAction(modules::Action{"invoice_pay", kBiz, detail::InvoicePay});
  r.RegisterAction(modules::Action{"invoice_void", kBiz, detail::InvoiceVoid});
  r.RegisterCalc(modules::Calc{"invoice_aging", kBiz, detail::InvoiceAgingCalc});
  // A customer's money in a statement pays the invoice.
  modules::bank::SetInvoiceBook({detail::ReviewInvoices, detail::PayFromStatement, detail::UnpayFromStatement});
  r.RegisterCalc(modules::Calc{"deduction_limits", {}, detail::DeductionLimitsCalc});

  // Schedule C, plan comparisons, LLC members and payers.
  r.RegisterCalc(modules::Calc{"schedule_c", kBiz, detail::ScheduleCCalc});
  r.RegisterCalc(modules::Calc{"retire_compare", kBiz, detail::RetireCompareCalc});
  r.RegisterCalc(modules::Calc{"scorp_compare", kBiz, detail::SCorpCompareCalc});
  const std::vector<std::string> mmllc = {"mmllc"};
  r.RegisterKind(modules::Kind{"llcmember", mmllc, detail::RefuseMemberWrite, detail::RefuseMemberDelete, nullptr});
  r.RegisterAction(modules::Action{"member_save", mmllc, detail::MemberSave});
  r.RegisterAction(modules::Action{"member_delete", mmllc, detail::MemberDelete});
  r.RegisterCalc(modules::Calc{"members", mmllc, detail::MembersCalc});
  // Read by the server for the balance sheet and the equity statement.
  r.RegisterCalc(modules::Calc{"year_close", mmllc, detail::YearCloseCalc});
  r.RegisterCalc(modules::Calc{"payers", kBiz, detail::PayersCalc});
  r.RegisterAction(modules::Action{"payer_account", kBiz, detail::PayerAccount});
  // A personal book's return takes in its linked business books.
  tax::AddAGIProvider(detail::BusinessAGI);
  tax::AddItemProvider(detail::BusinessItems);
  // Payroll, for nonprofit books as well.
  r.RegisterKind(modules::Kind{"employee", kBizNonprofit, detail::ValidateEmployee, detail::CanDeleteEmployee, nullptr});
  RegisterPayRunView();
  modules::Kind payrun{"payrun", kBizNonprofit, detail::ValidatePayRun, detail::CanDeletePayRun, nullptr};
  payrun.years = [](const base::Json& run) { return modules::YearsOfDates(run, {"date"}); };
  r.RegisterKind(std::move(payrun));
  r.RegisterCalc(modules::Calc{"payrun_preview", kBizNonprofit, detail::PayRunPreview});
  r.RegisterAction(modules::Action{"payrun_post", kBizNonprofit, detail::PayRunPost});
  r.RegisterAction(modules::Action{"payrun_unpost", kBizNonprofit, detail::PayRunUnpost});
  r.RegisterCalc(modules::Calc{"payroll_reports", kBizNonprofit, detail::PayrollReports});
  // Payment receipts.
  ledger::RegisterRecordMark("payrcpt", detail::PayReceiptMark);
  r.RegisterKind(modules::Kind{"payrcpt", kBiz, detail::ValidatePayReceipt, nullptr, nullptr});
  r.RegisterCalc(modules::Calc{"payrcpts", kBiz, detail::PayReceiptsCalc});
}

}  // namespace qv::biz
