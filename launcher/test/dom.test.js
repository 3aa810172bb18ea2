import assert from 'node:assert/strict';
import { test } from 'node:test';

import { h, render } from '../assets/ui/dom.js';
import { fakeDocument } from './support/dom.js';

const picture = (slug) => h('img', { key: `icon ${slug}`, src: `https://${slug}.example/icon.png` });
const list = (tag, slugs) => h('div', null, h(tag, { class: 'list' }, slugs.map((s) => h('li', null, picture(s), s))));
const images = (root) => root.all().filter((e) => e.localName === 'img');

test('render keeps an element with a key: moved between lists and screens, never made again', () => {
  const document = fakeDocument();
  const root = document.body;
  render(document, root, list('ul', ['notes', 'timer', 'maps']));
  const first = new Map(images(root).map((img) => [img.getAttribute('src'), img]));
  // Search narrowing the list, a reorder, another screen with other parents.
  const steps = [
    list('ul', ['maps']),
    list('ul', ['timer', 'notes', 'maps']),
    list('section', ['notes', 'maps']),
    h('div', null, h('p', null, 'nothing')),
    list('ul', ['maps', 'timer', 'notes']),
  ];
  for (const tree of steps) {
    render(document, root, tree);
    for (const img of images(root)) {
      assert.equal(img, first.get(img.getAttribute('src')), img.getAttribute('src'));
      assert.equal(img.attributes.has('key'), false);
    }
  }
  assert.deepEqual(images(root).map((img) => img.getAttribute('src').split('.')[0].slice(8)), ['maps', 'timer', 'notes']);
  assert.equal(root.textContent, 'mapstimernotes');
  // The same key twice in one render: the second gets an element of its own.
  render(document, root, list('ul', ['notes', 'notes']));
  const [a, b] = images(root);
  assert.equal(a, first.get(a.getAttribute('src')));
  assert.notEqual(a, b);
});
