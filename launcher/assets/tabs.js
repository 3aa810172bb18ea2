// The "halvorin:launcher-tab" detail: a tab, the missed link, or a purchase
// for a user or on behalf of an app. Anything else changes nothing.

import { isSlug } from './util.js';

export const TABS = ['home', 'apps', 'tools', 'games', 'search', 'settings'];
const USER_ID = /^[0-9A-Za-z-]{36}$/;

export function parseTabDetail(detail) {
  if (typeof detail !== 'string') return null;
  if (TABS.includes(detail)) return { tab: detail };
  if (detail === 'missed') return { missed: true };
  const match = /^buy-(pro|credits)([:@])(.*)$/.exec(detail);
  if (!match) return null;
  const [, buy, separator, rest] = match;
  if (separator === ':') return USER_ID.test(rest) ? { buy, user: rest } : null;
  return isSlug(rest) ? { buy, app: rest } : null;
}
