// Purchases and ads through the shell's store channel. Only a shell whose
// information says `purchases` sells in the app; every other shell sends the
// person to the pricing page on the service's site.

import { paths } from './api.js';

export const PRODUCTS = [
  { productId: 'pro', kind: 'subs' },
  { productId: 'credits.100', kind: 'inapp' },
];
const PRODUCT_OF = { pro: 'pro', credits: 'credits.100' };

export function createStore(shell, { info, signIn, openExternal }) {
  const selling = async () => {
    if (!shell.inShell) return false;
    const details = await info().catch(() => null);
    return !!details && details.purchases === true;
  };

  // Hands finished store transactions to the service, then closes them.
  async function settle(purchases) {
    for (const purchase of purchases) {
      const answer = await signIn.authorized(`${shell.config.apiOrigin}${paths.storePurchases}`, {
        method: 'POST',
        headers: [['content-type', 'application/json']],
        body: JSON.stringify(purchase),
      });
      if (answer && answer.ok && purchase.transactionId) {
        await shell.invoke('store_finish', { transactionId: purchase.transactionId }).catch(() => undefined);
      }
    }
  }

  return {
    selling,
    async offers() {
      if (!(await selling())) return null;
      return shell.invoke('store_products', { items: PRODUCTS });
    },
    // buy: "pro" or "credits".
    async buy(what, basePlan = null) {
      const user = signIn.user();
      if (!(await selling()) || !user) {
        await openExternal('/pricing');
        return null;
      }
      const answer = await shell.invoke('store_buy', { productId: PRODUCT_OF[what], basePlan, userId: user.id });
      if (answer && Array.isArray(answer.purchases)) await settle(answer.purchases);
      return answer;
    },
    async restore() {
      if (!(await selling())) return null;
      const answer = await shell.invoke('store_unfinished', { restore: true });
      if (answer && Array.isArray(answer.purchases)) await settle(answer.purchases);
      return answer;
    },
    async manage() {
      if (await selling()) await shell.invoke('store_manage');
      else await openExternal('/account/purchases');
    },
    // Ads go with selling: a shell that sells may show them to free accounts.
    async setAds(show) {
      if (!(await selling())) return null;
      const user = signIn.user();
      return shell.invoke('set_ads', { show, userId: user ? user.id : null });
    },
    async rewardedAd() {
      if (!(await selling())) return { earned: false, reason: 'unavailable' };
      return shell.invoke('show_rewarded_ad');
    },
    async adPrivacy() {
      if (await selling()) await shell.invoke('ad_privacy');
    },
  };
}
