import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startLauncher } from '../assets/app.js';
import { find, textOf } from '../assets/ui/dom.js';
import { createStatus } from '../assets/ui/status.js';
import { fakeShell, fetchRoutes, INFO, settle } from './support/fakes.js';

test('the status region says each message as it appears, and nothing before the page is ready', () => {
  const status = createStatus();
  const steps = [
    [['Notice'], ''], // not ready yet: nothing is said
    ['ready'],
    [['Notice'], 'Notice'], // said once ready, since it is still on screen
    [['Notice', 'Offline'], 'Offline'], // only the new one
    [['Offline'], 'Offline'],
    [[], ''], // what it said has gone
    [['Notice'], 'Notice'], // the same message again is said again
    [['Notice'], 'Notice'],
  ];
  for (const [messages, spoken] of steps) {
    if (messages === 'ready') status.ready();
    else assert.equal(status.next(messages), spoken, messages.join());
  }
});

test('the launcher has one status region from its first draw, which each passing message reaches', async () => {
  const catalog = { entries: [{ slug: 'notes', name: 'Notes', icon: '', themeColor: '#2f5bff', installable: 'standalone' }] };
  let reachable = true;
  const shell = fakeShell({
    answers: {
      shell_info: INFO,
      reminders_status: { supported: false },
      autostart_state: { supported: true, enabled: false },
      shell_fetch: fetchRoutes({ 'GET /v1/catalog': () => (reachable ? { body: catalog } : new Error('refused')) }),
    },
  });
  const launcher = startLauncher(shell);
  const regions = () => [launcher.tree()].flatMap(function all(n) {
    return typeof n === 'object' ? [...(n.props.role === 'status' ? [n] : []), ...n.children.flatMap(all)] : [];
  });
  const spoken = () => textOf(find(launcher.tree(), (n) => n.props.id === 'status'));
  assert.equal(regions().length, 1);
  assert.equal(spoken(), '');
  await launcher.started;
  await shell.clock.advance(1000);
  const says = async (act, text) => {
    await act();
    await settle();
    assert.equal(regions().length, 1);
    assert.equal(spoken(), text);
  };
  await says(() => launcher.actions.open({ slug: 'maps', name: 'Maps', opens: 'update' }), 'Maps needs a newer version of Halvorin.');
  await says(() => launcher.actions.dismissNotice(), '');
  reachable = false;
  await says(() => launcher.actions.retryCatalog(), "Halvorin can't reach the service right now. These are the apps it saved last time.");
  launcher.actions.switchTab('search');
  await says(() => launcher.actions.search('zzz'), 'No apps match.');
  await says(() => shell.events.dispatchEvent(new Event('halvorin:shell:has-reminders')),
    'Start Halvorin when you log in, so reminders arrive on time?');
});
