import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createNet } from '../assets/net.js';
import { callsOf, fakeShell } from './support/fakes.js';

test('in the shell every request goes through shell_fetch', async () => {
  const shell = fakeShell({
    answers: {
      shell_fetch: ({ req }) => ({
        status: 200,
        headers: [['content-type', 'application/json'], ['ETag', '"a"']],
        body: `{"echo":"${req.method}"}`,
      }),
    },
  });
  const net = createNet(shell);
  const get = await net.request('https://api.halvorin.example/v1/catalog?shell=0.3.4', {
    headers: [['accept', 'application/json']],
    body: 'ignored for GET',
  });
  const post = await net.request('https://halvorin.example/api/auth/oauth2/token', { method: 'POST', body: 'a=1' });
  const [first, second] = callsOf(shell, 'shell_fetch').map((c) => c.args.req);
  assert.deepEqual(first, {
    url: 'https://api.halvorin.example/v1/catalog?shell=0.3.4',
    method: 'GET',
    headers: [['accept', 'application/json']],
  });
  assert.equal(second.body, 'a=1');
  assert.deepEqual(get.json(), { echo: 'GET' });
  assert.equal(get.headers.get('etag'), '"a"');
  assert.equal(post.ok, true);
  assert.equal(shell.fetches.length, 0);
});

test('no body for 101, 204, 205 and 304', async () => {
  for (const [status, text] of [
    [101, ''],
    [204, ''],
    [205, ''],
    [304, ''],
    [200, 'x'],
    [404, 'x'],
  ]) {
    const shell = fakeShell({ answers: { shell_fetch: { status, headers: [], body: 'x' } } });
    const answer = await createNet(shell).request('https://api.halvorin.example/v1/me/apps');
    assert.equal(answer.text, text, String(status));
  }
});

test('without the shell the browser fetches and no command is called', async () => {
  const shell = fakeShell({
    inShell: false,
    fetchAnswer: () => new Response('{"entries":[]}', { status: 200, headers: { 'content-type': 'application/json' } }),
  });
  const answer = await createNet(shell).request('https://api.halvorin.example/v1/catalog', { method: 'GET' });
  assert.deepEqual(answer.json(), { entries: [] });
  assert.equal(shell.calls.length, 0);
  assert.equal(shell.fetches[0].init.credentials, 'omit');
});
