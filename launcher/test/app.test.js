import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startLauncher } from '../assets/app.js';
import { texts } from '../assets/texts.js';
import { STATUS_HOLD_MS, STATUS_SETTLE_MS, statusHold } from '../assets/ui/status.js';
import { find, findAll, textOf } from '../assets/ui/dom.js';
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
  // Under each name why it does not open here, without the name again (the
  // button says its name and that note).
  const open = (slug) => textOf(find(find(launcher.tree(), (n) => n.props['data-slug'] === slug), (n) => n.tag === 'button'));
  assert.equal(open('maps').trim(), 'Maps Needs a newer version of Halvorin.');
  assert.equal(open('radio').trim(), "Radio Doesn't run on this computer.");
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

test('an appearance or style chosen while the settings load stays chosen', async () => {
  let loaded;
  const loading = new Promise((resolve) => {
    loaded = resolve;
  });
  const { launcher } = launch({ answers: { autostart_state: () => loading, set_appearance: null, set_theme_colors: null } });
  await launcher.started;
  launcher.actions.switchTab('settings');
  await launcher.actions.setAppearance('dark');
  await launcher.actions.setStyle('warm');
  loaded({ supported: true, enabled: false });
  await settle();
  assert.equal(launcher.state.settings.appearance, 'dark');
  assert.equal(launcher.state.settings.style, 'warm');
  assert.deepEqual(launcher.state.settings.autostart, { supported: true, enabled: false });
});

