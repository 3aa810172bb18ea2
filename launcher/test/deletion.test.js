import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createDeletion } from '../assets/deletion.js';
import { createNet } from '../assets/net.js';
import { callsOf, fakeShell, fakeSignIn, fetchRoutes, INFO, MemoryStorage, settle } from './support/fakes.js';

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
