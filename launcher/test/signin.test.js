import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { test } from 'node:test';

import { startAccountNameReporter, startAccountReporter } from '../assets/account.js';
import { createDpop } from '../assets/dpop.js';
import { createNet } from '../assets/net.js';
import { createSignIn, SHELL_REDIRECT } from '../assets/signin.js';
import { base64url } from '../assets/util.js';
import { callsOf, event, fakeShell, fetchRoutes, settle, until } from './support/fakes.js';

const TOKEN = {
  access_token: 'access-one',
  token_type: 'DPoP',
  expires_in: 3600,
  refresh_token: 'refresh-one',
  user: { id: 'u1', email: 'sample@halvorin.example', name: 'Sample Person' },
};

function setup(answers = {}) {
  const shell = fakeShell({
    answers: {
      shell_fetch: fetchRoutes({ 'POST /api/auth/oauth2/token': { body: TOKEN } }),
      open_sign_in: null,
      take_auth_callback: null,
      ...answers,
    },
  });
  const net = createNet(shell);
  const dpop = createDpop(shell);
  const signIn = createSignIn(shell, { net, dpop, redirectUri: SHELL_REDIRECT });
  return { shell, signIn, dpop };
}

// The authorize URL against the rules `open_sign_in` applies.
function checkAuthorizeUrl(text) {
  const url = new URL(text);
  assert.equal(url.origin, 'https://halvorin.example');
  assert.equal(url.pathname, '/api/auth/oauth2/authorize');
  assert.equal(url.hash, '');
  const q = url.searchParams;
  assert.equal(q.get('client_id'), 'home');
  assert.equal(q.get('redirect_uri'), 'halvorin://auth/callback');
  assert.equal(q.get('response_type'), 'code');
  assert.equal(q.get('code_challenge_method'), 'S256');
  assert.match(q.get('code_challenge'), /^[A-Za-z0-9_-]{43}$/);
  assert.match(q.get('state'), /^[A-Za-z0-9_-]{16,}$/);
  assert.match(q.get('dpop_jkt'), /^[A-Za-z0-9_-]{43}$/);
  return q;
}

