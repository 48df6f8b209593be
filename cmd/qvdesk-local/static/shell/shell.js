// The shell: top bar, side menu and view, with routing by the location hash.
import { S, T, L, esc, api, toast, localStorageGet, setBody } from '../core/util.js';
import { emptyPage } from './lockwatch.js';
import { langPicker, bindLang } from './frame.js';
import { provide, go, bookOfHash } from '../core/nav.js';
import * as book from '../books/book.js';
import * as entries from '../books/entries.js';
import * as reports from '../books/reports.js';
import * as logpage from '../books/logpage.js';
import { MODULE_PAGES } from './registry.js';
import { refreshTodoBadge } from '../planning/todo.js';
import { homePage } from './home.js';
import { settingsPage } from './settings.js';

// Pages of the open book by key (accounts, entries, reports, log), merged from their page files.
const BOOK_PAGES = { ...book.PAGES, ...entries.PAGES, ...reports.PAGES, ...logpage.PAGES };

// True while the shell waits for the book list: an address change then waits for the shell's own
// first drawing (a book page asked for before the open book is loaded would send the user home).
let starting = false;
let loading = Promise.resolve();

export async function shell() {
  starting = true;
  setBody('<a class="skip" href="#view">' + esc(L('跳到页面内容', 'Skip to content')) + '</a>' +
    '<header class="top"><a class="brand" href="#/home">' +
    '<img src="img/logo-256.png" width="34" height="34" alt=""><b>' + esc(T('app_name')) + '</b></a>' +
    '<label class="booksel"><span class="sr">' + esc(T('books')) + '</span><select id="bookSel" data-nosearch></select></label>' +
    '<span class="spacer"></span>' +
    (typeof book.entryModal === 'function'
      ? '<button type="button" id="newEntry" class="btn primary">＋ ' + esc(T('new_entry')) + '</button>' : '') +
    langPicker() +
    '<button type="button" id="lockBtn" class="btn">🔒 ' + esc(T('lock')) + '</button></header>' +
    '<div class="layout"><nav id="sideNav" class="side"></nav><main id="view" class="view" tabindex="-1"></main></div>');
  bindLang(shell);
  // The first stop of Tab passes the top bar and the menu: the page's own controls come next.
  // The address is the page's (routing reads the hash), so the link moves the focus itself.
  document.querySelector('a.skip').addEventListener('click', (e) => {
    e.preventDefault();
    document.getElementById('view')?.focus();
  });
  document.getElementById('lockBtn').addEventListener('click', async () => {
    try {
      await api('/api/lock', { method: 'POST' });
    } catch {
      // the status decides what shows next
    }
    // Nothing of the books stays in the page, nor in its other windows: they start again on the
    // unlock screen.
    emptyPage({ forget: true });
  });
  document.getElementById('newEntry')?.addEventListener('click', async () => {
    // Pressed before the book list is in, it waits for it rather than say there is no book.
    await loading;
    if (!S.book) return toast(T('no_books'), true);
    book.entryModal(null, () => render());
  });
  document.getElementById('bookSel').addEventListener('change', async (e) => {
    try {
      await book.loadBook(e.target.value);
      go('#/home');
    } catch (err) {
      if (err.status !== 401) toast(err.message, true);
    }
  });
  const books = refreshBooks();
  loading = books.catch(() => {});
  try {
    await books;
  } catch (err) {
    if (err.status === 401) return;
    toast(err.message, true);
  } finally {
    starting = false;
  }
  render();
}

export async function refreshBooks() {
  S.books = await api('/api/books');
  if (!Array.isArray(S.books)) S.books = [];
  if (!S.book || !S.books.some((b) => b.id === S.book.info.id)) {
    S.book = null;
    S.accounts = [];
    S.closed = [];
    // The book the address names, else the one opened last.
    const named = route().book;
    const want = S.books.some((b) => b.id === named) ? named : localStorageGet('qv_book');
    const pick = S.books.find((b) => b.id === want) || S.books[0];
    if (pick) await book.loadBook(pick.id);
  }
  const sel = document.getElementById('bookSel');
  if (!sel) return;
  sel.replaceChildren(...S.books.map((b) => {
    const o = document.createElement('option');
    o.value = b.id;
    o.textContent = b.name;
    o.selected = S.book?.info?.id === b.id;
    return o;
  }));
  sel.closest('label').hidden = S.books.length === 0;
}