test('an app opened before the shell has taken whose apps these are opens after it', async () => {
  let answer;
  const taken = new Promise((resolve) => (answer = resolve));
  const { shell, launcher } = launch({ answers: { app_account: () => taken } });
  const opening = launcher.actions.open(CATALOG.entries[0]);
  await settle();
  const order = () => commandsOf(shell).filter((c) => c === 'app_account' || c === 'open_app');
  assert.deepEqual(order(), ['app_account']);
  answer(null);
  await opening;
  assert.deepEqual(order(), ['app_account', 'open_app']);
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

test('at start the shell gets the saved appearance and theme colours, once each', async () => {
  const cases = [
    [{}, 'system', '#2f5bff'],
    [{ 'halvorin:appearance': 'dark', 'halvorin:theme': JSON.stringify({ s: 'warm' }) }, 'dark', '#c2561a'],
  ];
  for (const [saved, mode, accentLight] of cases) {
    const { shell, launcher } = launch({ storage: new MemoryStorage(saved) });
    await launcher.started;
    await settle();
    assert.deepEqual(callsOf(shell, 'set_appearance').map((c) => c.args), [{ mode }]);
    assert.deepEqual(callsOf(shell, 'set_theme_colors').map((c) => c.args.accentLight), [accentLight]);
  }
});

test('a deletion that reloads the page: its outcome is shown once after the reload', async () => {
  const storage = new MemoryStorage();
  const first = launch({
    signedIn: true,
    storage,
    answers: {
      // The shell empties the page's storage.
      clear_device: () => {
        storage.map.clear();
        return null;
      },
      shell_fetch: fetchRoutes({
        'GET /v1/catalog': { body: CATALOG },
        'POST /api/shell/delete-account': { body: { result: 'pending' } },
      }),
    },
  });
  await first.launcher.started;
  await first.launcher.actions.deleteAccount();
  assert.equal(first.shell.reloads, 1);
  const after = launch({ storage, answers: { announce: null } });
  await after.launcher.started;
  assert.equal(after.launcher.state.notice, 'Your account will be deleted shortly.');
  // Said once: with the focus on the notice's Close where there is a page,
  // and otherwise by the shell.
  await after.shell.clock.advance(STATUS_SETTLE_MS);
  await settle();
  assert.deepEqual(callsOf(after.shell, 'announce').map((c) => c.args.text), ['Your account will be deleted shortly.']);
  assert.ok(find(after.launcher.tree(), (n) => n.props['data-kind'] === 'deletion-pending'));
  const again = launch({ storage });
  await again.launcher.started;
  assert.equal(again.launcher.state.notice, null);
  // Every outcome has a sentence of its own.
  const sentences = new Set();
  for (const result of ['deleted', 'pending', 'incomplete', 'signed-out', 'failed', 'offline', 'unsure', 'stopped']) {
    const { launcher } = launch({ storage: new MemoryStorage({ 'halvorin:launcher:deletion-result': result }) });
    assert.ok(launcher.state.notice, result);
    sentences.add(launcher.state.notice);
  }
  assert.equal(sentences.size, 8);
});

test('offline: the kept list with a quiet line, fetched again when online or visible, at most every 30 s', async () => {
  let reachable = false;
  const catalogue = () => (reachable ? { body: CATALOG } : new Error('the site could not be reached'));
  const { shell, launcher } = launch({
    cached: JSON.stringify({ entries: [CATALOG.entries[0]] }),
    answers: { shell_fetch: fetchRoutes({ 'GET /v1/catalog': catalogue }) },
  });
  await launcher.started;
  const fetches = () => callsOf(shell, 'shell_fetch').filter((c) => c.args.req.url.includes('/v1/catalog')).length;
  assert.equal(launcher.state.catalog.entries.length, 1);
  const note = find(launcher.tree(), (n) => n.props.id === 'offline-note');
  assert.equal(textOf(find(note, (n) => n.tag === 'p')),
    "Halvorin can't reach the service right now. These are the apps it saved last time.");
  assert.equal(textOf(find(note, (n) => n.tag === 'button')), 'Try again');
  // Within 30 s of the last try a trigger waits for the 30 s to pass.
  await shell.clock.advance(10_000);
  shell.events.dispatchEvent(event('online'));
  shell.visibleNow = true;
  shell.events.dispatchEvent(event('visibilitychange'));
  await settle();
  assert.equal(fetches(), 1);
  await shell.clock.advance(20_000);
  assert.equal(fetches(), 2);
  assert.equal(launcher.state.offline, true);
  // 30 s later the page becomes visible: at once, and now the service answers.
  await shell.clock.advance(30_000);
  reachable = true;
  shell.events.dispatchEvent(event('visibilitychange'));
  await settle();
  assert.equal(fetches(), 3);
  assert.equal(launcher.state.offline, false);
  assert.equal(launcher.state.catalog.entries.length, 6);
  assert.equal(find(launcher.tree(), (n) => n.props.id === 'offline-note'), null);
  // A fresh list is not fetched again by these events.
  await shell.clock.advance(60_000);
  shell.events.dispatchEvent(event('online'));
  shell.events.dispatchEvent(event('visibilitychange'));
  await shell.clock.advance(60_000);
  assert.equal(fetches(), 3);
});

test('a picture that fails to load becomes the letter icon, and loads again once the service is back', async () => {
  let reachable = true;
  const { shell, launcher } = launch({
    answers: {
      shell_fetch: fetchRoutes({ 'GET /v1/catalog': () => (reachable ? { body: CATALOG } : { status: 503 }) }),
    },
  });
  await launcher.started;
  launcher.actions.switchTab('apps');
  const iconOf = (slug) => find(find(launcher.tree(), (n) => n.props['data-slug'] === slug), (n) => n.props.class.startsWith('icon'));
  const picture = iconOf('notes');
  const timerKey = iconOf('timer').props.key;
  assert.equal(picture.tag, 'img');
  picture.props.onerror();
  const letter = iconOf('notes');
  assert.deepEqual([letter.tag, letter.props.class, textOf(letter)], ['span', 'icon letter', 'N']);
  assert.equal(iconOf('timer').tag, 'img');
  reachable = false;
  await launcher.actions.retryCatalog();
  assert.equal(iconOf('notes').tag, 'span');
  reachable = true;
  await shell.clock.advance(30_000);
  shell.events.dispatchEvent(event('online'));
  await settle();
  const again = iconOf('notes');
  assert.equal(again.tag, 'img');
  assert.notEqual(again.props.key, picture.props.key);
  assert.equal(iconOf('timer').props.key, timerKey);
});

test('the line under Sign in says how a sign-in ended; a new sign-in clears it', async () => {
  const cases = [
    ['cancelled', true, 'Sign-in was cancelled.'],
    ['cancelled', false, "Halvorin couldn't reach the service to sign you in. Check your connection and try again."],
    ['offline', true, "Halvorin couldn't reach the service to sign you in. Check your connection and try again."],
    ['refused', true, "Sign-in didn't work. Please try again."],
    ['failed', true, "Sign-in didn't work. Please try again."],
  ];
  // The service that answered at start and then went silent: a sign-in page
  // that never loaded is not a cancel.
  cases.push(['cancelled', 'later', "Halvorin couldn't reach the service to sign you in. Check your connection and try again."]);
  for (const [outcome, reachable, line] of cases) {
    let up = reachable !== false;
    const { launcher } = launch({
      answers: { shell_fetch: fetchRoutes({ 'GET /v1/catalog': () => (up ? { body: CATALOG } : new Error('no answer')) }) },
    });
    await launcher.started;
    if (reachable === 'later') up = false;
    let finish;
    let started = 0;
    launcher.signIn.signIn = () => new Promise((resolve) => (finish = resolve, started += 1));
    const note = () => find(launcher.tree(), (n) => n.props.id === 'signin-note');
    const signingIn = launcher.actions.signIn();
    assert.equal(textOf(note()), 'Finish signing in in your browser.');
    // While the browser is waited for, Sign in keeps the focus but takes no press.
    const button = find(launcher.tree(), (n) => n.props.class === 'primary' && textOf(n) === 'Sign in');
    assert.equal(button.props['aria-disabled'], 'true');
    button.props.onclick();
    assert.equal(started, 1);
    finish(outcome);
    await signingIn;
    assert.equal(textOf(note()), line, `${outcome} ${reachable}`);
    assert.equal(note().props['data-kind'], line.startsWith('Halvorin') ? 'offline' : outcome === 'cancelled' ? 'cancelled' : 'failed');
    launcher.actions.signIn();
    assert.equal(textOf(note()), 'Finish signing in in your browser.');
  }
});

test('a sign-in while the service is out of reach says so once that is known, and Sign in takes a press again', async () => {
  let up = true;
  const { shell, launcher } = launch({
    answers: { shell_fetch: fetchRoutes({ 'GET /v1/catalog': () => (up ? { body: CATALOG } : new Error('no answer')) }) },
  });
  await launcher.started;
  up = false;
  let started = 0;
  // The browser's wait never ends within the test.
  launcher.signIn.signIn = () => new Promise(() => (started += 1));
  launcher.actions.signIn();
  await settle();
  const note = () => find(launcher.tree(), (n) => n.props.id === 'signin-note');
  assert.equal(textOf(note()), "Halvorin couldn't reach the service to sign you in. Check your connection and try again.");
  const button = find(launcher.tree(), (n) => n.props.class === 'primary' && textOf(n) === 'Sign in');
  assert.notEqual(button.props['aria-disabled'], 'true');
  button.props.onclick();
  assert.equal(started, 2);
  assert.equal(textOf(note()), 'Finish signing in in your browser.');
  await shell.clock.advance(1000);
});

test('a session the service refuses ends in a sign-out that Home explains', async () => {
  const { shell, launcher } = launch({
    signedIn: true,
    answers: {
      shell_fetch: fetchRoutes({
        'GET /v1/catalog': { body: CATALOG },
        'GET /v1/me/shell-pins': { status: 401 },
        'GET /v1/me/recommendations': { status: 401 },
        'GET /v1/me/apps': { status: 401 },
        'POST /api/auth/oauth2/token': { status: 400, body: { error: 'invalid_grant' } },
      }),
    },
  });
  await launcher.started;
  await until(() => launcher.state.user === null);
  await settle();
  const note = find(launcher.tree(), (n) => n.props.id === 'signin-note');
  assert.equal(note.props['data-kind'], 'expired');
  assert.equal(textOf(note), 'You were signed out because your session ended. Sign in again to see your pins and apps.');
  const refreshes = callsOf(shell, 'shell_fetch').filter((c) => c.args.req.url.endsWith('/oauth2/token'));
  assert.equal(refreshes.length, 1);
  assert.deepEqual(callsOf(shell, 'app_account').map((c) => c.args.user), ['u1', null]);
  assert.equal(shell.db.map.has('session'), false);
});

test('a pin the service does not save flips back and says so; a notice goes with a tab change', async () => {
  const { launcher } = launch({
    signedIn: true,
    answers: {
      shell_fetch: fetchRoutes({
        'GET /v1/catalog': { body: CATALOG },
        'GET /v1/me/shell-pins': { body: { pins: ['timer'] } },
        'PUT /v1/me/shell-pins': { status: 503 },
      }),
    },
  });
  await launcher.started;
  await until(() => launcher.state.pins.length > 0);
  await launcher.actions.togglePin('notes');
  assert.deepEqual(launcher.state.pins, ['timer']);
  assert.equal(launcher.state.notice, "Couldn't pin Notes. Please try again.");
  await launcher.actions.togglePin('timer');
  assert.deepEqual(launcher.state.pins, ['timer']);
  assert.equal(launcher.state.notice, "Couldn't unpin Timer. Please try again.");
  launcher.actions.switchTab('games');
  assert.equal(launcher.state.notice, null);
});

test('each answer to what the person did is said by the shell, at once, again when the same press fails again', async () => {
  const { shell, launcher } = launch({
    signedIn: true,
    answers: {
      announce: null,
      shell_fetch: fetchRoutes({
        'GET /v1/catalog': { body: CATALOG },
        'GET /v1/me/shell-pins': { body: { pins: ['timer'] } },
        'PUT /v1/me/shell-pins': { status: 503 },
      }),
    },
  });
  await launcher.started;
  await until(() => launcher.state.pins.length > 0);
  await shell.clock.advance(STATUS_SETTLE_MS);
  const said = () => callsOf(shell, 'announce').map((c) => c.args);
  const failed = { text: "Couldn't pin Notes. Please try again.", urgent: true };
  const maps = { text: 'Maps needs a newer version of Halvorin.', urgent: true };
  for (const [press, expected] of [
    [() => launcher.actions.togglePin('notes'), [failed]],
    [() => launcher.actions.togglePin('notes'), [failed, failed]],
    [() => launcher.actions.open(CATALOG.entries.find((e) => e.slug === 'maps')), [failed, failed, maps]],
    [() => launcher.actions.open(CATALOG.entries.find((e) => e.slug === 'maps')), [failed, failed, maps, maps]],
  ]) {
    await press();
    await settle();
    assert.deepEqual(said(), expected);
  }
});

test('empty and signed-out screens say what is missing; access shows its names', async () => {
  const { launcher } = launch({
    answers: {
      shell_fetch: fetchRoutes({ 'GET /v1/catalog': { body: { entries: CATALOG.entries.filter((e) => e.category !== 'game') } } }),
      system_access: { access: [{ capability: 'notification', state: 'granted' }] },
    },
  });
  await launcher.started;
  assert.ok(textOf(launcher.tree()).includes("Sign in to pin apps to Home, get suggestions and receive your apps' reminders."));
  launcher.actions.switchTab('games');
  const games = find(launcher.tree(), (n) => n.tag === 'main');
  assert.equal(textOf(find(games, (n) => n.tag === 'h1')), 'Games');
  assert.equal(textOf(find(games, (n) => n.props.class === 'screen games')).trim(), 'There are no games here yet.');
  launcher.actions.switchTab('settings');
  await settle();
  const access = find(launcher.tree(), (n) => n.props.class === 'access');
  assert.match(textOf(access), /Notifications +Allowed/);
});

test('the kept list asks the service again on its own: 30 s, 1, 2, 4 then every 5 minutes, only while visible', async () => {
  let reachable = false;
  const { shell, launcher } = launch({
    cached: JSON.stringify({ entries: [CATALOG.entries[0]] }),
    answers: { shell_fetch: fetchRoutes({ 'GET /v1/catalog': () => (reachable ? { body: CATALOG } : new Error('refused')) }) },
  });
  await launcher.started;
  const start = shell.clock.now();
  const asked = () => callsOf(shell, 'shell_fetch').filter((c) => c.args.req.url.includes('/v1/catalog')).map((c) => (c.at - start) / 1000);
  await shell.clock.advance(1_000_000);
  assert.deepEqual(asked(), [0, 30, 90, 210, 450, 750]);
  // Hidden, nothing is asked; shown again, at once, and the waits go on.
  shell.visibleNow = false;
  shell.events.dispatchEvent(event('visibilitychange'));
  await shell.clock.advance(3_000_000);
  assert.equal(asked().length, 6, 'the ask due at 1050 s is not made while hidden');
  shell.visibleNow = true;
  shell.events.dispatchEvent(event('visibilitychange'));
  await shell.clock.advance(300_000);
  assert.deepEqual(asked().slice(6), [4000, 4300]);
  // "Try again" asks at once; the service is back: the fresh list, no more asks.
  reachable = true;
  const note = find(launcher.tree(), (n) => n.props.id === 'offline-note');
  await find(note, (n) => n.tag === 'button').props.onclick();
  assert.equal(launcher.state.offline, false);
  assert.equal(launcher.state.catalog.entries.length, 6);
  await shell.clock.advance(3_000_000);
  assert.equal(asked().length, 9);
});

test('a pin made while the lists load is kept in the list drawn later, and saved on top of the loaded pins', async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const routes = fetchRoutes({
    'GET /v1/catalog': { body: CATALOG },
    'GET /v1/me/shell-pins': { body: { pins: ['timer'] } },
    'PUT /v1/me/shell-pins': { body: {} },
  });
  const { shell, launcher } = launch({
    signedIn: true,
    answers: { shell_fetch: (args) => (args.req.url.endsWith('/v1/me/shell-pins') && args.req.method === 'GET' ? held.then(() => routes(args)) : routes(args)) },
  });
  await until(() => launcher.state.user !== null);
  const pinning = launcher.actions.togglePin('notes');
  assert.deepEqual(launcher.state.pins, ['notes']);
  release();
  await pinning;
  assert.deepEqual(launcher.state.pins, ['timer', 'notes']);
  const saved = callsOf(shell, 'shell_fetch').filter((c) => c.args.req.method === 'PUT');
  assert.deepEqual(saved.map((c) => JSON.parse(c.args.req.body).pins), [['timer', 'notes']]);
});

test('signing out takes the start-at-login offer away', async () => {
  const { shell, launcher } = launch({ signedIn: true });
  await launcher.started;
  shell.events.dispatchEvent(event('halvorin:shell:has-reminders'));
  await settle();
  assert.equal(launcher.state.offer, true);
  await launcher.actions.signOut();
  await until(() => launcher.state.user === null);
  assert.equal(launcher.state.offer, false);
  assert.equal(find(launcher.tree(), (n) => (n.props.class || '').includes('offer')), null);
});

test('a deletion under way says "Deleting…" and the try it is at, and takes no second press', async () => {
  let answer;
  const routes = fetchRoutes({ 'GET /v1/catalog': { body: CATALOG } });
  const { shell, launcher } = launch({
    signedIn: true,
    answers: {
      shell_fetch: (args) => (args.req.method === 'POST' && args.req.url.endsWith('/api/shell/delete-account')
        ? new Promise((resolve) => (answer = resolve)) : routes(args)),
    },
  });
  await launcher.started;
  await shell.clock.advance(1000);
  launcher.actions.showAccount();
  await shell.clock.advance(STATUS_SETTLE_MS);
  await launcher.actions.confirmDelete();
  const pressed = launcher.actions.deleteAccount();
  await until(() => answer !== undefined);
  const button = find(launcher.tree(), (n) => (n.props.class || '').includes('confirm'));
  assert.equal(textOf(button), 'Deleting…');
  assert.equal(button.props['aria-disabled'], 'true');
  assert.equal(textOf(find(launcher.tree(), (n) => n.props.id === 'sheet-status')), 'Deleting your account: try 1 of 8…');
  await launcher.actions.deleteAccount();
  answer({ status: 503, headers: [], body: '' });
  assert.equal(callsOf(shell, 'shell_fetch').filter((c) => c.args.req.method === 'POST').length, 1);
  pressed.catch(() => undefined);
});

test('what a screen reader is told: whose each repeated button is, the named groups, the sheet as a dialog', async () => {
  const { launcher } = launch({
    signedIn: true,
    answers: {
      list_grants: { grants: [{ slug: 'notes', capability: 'camera', name: 'Notes', label: 'Camera', state: 'granted' }] },
      system_access: { access: [{ capability: 'microphone', state: 'prompt' }] },
    },
  });
  await launcher.started;
  await until(() => launcher.state.pins.length > 0);
  const labels = () => findAll(launcher.tree(), (n) => n.tag === 'button' && n.props['aria-label']).map((n) => n.props['aria-label']);
  launcher.actions.switchTab('apps');
  for (const label of ['Pin Notes', 'Unpin Timer', 'Add to Applications: Notes', 'Add to Applications: Timer']) {
    assert.ok(labels().includes(label), label);
  }
  // Each name begins with what the button shows.
  for (const button of findAll(launcher.tree(), (n) => n.tag === 'button' && n.props['aria-label'])) {
    assert.ok(button.props['aria-label'].startsWith(textOf(button)), button.props['aria-label']);
  }
  launcher.actions.switchTab('settings');
  await settle();
  assert.deepEqual(labels(), ['Allow Microphone', 'Deny Camera for Notes', 'Forget Camera for Notes']);
  for (const group of findAll(launcher.tree(), (n) => n.props.role === 'radiogroup')) {
    assert.ok(find(launcher.tree(), (n) => n.props.id === group.props['aria-labelledby'] && /^h\d$/.test(n.tag)));
  }
  launcher.actions.switchTab('home');
  const opener = find(launcher.tree(), (n) => n.props.class === 'account');
  // A plain button: WebKitGTK turns one with a popup mark into a combo box,
  // and Orca calls it so.
  assert.equal(opener.props['aria-haspopup'], undefined);
  opener.props.onclick();
  await settle();
  const tree = launcher.tree();
  assert.equal(findAll(tree, (n) => n.tag === 'h1').length, 1);
  // Behind the open sheet nothing can be reached; the status region can.
  for (const part of tree.children) {
    const reachable = part.props.role === 'dialog' || part.props.id === 'status' || part.props.class === 'backdrop';
    assert.equal(!!part.props.inert, !reachable, part.tag);
  }
});

// The launcher signed in, its sheet's deletion confirmed, each POST held
// until the test answers it.
async function deletionUnderWay() {
  const held = [];
  const routes = fetchRoutes({ 'GET /v1/catalog': { body: CATALOG } });
  const { shell, launcher } = launch({
    signedIn: true,
    answers: {
      list_grants: { grants: [] },
      shell_fetch: (args) => (args.req.method === 'POST' && args.req.url.endsWith('/api/shell/delete-account')
        ? new Promise((resolve) => held.push(resolve)) : routes(args)),
    },
  });
  await launcher.started;
  await shell.clock.advance(1000);
  launcher.actions.showAccount();
  await settle();
  await launcher.actions.confirmDelete();
  const pressed = launcher.actions.deleteAccount();
  await until(() => held.length === 1);
  await settle();
  const answer = (value) => held.shift()(value);
  const tree = () => launcher.tree();
  const text = (id) => textOf(find(tree(), (n) => n.props.id === id));
  const posts = () => callsOf(shell, 'shell_fetch').filter((c) => c.args.req.method === 'POST').length;
  // What a status region says once the message before has had its moment.
  const spoken = async (id) => {
    await shell.clock.advance(statusHold(text(id)));
    return text(id);
  };
  return { shell, launcher, held, answer, pressed, tree, text, spoken, posts };
}

const sheetOf = (tree) => find(tree, (n) => n.props.id === 'account-sheet');
const noAnswer = { status: 502, headers: [], body: '' };

test('a deletion runs on with the sheet closed: how it stands on the page, the sheet reopened as it was, the result where the person is', async () => {
  const { shell, launcher, answer, tree, text, spoken, posts, pressed } = await deletionUnderWay();
  launcher.actions.closeAccount();
  await settle();
  // On the page: the try it is at, said, and a way to stop.
  assert.equal(sheetOf(tree()), null);
  assert.equal(text('deletion-progress'), 'Deleting your account: try 1 of 8…');
  assert.equal(await spoken('status'), 'Deleting your account: try 1 of 8…');
  assert.ok(find(tree(), (n) => (n.props.class || '').includes('stop')));
  answer(noAnswer);
  await settle();
  // The tries after the first are one line, said once.
  assert.equal(await spoken('status'), 'No answer yet. Halvorin keeps trying, up to 8 times…');
  await shell.clock.advance(4000);
  // The next try's proof is signed on node's own threads, in real time.
  await until(() => posts() === 2);
  assert.equal(text('deletion-progress'), 'Deleting your account: try 2 of 8…');
  // Reopened, the sheet shows the deletion as it stands, with Cancel.
  launcher.actions.showAccount();
  await settle();
  const sheet = sheetOf(tree());
  assert.equal(textOf(find(sheet, (n) => n.props.id === 'deletion-progress')), 'Deleting your account: try 2 of 8…');
  assert.ok(find(sheet, (n) => (n.props.class || '').includes('cancel')));
  launcher.actions.closeAccount();
  await settle();
  // The result reaches the page the person is on, and is said there.
  answer({ status: 403, headers: [], body: '{}' });
  await pressed;
  await settle();
  assert.equal(launcher.state.notice, texts.deletion.failed);
  assert.equal(await spoken('status'), texts.deletion.failed);
  assert.equal(find(tree(), (n) => n.props.id === 'deletion-progress'), null);
  await shell.clock.advance(60_000);
  assert.equal(posts(), 2);
});

test('Cancel in the sheet: between tries it ends at once; during a try it says the try may still delete, and then what it did', async () => {
  {
    const { shell, launcher, answer, text, posts, pressed } = await deletionUnderWay();
    answer(new Error('the site could not be reached'));
    await settle();
    launcher.actions.cancelDelete();
    await pressed;
    await settle();
    assert.equal(launcher.state.deletion.result, 'stopped');
    assert.equal(text('deletion-result'),
      "Deletion stopped. The service gave no clear answer, so Halvorin can't tell whether your account was deleted.");
    await shell.clock.advance(60_000);
    assert.equal(posts(), 1);
  }
  {
    const { shell, launcher, answer, tree, text, spoken, posts, pressed } = await deletionUnderWay();
    launcher.actions.cancelDelete();
    await settle();
    const stopping = "Stopped: Halvorin won't try again. The request it already sent may still delete your account. " +
      "Waiting for the service's answer…";
    assert.equal(text('deletion-progress'), stopping);
    assert.equal(await spoken('sheet-status'), stopping);
    // Nothing left to press in the zone while that answer is out.
    const zone = find(sheetOf(tree()), (n) => (n.props.class || '') === 'danger-zone');
    assert.ok(zone);
    assert.equal(find(zone, (n) => n.tag === 'button'), null);
    answer({ status: 200, headers: [], body: JSON.stringify({ result: 'deleted' }) });
    await pressed;
    await settle();
    assert.equal(launcher.state.deletion.result, 'deleted');
    assert.equal(shell.reloads, 1);
    assert.equal(shell.storage.getItem('halvorin:launcher:deletion-result'), 'deleted');
    await shell.clock.advance(60_000);
    assert.equal(posts(), 1);
  }
  {
    // The same from the page, the sheet closed.
    const { shell, launcher, answer, tree, text, posts, pressed } = await deletionUnderWay();
    launcher.actions.closeAccount();
    await settle();
    const stop = find(tree(), (n) => (n.props.class || '').includes('stop'));
    assert.equal(textOf(stop), 'Stop deleting');
    stop.props.onclick();
    await settle();
    assert.match(text('deletion-progress'), /^Stopped: Halvorin won't try again\./);
    assert.equal(find(tree(), (n) => (n.props.class || '').includes('stop')), null);
    answer({ status: 504, headers: [], body: '' });
    await pressed;
    await settle();
    assert.equal(launcher.state.notice,
      "Deletion stopped. The service gave no clear answer, so Halvorin can't tell whether your account was deleted.");
    await shell.clock.advance(60_000);
    assert.equal(posts(), 1);
  }
});

test('app lists are lists to a screen reader, and the delete question is tied to the focused Cancel', async () => {
  const { shell, launcher } = launch({ signedIn: true });
  await launcher.started;
  await until(() => launcher.state.pins.length > 0);
  for (const tab of ['home', 'apps']) {
    launcher.actions.switchTab(tab);
    const lists = findAll(launcher.tree(), (n) => n.tag === 'ul' && /tiles|rows/.test(n.props.class || ''));
    assert.ok(lists.length > 0, tab);
    for (const list of lists) assert.equal(list.props.role, 'list', tab);
  }
  launcher.actions.showAccount();
  await settle();
  await launcher.actions.confirmDelete();
  const cancel = find(launcher.tree(), (n) => n.props.class === 'cancel');
  const question = find(launcher.tree(), (n) => n.props.id === cancel.props['aria-describedby']);
  assert.equal(textOf(question), 'Delete your Halvorin account and everything in it?');
  await shell.clock.advance(1000);
});
