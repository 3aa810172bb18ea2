import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createFocus, keepTabInside } from '../assets/ui/focus.js';

function controls(names) {
  const document = { activeElement: null };
  const make = (name) => ({ name, isConnected: true, focus: () => (document.activeElement = made[name]) });
  const made = Object.fromEntries(names.map((n) => [n, make(n)]));
  const sheet = { ...make('sheet'), ownerDocument: document, querySelectorAll: () => names.map((n) => made[n]) };
  made.sheet = sheet;
  return { document, made, sheet };
}

test('the sheet keeps Tab inside: from the last to the first, Shift+Tab from the first to the last', () => {
  const cases = [
    ['close', false, 'manage', true],
    ['manage', true, 'close', true],
    ['sheet', true, 'close', true],
    ['signout', false, 'signout', false],
    ['manage', false, 'manage', false],
  ];
  for (const [from, shiftKey, to, prevented] of cases) {
    const { document, made, sheet } = controls(['manage', 'signout', 'close']);
    document.activeElement = made[from];
    let stopped = false;
    keepTabInside({ key: 'Tab', shiftKey, preventDefault: () => (stopped = true) }, sheet);
    assert.equal(document.activeElement.name, to, `${from} ${shiftKey}`);
    assert.equal(stopped, prevented, `${from} ${shiftKey}`);
  }
});

test('the focus goes into the sheet when it opens and back to its opener when it closes', () => {
  const { document, made, sheet } = controls(['account', 'query']);
  const root = { querySelector: (selector) => ({ '#account-sheet': sheet, '.query': made.query })[selector] || null };
  const focus = createFocus(document);
  made.account.focus();
  focus.opening('#account-sheet');
  focus.apply(root);
  assert.equal(document.activeElement, sheet);
  focus.apply(root); // a later draw moves nothing
  focus.closing();
  focus.apply(root);
  assert.equal(document.activeElement, made.account);
  focus.after('.query');
  focus.apply(root);
  assert.equal(document.activeElement, made.query);
});
