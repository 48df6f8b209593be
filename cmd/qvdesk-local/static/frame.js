// The frame of the screens shown before the shell (setup, recovery code, unlock, reset) and the
// language picker shared with the shell's top bar.
import { S, T, esc, api, setBody } from './util.js';

const LANGS = ['zh-Hans', 'zh-Hant', 'en', 'bi'];
const LANG_KEYS = { 'zh-Hans': 'lang_hans', 'zh-Hant': 'lang_hant', en: 'lang_en', bi: 'lang_bi' };

export function setDocLang() {
  document.documentElement.lang = S.lang === 'en' ? 'en' : S.lang === 'zh-Hant' ? 'zh-Hant' : 'zh-Hans';
}

export function langPicker() {
  return '<label class="langpick"><span>' + esc(T('lang')) + '</span><select id="langSel" data-nosearch>' +
    LANGS.map((l) => '<option value="' + l + '"' + (l === S.lang ? ' selected' : '') + '>' +
      esc(T(LANG_KEYS[l])) + '</option>').join('') + '</select></label>';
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
    redraw();
  });
}

// Replaces the page with the frame and returns its card; a language change calls redraw.
export function bare(markup, redraw) {
  setBody('<div class="bare"><header class="bare-top">' +
    '<img src="logo-256.png" width="64" height="64" alt="">' +
    '<b class="brand-name">' + esc(T('app_name')) + '</b><span class="muted">' + esc(T('local_edition')) + '</span>' +
    '<span class="spacer"></span>' + langPicker() + '</header>' +
    '<main class="card narrow">' + markup + '</main>' +
    '<p class="muted small center">' + esc(T('disclaimer')) + '</p></div>', 'bare-body');
  if (redraw) bindLang(redraw);
  return document.querySelector('.bare main');
}
