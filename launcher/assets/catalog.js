// The catalogue: shown at once from the shell's cache, then fetched fresh and
// handed to the shell to keep.

import { catalogQuery, paths } from './api.js';

export function readCatalog(value) {
  if (!value || typeof value !== 'object' || !Array.isArray(value.entries)) return null;
  const entries = value.entries.filter(
    (e) => e && typeof e === 'object' && typeof e.slug === 'string' && typeof e.name === 'string',
  );
  return { entries };
}

export function parseCatalog(text) {
  if (typeof text !== 'string') return null;
  try {
    return readCatalog(JSON.parse(text));
  } catch {
    return null;
  }
}

export const isTool = (entry) => entry.installable === 'web';
export const isGame = (entry) => !isTool(entry) && entry.category === 'game';
export const isApp = (entry) => !isTool(entry) && !isGame(entry);

// Why an app cannot open here, as a text key, or null when it can.
export function blockedReason(entry) {
  if (entry.opens === 'update') return 'needsUpdate';
  if (entry.opens === 'unsupported') return 'unsupported';
  return null;
}

export function findEntry(catalog, slug) {
  return (catalog && catalog.entries.find((e) => e.slug === slug)) || null;
}

export function createCatalog(shell, { net, info }) {
  async function cached() {
    if (!shell.inShell) return null;
    const text = await shell.invoke('catalog_cached').catch(() => null);
    return parseCatalog(text);
  }

  // Fetches the catalogue; in the shell it is kept by the shell too.
  async function fetchFresh() {
    const details = shell.inShell
      ? await info()
      : { version: '0.3.4', platform: 'web', store: 'direct' };
    const url = `${shell.config.apiOrigin}${paths.catalog}?${catalogQuery(details)}`;
    const answer = await net.request(url);
    if (answer.status !== 200) throw new Error(`catalogue status ${answer.status}`);
    const catalog = parseCatalog(answer.text);
    if (!catalog) throw new Error('catalogue unreadable');
    if (shell.inShell) {
      await shell
        .invoke('catalog_keep', { answer: { status: 200, etag: null, cacheControl: null, body: answer.text } })
        .catch(() => undefined);
    }
    return catalog;
  }

  return { cached, fetchFresh };
}
