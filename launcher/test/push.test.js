import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createNet } from '../assets/net.js';
import { startPush } from '../assets/push.js';
import { callsOf, event, fakeShell, fakeSignIn, fetchRoutes, MemoryStorage, settle } from './support/fakes.js';

const TOKEN = 'a'.repeat(64);

function setup({ token = { token: TOKEN, platform: 'macos', environment: 'production' }, permission = 'granted', put = { status: 200, body: {} }, storage, user } = {}) {
  const shell = fakeShell({
    storage,
    answers: {
      push_signed_in: null,
      notify_permission: permission,
      push_token: token,
      push_registered: null,
      shell_fetch: fetchRoutes({ 'PUT /v1/push/subscription': put, 'DELETE /v1/push/subscription': { status: 204 } }),
    },
  });
  const signIn = fakeSignIn(user === undefined ? undefined : user, { net: createNet(shell) });
  return { shell, signIn };
}

const puts = (shell) =>
  callsOf(shell, 'shell_fetch')
    .map((c) => c.args.req)
    .filter((r) => r.method === 'PUT')
    .map((r) => JSON.parse(r.body));
const reports = (shell) => callsOf(shell, 'push_registered').map((c) => c.args);

test('a token is registered by kind: apns with environment for macos and ios, fcm otherwise', async () => {
  const cases = [
    [{ token: TOKEN, platform: 'macos', environment: 'production' }, { kind: 'apns', token: TOKEN, platform: 'macos', environment: 'production' }],
    [{ token: TOKEN, platform: 'ios' }, { kind: 'apns', token: TOKEN, platform: 'ios' }],
    [{ token: TOKEN, platform: 'android', environment: 'production' }, { kind: 'fcm', token: TOKEN, platform: 'android' }],
  ];
  for (const [token, body] of cases) {
    const { shell, signIn } = setup({ token });
    startPush(shell, signIn);
    await settle();
    assert.deepEqual(puts(shell), [body]);
    assert.deepEqual(reports(shell), [{ registered: true, wanted: true, refused: false }]);
    assert.deepEqual(callsOf(shell, 'push_signed_in')[0].args, { signedIn: true, user: 'u1' });
    assert.deepEqual(callsOf(shell, 'notify_permission')[0].args, { request: false });
  }
});

test('no registration without a token, permission, wish or sign-in', async () => {
  const cases = [
    ['no token (this computer has none)', { token: null }, { registered: false, wanted: true, refused: false }],
    ['permission not granted', { permission: 'default' }, { registered: false, wanted: true, refused: false }],
    ['notifications off', { storage: new MemoryStorage({ 'halvorin:shell:notify:v1': 'off' }) }, { registered: false, wanted: false, refused: false }],
    ['signed out', { user: null }, { registered: false, wanted: false, refused: false }],
  ];
  for (const [name, options, report] of cases) {
    const { shell, signIn } = setup(options);
    startPush(shell, signIn);
    await settle();
    assert.deepEqual(puts(shell), [], name);
    assert.deepEqual(reports(shell), [report], name);
  }
});

test('"not implemented" stops registering for 30 minutes', async () => {
  const { shell, signIn } = setup({ put: { status: 501, body: 'not implemented' } });
  const push = startPush(shell, signIn);
  await settle();
  assert.deepEqual(reports(shell).at(-1), { registered: false, wanted: true, refused: true });
  await shell.clock.advance(29 * 60 * 1000);
  assert.equal(puts(shell).length, 1);
  await shell.clock.advance(60 * 1000 + 1);
  assert.equal(puts(shell).length, 2);
  push.stop();
});

test('every 60 s, on the events and when visible; a signed-out pass forgets the device', async () => {
  const { shell, signIn } = setup();
  const push = startPush(shell, signIn);
  let routes = 0;
  shell.events.addEventListener('halvorin:shell:route-changed', () => (routes += 1));
  await settle();
  assert.equal(routes, 1);
  const passes = () => callsOf(shell, 'push_signed_in').length;
  await shell.clock.advance(60_000);
  assert.equal(passes(), 2);
  for (const type of ['halvorin:shell:notify-changed', 'halvorin:notify-allowed', 'halvorin:push-token', 'visibilitychange']) {
    shell.events.dispatchEvent(event(type));
    await settle();
  }
  assert.equal(passes(), 6);
  assert.equal(puts(shell).length, 1);
  signIn.change(null);
  await settle();
  assert.deepEqual(callsOf(shell, 'push_signed_in').at(-1).args, { signedIn: false, user: null });
  assert.equal(routes, 2);
  push.stop();
});

test('a command without an answer is given up after 60 s', async () => {
  const { shell, signIn } = setup();
  shell.answers.push_token = () => new Promise(() => {});
  const start = shell.clock.now();
  startPush(shell, signIn);
  await shell.clock.advance(59_999);
  assert.equal(callsOf(shell, 'push_token').length, 1);
  await shell.clock.advance(1);
  // The stuck pass was given up, so the timer's pass runs.
  assert.deepEqual(callsOf(shell, 'push_token').map((c) => c.at - start), [0, 60_000]);
  assert.equal(reports(shell).length, 0);
});
