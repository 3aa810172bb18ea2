import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createNet } from '../assets/net.js';
import { startReminders } from '../assets/reminders.js';
import { callsOf, event, fakeShell, fakeSignIn, fetchRoutes, MemoryStorage, settle } from './support/fakes.js';

const SCHEDULES = {
  apps: [
    { app: 'timer', schedules: [{ id: 'r1', rule: 'once' }], late: false },
    { app: 'notes', schedules: [], late: true },
  ],
};

function setup({ status = { supported: true, count: 0, wantsRefresh: true, next: null }, schedules = { body: SCHEDULES }, count = 2, permission = 'granted', storage, user, routed = false } = {}) {
  const shell = fakeShell({
    storage,
    answers: {
      notify_permission: permission,
      reminders_status: status,
      reminders_replace: count,
      shell_fetch: fetchRoutes({
        'GET /v1/me/shell-schedules': schedules,
        'GET /v1/me/shell-pins': { body: { pins: ['notes'] } },
      }),
    },
  });
  const signIn = fakeSignIn(user === undefined ? undefined : user, { net: createNet(shell) });
  const push = { routed: () => routed };
  return { shell, signIn, push };
}

test('a pass reports the situation and replaces the schedules when asked', async () => {
  const { shell, signIn, push } = setup();
  let hasReminders = 0;
  shell.events.addEventListener('halvorin:shell:has-reminders', () => (hasReminders += 1));
  startReminders(shell, signIn, push);
  await settle();
  assert.deepEqual(callsOf(shell, 'reminders_status')[0].args, {
    signedIn: true,
    wanted: true,
    permission: 'granted',
    answered: false,
    user: 'u1',
  });
  assert.deepEqual(callsOf(shell, 'reminders_replace')[0].args, { apps: SCHEDULES.apps });
  assert.equal(hasReminders, 1);
});

test('the branches of a pass', async () => {
  const cases = [
    // [name, options, replacements, has-reminders events]
    ['nothing wanted', { status: { supported: true, wantsRefresh: false } }, 0, 0],
    ['no reminders', { count: 0 }, 1, 0],
    ['signed out', { user: null }, 0, 0],
    ['pushes reach this computer: pinned apps left out', { routed: true }, 1, 1],
  ];
  for (const [name, options, replaced, raised] of cases) {
    const { shell, signIn, push } = setup(options);
    let events = 0;
    shell.events.addEventListener('halvorin:shell:has-reminders', () => (events += 1));
    startReminders(shell, signIn, push);
    await settle();
    const replaces = callsOf(shell, 'reminders_replace');
    assert.equal(replaces.length, replaced, name);
    assert.equal(events, raised, name);
    if (options.routed) assert.deepEqual(replaces[0].args.apps.map((a) => a.app), ['timer'], name);
  }
});

test('a permission error counts as "default"; notifications off are not wanted; the ask is answered once', async () => {
  const { shell, signIn, push } = setup({
    storage: new MemoryStorage({ 'halvorin:shell:notify:v1': 'off' }),
    status: { supported: true, wantsRefresh: false },
  });
  shell.answers.notify_permission = () => {
    throw new Error('no centre');
  };
  startReminders(shell, signIn, push);
  await settle();
  shell.events.dispatchEvent(event('halvorin:notify-ask'));
  shell.events.dispatchEvent(event('halvorin:shell:notify-changed'));
  await settle();
  await shell.clock.advance(20_000);
  const statuses = callsOf(shell, 'reminders_status').map((c) => [c.args.permission, c.args.wanted, c.args.answered]);
  assert.deepEqual(statuses, [
    ['default', false, false],
    ['default', false, true],
    ['default', false, false],
  ]);
});

test('every 20 s; "supported" other than true ends the loop for good', async () => {
  const { shell, signIn, push } = setup({ status: { supported: true, wantsRefresh: false } });
  const start = shell.clock.now();
  startReminders(shell, signIn, push);
  await shell.clock.advance(40_000);
  assert.deepEqual(callsOf(shell, 'reminders_status').map((c) => c.at - start), [0, 20_000, 40_000]);
  shell.answers.reminders_status = { supported: false };
  await shell.clock.advance(20_000);
  shell.events.dispatchEvent(event('halvorin:shell:route-changed'));
  await shell.clock.advance(60_000);
  assert.equal(callsOf(shell, 'reminders_status').length, 4);
});

test('a failed refresh stays pending until it succeeds; a route change asks for one', async () => {
  const { shell, signIn, push } = setup({ schedules: { status: 503, body: {} } });
  startReminders(shell, signIn, push);
  await settle();
  shell.answers.reminders_status = { supported: true, wantsRefresh: false };
  await shell.clock.advance(20_000);
  assert.equal(callsOf(shell, 'reminders_replace').length, 0);
  shell.answers.shell_fetch = fetchRoutes({ 'GET /v1/me/shell-schedules': { body: SCHEDULES } });
  await shell.clock.advance(20_000);
  assert.equal(callsOf(shell, 'reminders_replace').length, 1);
  await shell.clock.advance(20_000);
  assert.equal(callsOf(shell, 'reminders_replace').length, 1);
  shell.events.dispatchEvent(event('halvorin:shell:route-changed'));
  await settle();
  assert.equal(callsOf(shell, 'reminders_replace').length, 2);
});
