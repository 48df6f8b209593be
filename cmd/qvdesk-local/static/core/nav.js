// What pages ask of the shell without importing it (imports run from the shell down to pages):
// draw the current page again, go to an address, reload the book list, and start over from the
// server's status. The shell and the entry script hand in their functions when they load.
const hooks = { render: null, refreshBooks: null, boot: null };

export function provide(fns) {
  Object.assign(hooks, fns);
}

export function render() {
  return hooks.render ? hooks.render() : Promise.resolve();
}

// The pages of a book are addressed with the book: "#/b/<book id>/<page>/<arg>?<query>". The book
// an address names ('' when none) and the rest of it after "#/" and the book.
export function bookOfHash(hash = location.hash) {
  const h = hash.replace(/^#\/?/, '');
  const m = /^b\/([0-9a-f]{32})(?:\/|$|(?=\?))/.exec(h);
  return m ? { book: m[1], rest: h.slice(m[0].length) } : { book: '', rest: h };
}

// Whether the address is the one on show: an address without the book ("#/reports") is the
// same as the open book's ("#/b/<book id>/reports"), which the shell writes in its place.
export function atHash(hash) {
  if (location.hash === hash) return true;
  const { book, rest } = bookOfHash();
  return Boolean(book) && !/^#\/b\//.test(hash) && '#/' + rest === hash;
}

// Sets the hash and draws, also when the hash is already that one.
export function go(hash) {
  if (atHash(hash)) return render();
  location.hash = hash;
  return Promise.resolve();
}

export function refreshBooks() {
  return hooks.refreshBooks ? hooks.refreshBooks() : Promise.resolve();
}

export function restart() {
  return hooks.boot ? hooks.boot() : Promise.resolve();
}
