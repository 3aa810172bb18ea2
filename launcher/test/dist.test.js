// The build step that fills launcher-dist: the copied files, the boot script's
// frozen configuration and the two build records. Runs dist.cmake as the build
// does, so it needs cmake (HALVORIN_CMAKE, else the one on the path).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import vm from 'node:vm';

const SOURCE = fileURLToPath(new URL('..', import.meta.url));
const CMAKE = process.env.HALVORIN_CMAKE || 'cmake';
const PATTERNS = 'index.html;manifest.webmanifest;*.png;*.css;*.js;icons/*.png;assets/*.js;assets/*.css;assets/ui/*.js';

function hasCmake() {
  try {
    execFileSync(CMAKE, ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function build(dist, analyticsKey) {
  execFileSync(CMAKE, [
    `-DSOURCE_DIR=${SOURCE}`,
    `-DDIST_DIR=${dist}`,
    `-DPATTERNS=${PATTERNS}`,
    '-DAPI_ORIGIN=https://api.example.test',
    '-DWEB_ORIGIN=https://example.test',
    `-DANALYTICS_KEY=${analyticsKey}`,
    '-DBEACON_ORIGIN=https://beacon.example.test',
    '-P',
    join(SOURCE, 'dist.cmake'),
  ], { stdio: 'pipe' });
}

function filesUnder(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path, `${prefix}${name}/`) : [`${prefix}${name}`];
  });
}

// The boot script as the page runs it, in a bare window.
function boot(dist, ipc) {
  const attributes = {};
  const window = { __HALVORIN_IPC__: ipc };
  window.window = window;
  window.document = { documentElement: { setAttribute: (name, value) => (attributes[name] = value) } };
  vm.runInNewContext(readFileSync(join(dist, 'halvorin-boot.js'), 'utf8'), window);
  return { config: window.__HALVORIN_APP__, attributes };
}

test('the build step writes the boot configuration and the build records', { skip: !hasCmake() && 'no cmake' }, () => {
  const cases = [
    // [analytics key, expected analytics member]
    ['', undefined],
    ['abc_0123456789abcdefghijABCDEFGHIJ0123456789abcd', {
      key: 'abc_0123456789abcdefghijABCDEFGHIJ0123456789abcd',
      host: 'https://beacon.example.test',
    }],
  ];
  for (const [key, analytics] of cases) {
    const dist = mkdtempSync(join(tmpdir(), 'launcher-dist-'));
    try {
      // A file no longer among the sources must not ship.
      mkdirSync(join(dist, 'assets'));
      writeFileSync(join(dist, 'assets', 'removed.js'), 'export {};');
      build(dist, key);

      const { config, attributes } = boot(dist, { invoke: () => undefined });
      assert.ok(Object.isFrozen(config));
      assert.equal(config.sw, false);
      assert.equal('gate' in config, false);
      assert.deepEqual(config.analytics && { ...config.analytics }, analytics, `key "${key}"`);
      assert.equal(config.slug, 'home');
      assert.equal(config.apiOrigin, 'https://api.example.test');
      assert.equal(config.authOrigin, 'https://example.test');
      assert.equal(config.landingUrl, 'https://example.test/home');
      assert.match(config.buildId, /^\d{8}-[0-9a-f]{12}$/);
      assert.deepEqual(attributes, { 'data-shell': '' });
      assert.deepEqual(boot(dist, undefined).attributes, {});

      const record = JSON.parse(readFileSync(join(dist, 'app.json'), 'utf8'));
      const shipped = filesUnder(dist).filter((f) => f !== 'app.json' && f !== 'launcher-build.json').sort();
      assert.deepEqual(record.files, shipped);
      assert.ok(record.files.includes('halvorin-boot.js') && record.files.includes('index.html'));
      assert.ok(!shipped.includes('assets/removed.js'));
      assert.deepEqual(record.onDemand, []);
      assert.equal(record.buildId, config.buildId);
      assert.match(record.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

      const { sequence } = JSON.parse(readFileSync(join(dist, 'launcher-build.json'), 'utf8'));
      assert.ok(Number.isSafeInteger(sequence) && sequence > 0);
      // The sequence is the build's own time, so the build record is dated by it.
      assert.equal(record.createdAt, new Date(sequence * 1000).toISOString());
    } finally {
      rmSync(dist, { recursive: true, force: true });
    }
  }
});
