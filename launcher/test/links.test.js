import assert from 'node:assert/strict';
import { test } from 'node:test';

import { slugOfLink } from '../assets/links.js';

const catalog = { entries: [{ slug: 'notes', name: 'Notes', icon: 'https://notes.apps.halvorin.example/icon-192.png' }] };
const where = { authOrigin: 'https://halvorin.example', catalog };

test('a missed link: a slug as it stands, anything else by the link rules', () => {
  const cases = [
    ['maps', 'maps'],
    ['halvorin://open/maps', 'maps'],
    ['halvorin://open/maps/', 'maps'],
    ['halvorin://open/maps?path=/x', 'maps'],
    ['halvorin://open/maps/x', null],
    ['halvorin://other/maps', null],
    ['https://maps.apps.halvorin.example/list?x=1', 'maps'],
    ['https://halvorin.example/maps', 'maps'],
    ['https://halvorin.example/maps/extra', null],
    ['https://maps.apps.halvorin.example:8443/', null],
    ['https://user@maps.apps.halvorin.example/', null],
    ['https://example.org/maps', null],
    ['Maps', null],
    ['two words', null],
    ['', null],
  ];
  for (const [text, slug] of cases) assert.equal(slugOfLink(text, where), slug, text);
});
