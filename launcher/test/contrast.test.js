import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

// The launcher's colours for each style and scheme, read from its style sheet
// as the browser's cascade picks them, and the text contrast of each pair
// the screens draw (WCAG 2.1: at least 4.5:1 for text).

const css = readFileSync(new URL('../assets/index.css', import.meta.url), 'utf8');

// The custom properties of each rule whose selector is :root or attribute tests.
function rules(text) {
  const out = [];
  const body = text.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const match of body.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const vars = Object.fromEntries([...match[2].matchAll(/(--[\w-]+)\s*:\s*([^;]+)/g)].map((m) => [m[1], m[2].trim()]));
    if (!Object.keys(vars).length) continue;
    for (const selector of match[1].split(',').map((s) => s.trim())) {
      const tests = [...selector.matchAll(/\[([\w-]+)="([^"]*)"\]/g)].map((m) => [m[1], m[2]]);
      const rest = selector.replace(/\[[^\]]*\]/g, '').replace(':root', '').trim();
      if (rest) continue;
      out.push({ tests, vars, order: out.length });
    }
  }
  return out;
}

function colours(style, scheme) {
  const attributes = { 'data-style': style, 'data-scheme': scheme };
  const applying = rules(css)
    .filter((r) => r.tests.every(([name, value]) => attributes[name] === value))
    .sort((a, b) => a.tests.length - b.tests.length || a.order - b.order);
  return Object.assign({}, ...applying.map((r) => r.vars));
}

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Text colour on background, as the screens pair them.
const PAIRS = [
  ['--text', '--bar'], ['--text', '--surface'],
  ['--muted', '--bar'], ['--muted', '--surface'],
  ['--accent', '--bar'], ['--accent', '--surface'],
  ['--on-accent', '--accent'],
  ['--danger', '--bar'], ['--danger', '--surface'],
];

test('every style in both schemes draws its text at 4.5:1 or more', () => {
  const low = [];
  for (const style of ['quiet', 'warm', 'expressive']) {
    for (const scheme of ['light', 'dark']) {
      const c = colours(style, scheme);
      for (const [fg, bg] of PAIRS) {
        assert.match(c[fg] || '', /^#[0-9a-f]{6}$/i, `${style} ${scheme} ${fg}`);
        assert.match(c[bg] || '', /^#[0-9a-f]{6}$/i, `${style} ${scheme} ${bg}`);
        const ratio = contrast(c[fg], c[bg]);
        if (ratio < 4.5) low.push(`${style} ${scheme}: ${fg} ${c[fg]} on ${bg} ${c[bg]} is ${ratio.toFixed(2)}:1`);
      }
    }
  }
  assert.deepEqual(low, []);
});

test('every style in both schemes draws the edges of its controls at 3:1 or more, on the page and on a sheet', () => {
  const low = [];
  for (const style of ['quiet', 'warm', 'expressive']) {
    for (const scheme of ['light', 'dark']) {
      const c = colours(style, scheme);
      for (const bg of ['--bar', '--surface']) {
        const ratio = contrast(c['--edge'], c[bg]);
        if (ratio < 3) low.push(`${style} ${scheme}: --edge ${c['--edge']} on ${bg} ${c[bg]} is ${ratio.toFixed(2)}:1`);
      }
    }
  }
  assert.deepEqual(low, []);
  assert.match(css, /\nbutton \{[^}]*border: 1px solid var\(--edge\)/, 'buttons are drawn with that edge');
});

test('the contrast is measured as WCAG measures it', () => {
  // The known figures: black on white, and the warm accent that once fell short.
  assert.equal(contrast('#000000', '#ffffff').toFixed(1), '21.0');
  assert.equal(contrast('#c2561a', '#fbf5ee').toFixed(2), '4.18');
});
