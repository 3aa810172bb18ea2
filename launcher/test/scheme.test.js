import assert from 'node:assert/strict';
import { test } from 'node:test';

import { applyScheme, readScheme } from '../halvorin-scheme.js';
import { MemoryStorage } from './support/fakes.js';

test('the scheme script reads appearance and theme', () => {
  const ok = () => true;
  const fails = () => false;
  const cases = [
    // [appearance, theme, prefers dark, rules insert, expected]
    [null, null, false, ok, { theme: null, style: 'expressive', scheme: 'light' }],
    [null, null, true, ok, { theme: null, style: 'expressive', scheme: 'dark' }],
    ['dark', null, false, ok, { theme: 'dark', style: 'expressive', scheme: 'dark' }],
    ['light', null, true, ok, { theme: 'light', style: 'expressive', scheme: 'light' }],
    ['Dark', null, true, ok, { theme: null, style: 'expressive', scheme: 'dark' }],
    ['system', '{"s":"quiet"}', false, ok, { theme: null, style: 'quiet', scheme: 'light' }],
    [null, '{"s":"warm"}', false, ok, { theme: null, style: 'warm', scheme: 'light' }],
    [null, '{"s":"custom","r":[":root{}"]}', false, ok, { theme: null, style: 'custom', scheme: 'light' }],
    [null, '{"s":"custom","r":["bad"],"b":"quiet"}', false, fails, { theme: null, style: 'quiet', scheme: 'light' }],
    [null, '{"s":"custom","r":["bad"]}', false, fails, { theme: null, style: 'warm', scheme: 'light' }],
    [null, '{"s":"loud"}', false, ok, { theme: null, style: 'expressive', scheme: 'light' }],
    [null, 'not json', false, ok, { theme: null, style: 'expressive', scheme: 'light' }],
  ];
  for (const [appearance, theme, dark, insert, expected] of cases) {
    const storage = new MemoryStorage();
    if (appearance !== null) storage.setItem('halvorin:appearance', appearance);
    if (theme !== null) storage.setItem('halvorin:theme', theme);
    assert.deepEqual(readScheme(storage, dark, insert), expected, `${appearance} ${theme}`);
  }
});

test('the attributes on an element', () => {
  const attributes = new Map([['data-theme', 'dark']]);
  const element = {
    setAttribute: (n, v) => attributes.set(n, v),
    removeAttribute: (n) => attributes.delete(n),
  };
  applyScheme(element, { theme: null, style: 'warm', scheme: 'light' });
  assert.deepEqual(Object.fromEntries(attributes), { 'data-style': 'warm', 'data-scheme': 'light' });
  applyScheme(element, { theme: 'dark', style: 'quiet', scheme: 'dark' });
  assert.deepEqual(Object.fromEntries(attributes), { 'data-theme': 'dark', 'data-style': 'quiet', 'data-scheme': 'dark' });
});
