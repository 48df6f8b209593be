// What every page of an open book needs: loading the open book into the shared state.
import { S, api, localStorageSet } from './util.js';

// The book's own pages by key; the accounts page and the transaction dialog join this file.
export const PAGES = {};

export async function loadBook(id) {
  const b = await api('/api/books/' + encodeURIComponent(id));
  S.book = b;
  S.accounts = b.accounts || [];
  S.closed = b.closed_years || [];
  localStorageSet('qv_book', id);
  return b;
}
