// The lock as the page keeps it: the page empties itself once the owner has not used the program
// for the idle minutes, whatever the program answers (a stopped program, or another server on its
// port, answers nothing that can be trusted); it asks the program every few seconds whether it
// has locked (its idle time, the Lock in another browser, an unlock elsewhere, a restart) and
// tells the page's other windows when it meets a lock; and it keeps, for the unlock screen, what
// the lock dropped.
import { S, T, esc, api, send, closeModal, lastUse, forgetSecret, POLL_HEADER } from '../core/util.js';
import { bare } from './frame.js';

// How often a window showing the books asks the program whether it has locked; the program itself
// checks its idle time every 20 seconds.
const CHECK_MS = 5000;
const NOTE_KEY = 'qv_locked_note';
const POLL = { [POLL_HEADER]: '1' };

let chan = null;
try {
  chan = new BroadcastChannel('qv-lock');
} catch {
  chan = null;
}

function idleMs() {
  return Math.max(1, Number(S.status?.settings?.idle_minutes) || 15) * 60000;
}

// How long before the lock its notice shows: the last minute, and on a short lock its last half,
// so that a one-minute lock does not warn from its first moment.
function warnMs() {
  return Math.min(60000, idleMs() / 2);
}

const shown = () => Boolean(document.getElementById('view'));

// A reply of the program's status, as the program words it: another server on the program's port
// answers something else, or nothing that parses.
function isProgram(st) {
  return Boolean(st) && typeof st === 'object' && typeof st.initialized === 'boolean' &&
    typeof st.unlocked === 'boolean' && typeof st.version === 'string';
}

// The program's status, asked as the page's own check (it is not the owner's use and keeps
// nothing awake); null when nothing answers or what answers is not the program.
async function askProgram() {
  try {
    const r = await send('/api/status', { credentials: 'same-origin', headers: POLL });
    const st = await r.json();
    return isProgram(st) ? st : null;
  } catch {
    return null;
  }
}

// ---- the notice before the lock ----------------------------------------------------------------

// The notice is a bar across the top of the window that moves the page, its top bar and any
// dialog down by its own height (--lockbar), so that it lies over no control.
let lockBar = null;

// "In a minute" while most of a minute is left; else the seconds left, to the next five.
function soonText(left) {
  if (left >= 45000) return T('lock_soon');
  return T('lock_soon_secs', Math.max(5, Math.ceil(left / 5000) * 5));
}

function lockNote(show, left = 0) {
  let note = document.getElementById('locknote');
  if (!show) {
    note?.remove();
    lockBar?.disconnect();
    lockBar = null;
    document.documentElement.style.removeProperty('--lockbar');
    return;
  }
  if (note) return;
  note = document.createElement('div');
  note.id = 'locknote';
  note.className = 'locknote no-print';
  note.setAttribute('role', 'alert');
  const text = document.createElement('span');
  text.textContent = soonText(left);
  const stay = document.createElement('button');
  stay.type = 'button';
  stay.className = 'btn sm primary';
  stay.textContent = T('stay_signed_in');
  stay.addEventListener('click', stayAwake);
  note.append(text, ' ', stay);
  document.body.prepend(note);
  const room = () => document.documentElement.style.setProperty('--lockbar', note.offsetHeight + 'px');
  room();
  lockBar = new ResizeObserver(room);
  lockBar.observe(note);
}

// A status request of a signed-in page counts as use, so the idle time starts over.
async function stayAwake() {
  lockNote(false);
  try {
    await api('/api/status');
  } catch {
    // the next check tells what state the program is in
  }
}

// Someone typing or pressing while the notice is on show is there: that is a wish to stay (a
// dialog keeps Tab inside itself, away from the notice's button).
for (const ev of ['keydown', 'pointerdown']) {
  document.addEventListener(ev, (e) => {
    if (document.getElementById('locknote') && !e.target.closest?.('#locknote')) stayAwake();
  }, true);
}

// ---- what the lock dropped ---------------------------------------------------------------------

// The open dialog's name, when it holds fields the owner may have filled in: its heading, without
// what follows a " · " (a loan's name, a receipt's number: the books' own words stay out).
function dialogName() {
  const modal = document.querySelector('.modal-back .modal');
  if (!modal || !modal.querySelector('input:not([type=hidden]):not([type=button]):not([type=submit]), textarea, select')) return null;
  const head = modal.querySelector('h1, h2, h3, h4');
  const name = (head?.textContent || '').split(' · ')[0].trim();
  return name.length > 80 ? name.slice(0, 79) + '…' : name;
}

// Kept in this window's session storage until the owner unlocks: why the page locked ("idle":
// the idle minutes passed without use; "locked": the program locked or ended the session) and the
// dialog it dropped. A reload in between keeps it.
function keepNote(why) {
  const note = { why, minutes: Math.round(idleMs() / 60000) };
  const dialog = dialogName();
  if (dialog !== null) note.dialog = dialog;
  try {
    sessionStorage.setItem(NOTE_KEY, JSON.stringify(note));
  } catch {
    // no notice then
  }
}

