// The client's files as the browser loads them: every import names a file that is there, and no
// file imports one that imports it back, however far round (a circle runs a module before the
// names it takes are set). The page's own links are checked the same way. No browser: the files
// are enough.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const STATIC = join(dirname(fileURLToPath(import.meta.url)), '../cmd/qvdesk-local/static');

function walk(dir) {
  const out = [];
  for (const d of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, d.name);
    if (d.isDirectory()) out.push(...walk(p));
    else if (d.name.endsWith('.js')) out.push(p);
  }
  return out.sort();
}

// The files a source imports, static and dynamic, by their paths under static/.
function importsOf(file, src) {
  const out = [];
  const re = /(?:^|[\n;])\s*(?:import|export)\b[^;'"`]*?\bfrom\s*(['"])([^'"]+)\1|(?:^|[\n;])\s*import\s*(['"])([^'"]+)\3|\bimport\(\s*(['"`])([^'"`]+)\5\s*\)/g;
  for (const m of src.matchAll(re)) {
    const spec = m[2] ?? m[4] ?? m[6];
    const to = spec.startsWith('/') ? join(STATIC, spec) : resolve(dirname(file), spec);
    out.push(relative(STATIC, to));
  }
  return out;
}

const graph = new Map(walk(STATIC).map((f) => [relative(STATIC, f), importsOf(f, readFileSync(f, 'utf8'))]));

// Each circle once, as the files round it: Tarjan's strongly connected components.
function circles(g) {
  let n = 0;
  const index = new Map(), low = new Map(), stack = [], on = new Set(), out = [];
  const visit = (v) => {
    index.set(v, n); low.set(v, n); n++;
    stack.push(v); on.add(v);
    for (const w of g.get(v) || []) {
      if (!g.has(w)) continue;
      if (!index.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const part = [];
    let w;
    do { w = stack.pop(); on.delete(w); part.push(w); } while (w !== v);
    if (part.length > 1 || (g.get(v) || []).includes(v)) out.push(part.sort().join(' ⇄ '));
  };
  for (const v of g.keys()) if (!index.has(v)) visit(v);
  return out;
}

test('every import of a client file names a file that is there', () => {
  assert.ok(graph.size > 10, 'the client files were not found');
  const missing = [];
  for (const [file, deps] of graph) for (const d of deps) if (!graph.has(d)) missing.push(`${file} → ${d}`);
  assert.deepEqual(missing, []);
});

test('no client file imports a file that imports it back', () => {
  assert.deepEqual(circles(graph), []);
  // The check finds a circle when there is one.
  assert.deepEqual(circles(new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', ['a.js']], ['d.js', ['a.js']]])),
    ['a.js ⇄ b.js ⇄ c.js']);
});

test('the page links only files that are there', () => {
  const html = readFileSync(join(STATIC, 'index.html'), 'utf8');
  const refs = [...html.matchAll(/\b(?:src|href)="([^"#?]+)"/g)].map((m) => m[1]);
  assert.ok(refs.includes('app.js'));
  const srcs = walk(STATIC).map((f) => readFileSync(f, 'utf8')).join('\n');
  refs.push(...[...srcs.matchAll(/<img src="([^"$'{]+)"/g)].map((m) => m[1]));
  assert.deepEqual(refs.filter((r) => !existsSync(join(STATIC, r))), []);
});
