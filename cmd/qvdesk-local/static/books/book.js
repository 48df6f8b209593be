// What every page of an open book needs: loading the open book into the shared state, the address
// of one entry, the transaction dialog (entry.js) and the accounts page (accounts.js).
import { accountsPage } from './accounts.js';

export { entryModal } from './entry.js';
export { loadBook } from '../core/openbook.js';

// The book's own pages by key, merged by the shell into its book pages.
export const PAGES = { accounts: accountsPage };

// The entries page around an entry's date (15 days either side, counted at noon UTC so that no
// time zone moves a day), opening that entry.
export function entryHref(id, date) {
  const at = Date.parse(String(date) + 'T12:00:00Z');
  const day = (n) => (Number.isFinite(at) ? new Date(at + n * 86400000).toISOString().slice(0, 10) : '');
  return '#/entries?from=' + day(-15) + '&to=' + day(15) + '&open=' + encodeURIComponent(id);
}
