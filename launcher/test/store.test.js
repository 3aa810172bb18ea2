import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createNet } from '../assets/net.js';
import { createStore, PRODUCTS } from '../assets/store.js';
import { callsOf, fakeShell, fakeSignIn, fetchRoutes, INFO } from './support/fakes.js';

function setup(purchases, answers = {}) {
  const shell = fakeShell({
    answers: {
      store_products: { available: true, products: [] },
      store_buy: { status: 'purchased', purchases: [{ transactionId: '42', productId: 'pro' }] },
      store_unfinished: { purchases: [] },
      set_ads: { bannerHeight: 0, privacyOptions: false },
      show_rewarded_ad: { earned: true, reason: 'watched' },
      shell_fetch: fetchRoutes({ 'POST /v1/store-purchases': { body: {} } }),
      ...answers,
    },
  });
  const opened = [];
  const store = createStore(shell, {
    info: async () => ({ ...INFO, purchases }),
    signIn: fakeSignIn(undefined, { net: createNet(shell) }),
    openExternal: async (path) => opened.push(path),
  });
  return { shell, store, opened };
}

test('this build sells nothing in the app: store and ads commands are never called', async () => {
  const { shell, store, opened } = setup(false);
  assert.equal(await store.offers(), null);
  assert.equal(await store.buy('pro'), null);
  await store.restore();
  await store.manage();
  assert.equal(await store.setAds(true), null);
  assert.deepEqual(await store.rewardedAd(), { earned: false, reason: 'unavailable' });
  await store.adPrivacy();
  assert.deepEqual(opened, ['/pricing', '/account/purchases']);
  assert.deepEqual(shell.calls, []);
});

test('a shell that sells: products, a purchase passed to the service and finished, ads', async () => {
  const { shell, store } = setup(true);
  await store.offers();
  assert.deepEqual(callsOf(shell, 'store_products')[0].args, { items: PRODUCTS });
  await store.buy('pro', 'year');
  assert.deepEqual(callsOf(shell, 'store_buy')[0].args, { productId: 'pro', basePlan: 'year', userId: 'u1' });
  const post = callsOf(shell, 'shell_fetch')[0].args.req;
  assert.equal(post.url, 'https://api.halvorin.example/v1/store-purchases');
  assert.deepEqual(callsOf(shell, 'store_finish')[0].args, { transactionId: '42' });
  await store.restore();
  assert.deepEqual(callsOf(shell, 'store_unfinished')[0].args, { restore: true });
  await store.manage();
  await store.setAds(true);
  assert.deepEqual(callsOf(shell, 'set_ads')[0].args, { show: true, userId: 'u1' });
  assert.deepEqual(await store.rewardedAd(), { earned: true, reason: 'watched' });
  await store.adPrivacy();
  assert.deepEqual(
    shell.calls.map((c) => c.command).filter((c) => c.startsWith('store_') || c.includes('ad')),
    ['store_products', 'store_buy', 'store_finish', 'store_unfinished', 'store_manage', 'set_ads', 'show_rewarded_ad', 'ad_privacy'],
  );
});
