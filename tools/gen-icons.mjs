#!/usr/bin/env node
// Draws the client's PNG icons and favicon.ico from static/img/logo.svg with headless Chromium.
// Usage (after `npm install` in e2e/): node tools/gen-icons.mjs
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const STATIC = join(ROOT, 'cmd/qvdesk-local/static');
// The icons the page links sit in img/; favicon.ico stays at the top, where browsers look for it
// unasked.
const IMG = join(STATIC, 'img');
const require = createRequire(pathToFileURL(join(ROOT, 'e2e/package.json')));
const { chromium } = require('playwright-core');

const svg = readFileSync(join(IMG, 'logo.svg'), 'utf8');
const profile = mkdtempSync(join(tmpdir(), 'qv-icons-'));
const ctx = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
const page = await ctx.newPage();

async function png(size) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent('<html><body style="margin:0;background:transparent">' +
    svg.replace('width="256" height="256"', `width="${size}" height="${size}"`) + '</body></html>');
  return page.locator('svg').screenshot({ omitBackground: true });
}

const out = { 'logo-256.png': 256, 'apple-touch-icon.png': 180, 'favicon-32.png': 32 };
const bytes = {};
for (const [name, size] of Object.entries(out)) {
  bytes[name] = await png(size);
  writeFileSync(join(IMG, name), bytes[name]);
}
await ctx.close();
rmSync(profile, { recursive: true, force: true });

// An ICO file holding the 32-pixel PNG as its one image.
const img = bytes['favicon-32.png'];
const head = Buffer.alloc(22);
head.writeUInt16LE(0, 0);
head.writeUInt16LE(1, 2);
head.writeUInt16LE(1, 4);
head.writeUInt8(32, 6);
head.writeUInt8(32, 7);
head.writeUInt8(0, 8);
head.writeUInt8(0, 9);
head.writeUInt16LE(1, 10);
head.writeUInt16LE(32, 12);
head.writeUInt32LE(img.length, 14);
head.writeUInt32LE(22, 18);
writeFileSync(join(STATIC, 'favicon.ico'), Buffer.concat([head, img]));
console.log('icons written');
