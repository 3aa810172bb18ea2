import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createSettings, styles } from '../assets/settings.js';
import { callsOf, event, fakeShell, fakeSignIn, settle } from './support/fakes.js';

function gate() {
  let open;
  const promise = new Promise((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

test('appearance and theme colours: only the latest waiting call runs', async () => {
  const first = gate();
  const shell = fakeShell({ answers: { set_appearance: ({ mode }) => (mode === 'light' ? first.promise : null), set_theme_colors: null } });
  const settings = createSettings(shell, { signIn: fakeSignIn() });
  const calls = [settings.setAppearance('light'), settings.setAppearance('dark'), settings.setAppearance('system')];
  settings.setStyle('warm');
  settings.setStyle('quiet');
  first.open(null);
  await Promise.all(calls);
  await settle();
  assert.deepEqual(callsOf(shell, 'set_appearance').map((c) => c.args.mode), ['light', 'system']);
  assert.deepEqual(callsOf(shell, 'set_theme_colors').map((c) => c.args), [styles.warm, styles.quiet]);
  assert.equal(shell.storage.getItem('halvorin:appearance'), null);
  assert.equal(settings.appearance(), 'system');
  assert.equal(settings.style(), 'quiet');
});

test('asking for notifications while signed out says "prompt" without a call', async () => {
  const shell = fakeShell({ answers: { request_access: ({ capability }) => ({ capability, state: 'granted' }) } });
  const signIn = fakeSignIn(null);
  const settings = createSettings(shell, { signIn });
  assert.deepEqual(await settings.requestAccess('notification'), { capability: 'notification', state: 'prompt' });
  assert.equal(callsOf(shell, 'request_access').length, 0);
  assert.deepEqual(await settings.requestAccess('camera'), { capability: 'camera', state: 'granted' });
  signIn.change({ id: 'u1' });
  assert.deepEqual(await settings.requestAccess('notification'), { capability: 'notification', state: 'granted' });
});

test('notifications: off is kept, on asks (only when signed in) and tells the loops', async () => {
  const shell = fakeShell({ answers: { notify_permission: 'granted' } });
  const signIn = fakeSignIn(null);
  const settings = createSettings(shell, { signIn });
  let changed = 0;
  shell.events.addEventListener('halvorin:shell:notify-changed', () => (changed += 1));
  await settings.setNotifications(false);
  assert.equal(shell.storage.getItem('halvorin:shell:notify:v1'), 'off');
  await settings.setNotifications(true);
  assert.equal(shell.storage.getItem('halvorin:shell:notify:v1'), null);
  signIn.change({ id: 'u1' });
  shell.storage.setItem('halvorin:shell:notify:v1', 'off');
  shell.events.dispatchEvent(event('halvorin:notify-ask'));
  await settle();
  assert.equal(settings.notificationsOn(), true);
  assert.deepEqual(callsOf(shell, 'notify_permission').map((c) => c.args), [{ request: false }, { request: true }]);
  assert.equal(changed, 3);
});

test('the start-at-login offer: once ever, only when supported and off', async () => {
  const cases = [
    [{ supported: true, enabled: false }, true],
    [{ supported: true, enabled: true }, false],
    [{ supported: false, enabled: false }, false],
  ];
  for (const [state, offered] of cases) {
    const shell = fakeShell({ answers: { autostart_state: state } });
    const settings = createSettings(shell, { signIn: fakeSignIn() });
    assert.equal(await settings.shouldOffer(), offered);
    assert.equal(await settings.shouldOffer(), false);
  }
});

test('service pages open in the browser through the shell', async () => {
  const shell = fakeShell();
  const settings = createSettings(shell, { signIn: fakeSignIn() });
  await settings.openExternal('/terms');
  await settings.openExternal('/privacy');
  assert.deepEqual(callsOf(shell, 'open_external').map((c) => c.args.url), [
    'https://halvorin.example/terms',
    'https://halvorin.example/privacy',
  ]);
});
