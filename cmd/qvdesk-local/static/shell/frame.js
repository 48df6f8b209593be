// The frame of the screens shown before the shell (setup, recovery code, unlock, reset) and the
// language picker shared with the shell's top bar.
import { S, T, esc, api, setBody } from '../core/util.js';

const LANGS = ['zh-Hans', 'zh-Hant', 'en', 'bi'];
const LANG_KEYS = { 'zh-Hans': 'lang_hans', 'zh-Hant': 'lang_hant', en: 'lang_en', bi: 'lang_bi' };

export function setDocLang() {
  document.documentElement.lang = S.lang === 'en' ? 'en' : S.lang === 'zh-Hant' ? 'zh-Hant' : 'zh-Hans';
}

// Both languages side by side: each "中文 / English" text is one text node in a Chinese page. The
// English half is put in a span of its own marked lang="en" (in a chart's SVG texts and titles, a
// tspan), so that a screen reader reads it in an English voice; the text itself stays the same.
// Lists' options and form values cannot hold markup and are left as they are.
const HAN = /[\u2e80-\u9fff\uf900-\ufaff]/;
const NOT_EN = /[\u2e80-\u9fff\uf900-\ufaff\u3000-\u303f\uff00-\uffef]/;
const KEEP = new Set(['OPTION', 'OPTGROUP', 'SELECT', 'TEXTAREA', 'SCRIPT', 'STYLE', 'TITLE']);

const XHTML = 'http://www.w3.org/1999/xhtml';
const SVG = 'http://www.w3.org/2000/svg';

function markHalves(node) {
  const text = node.nodeValue;
  const parent = node.parentNode;
  if (!text.includes(' / ') || !parent || (parent.namespaceURI !== XHTML && parent.namespaceURI !== SVG) ||
      KEEP.has(parent.nodeName) || parent.closest('[lang="en"]')) return;
  const svg = parent.namespaceURI === SVG;
  const out = [];
  let rest = text;
  let from = 0;
  for (;;) {
    const at = rest.indexOf(' / ', from);
    if (at < 0) break;
    const after = rest.slice(at + 3);
    const stop = after.search(NOT_EN);
    let en = stop < 0 ? after : after.slice(0, stop);
    en = en.replace(/[\s;·,|]+$/, '');
    if (!HAN.test(rest.slice(0, at)) || !/^[A-Za-z0-9$(“"'#]/.test(en)) {
      from = at + 3;
      continue;
    }
    out.push(rest.slice(0, at + 3));
    const span = svg ? document.createElementNS(SVG, 'tspan') : document.createElement('span');
    span.setAttribute('lang', 'en');
    span.textContent = en;
    out.push(span);
    rest = after.slice(en.length);
    from = 0;
  }
  if (!out.length) return;
  if (rest) out.push(rest);
  node.replaceWith(...out);
}

function markTree(root) {
  if (root.nodeType === 3) return markHalves(root);
  if (root.nodeType !== 1 || KEEP.has(root.nodeName)) return;
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found = [];
  for (let n = walk.nextNode(); n; n = walk.nextNode()) if (n.nodeValue.includes(' / ')) found.push(n);
  for (const n of found) markHalves(n);
}

let halves = null;

export function watchHalves() {
  if (halves || !document.body) return;
  halves = new MutationObserver((muts) => {
    if (S.lang !== 'bi') return;
    for (const m of muts) for (const n of m.addedNodes) if (n.isConnected) markTree(n);
  });
  halves.observe(document.body, { childList: true, subtree: true });
  if (S.lang === 'bi') markTree(document.body);
}

export function langPicker() {
  return '<label class="langpick"><span>' + esc(T('lang')) + '</span><select id="langSel" data-nosearch>' +
    LANGS.map((l) => '<option value="' + l + '"' + (l === S.lang ? ' selected' : '') + '>' +
      esc(T(LANG_KEYS[l])) + '</option>').join('') + '</select></label>';
}

// What is typed in the fields of a screen before the shell, by name: a change of language draws
// the screen again and puts it back (a password half typed is not typed twice).
function typedOnScreen() {
  const main = document.querySelector('.bare main');
  if (!main) return [];
  return [...main.querySelectorAll('input[name], textarea[name]')]
    .filter((el) => el.type !== 'checkbox' && el.type !== 'radio' && el.type !== 'file' && el.value)
    .map((el) => [el.name, el.value]);
}

function putBackOnScreen(kept) {
  const main = document.querySelector('.bare main');
  if (!main) return;
  for (const [name, value] of kept) {
    const el = main.querySelector('[name="' + CSS.escape(name) + '"]');
    if (el && !el.value) el.value = value;
  }
}

// The language is saved on the server (no session needed), so it holds on the unlock screen too.
export function bindLang(redraw) {
  const sel = document.getElementById('langSel');
  if (!sel) return;
  sel.addEventListener('change', async () => {
    S.lang = sel.value;
    setDocLang();
    try {
      await api('/api/settings', { method: 'PUT', body: { lang: S.lang } });
    } catch {
      // the choice still holds for this page
    }
    const kept = typedOnScreen();
    await redraw();
    putBackOnScreen(kept);
  });
}

// Replaces the page with the frame and returns its card; a language change calls redraw.
export function bare(markup, redraw) {
  setBody('<div class="bare"><header class="bare-top">' +
    '<img src="img/logo-256.png" width="64" height="64" alt="">' +
    '<b class="brand-name">' + esc(T('app_name')) + '</b><span class="muted">' + esc(T('local_edition')) + '</span>' +
    '<span class="spacer"></span>' + langPicker() + '</header>' +
    '<main class="card narrow">' + markup + '</main>' +
    '<p class="muted small center">' + esc(T('disclaimer')) + '</p></div>', 'bare-body');
  if (redraw) bindLang(redraw);
  const main = document.querySelector('.bare main');
  // The screen's heading is its one heading of the first level and names the window.
  const head = main.querySelector('h1, h2');
  if (head?.tagName === 'H2') {
    head.setAttribute('role', 'heading');
    head.setAttribute('aria-level', '1');
  }
  document.title = [head?.textContent.trim(), T('app_name')].filter(Boolean).join(' – ');
  return main;
}
