// Parts of the transaction dialog that other page files provide once they are loaded: the receipt
// reader (scan page), the attachments card (documents page) and the payment-receipt button
// (payment receipts). A page file that brings one sets it here when the page file is loaded; until
// then the dialog leaves that part out.
export const extras = {
  // scanOne(file) → the stored receipt record, or null.
  scanOne: null,
  // attachBox(container, entryId, readOnly) draws the attachments of an entry.
  attachBox: null,
  // payReceiptButton(entry) → button markup or ''; bindPayReceiptButton(body, entry, done).
  payReceiptButton: null,
  bindPayReceiptButton: null,
};
