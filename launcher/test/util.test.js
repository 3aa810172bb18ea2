import assert from 'node:assert/strict';
import { test } from 'node:test';

import { isSlug, latestWins, onePassAtATime, withTimeout } from '../assets/util.js';
import { FakeClock, settle } from './support/fakes.js';

function gate() {
  let open;
  const promise = new Promise((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

test('one pass at a time: requests during a pass cause exactly one more', async () => {
  const gates = [gate(), gate()];
  let passes = 0;
  const request = onePassAtATime(async () => {
    passes += 1;
    await gates[passes - 1].promise;
  });
  const first = request();
  request();
  request();
  await settle();
  assert.equal(passes, 1);
  gates[0].open();
  await settle();
  assert.equal(passes, 2);
  gates[1].open();
  await first;
  assert.equal(passes, 2);
});

test('one pass at a time: a failing pass does not stop the next', async () => {
  let passes = 0;
  const request = onePassAtATime(async () => {
    passes += 1;
    throw new Error('offline');
  });
  await request();
  await request();
  assert.equal(passes, 2);
});

test('latest wins: only the newest waiting call runs after the running one', async () => {
  const running = gate();
  const seen = [];
  const call = latestWins(async (value) => {
    seen.push(value);
    if (value === 'light') await running.promise;
    return value;
  });
  const a = call('light');
  const b = call('dark');
  const c = call('system');
  running.open();
  assert.deepEqual(await Promise.all([a, b, c]), ['light', undefined, 'system']);
  assert.deepEqual(seen, ['light', 'system']);
});

test('a call without an answer is given up after its time', async () => {
  const clock = new FakeClock();
  const never = new Promise(() => {});
  const outcome = withTimeout(clock, never, 60_000).then(
    () => 'answered',
    (e) => e.message,
  );
  await clock.advance(59_999);
  let settled = false;
  outcome.then(() => {
    settled = true;
  });
  await settle();
  assert.equal(settled, false);
  await clock.advance(1);
  assert.equal(await outcome, 'timeout');
});

test('the slug rule', () => {
  for (const good of ['maps', 'a', '0', 'u-notes', 'a-b-c', 'x'.repeat(63)]) assert.ok(isSlug(good), good);
  for (const bad of ['', 'Maps', '-a', 'a-', 'xn--abc', 'a.b', 'a b', 'x'.repeat(64), null]) {
    assert.ok(!isSlug(bad), String(bad));
  }
});
