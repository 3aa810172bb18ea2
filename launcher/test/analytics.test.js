import assert from 'node:assert/strict';
import { test } from 'node:test';

import { inConsentZone, startAnalytics } from '../assets/analytics.js';
import { sensitiveSlugs } from '../assets/sensitive.js';
import { callsOf, config, event, fakeShell, INFO, MemoryStorage, settle } from './support/fakes.js';

const KEYED = { ...config, analytics: { key: 'phc_' + 'k'.repeat(44), host: 'https://beacon.halvorin.example' } };

function setup({ crashes = [], usage = [], beacon = () => 200, storage = new MemoryStorage(), timeZone, info = INFO, withKey = true } = {}) {
  const shell = fakeShell({
    storage,
    timeZone,
    config: withKey ? KEYED : config,
    fetchAnswer: (url, init) => new Response(null, { status: beacon(JSON.parse(init.body)) }),
    answers: {
      crash_records: crashes,
      usage_records: () => usage,
      crash_done: null,
      usage_done: null,
      set_handoff: null,
      crash_clear: null,
      usage_clear: null,
    },
  });
  let asked = 0;
  const analytics = startAnalytics(shell, { info: async () => info, onConsentNeeded: () => (asked += 1) });
  return { shell, analytics, asked: () => asked };
}

const sent = (shell) => shell.fetches.map((f) => JSON.parse(f.init.body));
const usage = (app, id) => ({ id, at: 1, app, seconds: 60, visits: 1 });

test('the consent zones', () => {
  for (const zone of ['Europe/Berlin', 'Europe/Lisbon', 'Atlantic/Reykjavik', 'Atlantic/Canary', 'Atlantic/Madeira', 'Atlantic/Azores', 'Atlantic/Faroe']) {
    assert.ok(inConsentZone(zone), zone);
  }
  for (const zone of ['America/New_York', 'Atlantic/Bermuda', 'Asia/Tokyo', 'UTC', 'Europe', '', undefined]) {
    assert.ok(!inConsentZone(zone), String(zone));
  }
});

test('without a key nothing runs', async () => {
  const { shell, analytics } = setup({ withKey: false, crashes: [{ id: 'c1' }] });
  await settle();
  assert.equal(analytics, null);
  assert.equal(shell.calls.length, 0);
});

test('consent: asked only in the zones when none is stored; a denial clears', async () => {
  const cases = [
    ['Europe/Paris', null, 1, 'waits'],
    ['America/Chicago', null, 0, 'runs'],
    ['Europe/Paris', 'granted', 0, 'runs'],
    ['America/Chicago', 'denied', 0, 'clears'],
  ];
  for (const [timeZone, stored, asks, outcome] of cases) {
    const storage = new MemoryStorage(stored ? { 'halvorin-analytics': stored } : {});
    const { shell, asked } = setup({ timeZone, storage });
    await settle();
    assert.equal(asked(), asks, timeZone);
    const commands = shell.calls.map((c) => c.command);
    if (outcome === 'runs') assert.ok(commands.includes('usage_records'), timeZone);
    if (outcome === 'waits') assert.deepEqual(commands, [], timeZone);
    if (outcome === 'clears') {
      assert.deepEqual(commands, ['crash_clear', 'usage_clear', 'set_handoff']);
      assert.deepEqual(callsOf(shell, 'set_handoff')[0].args, { value: null });
    }
  }
  const { shell, analytics } = setup({ timeZone: 'Europe/Paris' });
  await settle();
  await analytics.setConsent(false);
  assert.equal(shell.storage.getItem('halvorin-analytics'), 'denied');
  assert.deepEqual(shell.calls.map((c) => c.command), ['crash_clear', 'usage_clear', 'set_handoff']);
});

