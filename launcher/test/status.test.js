import assert from 'node:assert/strict';
import { test } from 'node:test';

import { SEARCH_SAY_MS, startLauncher } from '../assets/app.js';
import { find, findAll, h, render, textOf } from '../assets/ui/dom.js';
import { createStatus, PAGE, SHEET, STATUS_HOLD_MS, STATUS_SETTLE_MS, statusHold, statusRegion } from '../assets/ui/status.js';
import { fakeDocument } from './support/dom.js';
import { FakeClock, fakeShell, fetchRoutes, INFO, settle } from './support/fakes.js';

test('each message is a new element of the region that speaks, said once, and only once the region is taken in', async () => {
  const clock = new FakeClock();
  let redraws = 0;
  const status = createStatus(clock, () => (redraws += 1));
  const said = (spoken) => (spoken ? `${spoken.place}#${spoken.id} ${spoken.text}` : '');
  // [what to do, what the regions say after it]; each a while after the last
  // unless it comes at once ('soon').
  const steps = [
    [['Notice'], PAGE, ''], // the page is not taken in yet
    ['start'],
    [['Notice'], PAGE, '', 'soon'],
    ['settle'],
    [['Notice'], PAGE, 'page#1 Notice'], // said once taken in, since it is still there
    [['Notice'], PAGE, 'page#1 Notice'], // the same element: nothing new is heard
    [['Notice', 'Offline'], PAGE, 'page#2 Offline'], // only the new one
    [['Offline'], PAGE, 'page#2 Offline'],
    [[], PAGE, ''], // what it said has gone
    [['Notice'], PAGE, 'page#3 Notice'], // the same message again is a new element
    // Messages in a burst: each element stays a moment, so it can be read;
    // what came meanwhile follows, if still on screen.
    [['Notice', 'Finish'], PAGE, 'page#4 Finish'],
    [['Notice', 'Offline'], PAGE, 'page#4 Finish', 'soon'],
    [['Notice', 'Offline', 'Failed'], PAGE, 'page#4 Finish', 'soon'],
    ['hold'],
    [['Notice', 'Offline', 'Failed'], PAGE, 'page#5 Offline Failed', 'soon'],
    [['Notice'], PAGE, 'page#5 Offline Failed', 'soon'], // gone from the screen, but held a moment
    [['Notice'], PAGE, ''],
    ['announce', 'Added.'],
    [['Notice'], PAGE, 'page#6 Added.'],
    [[], PAGE, 'page#6 Added.'], // a one-off stays until the next message
    // The sheet opens: its region is new, so it waits before it speaks.
    [['Deleting…'], SHEET, ''],
    ['settle'],
    [['Deleting…'], SHEET, 'sheet#7 Deleting…'],
    ['announce', 'Try 2 of 8.'],
    [['Deleting…'], SHEET, 'sheet#8 Try 2 of 8.'],
    [['Deleted.'], SHEET, 'sheet#9 Deleted.'],
    // Closed: the page's region was there all along and speaks at once.
    ['announce', "You're signed out."],
    [[], PAGE, "page#10 You're signed out."],
  ];
  for (const [what, where, expected, when] of steps) {
    if (what === 'start') status.start();
    else if (what === 'settle' || what === 'hold') {
      const before = redraws;
      await clock.advance(what === 'settle' ? STATUS_SETTLE_MS : STATUS_HOLD_MS);
      assert.ok(redraws > before, 'a draw is asked for once the region can speak');
    } else if (what === 'announce') status.announce(where);
    else {
      if (when !== 'soon') await clock.advance(STATUS_HOLD_MS);
      assert.equal(said(status.next(what, where)), expected, `${what.join()} in the ${where}`);
    }
  }
});

