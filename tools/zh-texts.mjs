// The Chinese texts the client can show: every quoted text holding a Han character in the client's
// files (pages, message table), the default charts of accounts, the module packages (account names
// and result texts they write) and the built-in tax and benefit tables. Shared by the generator of
// the Traditional Chinese tables and the test that checks the texts of each script.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
export const STATIC = join(ROOT, 'cmd/qvdesk-local/static');
// The Traditional Chinese tables, generated from the texts of the other files.
export const S2T = join(STATIC, 'core/s2t.js');

export const HAN = /\p{Script=Han}/u;

// The quoted texts of a source: JavaScript may also quote with backticks, which elsewhere
// (C++ comments) are only marks around names.
export function literals(src, backticks) {
  const out = [];
  const re = backticks
    ? /'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`/g
    : /'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"/g;
  for (const m of src.matchAll(re)) {
    const s = m[1] ?? m[2] ?? m[3] ?? '';
    if (HAN.test(s)) out.push(s.replace(/\\n|\n/g, ' '));
  }
  return out;
}

// Every file under dir (and its subdirectories) whose name ends with one of exts, tests and
// test data left out.
function walk(dir, exts) {
  const out = [];
  if (!existsSync(dir)) return out;
  for (const d of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, d.name);
    if (d.isDirectory()) {
      if (d.name !== 'testdata') out.push(...walk(p, exts));
    } else if (exts.some((e) => d.name.endsWith(e)) && !/_test\.|^test_/.test(d.name)) {
      out.push(p);
    }
  }
  return out;
}

// The source files whose texts reach the pages, s2t.js (the tables themselves) left out.
export function sourceFiles() {
  const files = walk(STATIC, ['.js']).filter((f) => f !== S2T).sort();
  files.push(...walk(join(ROOT, 'internal/charts'), ['.cpp']));
  files.push(...walk(join(ROOT, 'internal/modules'), ['.cpp', '.h']));
  files.push(...walk(join(ROOT, 'internal/taxdata'), ['.cpp', '.h', '.json']));
  return files;
}

// Each source file (its path from the repository's root) with its Chinese texts.
export function textsByFile() {
  return sourceFiles().map((f) => ({ file: relative(ROOT, f), texts: literals(readFileSync(f, 'utf8'), f.endsWith('.js')) }));
}

// Every Chinese text once, sorted.
export function allTexts() {
  const texts = new Set();
  for (const { texts: list } of textsByFile()) for (const s of list) texts.add(s);
  return [...texts].sort();
}
