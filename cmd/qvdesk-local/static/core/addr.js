// The page address: the query after "?" in the location hash, and addresses built from values.
import { atHash, bookOfHash } from './nav.js';

// The query of the current page address (the part of the hash after its first "?").
export function hashQuery() {
  const h = location.hash;
  const at = h.indexOf('?');
  return new URLSearchParams(at < 0 ? '' : h.slice(at + 1));
}

// The page key of the current address ("reports" for "#/reports" and for the book's own address
// "#/b/<book id>/reports").
export function hashPage() {
  return bookOfHash().rest.split(/[/?]/)[0];
}

// "#/" + path, followed by "?" and the values that are neither empty nor absent, when any remain.
export function hashFor(path, params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params || {})) {
    if (v !== '' && v !== null && v !== undefined && v !== false) q.append(k, String(v));
  }
  const qs = q.toString();
  return '#/' + path + (qs ? '?' + qs : '');
}

// Sets the address; when it is already the current one, the page is drawn again through redraw.
export function goTo(hash, redraw) {
  if (atHash(hash)) redraw();
  else location.hash = hash;
}
