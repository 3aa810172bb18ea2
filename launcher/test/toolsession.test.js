import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startToolSessions } from '../assets/toolsession.js';
import { callsOf, event, fakeShell, fakeSignIn, INFO, MemoryStorage, settle } from './support/fakes.js';

const KEY = 'halvorin:shell:tool-session:v1';
const DAY = 24 * 60 * 60 * 1000;

function setup({ stored, present = false, signInAnswer = { status: 200, sessionId: 'sess-2', expiresAt: 0 }, user, info = INFO } = {}) {
  const storage = new MemoryStorage();
  const shell = fakeShell({ storage });
  if (stored) storage.setItem(KEY, JSON.stringify(stored));
  Object.assign(shell.answers, {
    tool_session_state: () => ({ present: shell.cookie ?? present }),
    tool_sign_in: (args) =>
      typeof signInAnswer === 'function' ? signInAnswer(args) : { ...signInAnswer, expiresAt: signInAnswer.expiresAt || shell.clock.now() + 30 * DAY },
    tool_sign_out: null,
  });
  const signIn = fakeSignIn(user === undefined ? undefined : user);
  const keeper = startToolSessions(shell, signIn, async () => info);
  return { shell, signIn, storage, keeper };
}

const commands = (shell) => shell.calls.map((c) => c.command).filter((c) => c.startsWith('tool_'));

test('the keeper by situation', async () => {
  const now = 1_700_000_000_000;
  const cases = [
    ['signed in, nothing stored', {}, ['tool_sign_in'], 'sess-2'],
    ['fresh session held', { stored: { user: 'u1', sessionId: 'sess-1', expiresAt: now + 2 * DAY }, present: true }, ['tool_session_state'], 'sess-1'],
    ['expires within a day: renewed, replacing it', { stored: { user: 'u1', sessionId: 'sess-1', expiresAt: now + DAY - 1 }, present: true }, ['tool_session_state', 'tool_sign_in'], 'sess-2'],
    ['stored but gone from the shell', { stored: { user: 'u1', sessionId: 'sess-1', expiresAt: now + 2 * DAY }, present: false }, ['tool_session_state', 'tool_sign_in'], 'sess-2'],
    ["another user's session", { stored: { user: 'u0', sessionId: 'sess-0', expiresAt: now + 2 * DAY }, present: true }, ['tool_session_state', 'tool_sign_out', 'tool_sign_in'], 'sess-2'],
    ['signed out with a stored session', { user: null, stored: { user: 'u1', sessionId: 'sess-1', expiresAt: now + 2 * DAY } }, ['tool_sign_out'], null],
    ['signed out, the shell holds one', { user: null, present: true }, ['tool_session_state', 'tool_sign_out'], null],
    ['signed out, nothing anywhere', { user: null }, ['tool_session_state'], null],
    ['no tool sessions in this shell', { info: { ...INFO, toolSession: false } }, [], null],
  ];
  for (const [name, options, expected, session] of cases) {
    const { shell, storage } = setup(options);
    await settle();
    assert.deepEqual(commands(shell), expected, name);
    const kept = JSON.parse(storage.getItem(KEY));
    assert.equal(kept ? kept.sessionId : null, session, name);
  }
});

test('tool_sign_in arguments: the tool-session URL, the token, a proof and the replaced id', async () => {
  const now = 1_700_000_000_000;
  const { shell } = setup({ stored: { user: 'u1', sessionId: 'sess-1', expiresAt: now + 1000 }, present: true });
  await settle();
  assert.deepEqual(callsOf(shell, 'tool_sign_in')[0].args, {
    url: 'https://halvorin.example/api/shell/tool-session',
    authorization: 'DPoP token-aaaaaaaaaaaaaaaa',
    dpop: `proof.POST.${encodeURIComponent('https://halvorin.example/api/shell/tool-session')}`,
    replaces: 'sess-1',
  });
});

test('back-off: 10 minutes after 403 or 404, 60 s after anything else or an error', async () => {
  const cases = [
    [{ status: 403 }, 10 * 60 * 1000],
    [{ status: 404 }, 10 * 60 * 1000],
    [{ status: 500 }, 60 * 1000],
    [{ status: 200 }, 60 * 1000], // no session id: not stored
    [() => {
      throw new Error('the site could not be reached');
    }, 60 * 1000],
  ];
  for (const [answer, backoff] of cases) {
    const { shell, keeper } = setup({ signInAnswer: answer });
    await settle();
    await shell.clock.advance(backoff - 1);
    await keeper.sync();
    assert.equal(callsOf(shell, 'tool_sign_in').length, 1, JSON.stringify(answer));
    await shell.clock.advance(1);
    await keeper.sync();
    assert.equal(callsOf(shell, 'tool_sign_in').length, 2, JSON.stringify(answer));
  }
});

test('runs on sign-in changes and when the page becomes visible', async () => {
  const { shell, signIn } = setup({ user: null });
  await settle();
  signIn.change({ id: 'u1', email: null, name: null });
  await settle();
  assert.equal(callsOf(shell, 'tool_sign_in').length, 1);
  shell.cookie = false; // the cookie went away meanwhile
  shell.events.dispatchEvent(event('visibilitychange'));
  await settle();
  assert.equal(callsOf(shell, 'tool_sign_in').length, 2);
});

test('signing out of the launcher ends the tool session first, waiting at most 10 s', async () => {
  const now = 1_700_000_000_000;
  const { shell, signIn, storage } = setup({ stored: { user: 'u1', sessionId: 'sess-1', expiresAt: now + 2 * DAY }, present: true });
  await settle();
  shell.answers.tool_sign_out = () => new Promise(() => {}); // the service never answers
  let done = false;
  signIn.signOut().then(() => (done = true));
  await shell.clock.advance(9_999);
  assert.equal(done, false);
  await shell.clock.advance(1);
  assert.equal(done, true);
  const url = 'https://halvorin.example/api/shell/tool-session';
  assert.deepEqual(callsOf(shell, 'tool_sign_out')[0].args, {
    url,
    authorization: 'DPoP token-aaaaaaaaaaaaaaaa',
    dpop: `proof.DELETE.${encodeURIComponent(url)}`,
    sessionId: 'sess-1',
  });
  assert.equal(storage.getItem(KEY), null);
});
