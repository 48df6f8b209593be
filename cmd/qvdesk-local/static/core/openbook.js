// Loading a book into the shared state as the open book; the pages and the transaction dialog
// that reload it import this instead of the book page file, which imports them.
import { S, api, localStorageSet } from './util.js';

export async function loadBook(id) {
  const b = await api('/api/books/' + encodeURIComponent(id));
  S.book = b;
  S.accounts = b.accounts || [];
  S.closed = b.closed_years || [];
  localStorageSet('qv_book', id);
  return b;
}
