// New York State resident income tax, Form IT-201 line 39, from the year's
// New York table (NYPay): the tax table below its limit, the tax rate
// schedule above it, and, for a New York AGI above the recapture threshold,
// the supplemental tax of Tax Law §601(d-1) as the tax computation worksheets
// of the IT-201 instructions compute it.
#pragma once

#include <string_view>

#include "internal/taxdata/taxdata.h"

namespace qv::taxdata {

// The schedule a federal filing status files under: "mfj" and "qss" the
// married one, "hoh" the head-of-household one (the single one when the
// table has none), every other status the single one.
struct NYSchedule {
  const std::vector<double>* tops = nullptr;  // bracket upper limits; the last rate has none
  const std::vector<double>* rates = nullptr;
  double standard = 0;  // the standard deduction of the status
};
NYSchedule NYScheduleOf(const NYPay& t, std::string_view status);

// Line 38, the taxable income: the New York AGI less the status's standard
// deduction (line 34) and the dependent exemption for each dependent (line
// 36), not below 0.
double NYTaxable(const NYPay& t, std::string_view status, double nyagi, int dependents);

// Tax by the rate schedule as Tax Law §601 prints it: each bracket's fixed
// amount is the exact tax below it rounded to whole dollars.
double NYRateScheduleTax(const NYSchedule& s, double taxable);

// Line 39 in dollars (not rounded): `nyagi` is the New York AGI (line 33),
// `taxable` the taxable income (line 38).
double NYStateTax(const NYPay& t, std::string_view status, double nyagi, double taxable);

// The supplemental tax of §601(d-1) on top of the exact bracket tax of
// `taxable` (no table, no whole-dollar bracket amounts): what withholding's
// exact calculation adds to its higher brackets. 0 up to the threshold.
double NYSupplementalTax(const NYPay& t, std::string_view status, double nyagi, double taxable);

}  // namespace qv::taxdata
