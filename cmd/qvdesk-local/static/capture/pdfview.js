// A PDF shown in a dialog through the browser's own viewer. The viewer takes the keyboard when it
// shows a message of its own (a file it cannot read, a password to ask for): the field being typed
// in would lose the focus, and Escape and Tab would no longer reach the dialog. So the preview is
// covered by a button that hands it the keyboard only when pressed, and until then a focus the
// viewer takes goes back to the dialog's field that had it.
import { L, esc } from '../core/util.js';

// The preview's markup; `cls` names the frame.
export function pdfHtml(cls) {
  const say = esc(L('在这里阅读 PDF', 'Read the PDF here'));
  return '<div class="pdfbox"><iframe class="' + esc(cls) + '" title="PDF" tabindex="-1"></iframe>' +
    '<button type="button" class="pdfcover" aria-label="' + say + '" title="' + say + '"></button></div>';
}

// Loads the file into the preview of `root` (its dialog).
export function showPdf(root, url) {
  const frame = root.querySelector('.pdfbox iframe');
  if (!frame) return;
  const cover = frame.nextElementSibling;
  const dialog = frame.closest('.modal') || root;
  // The dialog gives its first field the focus once it is up: the field that had it last is the
  // one it goes back to.
  let had = null;
  dialog.addEventListener('focusin', (e) => { had = e.target; });
  // A focus that moves into a frame leaves the window: that is when it is looked at. It is given
  // back once the move is done (given back inside the blur, the page would only seem to have it).
  const giveBack = () => {
    if (!frame.isConnected) {
      window.removeEventListener('blur', left);
      return;
    }
    if (document.activeElement !== frame) return;
    const to = had && had.isConnected && dialog.contains(had) ? had : cover;
    to.dataset.quietFocus = '1';
    to.focus();
    delete to.dataset.quietFocus;
  };
  const left = () => setTimeout(giveBack, 0);
  window.addEventListener('blur', left);
  cover.addEventListener('click', () => {
    window.removeEventListener('blur', left);
    cover.remove();
    frame.tabIndex = 0;
    frame.focus();
  });
  frame.src = url;
}
