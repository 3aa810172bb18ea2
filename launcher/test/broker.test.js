import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startBroker } from '../assets/broker.js';
import { createNet } from '../assets/net.js';
import { callsOf, event, fakeShell, fakeSignIn, fetchRoutes, settle } from './support/fakes.js';

const authorizeUrl = (query) =>
  `https://halvorin.example/api/auth/oauth2/authorize?${new URLSearchParams(query)}`;
const NOTES = {
  response_type: 'code',
  client_id: 'notes',
  redirect_uri: 'https://notes.apps.halvorin.example/auth/callback',
  scope: 'openid profile',
  state: 's1',
  code_challenge: 'c'.repeat(43),
  code_challenge_method: 'S256',
  prompt: 'none',
};

function setup({ pending, authorize = { body: { code: 'k1' } }, user } = {}) {
  const queue = [...pending];
  const shell = fakeShell({
    answers: {
      take_app_sign_in: () => queue.shift() ?? null,
      finish_app_sign_in: null,
      shell_fetch: fetchRoutes({ 'POST /api/shell/authorize': authorize }),
    },
  });
  const signIn = fakeSignIn(user === undefined ? undefined : user, { net: createNet(shell) });
  return { shell, signIn };
}

const finished = (shell) => callsOf(shell, 'finish_app_sign_in').map((c) => c.args);

test('the broker answers each pending app sign-in', async () => {
  const cases = [
    // [name, request query, setup, expected callback]
    ['brokered', NOTES, {}, 'https://notes.apps.halvorin.example/auth/callback?code=k1&state=s1'],
    ['client_id is not the slug', { ...NOTES, client_id: 'timer' }, {}, null],
    ['signed out', NOTES, { user: null }, null],
    ['service refuses', NOTES, { authorize: { status: 403, body: { error: 'no' } } }, null],
    ['answer without code', NOTES, { authorize: { body: {} } }, null],
    ['service unreachable', NOTES, { authorize: new Error('the site could not be reached') }, null],
  ];
  for (const [name, query, options, callback] of cases) {
    const { shell, signIn } = setup({ pending: [{ slug: 'notes', url: authorizeUrl(query) }], ...options });
    startBroker(shell, signIn);
    await shell.clock.advance(600);
    assert.deepEqual(finished(shell), [{ slug: 'notes', callback }], name);
  }
});

test('the broker posts the copied values with the launcher token and a proof', async () => {
  const { shell, signIn } = setup({ pending: [{ slug: 'notes', url: authorizeUrl({ ...NOTES, dpop_jkt: 'j' }) }] });
  startBroker(shell, signIn);
  shell.events.dispatchEvent(event('halvorin:app-sign-in'));
  await settle();
  const req = callsOf(shell, 'shell_fetch')[0].args.req;
  assert.equal(req.url, 'https://halvorin.example/api/shell/authorize');
  assert.equal(req.method, 'POST');
  const { prompt, ...copied } = { ...NOTES, dpop_jkt: 'j' };
  assert.equal(prompt, 'none');
  assert.deepEqual(JSON.parse(req.body), copied);
  assert.ok(req.headers.some(([n, v]) => n === 'authorization' && v.startsWith('DPoP ')));
  assert.equal(signIn.requests[0].method, 'POST');
});

test('take_app_sign_in until null, every 600 ms and at once on the event', async () => {
  const { shell, signIn } = setup({
    pending: [
      { slug: 'notes', url: authorizeUrl(NOTES) },
      { slug: 'timer', url: authorizeUrl({ ...NOTES, client_id: 'timer', state: 's2' }) },
    ],
  });
  startBroker(shell, signIn);
  const start = shell.clock.now();
  await shell.clock.advance(599);
  assert.equal(callsOf(shell, 'take_app_sign_in').length, 0);
  shell.events.dispatchEvent(event('halvorin:app-sign-in'));
  await settle();
  assert.deepEqual(finished(shell).map((f) => f.slug), ['notes', 'timer']);
  assert.equal(callsOf(shell, 'take_app_sign_in').length, 3);
  await shell.clock.advance(1201);
  assert.deepEqual(
    callsOf(shell, 'take_app_sign_in').slice(3).map((c) => c.at - start),
    [600, 1200, 1800],
  );
});
