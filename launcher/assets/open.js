// Opening apps and tools, the person's pins, recommendations and own apps,
// their icons and shortcuts.

import { catalogQuery, paths, readMyApps, readPins, readRecommendations } from './api.js';
import { events, raise } from './keys.js';
import { base64, withTimeout } from './util.js';

export const KEEP_ICON_BEFORE_OPEN_MS = 150;
export const KEEP_ICON_BEFORE_PIN_MS = 1500;
export const TOOL_SESSION_WAIT_MS = 2500;

export function createOpener(shell, { signIn, info, analytics, toolSessions }) {
  const { clock } = shell;
  const icons = new Map(); // slug → base64 PNG of the person's own live apps
  const api = (path, init) => signIn.authorized(`${shell.config.apiOrigin}${path}`, init);

  // Only the person's own live apps have an icon the launcher can hand over.
  async function keepIcon(slug, waitMs) {
    const png = icons.get(slug);
    if (!png) return;
    await withTimeout(clock, shell.invoke('keep_icon', { slug, png }), waitMs).catch(() => undefined);
  }

  async function openTool(entry) {
    await keepIcon(entry.slug, KEEP_ICON_BEFORE_OPEN_MS);
    if (toolSessions) await withTimeout(clock, toolSessions.sync(), TOOL_SESSION_WAIT_MS).catch(() => undefined);
    await shell.invoke('open_tool', { slug: entry.slug, name: entry.name });
  }

  async function openApp(entry) {
    if (!shell.inShell) {
      // On the web an app opens on its own origin, a tool on the site.
      const url =
        entry.installable === 'web' || !entry.icon
          ? `${shell.config.authOrigin}/${entry.slug}`
          : `${new URL(entry.icon).origin}/`;
      shell.document.defaultView.open(url, '_blank', 'noopener');
      return;
    }
    if (entry.installable === 'web') {
      await openTool(entry);
      return;
    }
    const open = await shell.invoke('list_apps').catch(() => []);
    const args = { slug: entry.slug };
    if (analytics && Array.isArray(open) && !open.includes(entry.slug)) {
      const token = await analytics.handoffToken();
      if (token) args.path = `/?_zv=${token}`;
    }
    await keepIcon(entry.slug, KEEP_ICON_BEFORE_OPEN_MS);
    await shell.invoke('open_app', args);
  }

  // true when the shortcut was added.
  async function addShortcut(entry) {
    await keepIcon(entry.slug, KEEP_ICON_BEFORE_PIN_MS);
    return (await shell.invoke('pin_shortcut', { slug: entry.slug, name: entry.name })) === true;
  }

  async function pins() {
    const answer = await api(paths.pins).catch(() => null);
    return answer && answer.ok ? readPins(answer.json()) : null;
  }

  async function savePins(list) {
    const answer = await api(paths.pins, {
      method: 'PUT',
      headers: [['content-type', 'application/json']],
      body: JSON.stringify({ pins: list }),
    });
    if (!answer || !answer.ok) throw new Error('pins not saved');
    raise(shell, events.routeChanged);
  }

  async function recommendations() {
    const details = shell.inShell ? await info() : { version: '0.3.4', platform: 'web', store: 'direct' };
    const query = catalogQuery(details);
    query.set('hour', String(new Date(clock.now()).getHours()));
    const answer = await api(`${paths.recommendations}?${query}`).catch(() => null);
    return answer && answer.ok ? readRecommendations(answer.json()) : null;
  }

  // The person's own apps: handed to the shell, icons fetched for live ones.
  async function myApps() {
    const answer = await api(paths.myApps).catch(() => null);
    const apps = answer && answer.ok ? readMyApps(answer.json()) : null;
    if (!apps || !shell.inShell) return apps;
    const forShell = apps
      .filter((a) => a.shell && typeof a.shell === 'object')
      .map((a) => ({
        slug: a.slug,
        name: a.name,
        category: typeof a.category === 'string' ? a.category : 'app',
        themeColor: typeof a.themeColor === 'string' ? a.themeColor : '',
        device: Array.isArray(a.shell.device) ? a.shell.device : [],
        presentation: a.shell.presentation ?? null,
      }));
    await shell.invoke('set_user_apps', { apps: forShell }).catch(() => undefined);
    for (const app of apps.filter((a) => a.live === true)) {
      const bytes = await shell.invoke('app_icon', { slug: app.slug }).catch(() => null);
      if (!Array.isArray(bytes)) continue;
      const png = base64(Uint8Array.from(bytes));
      icons.set(app.slug, png);
      await shell.invoke('keep_icon', { slug: app.slug, png }).catch(() => undefined);
    }
    return apps;
  }

  return {
    openApp,
    openTool,
    addShortcut,
    pins,
    savePins,
    recommendations,
    myApps,
    iconOf: (slug) => (icons.has(slug) ? `data:image/png;base64,${icons.get(slug)}` : null),
  };
}
