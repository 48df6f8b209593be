// Parts that other page files provide once they are loaded: in the transaction dialog the receipt
// reader (scan page), the attachments card (documents page) and the payment-receipt button
// (payment receipts); on the tax package page the audit-risk card (audit-risk page) and the
// audit-package button (audit pack). A page file that brings one sets it here when the page file is
// loaded; until then the page leaves that part out.
export const extras = {
  // scanOne(file) → the stored receipt record, or null.
  scanOne: null,
  // attachBox(container, entryId, readOnly) draws the attachments of an entry.
  attachBox: null,
  // payReceiptButton(entry) → button markup or ''; bindPayReceiptButton(body, entry, done).
  payReceiptButton: null,
  bindPayReceiptButton: null,
  // auditRiskCard(year) → a promise of the audit-risk card's markup ('' when the book has none).
  auditRiskCard: null,
  // auditButton() → the audit-package button's markup (element id "auditPk"); bindAuditButton(year)
  // makes that button, when present, open the audit package of the year.
  auditButton: null,
  bindAuditButton: null,
};
