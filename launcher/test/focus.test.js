import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createFocus, keepTabInside, keyOutsideSheet } from '../assets/ui/focus.js';

// Controls in tab order, inside a dialog ("sheet") or a page ("root").
function controls(names) {
  const document = { activeElement: null, body: { name: 'body' } };
  const make = (name) => ({
    name,
    isConnected: true,
    disabled: false,
    focus: () => (document.activeElement = made[name]),
    closest: () => null,
    textContent: name,
  });
  const made = Object.fromEntries(names.map((n) => [n, make(n)]));
  const live = () => names.map((n) => made[n]).filter((c) => c.isConnected && !c.disabled);
  const sheet = { ...make('sheet'), ownerDocument: document, querySelectorAll: live };
  made.sheet = sheet;
  const root = {
    contains: (el) => names.includes(el.name),
    querySelectorAll: live,
    querySelector: (selector) => ({ '#account-sheet': sheet, main: null })[selector] || made[selector.slice(1)] || null,
  };
  return { document, made, sheet, root };
}

test('the sheet keeps Tab inside both ways, whatever key text Shift+Tab carries', () => {
  // WebKitGTK sends Shift+Tab as key "Unidentified" with code "Tab".
  const keys = [{ key: 'Tab', code: 'Tab' }, { key: 'Unidentified', code: 'Tab' }];
  const cases = [
    ['close', false, 'manage', true],
    ['manage', true, 'close', true],
    ['sheet', true, 'close', true],
    ['sheet', false, 'manage', true],
    ['signout', false, 'signout', false],
    ['signout', true, 'signout', false],
    ['manage', false, 'manage', false],
  ];
  for (const key of keys) {
    for (const [from, shiftKey, to, prevented] of cases) {
      const { document, made, sheet } = controls(['manage', 'signout', 'close']);
      document.activeElement = made[from];
      let stopped = false;
      keepTabInside({ ...key, shiftKey, preventDefault: () => (stopped = true) }, sheet);
      assert.equal(document.activeElement.name, to, `${key.key} ${from} ${shiftKey}`);
      assert.equal(stopped, prevented, `${key.key} ${from} ${shiftKey}`);
    }
  }
  // Other keys pass.
  const { document, made, sheet } = controls(['manage', 'close']);
  document.activeElement = made.close;
  keepTabInside({ key: 'Unidentified', code: 'KeyA', shiftKey: false, preventDefault: assert.fail }, sheet);
  assert.equal(document.activeElement, made.close);
});

test('the focus goes into the sheet when it opens and back to its opener when it closes', () => {
  const { document, made, sheet, root } = controls(['account', 'query']);
  const focus = createFocus(document);
  made.account.focus();
  focus.opening('#account-sheet');
  focus.apply(root);
  assert.equal(document.activeElement, sheet);
  focus.apply(root); // a later draw moves nothing
  focus.closing();
  focus.apply(root);
  assert.equal(document.activeElement, made.account);
  focus.after('#query');
  focus.apply(root);
  assert.equal(document.activeElement, made.query);
});

test('a focused control that goes away or is disabled hands the focus on, never to the page', () => {
  // [controls, the focused one, what happens to it, where the focus goes,
  // the place asked for instead (if any)]
  const cases = [
    [['close', 'notnow', 'signin'], 'close', 'removed', 'notnow'], // a notice's Close
    [['notnow', 'signin'], 'notnow', 'removed', 'signin'], // the offer's Not now
    [['open', 'add', 'next'], 'add', 'disabled', 'next'], // "Add to Applications" → "Added"
    [['first', 'last'], 'last', 'removed', 'first'], // nothing after it: the one before
    [['only'], 'only', 'removed', 'sheet'], // nothing left: the dialog itself
    [['open', 'add', 'next'], 'add', 'kept', 'add'],
    // The page reuses the focused element for another kind of control: it has gone all the same.
    [['open', 'add', 'next'], 'add', 'reused', 'next'],
    // A control that only changes its label ("Pin" to "Unpin") keeps the focus.
    [['open', 'pin', 'next'], 'pin', 'relabelled', 'pin'],
    // The page draws the next control anew: the new one takes the focus.
    [['close', 'signin'], 'close', 'redrawn', 'signin'],
    // The session ends under the account button: Sign in, not the neighbour.
    [['tabs', 'account', 'apps', 'signin'], 'account', 'removed', 'signin', '#signin'],
    // A place asked for instead is only for a focus that was lost.
    [['tabs', 'account', 'signin'], 'account', 'kept', 'account', '#signin'],
  ];
  for (const [names, focused, fate, to, instead] of cases) {
    const { document, made, root } = controls(names);
    root.querySelectorAll = () => names.map((n) => made[n]);
    made[focused].closest = (selector) => (selector === '[role="dialog"]' ? made.sheet : null);
    made.sheet.querySelectorAll = root.querySelectorAll;
    const told = [];
    const focus = createFocus(document, { relabeled: (name) => told.push(name) });
    made[focused].focus();
    if (instead) focus.instead(instead);
    focus.note(root);
    if (fate === 'removed') {
      made[focused].isConnected = false;
      document.activeElement = document.body;
    } else if (fate === 'disabled') made[focused].disabled = true;
    else if (fate === 'reused') made[focused].localName = 'input';
    else if (fate === 'relabelled') made[focused].textContent = 'unpin';
    else if (fate === 'redrawn') {
      made[focused].isConnected = false;
      made.signin.isConnected = false;
      document.activeElement = document.body;
      const fresh = { ...made.signin, isConnected: true, focus: () => (document.activeElement = fresh) };
      root.querySelectorAll = () => [fresh];
      made.sheet.querySelectorAll = root.querySelectorAll;
    }
    focus.apply(root);
    assert.equal(document.activeElement.name, to, `${focused} ${fate}`);
    // Screen readers hear nothing of a label changed under the focus: it is told.
    assert.deepEqual(told, fate === 'relabelled' ? ['unpin'] : [], `${focused} ${fate}`);
  }
});

