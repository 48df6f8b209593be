// Reading a receipt without any outside service: the heuristic parser of
// recognised receipt text and the reader of Taiwan e-invoice and mainland
// China VAT invoice QR codes, with the small routines the other readers
// share (dates, amounts).
//
// Pure: no book, no state, no input or output. The patterns are RE2,
// compiled once on first use and only read afterwards; safe from any thread.
// Input that is not valid UTF-8 is read with every bad byte as U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"

namespace qv::scan {

// What a reader found on one document.
struct Fields {
  std::string Vendor;     // merchant or issuer; empty when not found
  std::string Date;       // "YYYY-MM-DD" or empty
  std::int64_t Total = 0;  // cents; 0 when not found
  std::int64_t Tax = 0;    // cents; 0 when not found
  std::string InvoiceNo;  // "invoice_no"
  std::string DocType;    // "doc_type": "receipt", "bill" or "invoice"
  std::string AICode;     // "ai_code": account code a language model proposed
  std::string Notes;      // short description from a language model
};
// {"vendor", "date", "total", "tax", "invoice_no", "doc_type", "ai_code",
// "notes"}: amounts as plain integers of cents; "ai_code" and "notes" left
// out when empty.
void to_json(base::Json& j, const Fields& v);

// What recognised receipt text says, as printed:
// - vendor: the first of the first six lines with a name, stray characters
//   at its ends trimmed;
// - date by findDate;
// - total: the amount paid. A total line after a tip added on the slip
//   wins; else the total words (strong English, Chinese, plain English, in
//   that order), never on a subtotal, savings or discount line; on a slip
//   that shows its payment, the line of the amount charged. A page without
//   any total line has none (Total 0, NoTotal set): the largest item on a
//   page of a longer receipt is no total. A percentage, a Taiwan
//   e-invoice's random code and business numbers are never amounts;
// - tax below the total (on a mainland VAT invoice the tax column of its
//   合计 line when amount and tax make the total; on a Taiwan e-invoice
//   without a tax line, the 5% included in its total);
// - invoice number (Chinese, English, Taiwan form);
// - "bill" for a text holding the word "invoice" that shows no payment
//   made (card number, approval, cash tendered, change), else "receipt".
// Never sets AICode or Notes. `now` bounds the dates accepted.
struct TextReading {
  Fields F;
  bool NoTotal = false;  // no total line was found
  bool Paid = false;     // the slip shows the payment made
  std::string Card;      // the last four digits of the card it names, or empty
};
TextReading ReadText(std::string_view text, const base::Time& now);
// ReadText(text, now).F.
Fields ParseText(std::string_view text, const base::Time& now);

// The 价税合计 (amount and tax together) a mainland VAT invoice prints, or 0
// when the text holds none.
std::int64_t VATTotal(std::string_view text);

// The first valid date that the date table finds: rows in their order (a
// Chinese date before an ISO date before a month-first date before a date
// in words), matches of a row left to right. Empty when none is valid.
std::string findDate(std::string_view text, const base::Time& now);

// "YYYY-MM-DD" when the numbers name a real calendar day of the year 2000
// or later whose midnight (UTC) is not after now plus 400 days; else empty.
std::string validDate(std::int64_t year, std::int64_t month, std::int64_t day, const base::Time& now);

// Decimal amounts ("12.50", "1,234.56", "1 234,56") in cents, in order of
// appearance. An amount whose cents would pass the int64 range, or whose
// digit groups are separated by anything but "," and spaces, is skipped.
std::vector<std::int64_t> amounts(std::string_view text);

// Whole amounts ("1,234", "$12", "120元") in cents, in order, once dates and
// times are blanked out; only amounts above 0, and none beyond int64.
std::vector<std::int64_t> intAmounts(std::string_view text);

// Lower case with the first character of each word upper-cased; words
// joined by one space.
std::string titleCase(std::string_view text);

// A note for the receipt page in both of its languages: the Chinese text
// (Simplified), a line feed, the English text. The page shows the half of
// its language.
std::string Both(std::string_view zh, std::string_view en);

// ---- QR codes -----------------------------------------------------------------------

// What an invoice QR code holds.
struct QR {
  Fields F;            // its keys stand at the top level of the JSON object
  std::string Kind;    // "tw", "cn", or empty when the text is neither
  std::string Seller;  // the seller's business number (Taiwan only)
  std::string Note;    // a hint for the user, per kind, in both languages (Both)
  std::string Currency;  // the invoice's currency: "TWD" or "CNY"; empty when neither
};
// The fields' keys, then "kind", "seller", "note" and "currency". A credit
// invoice (mainland red-letter) keeps its negative total.
void to_json(base::Json& j, const QR& v);

struct QRReading {
  scan::QR QR;
  bool Usable = false;  // a date and a total other than 0 (and for "cn" an invoice number)
};

// A Taiwan e-invoice code (its first 53 characters) or a mainland China VAT
// invoice code (comma-separated, version "01", an eight-digit date), around
// white space trimmed. Anything else gives an empty QR, not usable. A QR
// that is not usable still carries what was found.
QRReading ParseQR(std::string_view text, const base::Time& now);

}  // namespace qv::scan
