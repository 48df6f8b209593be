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

// Sets the hash and draws, also when the hash is already that one.
export function go(hash) {
  if (location.hash === hash) return render();
  location.hash = hash;
  return Promise.resolve();
}

export function refreshBooks() {
  return hooks.refreshBooks ? hooks.refreshBooks() : Promise.resolve();
}

export function restart() {
  return hooks.boot ? hooks.boot() : Promise.resolve();
}