test('a wanted control that is not there leaves the focus to the next one', () => {
  const { document, made, root } = controls(['delete', 'cancel', 'close']);
  const focus = createFocus(document);
  made.delete.focus();
  focus.after('#missing');
  focus.note(root);
  made.delete.isConnected = false;
  document.activeElement = document.body;
  focus.apply(root);
  assert.equal(document.activeElement, made.cancel);
});

test('a key on the page outside the open sheet: Escape closes it, Tab and Shift+Tab go into it', () => {
  for (const [key, shiftKey, to, closed] of [
    [{ key: 'Escape', code: 'Escape' }, false, 'body', true],
    [{ key: 'Tab', code: 'Tab' }, false, 'manage', false],
    [{ key: 'Unidentified', code: 'Tab' }, true, 'close', false],
  ]) {
    const { document, sheet } = controls(['manage', 'close']);
    document.activeElement = document.body;
    sheet.contains = (el) => el !== document.body;
    let shut = false;
    keyOutsideSheet({ ...key, shiftKey, target: document.body, preventDefault: () => undefined }, sheet, () => (shut = true));
    assert.equal(document.activeElement.name, to, key.key);
    assert.equal(shut, closed, key.key);
  }
  // Keys inside the sheet are the sheet's own.
  const { document, made, sheet } = controls(['manage', 'close']);
  made.close.focus();
  sheet.contains = () => true;
  keyOutsideSheet({ key: 'Escape', target: made.close, preventDefault: assert.fail }, sheet, assert.fail);
  assert.equal(document.activeElement, made.close);
});

test('a sheet opened while nothing had the focus gives it, on closing, to the first control of the page', () => {
  const { document, made, sheet, root } = controls(['close', 'signin']);
  const main = { querySelectorAll: () => [made.signin] };
  root.querySelector = (selector) => ({ '#account-sheet': sheet, main })[selector] || null;
  made.close.closest = (selector) => (selector === '[role="dialog"]' ? sheet : null);
  sheet.querySelectorAll = () => [made.close];
  document.body.focus = () => (document.activeElement = document.body);
  document.activeElement = document.body;
  const focus = createFocus(document);
  focus.opening('#account-sheet');
  focus.apply(root);
  made.close.focus();
  focus.closing();
  focus.note(root);
  made.close.isConnected = false;
  sheet.isConnected = false;
  document.activeElement = document.body;
  focus.apply(root);
  assert.equal(document.activeElement, made.signin);
});

test('a control that is replaced hands the focus to its successor only when it had the focus', () => {
  for (const [focused, expected] of [['signin', 'account'], [null, 'body'], ['close', 'close']]) {
    const { document, made, root } = controls(['signin', 'account', 'close']);
    document.activeElement = focused ? made[focused] : document.body;
    for (const name of ['signin', 'account', 'close']) made[name].matches = (selector) => selector === `.${name}`;
    const focus = createFocus(document);
    focus.replacing('.signin', '.account');
    focus.note(root);
    made.signin.isConnected = false;
    if (focused === 'signin') document.activeElement = document.body;
    focus.apply(root);
    assert.equal(document.activeElement, expected === 'body' ? document.body : made[expected], `focus on ${focused}`);
  }
});
