import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createNet } from '../assets/net.js';
import { createOpener } from '../assets/open.js';
import { callsOf, commandsOf, fakeShell, fakeSignIn, fetchRoutes, INFO, settle } from './support/fakes.js';

const NOTES = { slug: 'notes', name: 'Notes', installable: 'standalone' };
const MINE = { slug: 'mine', name: 'Mine' };
const CONVERT = { slug: 'convert', name: 'Convert', installable: 'web' };
const PNG = [0x89, 0x50, 0x4e, 0x47];

function setup({ answers = {}, toolSessions = null } = {}) {
  const shell = fakeShell({
    answers: {
      list_apps: [],
      pin_shortcut: true,
      app_icon: ({ slug }) => (slug === 'mine' ? PNG : null),
      shell_fetch: fetchRoutes({
        'GET /v1/me/apps': {
          body: {
            apps: [
              { slug: 'mine', name: 'Mine', category: 'game', themeColor: '#123456', live: true,
                shell: { device: ['notify.ask'], presentation: 'window' } },
              { slug: 'sketch', name: 'Sketch', live: true, shell: { device: 'camera' } },
              { slug: 'draft', name: 'Draft', live: false, shell: null },
            ],
          },
        },
      }),
      ...answers,
    },
  });
  const signIn = fakeSignIn(undefined, { net: createNet(shell) });
  const opener = createOpener(shell, { signIn, info: async () => INFO, analytics: null, toolSessions });
  return { shell, opener };
}

test("the person's own apps reach the shell; live ones' icons are kept and handed over before opening", async () => {
  const { shell, opener } = setup();
  await opener.myApps();
  assert.deepEqual(callsOf(shell, 'set_user_apps')[0].args, {
    apps: [
      { slug: 'mine', name: 'Mine', category: 'game', themeColor: '#123456', device: ['notify.ask'], presentation: 'window' },
      { slug: 'sketch', name: 'Sketch', category: 'app', themeColor: '', device: [], presentation: null },
    ],
  });
  assert.deepEqual(callsOf(shell, 'app_icon').map((c) => c.args.slug), ['mine', 'sketch']);
  assert.deepEqual(callsOf(shell, 'keep_icon').map((c) => c.args), [{ slug: 'mine', png: 'iVBORw==' }]);
  assert.equal(opener.iconOf('mine'), 'data:image/png;base64,iVBORw==');
  assert.equal(opener.iconOf('sketch'), null);

  // Only the apps whose icon the launcher holds get one before opening or pinning.
  shell.calls.length = 0;
  await opener.openApp(MINE);
  await opener.openApp(NOTES);
  await opener.addShortcut(MINE);
  assert.deepEqual(commandsOf(shell), ['list_apps', 'keep_icon', 'open_app', 'list_apps', 'open_app', 'keep_icon', 'pin_shortcut']);
});

test('an unanswered icon or tool session holds the opening only so long', async () => {
  const never = () => new Promise(() => {});
  const cases = [
    // [what, act, waited ms, the command that follows]
    ['an app', (o) => o.openApp(MINE), 150, 'open_app'],
    ['a shortcut', (o) => o.addShortcut(MINE), 1500, 'pin_shortcut'],
    ['a tool', (o) => o.openApp(CONVERT), 2500, 'open_tool'],
  ];
  for (const [what, act, waited, command] of cases) {
    const { shell, opener } = setup({ toolSessions: { sync: never } });
    await opener.myApps();
    shell.answers.keep_icon = never;
    const started = shell.clock.now();
    act(opener);
    await shell.clock.advance(waited - 1);
    assert.equal(callsOf(shell, command).length, 0, what);
    await shell.clock.advance(1);
    await settle();
    assert.deepEqual(callsOf(shell, command).map((c) => c.at - started), [waited], what);
  }
});
