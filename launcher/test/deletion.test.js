import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createDeletion } from '../assets/deletion.js';
import { createNet } from '../assets/net.js';
import { callsOf, fakeShell, fakeSignIn, fetchRoutes, INFO, MemoryStorage, settle, until } from './support/fakes.js';

function setup({ answers, plan = { body: { plan: 'none' } }, storage = new MemoryStorage(), user, info = INFO } = {}) {
  const queue = [...(answers || [])];
  const shell = fakeShell({
    storage,
    answers: {
      list_grants: { grants: [{ slug: 'notes', capability: 'camera' }, { slug: 'maps', capability: 'location' }] },
      set_grant: null,
      clear_device: null,
      shell_fetch: fetchRoutes({
        'GET /api/shell/delete-account': plan,
        'POST /api/shell/delete-account': () => queue.shift() ?? { status: 500, body: {} },
      }),
    },
  });
  const signIn = fakeSignIn(user === undefined ? undefined : user, { net: createNet(shell) });
  return { shell, signIn, deletion: createDeletion(shell, { signIn, info: async () => info }) };
}

const posts = (shell) => callsOf(shell, 'shell_fetch').filter((c) => c.args.req.method === 'POST');

test('deletion tries up to 8 times, 4 s apart, after no answer, 502, 504 and 401 after the first', async () => {
  const down = new Error('the site could not be reached');
  const ok = (result) => ({ body: { result } });
  const cases = [
    ['deleted at once', [ok('deleted')], 1, 'deleted'],
    ['pending', [ok('pending')], 1, 'pending'],
    ['502 then deleted', [{ status: 502 }, ok('deleted')], 2, 'deleted'],
    ['no answer then 504 then incomplete', [down, { status: 504 }, ok('incomplete')], 3, 'incomplete'],
    ['401 at first: signed out', [{ status: 401 }], 1, 'signed-out'],
    ['401 after a try: again', [{ status: 502 }, { status: 401 }, ok('deleted')], 3, 'deleted'],
    ['never an answer', Array(8).fill(down), 8, 'offline'],
    ['always 502', Array(9).fill({ status: 502 }), 8, 'unsure'],
    ['refused', [{ status: 403 }], 1, 'failed'],
    ['unreadable', [{ body: { result: 'gone' } }], 1, 'unsure'],
    ['the service says failed', [ok('failed')], 1, 'failed'],
  ];
  for (const [name, answers, tries, result] of cases) {
    const { shell, deletion } = setup({ answers });
    const start = shell.clock.now();
    const outcome = deletion.remove();
    await shell.clock.advance(60_000);
    assert.equal(await outcome, result, name);
    const times = posts(shell).map((c) => c.at - start);
    assert.deepEqual(times, Array.from({ length: tries }, (_, i) => i * 4000), name);
    assert.deepEqual(JSON.parse(posts(shell)[0].args.req.body), { confirm: 'delete' });
  }
});

test('an accepted deletion clears the device: grants forgotten, clear_device, the entry removed, a reload', async () => {
  const { shell, deletion } = setup({ answers: [{ body: { result: 'deleted' } }] });
  const pending = [];
  shell.answers.clear_device = () => {
    pending.push(shell.storage.getItem('halvorin:shell:clear-pending:v1'));
    return null;
  };
  await deletion.remove();
  assert.deepEqual(callsOf(shell, 'set_grant').map((c) => c.args), [
    { slug: 'notes', capability: 'camera', state: null },
    { slug: 'maps', capability: 'location', state: null },
  ]);
  assert.deepEqual(pending, ['u1']);
  assert.equal(shell.storage.getItem('halvorin:shell:clear-pending:v1'), null);
  assert.equal(shell.reloads, 1);
});

test('at the next start a stored entry is removed, then by who is signed in', async () => {
  const cases = [
    ['the same user: signed out and cleared', { id: 'u1' }, ['clear_device'], null],
    ['nobody: cleared', null, ['clear_device'], null],
    ['another user: nothing more', { id: 'u2' }, [], 'u2'],
  ];
  for (const [name, user, commands, after] of cases) {
    const storage = new MemoryStorage({ 'halvorin:shell:clear-pending:v1': 'u1' });
    const { shell, signIn, deletion } = setup({ storage, user });
    await deletion.resume();
    assert.equal(storage.getItem('halvorin:shell:clear-pending:v1'), null, name);
    assert.deepEqual(shell.calls.map((c) => c.command), commands, name);
    assert.equal(signIn.user() ? signIn.user().id : null, after, name);
  }
});

test('the plan, and deletion only where the shell clears the device', async () => {
  const { deletion } = setup({ plan: { body: { plan: 'play' } } });
  assert.equal(await deletion.plan(), 'play');
  assert.equal(await deletion.available(), true);
  const other = setup({ info: { ...INFO, clearsDevice: false } });
  assert.equal(await other.deletion.available(), false);
  await settle();
});

