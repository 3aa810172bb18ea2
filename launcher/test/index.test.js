import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const read = (path) => readFileSync(new URL(`../${path}`, import.meta.url), 'utf8');

test('the page has no inline script or style and loads every script as a module', () => {
  const page = read('index.html');
  const lower = page.toLowerCase();
  for (const banned of ['<style', 'style=', 'nonce', '__halvorin_ipc', 'onload=', 'javascript:']) {
    assert.ok(!lower.includes(banned), banned);
  }
  const scripts = page.match(/<script[^>]*>[^<]*<\/script>/g);
  assert.deepEqual(scripts, [
    '<script type="module" src="/halvorin-scheme.js"></script>',
    '<script type="module" src="/halvorin-boot.js"></script>',
    '<script type="module" src="/assets/main.js"></script>',
  ]);
  assert.equal((lower.match(/<script/g) || []).length, 3);
});

test('the page carries its meta tags, title, root and noscript text', () => {
  const page = read('index.html');
  for (const needed of [
    '<meta charset="utf-8">',
    'http-equiv="Content-Security-Policy"',
    '<meta name="color-scheme" content="light dark">',
    '<link rel="stylesheet" href="/halvorin-scheme.css">',
    'content="#2f5bff"',
    'content="#12102a"',
    '<link rel="manifest" href="/manifest.webmanifest">',
    'href="/icon-192.png"',
    'href="/icons/apple-touch-icon-180.png"',
    '<meta name="viewport"',
    '<title>Halvorin</title>',
    '<meta name="description"',
    '<link rel="stylesheet" href="/assets/index.css">',
    '<div id="root"></div>',
    '<noscript>',
  ]) {
    assert.ok(page.includes(needed), needed);
  }
  // The scheme style and script come before the boot script and the application.
  assert.ok(page.indexOf('halvorin-scheme.js') < page.indexOf('halvorin-boot.js'));
  assert.ok(page.indexOf('halvorin-boot.js') < page.indexOf('assets/main.js'));
});

test('the web app manifest', () => {
  const manifest = JSON.parse(read('manifest.webmanifest'));
  assert.equal(manifest.id, '/');
  assert.equal(manifest.start_url, '/?source=pwa');
  assert.equal(manifest.theme_color, '#2f5bff');
  assert.equal(manifest.background_color, '#fbfbf8');
  assert.deepEqual(
    manifest.icons.map((i) => [i.sizes, i.purpose]),
    [
      ['192x192', 'any'],
      ['512x512', 'any'],
      ['192x192', 'maskable'],
      ['512x512', 'maskable'],
      ['512x512', 'monochrome'],
    ],
  );
  for (const icon of manifest.icons) assert.ok(readFileSync(new URL(`..${icon.src}`, import.meta.url)).length > 8);
});

test('every module of the application is preloaded, so the page fetches them at once', async () => {
  const { readdirSync } = await import('node:fs');
  const page = read('index.html');
  const preloaded = [...page.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]).sort();
  const modules = ['assets', 'assets/ui']
    .flatMap((dir) => readdirSync(new URL(`../${dir}`, import.meta.url)).filter((f) => f.endsWith('.js')).map((f) => `/${dir}/${f}`))
    .filter((path) => path !== '/assets/main.js');
  assert.deepEqual(preloaded, modules.sort());
});
