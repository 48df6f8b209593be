// The client's entry script: picks the first screen from the server's status and brings the page
// back to it, emptied, whenever the server answers "locked".
import './core/select.js';
import { S, T, api, toast, closeModal, sessionSecret } from './core/util.js';
import { watchLock, lockedNote, noteTold, clearLockedNote, lockedMet, secretDropped, isEmptying } from './shell/lockwatch.js';
import { setDocLang, watchHalves } from './shell/frame.js';
import { setupScreen, recoveryShowScreen, recoveryConfirmScreen, unlockScreen, resetScreen, confirmPutOff, newerScreen } from './shell/screens.js';
import { shell, render } from './shell/shell.js';
import { provide } from './core/nav.js';

export { setupScreen, recoveryShowScreen, recoveryConfirmScreen, unlockScreen, resetScreen, shell, render };
export { refreshBooks, route, navHtml, modulePages } from './shell/shell.js';
export { homePage, backupCard, verifyModal } from './shell/home.js';
export { settingsPage } from './shell/settings.js';
export { langPicker, bindLang, bare } from './shell/frame.js';
export { localStorageGet, localStorageSet } from './core/util.js';

function fatal(msg) {
  const p = document.createElement('p');
  p.className = 'notice bad';
  p.textContent = msg;
  document.body.className = '';
  document.body.replaceChildren(p);
}

let booting = null;

export function boot() {
  // Several requests may answer "locked" at once; one restart is enough.
  if (!booting) booting = start().finally(() => { booting = null; });
  return booting;
}

async function start() {
  try {
    S.status = await api('/api/status');
  } catch (err) {
    fatal(err.message);
    return;
  }
  S.lang = S.status.settings?.lang || 'zh-Hans';
  setDocLang();
  watchHalves();
  // The lock's notice, once; the unlock screen keeps saying what the lock dropped.
  const note = lockedNote();
  if (note && !note.told) {
    toast(T('locked'), true);
    noteTold();
  }
  const st = S.status;
  if (st.newer_version) return newerScreen(st.newer_version);
  if (!st.initialized) return setupScreen();
  if (!st.unlocked) {
    S.book = null;
    S.accounts = [];
    S.closed = [];
    return unlockScreen(false);
  }
  if (st.must_reset_password) return resetScreen();
  const rc = (st.backups || []).find((b) => b.kind === 'recovery');
  if (rc && !rc.last_verified && !confirmPutOff()) return recoveryConfirmScreen();
  // Unlocked: what the lock's note says is over.
  clearLockedNote();
  return shell();
}

provide({ boot });
watchLock();

// The program locked (its idle time ran out, the lock in another window or browser, a restart):
// a page that shows the books drops them all and tells the page's other windows; one still on
// the screens before them starts over.
document.addEventListener('qv-locked', () => {
  if (isEmptying()) return;
  if (document.getElementById('view')) return lockedMet();
  closeModal();
  toast(T('locked'), true);
  boot();
});

// The secret kept for every window of the program's page changed in another window. Gone (its
// Lock, its idle time): this window drops the books as well. A new one (an unlock there): a
// window on the unlock screen opens with it, without asking again.
window.addEventListener('storage', (e) => {
  if ((e.key !== 'qv_secret' && e.key !== null) || isEmptying()) return;
  const showsBooks = Boolean(document.getElementById('view'));
  if (!sessionSecret()) {
    if (showsBooks) secretDropped();
  } else if (!showsBooks && S.status?.initialized && !S.status.unlocked) {
    boot();
  }
});

window.addEventListener('hashchange', () => {
  if (!document.getElementById('view')) return;
  closeModal();
  render();
});

boot();