// A POST answered only when the test says so: `answer(value)` settles the
// try under way (a value as fetchRoutes takes it).
function heldPosts() {
  const held = [];
  const route = () => new Promise((resolve) => held.push(resolve));
  return { held, route, answer: (value) => held.shift()(value) };
}

function setupHeld() {
  const posts = heldPosts();
  const shell = fakeShell({
    answers: {
      list_grants: { grants: [] },
      shell_fetch: (args) => {
        const { req } = args;
        if (req.method !== 'POST') return fetchRoutes({ 'GET /api/shell/delete-account': { body: { plan: 'none' } } })(args);
        return posts.route().then((value) => fetchRoutes({ 'POST /api/shell/delete-account': value })(args));
      },
    },
  });
  const signIn = fakeSignIn(undefined, { net: createNet(shell) });
  const deletion = createDeletion(shell, { signIn, info: async () => INFO });
  const steps = [];
  return { shell, deletion, posts, steps, tell: (step) => steps.push(step) };
}

const stepNames = (steps) =>
  steps.map((s) => (s.phase === 'done' ? `done ${s.result}${s.stopped ? ' stopped' : ''}` : `${s.phase} ${s.attempt}`));

test('each step is told: the try it is at and the wait before the next, up to try 8 of 8', async () => {
  const { shell, deletion, posts, steps, tell } = setupHeld();
  const outcome = deletion.remove(tell);
  for (let i = 0; i < 8; i += 1) {
    await until(() => posts.held.length === 1);
    assert.deepEqual(deletion.step(), { phase: 'trying', attempt: i + 1 });
    posts.answer(new Error('the site could not be reached'));
    await shell.clock.advance(4000);
  }
  assert.equal(await outcome, 'offline');
  assert.deepEqual(stepNames(steps), [
    'trying 1', ...[2, 3, 4, 5, 6, 7, 8].flatMap((n) => [`waiting ${n}`, `trying ${n}`]), 'done offline',
  ]);
  assert.equal(deletion.step(), null);
});

test('stopped between tries: no try follows, and with no clear answer so far it says so', async () => {
  const down = new Error('the site could not be reached');
  const cases = [
    ['no answer', [down]],
    ['a 502', [{ status: 502 }]],
    ['no answer, then a 401', [down, { status: 401 }]],
  ];
  for (const [name, answers] of cases) {
    const { shell, deletion, posts, steps, tell } = setupHeld();
    const outcome = deletion.remove(tell);
    for (const answer of answers) {
      await until(() => posts.held.length === 1);
      posts.answer(answer);
      await shell.clock.advance(answer === answers.at(-1) ? 1000 : 4000);
    }
    const tries = answers.length;
    assert.deepEqual(deletion.step(), { phase: 'waiting', attempt: tries + 1 }, name);
    assert.equal(deletion.stop(), true, name);
    assert.equal(await outcome, 'stopped', name);
    await shell.clock.advance(60_000);
    assert.equal(posts.held.length, 0, name);
    assert.equal(callsOf(shell, 'shell_fetch').length, tries, name);
    assert.equal(stepNames(steps).at(-1), 'done stopped stopped', name);
    assert.equal(shell.reloads, 0, name);
  }
});

test('stopped during a try: no try follows, and the answer to the one already sent still counts', async () => {
  const cases = [
    ['it deleted the account', { body: { result: 'deleted' } }, 'deleted', 1],
    ['no answer', new Error('the site could not be reached'), 'stopped', 0],
    ['a 504', { status: 504 }, 'stopped', 0],
    ['signed out', { status: 401 }, 'signed-out', 0],
    ['refused', { status: 403 }, 'failed', 0],
  ];
  for (const [name, answer, result, reloads] of cases) {
    const { shell, deletion, posts, steps, tell } = setupHeld();
    const outcome = deletion.remove(tell);
    await until(() => posts.held.length === 1);
    deletion.stop();
    assert.deepEqual(deletion.step(), { phase: 'stopping', attempt: 1 }, name);
    // A second stop changes nothing; a second start joins the first.
    deletion.stop();
    assert.equal(deletion.remove(), outcome, name);
    await shell.clock.advance(30_000);
    posts.answer(answer);
    assert.equal(await outcome, result, name);
    await shell.clock.advance(60_000);
    assert.equal(callsOf(shell, 'shell_fetch').length, 1, name);
    assert.deepEqual(stepNames(steps), ['trying 1', 'stopping 1', `done ${result} stopped`], name);
    assert.equal(shell.reloads, reloads, name);
    assert.equal(callsOf(shell, 'clear_device').length, reloads, name);
  }
  // With nothing under way there is nothing to stop.
  assert.equal(setupHeld().deletion.stop(), false);
});