test('a message with a new id is a new element in the same region; the same id keeps its element', () => {
  const document = fakeDocument();
  const root = document.body;
  const draw = (spoken) => render(document, root, h('div', null, statusRegion('status', PAGE, spoken)));
  draw(null);
  const region = root.all().find((e) => e.getAttribute('id') === 'status');
  const child = () => region.childNodes[0] || null;
  assert.equal(child(), null);
  draw({ place: PAGE, text: 'Notice', id: 1 });
  const first = child();
  assert.equal(first.textContent, 'Notice');
  draw({ place: PAGE, text: 'Notice', id: 1 });
  assert.equal(child(), first);
  draw({ place: PAGE, text: 'Notice', id: 2 });
  assert.notEqual(child(), first);
  assert.equal(child().textContent, 'Notice');
  assert.equal(child().attributes.has('instance'), false);
  draw({ place: SHEET, text: 'Deleting…', id: 3 });
  assert.equal(child(), null, 'another region speaks');
  assert.equal(root.all().find((e) => e.getAttribute('id') === 'status'), region, 'the region itself stays');
});

test('the launcher says each passing message in its page region, and in the sheet while the sheet is open', async () => {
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
  const regions = () => findAll(launcher.tree(), (n) => n.props.role === 'status');
  const region = (id) => find(launcher.tree(), (n) => n.props.id === id);
  const spoken = () => launcher.state.spoken;
  assert.deepEqual(regions().map((r) => r.props.id), ['status']);
  assert.equal(textOf(region('status')), '');
  await launcher.started;
  await shell.clock.advance(STATUS_SETTLE_MS);
  let last = spoken();
  const says = async (act, text, { where = 'status', same = false } = {}) => {
    await act();
    // The message before has had its moment.
    await shell.clock.advance(statusHold(last ? last.text : ''));
    const now = spoken();
    assert.equal(textOf(region(where)), text);
    if (text) assert.equal(now.id === (last && last.id), same, `"${text}" is ${same ? 'the same' : 'a new'} element`);
    last = now;
  };
  await says(() => launcher.actions.open({ slug: 'maps', name: 'Maps', opens: 'update' }), 'Maps needs a newer version of Halvorin.');
  await says(() => launcher.actions.dismissNotice(), '');
  reachable = false;
  await says(() => launcher.actions.retryCatalog(),
    "Halvorin can't reach the service right now. These are the apps it saved last time.");
  // Tried again while the line is shown: the outcome is said all the same.
  await says(() => launcher.actions.retryCatalog(), "Halvorin still can't reach the service. It will try again on its own.");
  launcher.actions.switchTab('search');
  await says(() => launcher.actions.search('zzz'), 'No apps match.');
  await says(() => launcher.actions.search('zzzz'), 'No apps match.', { same: true }); // still none: the same element
  // The number of results, once the typing has paused.
  await launcher.actions.search('not');
  await settle();
  assert.equal(textOf(region('status')), '');
  await says(() => shell.clock.advance(SEARCH_SAY_MS), '1 app matches.');
  await says(() => shell.events.dispatchEvent(new Event('halvorin:shell:has-reminders')),
    'Start Halvorin when you log in, so reminders arrive on time?');

  // The sheet open: the page's region is hidden with the page, so the
  // sheet's own speaks, once it has been taken in.
  launcher.actions.showAccount();
  await settle();
  assert.deepEqual(regions().map((r) => r.props.id), ['status', 'sheet-status']);
  assert.equal(textOf(region('status')), '');
  assert.equal(textOf(region('sheet-status')), '');
  reachable = true;
  await launcher.actions.retryCatalog();
  await settle();
  assert.equal(textOf(region('sheet-status')), '', 'said only once the new region has been taken in');
  await says(() => shell.clock.advance(STATUS_SETTLE_MS), 'Halvorin reached the service. The apps are up to date.',
    { where: 'sheet-status' });
  await says(() => launcher.announce('Try 2 of 8.'), 'Try 2 of 8.', { where: 'sheet-status' });
  launcher.actions.closeAccount();
  await settle();
  assert.deepEqual(regions().map((r) => r.props.id), ['status']);
  await says(() => launcher.announce('Your account was deleted.'), 'Your account was deleted.');
});