test('crash records: each sent as "$exception", acknowledged on 2xx, 400 and 413; another answer ends the pass', async () => {
  const crashes = ['c1', 'c2', 'c3', 'c4'].map((id) => ({ id, kind: 'panic', process: 'shell', fingerprint: id }));
  const statuses = { c1: 200, c2: 400, c3: 413, c4: 500 };
  const { shell } = setup({ crashes, beacon: (body) => statuses[body.properties.$exception_fingerprint] ?? 200 });
  await settle();
  assert.deepEqual(callsOf(shell, 'crash_done').map((c) => c.args.ids), [['c1'], ['c2'], ['c3']]);
  assert.ok(sent(shell).filter((b) => b.event === '$exception').length === 4);
});

test('at most 20 crash records are sent', async () => {
  const crashes = Array.from({ length: 25 }, (_, i) => ({ id: `c${i}`, kind: 'panic', process: 'shell' }));
  const { shell } = setup({ crashes });
  await settle();
  assert.equal(callsOf(shell, 'crash_done').length, 20);
});

test('usage: the hand-off token first; sensitive apps are marked done but never sent', async () => {
  const records = [usage('notes', 'a'), usage(sensitiveSlugs[0], 'b'), usage('diary', 'c'), usage('timer', 'd')];
  const { shell } = setup({ usage: records });
  await settle();
  const token = callsOf(shell, 'set_handoff')[0].args.value;
  assert.match(token, /^v1\.[A-Za-z0-9_-]{8,64}\.[A-Za-z0-9_-]{8,64}\.1$/);
  assert.deepEqual(callsOf(shell, 'usage_done').map((c) => c.args.ids), [['a'], ['b'], ['c'], ['d']]);
  const apps = sent(shell).filter((b) => b.event === 'app_time').map((b) => b.properties.app);
  assert.deepEqual(apps, ['notes', 'timer']);
  const firstSet = shell.calls.findIndex((c) => c.command === 'set_handoff');
  assert.ok(firstSet < shell.calls.findIndex((c) => c.command === 'usage_records'));
});

test('usage: a refused answer ends the pass', async () => {
  const { shell } = setup({ usage: [usage('notes', 'a'), usage('timer', 'b')], beacon: (b) => (b.properties.app === 'notes' ? 503 : 200) });
  await settle();
  assert.equal(callsOf(shell, 'usage_done').length, 0);
});

test('usage again on focus or visibility (at most once per 10 s) and every 10 minutes', async () => {
  const { shell } = setup();
  await settle();
  const passes = () => callsOf(shell, 'usage_records').length;
  assert.equal(passes(), 1);
  shell.events.dispatchEvent(event('focus'));
  await settle();
  assert.equal(passes(), 1);
  await shell.clock.advance(10_000);
  shell.events.dispatchEvent(event('visibilitychange'));
  await settle();
  assert.equal(passes(), 2);
  await shell.clock.advance(10 * 60 * 1000);
  assert.equal(passes(), 3);
});

test('app_updated on a new version, app_installed on a fresh install, each once', async () => {
  const storage = new MemoryStorage({ 'halvorin:shell:version:v1': '0.3.3' });
  const { shell } = setup({ storage, info: { ...INFO, fresh: true } });
  await settle();
  assert.deepEqual(sent(shell).map((b) => b.event).filter((e) => e.startsWith('app_')), ['app_updated', 'app_installed']);
  assert.equal(storage.getItem('halvorin:shell:version:v1'), '0.3.4');
  assert.equal(storage.getItem('halvorin:shell:install:v1'), 'done');
  const again = setup({ storage, info: { ...INFO, fresh: true } });
  await settle();
  assert.deepEqual(sent(again.shell).map((b) => b.event).filter((e) => e.startsWith('app_')), []);
});

test('beacon requests go with the page fetch, without credentials, to the beacon path', async () => {
  const { shell } = setup({ usage: [usage('notes', 'a')] });
  await settle();
  const [request] = shell.fetches;
  assert.equal(request.url, 'https://beacon.halvorin.example/i/v0/e/');
  assert.equal(request.init.method, 'POST');
  assert.equal(request.init.credentials, 'omit');
  assert.equal(sent(shell)[0].api_key, KEYED.analytics.key);
});
