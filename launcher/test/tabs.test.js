import assert from 'node:assert/strict';
import { test } from 'node:test';

import { parseTabDetail } from '../assets/tabs.js';

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';

test('launcher-tab details', () => {
  const cases = [
    ['home', { tab: 'home' }],
    ['apps', { tab: 'apps' }],
    ['tools', { tab: 'tools' }],
    ['games', { tab: 'games' }],
    ['search', { tab: 'search' }],
    ['settings', { tab: 'settings' }],
    ['missed', { missed: true }],
    [`buy-pro:${ID}`, { buy: 'pro', user: ID }],
    [`buy-credits:${ID}`, { buy: 'credits', user: ID }],
    ['buy-pro@notes', { buy: 'pro', app: 'notes' }],
    ['buy-credits@timer', { buy: 'credits', app: 'timer' }],
    // Nothing else changes anything.
    [`buy-pro:${ID.slice(1)}`, null],
    [`buy-pro:${ID}0`, null],
    ['buy-pro:', null],
    ['buy-pro@Notes', null],
    ['buy-gold@notes', null],
    ['Settings', null],
    [' home', null],
    ['', null],
    [{}, null],
    [null, null],
    [undefined, null],
    [7, null],
  ];
  for (const [detail, expected] of cases) {
    assert.deepEqual(parseTabDetail(detail), expected, JSON.stringify(detail));
  }
});
