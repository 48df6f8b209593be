// The payment receipt a worker or contractor signs: one bilingual
// (Chinese and English) US Letter page printed from a "payrcpt" record,
// with the amount in words and, once signed, the drawn signature.
//
// Everything here only reads the book; the caller holds the application
// lock. Pure functions otherwise, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/ledger/book.h"
#include "internal/modules/biz/biz.h"
#include "internal/pdf/pdf.h"

namespace qv::server {

// A payment method's labels.
struct methodLabel {
  std::string_view key;
  std::string_view zh;
  std::string_view en;
};

// The methods a receipt may name, as the receipt prints them.
inline constexpr methodLabel methodLabels[] = {
    {"cash", "现金", "Cash"},   {"zelle", "Zelle", "Zelle"}, {"check", "支票", "Check"},
    {"venmo", "Venmo", "Venmo"}, {"other", "其他", "Other"},
};

// n from 0 to 999 in words: "" for 0, "one hundred fifteen", "three
// hundred forty-two". Any other n gives an empty text.
std::string words3(int n);

// An amount of cents in words as a check writes it: "One thousand two
// hundred thirty-four and 56/100 dollars", "Zero and 07/100 dollars".
// Dollar groups run up to "trillion"; a leading group above 999 is worded
// by the same grouping ("One thousand trillion …"), so every int64 has
// words. A negative amount is its magnitude after "Minus ".
std::string amountWords(std::int64_t cents);

// The first 8 characters (code points) of an id; the whole id when shorter.
std::string shortID(std::string_view id);

// "PR-0012" for 12: at least four digits.
std::string receiptNo(std::int64_t no);

// The method row: Chinese and English label ("支票 Check"), the English one
// alone when both are equal ("Zelle"), nothing for an unknown key; then
// " · " and the reference when there is one.
std::string methodText(std::string_view method, std::string_view ref);

// Draws the receipt as the one page of doc (an empty document) and titles
// the document "付款收据 Payment Receipt PR-0012". sig holds the signature
// image's bytes, or nullopt when the receipt has none; bytes that are no
// JPEG, PNG or GIF the writer accepts print the receipt without the image,
// the signature line staying for a handwritten one. A receipt whose entry
// is gone prints the amount $0.00 and no date.
void layPayReceipt(pdf::Doc& doc, const ledger::Book& book, std::optional<std::string_view> sig,
                   const biz::PayReceipt& r);

// layPayReceipt into a fresh document with the process's CJK font, as PDF
// bytes. Never fails.
std::string PayReceiptPDF(const ledger::Book& book, std::optional<std::string_view> sig, const biz::PayReceipt& r);

}  // namespace qv::server