export function lockedNote() {
  let v = null;
  try {
    v = sessionStorage.getItem(NOTE_KEY);
  } catch {
    return null;
  }
  if (!v) return null;
  try {
    const note = JSON.parse(v);
    return note && typeof note === 'object' ? note : { why: 'locked' };
  } catch {
    return { why: 'locked' };
  }
}

// The note has been told once as a notice; the unlock screen keeps showing it.
export function noteTold() {
  const note = lockedNote();
  if (!note) return;
  try {
    sessionStorage.setItem(NOTE_KEY, JSON.stringify({ ...note, told: true }));
  } catch {
    // told again after a reload then
  }
}

export function clearLockedNote() {
  try {
    sessionStorage.removeItem(NOTE_KEY);
  } catch {
    // nothing kept
  }
}

// The note's sentences.
export function lockedNoteText(note) {
  if (!note) return '';
  const m = Number(note.minutes) || 0;
  const out = [note.why === 'idle' && m > 0 ? (m === 1 ? T('locked_idle_1') : T('locked_idle', m)) : T('locked_other')];
  if (typeof note.dialog === 'string') out.push(note.dialog ? T('locked_dialog', note.dialog) : T('locked_dialog_any'));
  // Chinese sentences follow one another without a space.
  return out.join(S.lang === 'zh-Hans' || S.lang === 'zh-Hant' ? '' : ' ');
}

// Why a lock met now came: the idle minutes (give or take the program's 20-second round) passed
// without use, or else something else ended the session.
function whyNow() {
  return Date.now() - lastUse() >= idleMs() - 30000 ? 'idle' : 'locked';
}

// ---- emptying the page -------------------------------------------------------------------------

let emptying = false;

export function isEmptying() {
  return emptying;
}

// The page shows nothing of the books from now on: the dialog and every drawing go at once, and
// the shared state with them; once the program answers, the page is loaded afresh (which drops
// everything its scripts held) and comes back on the unlock screen, at the same address. While
// nothing answers (a stopped program), a screen says so and the page keeps asking. `forget` drops
// the stored secret (the Lock, and the idle time passed: every window then needs the password);
// `why` keeps the note for the unlock screen.
export function emptyPage({ forget = false, why = '' } = {}) {
  if (emptying) return;
  emptying = true;
  if (why) keepNote(why);
  if (forget) forgetSecret();
  closeModal(false);
  lockNote(false);
  S.book = null;
  S.books = [];
  S.accounts = [];
  S.closed = [];
  S.status = S.status ? { settings: S.status.settings } : null;
  waitScreen(false);
  reloadWhenAnswered();
}

function waitScreen(silent) {
  const note = lockedNoteText(lockedNote());
  const card = bare('<h2>' + esc(T('locked_title')) + '</h2>' +
    (note ? '<p class="notice bad lockednote">' + esc(note) + '</p>' : '') +
    (silent ? '<p class="waiting" role="status">' + esc(T('locked_wait')) + '</p>' : ''), () => waitScreen(silent));
  card.classList.add('locked');
}

async function reloadWhenAnswered() {
  let told = false;
  for (;;) {
    if (await askProgram()) {
      location.reload();
      return;
    }
    if (!told) waitScreen(true);
    told = true;
    await new Promise((r) => setTimeout(r, CHECK_MS));
  }
}

// A window that meets "locked" tells the others, which ask the program at once.
function tellLocked() {
  try {
    chan?.postMessage('locked');
  } catch {
    // each window's own check finds it
  }
}

// Another window, or a request of this one, met "locked" (the document event "qv-locked").
export function lockedMet() {
  tellLocked();
  emptyPage({ why: whyNow() });
}

// Another window dropped the stored secret (its Lock, or its idle time passed).
export function secretDropped() {
  emptyPage({ why: whyNow() === 'idle' ? 'idle' : '' });
}

// ---- the watch ---------------------------------------------------------------------------------

let checking = false;

async function check() {
  if (!shown() || emptying) {
    lockNote(false);
    return;
  }
  const idle = Date.now() - lastUse();
  // The page's own idle time: it empties whatever the program says.
  if (idle >= idleMs()) {
    emptyPage({ forget: true, why: 'idle' });
    return;
  }
  lockNote(idle >= idleMs() - warnMs(), idleMs() - idle);
  if (checking) return;
  checking = true;
  let st = null;
  try {
    st = await askProgram();
  } finally {
    checking = false;
  }
  if (!st || !shown() || emptying) return;
  if (S.status?.settings && st.settings?.idle_minutes) S.status.settings.idle_minutes = st.settings.idle_minutes;
  if (st.initialized && !st.unlocked) document.dispatchEvent(new Event('qv-locked'));
}

let timer = null;

// Watches while the books are on show: every few seconds, at once when the window comes back into
// view (a lid opened, a tab chosen: its timers may have slept), and at once when another window
// says it met a lock.
export function watchLock() {
  clearInterval(timer);
  timer = setInterval(check, CHECK_MS);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) check(); });
  window.addEventListener('pageshow', () => check());
  window.addEventListener('focus', () => check());
  if (chan) chan.onmessage = () => check();
}
