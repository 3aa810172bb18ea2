import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startLauncher } from '../assets/app.js';
import { find, textOf } from '../assets/ui/dom.js';
import { callsOf, commandsOf, event, fakeShell, fetchRoutes, INFO, MemoryStorage, settle, until } from './support/fakes.js';

const CATALOG = {
  entries: [
    { slug: 'notes', name: 'Notes', icon: 'https://notes.apps.halvorin.example/icon-192.png', themeColor: '#2f5bff', installable: 'standalone', device: ['notify.ask'] },
    { slug: 'timer', name: 'Timer', icon: 'https://timer.apps.halvorin.example/icon-192.png', themeColor: '#ff5b2f', installable: 'standalone' },
    { slug: 'chess', name: 'Chess', icon: 'https://chess.apps.halvorin.example/icon-192.png', themeColor: '#222222', installable: 'standalone', category: 'game' },
    { slug: 'convert', name: 'Convert', icon: '', themeColor: '#11aa55', installable: 'web' },
    { slug: 'maps', name: 'Maps', icon: 'https://maps.apps.halvorin.example/icon-192.png', themeColor: '#3355ff', installable: 'standalone', opens: 'update' },
    { slug: 'radio', name: 'Radio', icon: 'https://radio.apps.halvorin.example/icon-192.png', themeColor: '#3355ff', installable: 'standalone', opens: 'unsupported' },
  ],
};

const SESSION = {
  accessToken: 'access-one',
  refreshToken: 'refresh-one',
  expiresAt: Number.MAX_SAFE_INTEGER,
  user: { id: 'u1', email: 'sample@halvorin.example', name: 'Sample Person' },
};

function launch({ missed = null, cached = null, signedIn = false, answers = {}, storage, config } = {}) {
  let missedLink = missed;
  const shell = fakeShell({
    storage,
    config,
    answers: {
      shell_info: INFO,
      catalog_cached: cached,
      catalog_keep: { changed: true, dropped: 0 },
      take_missed_link: () => {
        const link = missedLink;
        missedLink = null;
        return link;
      },
      list_apps: [],
      notify_permission: 'default',
      reminders_status: { supported: true, count: 0, wantsRefresh: false, next: null },
      tool_session_state: { present: false },
      autostart_state: { supported: true, enabled: false },
      shell_fetch: fetchRoutes({
        'GET /v1/catalog': { body: CATALOG },
        'GET /v1/me/shell-pins': { body: { pins: ['timer'] } },
        'GET /v1/me/recommendations': { body: { slugs: ['notes'] } },
        'GET /v1/me/apps': { body: { apps: [] } },
      }),
      ...answers,
    },
  });
  if (signedIn) shell.db.map.set('session', SESSION);
  const launcher = startLauncher(shell);
  return { shell, launcher, setMissed: (link) => (missedLink = link) };
}

test('without the IPC global no command is called; the service is fetched by the browser', async () => {
  const shell = fakeShell({
    inShell: false,
    fetchAnswer: () => new Response(JSON.stringify(CATALOG), { status: 200 }),
  });
  const launcher = startLauncher(shell);
  await launcher.started;
  await shell.clock.advance(120_000);
  assert.equal(shell.calls.length, 0);
  assert.ok(shell.fetches[0].url.startsWith('https://api.halvorin.example/v1/catalog?'));
  assert.equal(launcher.state.catalog.entries.length, 6);
});

test('the frame renders before any command is answered, and the loops start in order', async () => {
  const { shell, launcher } = launch({ signedIn: true });
  // Synchronously after the start: the tree exists already.
  assert.ok(find(launcher.tree(), (n) => n.props['data-tab'] === 'home'));
  await launcher.started;
  await until(() => callsOf(shell, 'tool_sign_in').length > 0);
  // Once sign-in is ready each loop makes its first call in the start order
  // (the tool-session keeper's first call waits for the shell information).
  const firsts = ['app_account', 'system_account', 'push_signed_in', 'notify_permission'];
  const order = firsts.map((c) => commandsOf(shell).indexOf(c));
  assert.ok(order.every((i) => i >= 0), JSON.stringify(order));
  assert.deepEqual([...order].sort((a, b) => a - b), order);
  assert.equal(callsOf(shell, 'tool_sign_in').length, 1);
  assert.equal(callsOf(shell, 'reminders_status').length, 1);
});