// A book's page is addressed with the book (core/nav.js), so that a bookmark or a reload opens that
// book's page, whichever book was used last. An address without the book ("#/reports", as older
// bookmarks and the pages' own links have it) is the page of the book open in the window, and is
// written with it once drawn.
export function route() {
  const { book, rest } = bookOfHash();
  const parts = rest.split('?')[0].split('/');
  return { page: parts[0] || 'home', arg: parts.slice(1).join('/'), book };
}

// Whether the page belongs to the open book (the home and settings pages belong to none).
function bookPage(page) {
  return page !== 'home' && page !== 'settings' && (Boolean(BOOK_PAGES[page]) || modulePages().some((p) => p.key === page));
}

// The address of a page: with the open book for a book's page.
function pageAddr(key) {
  return S.book && bookPage(key) ? '#/b/' + S.book.info.id + '/' + key : '#/' + key;
}

function markPicker() {
  const sel = document.getElementById('bookSel');
  if (sel && S.book) sel.value = S.book.info.id;
}

// Opens the book the address names when another one is open; writes the open book into the
// address of a book's page that names none (in place: Back does not stop at the address without
// it). False when nothing is to be drawn: the book is not among the books (the home page is asked
// for instead), or it could not be read.
async function bookOfAddress() {
  const { page, book: want } = route();
  if (want && want !== S.book?.info?.id) {
    if (!S.books.some((b) => b.id === want)) {
      toast(T('book_gone'), true);
      location.hash = '#/home';
      return false;
    }
    try {
      await book.loadBook(want);
    } catch (err) {
      if (err.status !== 401) toast(err.message, true);
      return false;
    }
    markPicker();
    return true;
  }
  if (!want && S.book && bookPage(page)) {
    history.replaceState(history.state, '', '#/b/' + S.book.info.id + '/' + location.hash.replace(/^#\/?/, ''));
  }
  return true;
}

export function modulePages() {
  const info = S.book?.info;
  if (!info) return [];
  return MODULE_PAGES.filter((p) => (!p.types || !p.types.length || p.types.includes(info.type)) &&
    (!p.countries || p.countries.includes(info.country)));
}

function link(key, label) {
  return '<a href="' + esc(pageAddr(key)) + '" data-page="' + esc(key) + '">' + esc(label) + '</a>';
}

export function navHtml() {
  const mods = modulePages();
  const lbl = (p) => L(p.label[0], p.label[1]);
  const out = [];
  for (const p of mods.filter((m) => m.top)) out.push(link(p.key, lbl(p)));
  out.push(link('home', T('nav_home')));
  for (const p of mods.filter((m) => m.first)) out.push(link(p.key, lbl(p)));
  // Book pages show once their page files provide them.
  for (const [k, t] of [['entries', 'nav_entries'], ['accounts', 'nav_accounts'], ['reports', 'nav_reports']]) {
    if (S.book && BOOK_PAGES[k]) out.push(link(k, T(t)));
  }
  for (const p of mods.filter((m) => m.afterReports)) out.push(link(p.key, lbl(p)));
  const rest = mods.filter((m) => !m.top && !m.first && !m.after && !m.afterReports);
  for (const p of mods.filter((m) => m.after && !m.top && !m.first && !m.afterReports)) {
    const at = rest.findIndex((r) => r.key === p.after);
    if (at >= 0) rest.splice(at + 1, 0, p);
    else rest.push(p);
  }
  if (rest.length) {
    out.push('<hr>');
    for (const p of rest) out.push(link(p.key, lbl(p)));
  }
  out.push('<hr>');
  if (S.book && BOOK_PAGES.log) out.push(link('log', L('日志', 'Log')));
  out.push(link('settings', T('nav_settings')));
  return out.join('');
}

function notice(msg) {
  const p = document.createElement('p');
  p.className = 'notice bad';
  p.textContent = msg;
  return p;
}

let drawing = 0;

// Each drawing gets a view of its own, which replaces the one on show once the page is drawn.
// A drawing overtaken by a newer one (a slow reply, a quick second click) is dropped: its page
// writes into its own element, which never shows. Pages take the view by its id before their
// first wait.
export async function render() {
  if (!document.getElementById('view') || starting) return;
  if (!(await bookOfAddress())) return;
  const last = document.getElementById('view');
  if (!last) return;
  const gen = ++drawing;
  const { page, arg } = route();
  const hash = location.hash;
  const bookId = S.book?.info?.id || '';
  // A new address asked for from the menu, the top bar or the page leaves the focus on nothing
  // once the old page goes: the new page's heading takes it then. The shell's first page leaves
  // it at the start, where the skip link is the first stop.
  const moved = shownHash !== null && hash !== shownHash;
  const nav = document.getElementById('sideNav');
  nav.innerHTML = navHtml();
  refreshTodoBadge();
  for (const a of nav.querySelectorAll('a[data-page]')) {
    const on = a.dataset.page === page;
    a.classList.toggle('on', on);
    if (on) a.setAttribute('aria-current', 'page');
  }
  const view = document.createElement('main');
  view.className = 'view';
  view.tabIndex = -1;
  view.hidden = true;
  last.removeAttribute('id');
  view.id = 'view';
  last.parentNode.append(view);
  try {
    const mod = modulePages().find((p) => p.key === page);
    if (page === 'home') await homePage();
    else if (page === 'settings') await settingsPage();
    else if (mod) await mod.render(arg, render);
    else if (BOOK_PAGES[page]) {
      if (!S.book) {
        location.hash = '#/home';
        return;
      }
      await BOOK_PAGES[page](arg, render);
    } else await homePage();
  } catch (err) {
    if (err && err.status === 401) return;
    view.replaceChildren(notice(err && err.message ? err.message : String(err)));
  }
  if (gen !== drawing || !view.isConnected) {
    view.remove();
    return;
  }
  for (const v of view.parentNode.querySelectorAll('main.view')) if (v !== view) v.remove();
  // The view on show says which drawing it is and what it was drawn for (the address and the
  // open book), so that whoever waits for a page can tell it from the one it replaced.
  view.dataset.drawn = String(gen);
  view.dataset.route = hash;
  view.dataset.book = bookId;
  view.hidden = false;
  // The document keeps the number of the last drawing shown: while the next one is under way
  // the view it replaces has given up its id.
  document.documentElement.dataset.drawn = String(gen);
  shownHash = hash;
  const head = pageHeading(view);
  document.title = [head?.textContent.trim() || nav.querySelector('a.on')?.textContent.trim() || '',
    S.book?.info?.name || '', T('app_name')].filter(Boolean).join(' – ');
  const lost = !document.activeElement || document.activeElement === document.body || nav.contains(document.activeElement);
  if (moved && lost && head) head.focus({ preventScroll: true });
}

let shownHash = null;

// The page's own heading (its first, in its top bar) is the page's one heading of the first level;
// it can take the focus from the page's code, not by Tab.
export function pageHeading(view) {
  let head = view.querySelector('h1, h2');
  if (!head) {
    // A page without a heading of its own (the home page) is named by its menu entry.
    const name = document.querySelector('#sideNav a.on')?.textContent.trim();
    if (!name) return null;
    head = document.createElement('h1');
    head.className = 'sr';
    head.textContent = name;
    view.prepend(head);
  }
  if (head.tagName === 'H2') {
    head.setAttribute('role', 'heading');
    head.setAttribute('aria-level', '1');
  }
  if (!head.hasAttribute('tabindex')) head.tabIndex = -1;
  return head;
}

provide({ render, refreshBooks });