async function openedUrl(shell) {
  const count = callsOf(shell, 'open_sign_in').length;
  // Key generation runs on node's thread pool, outside the fake clock.
  for (let i = 0; i < 400 && callsOf(shell, 'open_sign_in').length === count; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return callsOf(shell, 'open_sign_in').at(-1).args.url;
}

test('sign-in: authorize URL, callback, token exchange with PKCE and a DPoP proof', async () => {
  let callback = null;
  const { shell, signIn } = setup({ take_auth_callback: () => callback });
  await signIn.start();
  const outcome = signIn.signIn();
  const q = checkAuthorizeUrl(await openedUrl(shell));
  callback = `halvorin://auth/callback?code=c1&state=${q.get('state')}`;
  await shell.clock.advance(600);
  assert.equal(await outcome, 'signed-in');
  assert.deepEqual(signIn.user(), TOKEN.user);

  const exchange = callsOf(shell, 'shell_fetch').map((c) => c.args.req).find((r) => r.url.endsWith('/token'));
  const form = new URLSearchParams(exchange.body);
  assert.equal(form.get('grant_type'), 'authorization_code');
  assert.equal(form.get('client_id'), 'home');
  assert.equal(form.get('redirect_uri'), 'halvorin://auth/callback');
  const challenge = base64url(await webcrypto.subtle.digest('SHA-256', new TextEncoder().encode(form.get('code_verifier'))));
  assert.equal(challenge, q.get('code_challenge'));

  const proof = exchange.headers.find(([n]) => n === 'dpop')[1];
  const [header, claims] = proof.split('.').slice(0, 2).map((p) => JSON.parse(Buffer.from(p, 'base64url')));
  assert.equal(header.typ, 'dpop+jwt');
  assert.equal(header.alg, 'ES256');
  assert.deepEqual(Object.keys(header.jwk).sort(), ['crv', 'kty', 'x', 'y']);
  assert.equal(claims.htm, 'POST');
  assert.equal(claims.htu, 'https://halvorin.example/api/auth/oauth2/token');
  // The session is kept for the next start.
  assert.equal(shell.db.map.get('session').user.id, 'u1');
});

test('the DPoP key is a non-extractable P-256 key kept in IndexedDB; the proof verifies', async () => {
  const { shell, dpop } = setup();
  const proof = await dpop.proof('GET', 'https://api.halvorin.example/v1/me/apps?x=1', 'tok');
  const stored = shell.db.map.get('dpop-key');
  assert.equal(stored.privateKey.extractable, false);
  assert.equal(stored.privateKey.algorithm.namedCurve, 'P-256');
  const [h, c, s] = proof.split('.');
  const claims = JSON.parse(Buffer.from(c, 'base64url'));
  assert.equal(claims.htu, 'https://api.halvorin.example/v1/me/apps');
  assert.equal(claims.ath, base64url(await webcrypto.subtle.digest('SHA-256', new TextEncoder().encode('tok'))));
  const ok = await webcrypto.subtle.verify(
    { name: 'ECDSA', hash: 'SHA-256' },
    stored.publicKey,
    Buffer.from(s, 'base64url'),
    new TextEncoder().encode(`${h}.${c}`),
  );
  assert.ok(ok);
  // A second proof uses the same key.
  await dpop.proof('GET', 'https://api.halvorin.example/v1/me/apps');
  assert.equal(shell.db.map.get('dpop-key'), stored);
});

test('the wait: polls every 600 ms, cancelled at 120 s, a later callback still signs in', async () => {
  let callback = null;
  const { shell, signIn } = setup({ take_auth_callback: () => callback });
  await signIn.start();
  const start = shell.clock.now();
  let outcome = null;
  signIn.signIn().then((value) => (outcome = value));
  const q = new URL(await openedUrl(shell)).searchParams;
  await shell.clock.advance(119_999);
  assert.equal(outcome, null);
  await shell.clock.advance(1);
  assert.equal(outcome, 'cancelled');
  const polls = callsOf(shell, 'take_auth_callback')
    .filter((c) => c.at > start)
    .map((c) => c.at - start);
  assert.equal(polls[0], 600);
  assert.ok(polls.every((t, i) => i === 0 || t - polls[i - 1] === 600));
  // The callback arrives at 5 minutes: the polling goes on and signs in.
  await shell.clock.advance(180_000);
  callback = `halvorin://auth/callback?code=c2&state=${q.get('state')}`;
  await shell.clock.advance(600);
  await until(() => signIn.user() !== null);
  assert.equal(signIn.user().id, 'u1');
});

test('the wait: cancelled 6 s after the person came back; polling ends at 10 minutes', async () => {
  const { shell, signIn } = setup();
  await signIn.start();
  const start = shell.clock.now();
  let outcome = null;
  signIn.signIn().then((value) => (outcome = value));
  await openedUrl(shell);
  await shell.clock.advance(10_000);
  shell.events.dispatchEvent(event('focus')); // not left yet: nothing
  await shell.clock.advance(10_000);
  assert.equal(outcome, null);
  shell.events.dispatchEvent(event('blur'));
  await shell.clock.advance(30_000);
  shell.events.dispatchEvent(event('focus'));
  await shell.clock.advance(5_999);
  assert.equal(outcome, null);
  await shell.clock.advance(1);
  assert.equal(outcome, 'cancelled');
  await shell.clock.advance(10 * 60 * 1000);
  const polls = () => callsOf(shell, 'take_auth_callback').filter((c) => c.at > start).length;
  assert.equal(polls(), 1000);
  await shell.clock.advance(60_000);
  assert.equal(polls(), 1000);
});

test('a callback with another state is not taken; a new sign-in replaces the wait', async () => {
  let callback = null;
  const { shell, signIn } = setup({ take_auth_callback: () => callback });
  await signIn.start();
  let first = null;
  signIn.signIn().then((value) => (first = value));
  await openedUrl(shell);
  callback = 'halvorin://auth/callback?code=c1&state=someone-else';
  await shell.clock.advance(600);
  assert.equal(signIn.user(), null);
  callback = null;
  const second = signIn.signIn();
  const q = new URL(await openedUrl(shell)).searchParams;
  assert.equal(first, 'cancelled');
  callback = `halvorin://auth/callback?code=c3&state=${q.get('state')}`;
  await shell.clock.advance(600);
  assert.equal(await second, 'signed-in');
});

test('at start, a callback that came while the launcher was away completes the sign-in', async () => {
  const first = setup();
  await first.signIn.start();
  first.signIn.signIn();
  const q = new URL(await openedUrl(first.shell)).searchParams;
  // The page went away; the next start finds the callback in the shell.
  const again = setup({ take_auth_callback: `halvorin://auth/callback?code=c4&state=${q.get('state')}` });
  again.shell.db.map = first.shell.db.map;
  Object.assign(again.shell.db, {
    get: async (k) => first.shell.db.map.get(k),
    set: async (k, v) => first.shell.db.map.set(k, v),
    delete: async (k) => first.shell.db.map.delete(k),
  });
  await again.signIn.start();
  assert.equal(again.signIn.user().id, 'u1');
});

test('the account reporters: sent when changed, again after a failure', async () => {
  let failNext = true;
  const { shell, signIn } = setup({
    app_account: () => {
      if (failNext) {
        failNext = false;
        throw new Error('lock');
      }
      return null;
    },
  });
  startAccountReporter(shell, signIn);
  startAccountNameReporter(shell, signIn);
  await signIn.start();
  await settle();
  shell.db.map.set('session', { accessToken: 'a', refreshToken: null, expiresAt: Infinity, user: TOKEN.user });
  await signIn.start();
  await settle();
  await signIn.start();
  await settle();
  assert.deepEqual(callsOf(shell, 'app_account').map((c) => c.args), [{ user: null }, { user: 'u1' }]);
  assert.deepEqual(callsOf(shell, 'system_account').map((c) => c.args), [
    { name: null },
    { name: 'sample@halvorin.example' },
  ]);
});

test('an expired token is refreshed before a request; a refused refresh signs out', async () => {
  const cases = [
    [{ body: { ...TOKEN, access_token: 'access-two' } }, 'DPoP access-two', 'u1', 0],
    [{ status: 401, body: { error: 'invalid_grant' } }, null, null, 1],
    [{ status: 503, body: '' }, null, 'u1', 0],
  ];
  for (const [answer, authorization, user, changes] of cases) {
    const { shell, signIn } = setup({
      shell_fetch: fetchRoutes({ 'POST /api/auth/oauth2/token': answer, 'GET /v1/me/apps': { body: { apps: [] } } }),
    });
    shell.db.map.set('session', { accessToken: 'access-one', refreshToken: 'refresh-one', expiresAt: shell.clock.now() + 30_000, user: TOKEN.user });
    await signIn.start();
    let heard = 0;
    signIn.onChange(() => (heard += 1));
    const reply = await signIn.authorized('https://api.halvorin.example/v1/me/apps');
    const requests = callsOf(shell, 'shell_fetch').map((c) => c.args.req);
    const refresh = new URLSearchParams(requests[0].body);
    assert.equal(refresh.get('grant_type'), 'refresh_token');
    assert.equal(refresh.get('refresh_token'), 'refresh-one');
    const sent = requests.find((r) => r.url.endsWith('/v1/me/apps'));
    assert.equal(sent ? sent.headers.find(([n]) => n === 'authorization')[1] : null, authorization);
    assert.equal(reply ? reply.status : null, authorization ? 200 : null);
    assert.equal(signIn.user() ? signIn.user().id : null, user);
    assert.equal(heard, changes, 'a refreshed token is no sign-in change');
  }
});

// The service refuses the stored access token: one refresh, one more try.
function refusedTokenSetup(tokenAnswer) {
  const refreshes = [];
  const { shell, signIn } = setup({
    shell_fetch: fetchRoutes({
      'POST /api/auth/oauth2/token': (req) => {
        refreshes.push(req);
        return typeof tokenAnswer === 'function' ? tokenAnswer(req) : tokenAnswer;
      },
      'GET /v1/me/apps': (req) => {
        const authorization = req.headers.find(([n]) => n === 'authorization')[1];
        return authorization === 'DPoP access-two' ? { body: { apps: [] } } : { status: 401, body: '' };
      },
    }),
  });
  shell.db.map.set('session', { accessToken: 'access-one', refreshToken: 'refresh-one', expiresAt: Number.MAX_SAFE_INTEGER, user: TOKEN.user });
  return { shell, signIn, refreshes };
}

test('a request answered 401: one refresh and a retry; a refused refresh signs out as the person would', async () => {
  const down = new Error('the site could not be reached');
  const cases = [
    // [token endpoint answer, status the caller gets, user after, ended because]
    ['refreshed', { body: { ...TOKEN, access_token: 'access-two' } }, 200, 'u1', null],
    ['refused with 400', { status: 400, body: { error: 'invalid_grant' } }, 401, null, 'expired'],
    ['refused with 401', { status: 401, body: { error: 'invalid_client' } }, 401, null, 'expired'],
    ['no answer', down, 401, 'u1', null],
    ['a server error', { status: 503, body: '' }, 401, 'u1', null],
  ];
  for (const [name, answer, status, user, ended] of cases) {
    const { shell, signIn, refreshes } = refusedTokenSetup(answer);
    await signIn.start();
    const order = [];
    signIn.beforeSignOut(async () => order.push(`tool session ended, token ${await signIn.accessToken()}`));
    signIn.onChange(() => order.push(`changed: ${signIn.user() ? signIn.user().id : null}`));
    const reply = await signIn.authorized('https://api.halvorin.example/v1/me/apps');
    await settle();
    assert.equal(reply.status, status, name);
    assert.equal(refreshes.length, 1, name);
    assert.equal(new URLSearchParams(refreshes[0].body).get('refresh_token'), 'refresh-one', name);
    assert.equal(signIn.user() ? signIn.user().id : null, user, name);
    assert.equal(signIn.endedBecause(), ended, name);
    assert.deepEqual(order, ended ? ['tool session ended, token null', 'changed: null'] : [], name);
    assert.equal(shell.db.map.has('session'), user !== null, name);
    // Signed out, nothing more is sent with the refused session.
    if (!user) assert.equal(await signIn.authorized('https://api.halvorin.example/v1/me/apps'), null, name);
  }
});

test('two loops answered 401 at once share one refresh; a second 401 is not refreshed again', async () => {
  const { shell, signIn, refreshes } = refusedTokenSetup({ body: { ...TOKEN, access_token: 'access-two' } });
  await signIn.start();
  const url = 'https://api.halvorin.example/v1/me/apps';
  const replies = await Promise.all([signIn.authorized(url), signIn.authorized(url), signIn.authorized(url)]);
  assert.deepEqual(replies.map((r) => r.status), [200, 200, 200]);
  assert.equal(refreshes.length, 1);
  // A token the service keeps refusing: one refresh, one retry, then the 401.
  const stubborn = refusedTokenSetup((req) => ({ body: { ...TOKEN, access_token: `access-${req.body.length}` } }));
  await stubborn.signIn.start();
  assert.equal((await stubborn.signIn.authorized(url)).status, 401);
  assert.equal(stubborn.refreshes.length, 1);
  assert.equal(callsOf(stubborn.shell, 'shell_fetch').filter((c) => c.args.req.url === url).length, 2);
  // A caller with its own rule for a 401 gets the answer as it is.
  const own = refusedTokenSetup({ body: TOKEN });
  await own.signIn.start();
  assert.equal((await own.signIn.authorized(url, { retry401: false })).status, 401);
  assert.equal(own.refreshes.length, 0);
  assert.equal(callsOf(shell, 'shell_fetch').filter((c) => c.args.req.url === url).length, 6);
});

test('a sign-in whose code is not exchanged ends with its own outcome; a new sign-in clears the reason', async () => {
  const down = new Error('the site could not be reached');
  const cases = [
    ['no answer', down, 'offline'],
    ['a server error', { status: 502, body: '' }, 'offline'],
    ['refused', { status: 400, body: { error: 'invalid_grant' } }, 'refused'],
  ];
  for (const [name, answer, outcome] of cases) {
    let callback = null;
    const { shell, signIn } = setup({
      take_auth_callback: () => callback,
      shell_fetch: fetchRoutes({ 'POST /api/auth/oauth2/token': answer }),
    });
    await signIn.start();
    const started = shell.clock.now();
    let result = null;
    signIn.signIn().then((value) => (result = value));
    const q = new URL(await openedUrl(shell)).searchParams;
    callback = `halvorin://auth/callback?code=c1&state=${q.get('state')}`;
    await shell.clock.advance(600);
    await until(() => result !== null);
    assert.equal(result, outcome, name);
    assert.ok(shell.clock.now() - started < 120_000, name);
    assert.equal(signIn.user(), null, name);
  }
});