test('what a button did that the screen does not show is said: added, turned on, signed out', async () => {
  const catalog = { entries: [{ slug: 'notes', name: 'Notes', icon: '', themeColor: '#2f5bff', installable: 'standalone' }] };
  const shell = fakeShell({
    answers: {
      shell_info: INFO,
      reminders_status: { supported: false },
      autostart_state: { supported: true, enabled: false },
      set_autostart: ({ enabled }) => ({ supported: true, enabled }),
      pin_shortcut: true,
      shell_fetch: fetchRoutes({ 'GET /v1/catalog': { body: catalog } }),
    },
  });
  const launcher = startLauncher(shell);
  await launcher.started;
  await shell.clock.advance(STATUS_SETTLE_MS);
  const spoken = () => (launcher.state.spoken ? launcher.state.spoken.text : '');
  launcher.signIn.signOut = async () => undefined;
  const steps = [
    [() => launcher.actions.addShortcut(catalog.entries[0]), 'Notes was added to Applications.'],
    [() => launcher.actions.answerOffer(true), 'Halvorin will start when you log in.'],
    [() => launcher.actions.showAccount(), ''],
    [() => launcher.actions.signOut(), "You're signed out."],
  ];
  for (const [act, text] of steps) {
    await act();
    await shell.clock.advance(STATUS_HOLD_MS);
    assert.equal(spoken(), text);
  }
  assert.equal(launcher.state.account, false);
});

test('every element is said through the shell too; urgent messages come at once, the others after the one before was said', async () => {
  const clock = new FakeClock();
  const spoken = [];
  const status = createStatus(clock, () => {}, (text, urgent) => spoken.push(`${urgent ? '!' : ''}${text}`));
  status.start();
  await clock.advance(STATUS_SETTLE_MS);
  const progress = 'Deleting your account: try 1 of 8…';
  const failed = "Couldn't pin Notes. Please try again.";
  // [messages on screen, urgent ones, or a one-off; what the shell says, in all]
  const steps = [
    [[progress], [], [progress]],
    // A polite message waits for the one before to be said…
    [[progress, 'No answer yet.'], [], [progress]],
    // …an urgent one does not, and takes the waiting one with it.
    [[progress, 'No answer yet.', failed], [failed], [progress, `!No answer yet. ${failed}`]],
    // The same failure again: said again.
    ['again', failed],
    [[failed], [failed], [progress, `!No answer yet. ${failed}`, `!${failed}`]],
    [[failed], [failed], [progress, `!No answer yet. ${failed}`, `!${failed}`]], // still there: nothing new
    ['announce', 'Notes was added.', false],
    ['relabel', 'Pin Notes'], // then back: said as it is now
    ['relabel', 'Unpin Notes'],
    [[failed], [failed], [progress, `!No answer yet. ${failed}`, `!${failed}`]], // held behind the failure
    ['wait', statusHold(failed)],
    [[failed], [failed], [progress, `!No answer yet. ${failed}`, `!${failed}`, 'Notes was added. Unpin Notes']],
    // A label changed on the way to an urgent answer is not said with it.
    ['relabel', 'Trying again…'],
    ['announce', 'Halvorin reached the service.', true],
    [[failed], [failed], [progress, `!No answer yet. ${failed}`, `!${failed}`, 'Notes was added. Unpin Notes',
      '!Halvorin reached the service.']],
  ];
  for (const [what, urgent, expected] of steps) {
    if (what === 'again') status.again(urgent);
    else if (what === 'announce') status.announce(urgent, { urgent: expected });
    else if (what === 'relabel') status.announce(urgent, { key: 'label' });
    else if (what === 'wait') await clock.advance(urgent);
    else {
      status.next(what, PAGE, urgent);
      assert.deepEqual(spoken, expected, what.join(' | '));
    }
  }
  // A long text stays as long as it takes to say.
  assert.ok(statusHold(failed) > STATUS_HOLD_MS && statusHold('Added.') === STATUS_HOLD_MS);
});

test('a message the focus carries stays in the region and is not said by the shell as well', async () => {
  const clock = new FakeClock();
  const spoken = [];
  const status = createStatus(clock, () => {}, (text) => spoken.push(text));
  const outcome = 'Your account was deleted.';
  status.carry(outcome);
  status.start();
  await clock.advance(STATUS_SETTLE_MS);
  assert.equal(status.next([outcome], PAGE).text, outcome);
  assert.deepEqual(spoken, []);
  status.announce('Notes was added to Applications.', { urgent: true });
  status.next([outcome], PAGE);
  assert.deepEqual(spoken, ['Notes was added to Applications.']);
});
