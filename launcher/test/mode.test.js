import assert from 'node:assert/strict';
import { test } from 'node:test';

import { READY_EVERY_MS, SHELL_VIEWPORT, enterShellMode, startReadyCheck } from '../assets/mode.js';
import { callsOf, fakeShell, settle } from './support/fakes.js';

function fakeRoot() {
  return { children: [], childElementCount: 0 };
}

test('the ready check: launcher_ready once, at the first tick after the root has children', async () => {
  const cases = [
    // [renders at ms, expected call times]
    [1100, [1250]],
    [0, [250]],
    [250, [250]],
    [29_999, [30_000]],
    [30_001, []],
    [null, []],
  ];
  for (const [rendersAt, expected] of cases) {
    const shell = fakeShell({ answers: { launcher_ready: false } });
    const start = shell.clock.now();
    const root = fakeRoot();
    startReadyCheck(shell, root, null);
    if (rendersAt !== null) {
      shell.clock.setTimeout(() => {
        root.children.push({});
        root.childElementCount = 1;
      }, rendersAt - 0.5);
    }
    await shell.clock.advance(40_000);
    const times = callsOf(shell, 'launcher_ready').map((c) => c.at - start);
    assert.deepEqual(times, expected, `renders at ${rendersAt}`);
  }
});

test('a true answer removes the service workers; false leaves them', async () => {
  for (const [answer, removed] of [
    [true, 2],
    [false, 0],
  ]) {
    const shell = fakeShell({ answers: { launcher_ready: answer } });
    let unregistered = 0;
    const registration = { unregister: async () => (unregistered += 1) };
    const sw = { getRegistrations: async () => [registration, registration] };
    startReadyCheck(shell, { children: [{}], childElementCount: 1 }, sw);
    await shell.clock.advance(READY_EVERY_MS);
    await settle();
    assert.equal(unregistered, removed);
  }
});

test('shell mode marks the root and fixes the viewport', () => {
  const attributes = new Map();
  const meta = { content: null, setAttribute: (n, v) => (meta.content = v) };
  const document = {
    documentElement: { setAttribute: (n, v) => attributes.set(n, v) },
    querySelector: () => meta,
  };
  enterShellMode(document);
  assert.equal(attributes.get('data-shell'), '');
  assert.equal(
    meta.content,
    'width=device-width, initial-scale=1, minimum-scale=1, maximum-scale=1, user-scalable=no, viewport-fit=cover, interactive-widget=resizes-content',
  );
  assert.equal(meta.content, SHELL_VIEWPORT);
});