test('the catalogue: the cache at once, then fetched with the shell query and kept', async () => {
  const { shell, launcher } = launch({ cached: JSON.stringify({ entries: [CATALOG.entries[0]] }) });
  await launcher.started;
  const fetch = callsOf(shell, 'shell_fetch').map((c) => c.args.req).find((r) => r.url.includes('/v1/catalog'));
  assert.equal(fetch.url, 'https://api.halvorin.example/v1/catalog?shell=0.3.4&platform=macos&store=direct');
  assert.equal(fetch.method, 'GET');
  assert.deepEqual(callsOf(shell, 'catalog_keep')[0].args, {
    answer: { status: 200, etag: null, cacheControl: null, body: JSON.stringify(CATALOG) },
  });
  assert.equal(launcher.state.catalog.entries.length, 6);
});

test('the screens: Apps, Tools (web) and Games (game), with the blocked apps marked', async () => {
  const { launcher } = launch();
  await launcher.started;
  const names = (tab) => {
    launcher.actions.switchTab(tab);
    const tree = launcher.tree();
    return [...new Set(findAllNames(tree))];
  };
  assert.deepEqual(names('apps'), ['Notes', 'Timer', 'Maps', 'Radio']);
  assert.deepEqual(names('tools'), ['Convert']);
  assert.deepEqual(names('games'), ['Chess']);
  launcher.actions.switchTab('apps');
  const text = textOf(launcher.tree());
  assert.ok(text.includes('Maps needs a newer version of Halvorin.'));
  assert.ok(text.includes("Radio doesn't run on this computer."));
});

function findAllNames(tree) {
  const out = [];
  const walk = (n) => {
    if (typeof n !== 'object') return;
    if (n.props.class === 'name') out.push(textOf(n));
    n.children.forEach(walk);
  };
  walk(find(tree, (n) => n.tag === 'main'));
  return out;
}

test('a missed link: opened when it can open, otherwise the reason', async () => {
  const cases = [
    ['maps', 'Maps needs a newer version of Halvorin.', null],
    ['radio', "Radio doesn't run on this computer.", null],
    ['nowhere', "This link is for an app Halvorin doesn't know.", null],
    ['halvorin://open/notes', null, 'open_app'],
    ['convert', null, 'open_tool'],
  ];
  for (const [link, notice, opened] of cases) {
    const { shell, launcher } = launch({ missed: link });
    await launcher.started;
    await settle();
    assert.equal(launcher.state.notice, notice, link);
    assert.equal(callsOf(shell, 'open_app').length + callsOf(shell, 'open_tool').length, opened ? 1 : 0, link);
    if (opened) assert.equal(callsOf(shell, opened).length, 1, link);
  }
});

test('launcher-tab events: tabs switch, "missed" takes the link, other details change nothing', async () => {
  const { shell, launcher, setMissed } = launch();
  await launcher.started;
  shell.events.dispatchEvent(event('halvorin:launcher-tab', 'tools'));
  await settle();
  assert.equal(launcher.state.tab, 'tools');
  const before = JSON.stringify(launcher.state);
  const calls = shell.calls.length;
  for (const detail of [`buy-pro:${'a'.repeat(35)}`, 'Settings', {}, undefined]) {
    shell.events.dispatchEvent(event('halvorin:launcher-tab', detail));
  }
  await settle();
  assert.equal(JSON.stringify(launcher.state), before);
  assert.equal(shell.calls.length, calls);
  setMissed('maps');
  shell.events.dispatchEvent(event('halvorin:launcher-tab', 'missed'));
  await settle();
  assert.equal(launcher.state.notice, 'Maps needs a newer version of Halvorin.');
});

test('a purchase for the signed-in user opens the account screen and the pricing page', async () => {
  const { shell, launcher } = launch({ signedIn: true });
  await launcher.started;
  await settle();
  shell.events.dispatchEvent(event('halvorin:launcher-tab', `buy-pro:${'0'.repeat(36)}`));
  await settle();
  assert.equal(launcher.state.account, true);
  assert.equal(callsOf(shell, 'open_external').length, 0);
  shell.events.dispatchEvent(event('halvorin:launcher-tab', 'buy-credits@notes'));
  await settle();
  assert.deepEqual(callsOf(shell, 'open_external').map((c) => c.args.url), ['https://halvorin.example/pricing']);
});

test('opening: an app not open yet gets no hand-off path without analytics; a tool opens as a tool', async () => {
  const { shell, launcher } = launch();
  await launcher.started;
  await launcher.actions.open(CATALOG.entries[0]);
  await launcher.actions.open(CATALOG.entries[3]);
  assert.deepEqual(callsOf(shell, 'open_app')[0].args, { slug: 'notes' });
  assert.deepEqual(callsOf(shell, 'open_tool')[0].args, { slug: 'convert', name: 'Convert' });
  await launcher.actions.open(CATALOG.entries[4]);
  assert.equal(callsOf(shell, 'open_app').length, 1);
  assert.equal(launcher.state.notice, 'Maps needs a newer version of Halvorin.');
});

test('signed in: pins, recommendations and own apps; "Add to Applications" turns into "Added"', async () => {
  const { shell, launcher } = launch({ signedIn: true, answers: { pin_shortcut: true } });
  await launcher.started;
  // The requests carry DPoP proofs, signed on node's thread pool.
  await until(() => launcher.state.pins.length > 0 && callsOf(shell, 'set_user_apps').length > 0);
  assert.deepEqual(launcher.state.pins, ['timer']);
  assert.deepEqual(launcher.state.recommendations, ['notes']);
  assert.deepEqual(callsOf(shell, 'set_user_apps')[0].args, { apps: [] });
  launcher.actions.switchTab('apps');
  assert.ok(textOf(launcher.tree()).includes('Add to Applications'));
  await launcher.actions.addShortcut(CATALOG.entries[0]);
  assert.deepEqual(callsOf(shell, 'pin_shortcut')[0].args, { slug: 'notes', name: 'Notes' });
  const row = find(launcher.tree(), (n) => n.props['data-slug'] === 'notes');
  assert.ok(textOf(row).includes('Added'));
});

test('has-reminders offers start at login once; "Turn on" switches it on', async () => {
  const { shell, launcher } = launch({ answers: { set_autostart: { supported: true, enabled: true } } });
  await launcher.started;
  shell.events.dispatchEvent(event('halvorin:shell:has-reminders'));
  await settle();
  assert.equal(launcher.state.offer, true);
  assert.ok(textOf(launcher.tree()).includes('Start Halvorin when you log in, so reminders arrive on time?'));
  await launcher.actions.answerOffer(true);
  assert.deepEqual(callsOf(shell, 'set_autostart')[0].args, { enabled: true });
  shell.events.dispatchEvent(event('halvorin:shell:has-reminders'));
  await settle();
  assert.equal(launcher.state.offer, false);
  assert.equal(shell.storage.getItem('halvorin:shell:startup-offered:v1'), 'yes');
});

test('a catalogue that cannot be loaded says so and can be tried again', async () => {
  const { shell, launcher } = launch({ answers: { shell_fetch: fetchRoutes({ 'GET /v1/catalog': { status: 503, body: '' } }) } });
  await launcher.started;
  assert.equal(launcher.state.catalogFailed, true);
  assert.ok(textOf(launcher.tree()).includes("Couldn't load the apps."));
  shell.answers.shell_fetch = fetchRoutes({ 'GET /v1/catalog': { body: CATALOG } });
  await launcher.actions.retryCatalog();
  assert.equal(launcher.state.catalogFailed, false);
  assert.equal(launcher.state.catalog.entries.length, 6);
});

test('the settings screen reads start at login, grants and access', async () => {
  const storage = new MemoryStorage();
  const { shell, launcher } = launch({
    storage,
    answers: {
      list_grants: { grants: [{ slug: 'notes', name: 'Notes', capability: 'camera', label: 'Camera', state: 'granted' }] },
      system_access: { access: [{ capability: 'camera', state: 'granted' }] },
    },
  });
  await launcher.started;
  launcher.actions.switchTab('settings');
  await settle();
  const text = textOf(launcher.tree());
  for (const needed of ['Light', 'Dark', 'System', 'Start Halvorin when you log in', 'Notes · Camera', 'Terms', 'Privacy', 'Sign in']) {
    assert.ok(text.includes(needed), needed);
  }
  assert.ok(callsOf(shell, 'autostart_state').length >= 1);
});

test('with analytics running, an app not open yet gets the hand-off token in its path', async () => {
  const config = {
    slug: 'home',
    apiOrigin: 'https://api.halvorin.example',
    authOrigin: 'https://halvorin.example',
    analytics: { key: 'phc_' + 'k'.repeat(44), host: 'https://beacon.halvorin.example' },
  };
  const { shell, launcher } = launch({
    config,
    answers: { list_apps: ['timer'], crash_records: [], usage_records: [], set_handoff: null },
  });
  await launcher.started;
  await settle();
  await launcher.actions.open(CATALOG.entries[0]);
  await launcher.actions.open(CATALOG.entries[1]);
  const [notes, timer] = callsOf(shell, 'open_app').map((c) => c.args);
  const token = callsOf(shell, 'set_handoff')[0].args.value;
  assert.deepEqual(notes, { slug: 'notes', path: `/?_zv=${token}` });
  assert.deepEqual(timer, { slug: 'timer' });
});
