// Settings that reach the shell: appearance and theme colours (only the
// latest waiting call runs), start at login, notifications, grants and
// access, and the service's pages in the browser.

import { events, keys, notificationsWanted, raise } from './keys.js';
import { latestWins } from './util.js';

// Each style's accent and bar colours, light and dark.
export const styles = {
  quiet: { accentLight: '#4a5468', accentDark: '#aeb8cc', barLight: '#f4f4f1', barDark: '#16151f' },
  warm: { accentLight: '#c2561a', accentDark: '#f2a36b', barLight: '#fbf5ee', barDark: '#1c1512' },
  expressive: { accentLight: '#2f5bff', accentDark: '#8fa8ff', barLight: '#fbfbf8', barDark: '#12102a' },
};
export const APPEARANCES = ['light', 'dark', 'system'];

export function createSettings(shell, { signIn }) {
  const { storage } = shell;
  const setAppearanceCall = latestWins((mode) => shell.invoke('set_appearance', { mode }));
  const setThemeCall = latestWins((colours) => shell.invoke('set_theme_colors', colours));

  function appearance() {
    const value = storage.getItem(keys.appearance);
    return value === 'light' || value === 'dark' ? value : 'system';
  }

  function style() {
    try {
      const theme = JSON.parse(storage.getItem(keys.theme) || 'null');
      if (theme && styles[theme.s]) return theme.s;
    } catch {
      // The default below.
    }
    return 'expressive';
  }

  async function setAppearance(mode) {
    if (!APPEARANCES.includes(mode)) return;
    if (mode === 'system') storage.removeItem(keys.appearance);
    else storage.setItem(keys.appearance, mode);
    if (shell.inShell) await setAppearanceCall(mode).catch(() => undefined);
  }

  async function setStyle(name) {
    if (!styles[name]) return;
    storage.setItem(keys.theme, JSON.stringify({ s: name }));
    if (shell.inShell) await setThemeCall(styles[name]).catch(() => undefined);
  }

  // At start: the shell's menu bars and windows follow what was saved.
  // Both commands stand alone; they go through the same queues.
  function applySaved() {
    setAppearanceCall(appearance()).catch(() => undefined);
    setThemeCall(styles[style()]).catch(() => undefined);
  }

  const autostartState = () => shell.invoke('autostart_state');
  const setAutostart = (enabled) => shell.invoke('set_autostart', { enabled });

  // "granted", "denied" or "default".
  async function permission(request) {
    if (!shell.inShell) return 'default';
    return shell
      .invoke('notify_permission', { request: request && signIn.signedIn() })
      .catch(() => 'default');
  }

  async function setNotifications(on) {
    if (on) storage.removeItem(keys.notify);
    else storage.setItem(keys.notify, 'off');
    const state = on ? await permission(true) : null;
    raise(shell, events.notifyChanged);
    return state;
  }

  const listGrants = async () => {
    const answer = await shell.invoke('list_grants').catch(() => null);
    return answer && Array.isArray(answer.grants) ? answer.grants : [];
  };
  const setGrant = (slug, capability, state) => shell.invoke('set_grant', { slug, capability, state });

  const systemAccess = async () => {
    const answer = await shell.invoke('system_access').catch(() => null);
    return answer && Array.isArray(answer.access) ? answer.access : [];
  };
  // Asking for notifications while signed out only says "prompt".
  async function requestAccess(capability) {
    if (capability === 'notification' && !signIn.signedIn()) return { capability, state: 'prompt' };
    return shell.invoke('request_access', { capability });
  }

  async function openExternal(path) {
    const url = `${shell.config.authOrigin}${path}`;
    if (shell.inShell) await shell.invoke('open_external', { url }).catch(() => undefined);
    else shell.document.defaultView.open(url, '_blank', 'noopener');
  }

  // "halvorin:notify-ask": an app asked for notifications.
  shell.events.addEventListener('halvorin:notify-ask', () => {
    setNotifications(true);
  });

  // The start-at-login offer, once ever, when reminders exist and it is off.
  async function shouldOffer() {
    if (!shell.inShell || storage.getItem(keys.startupOffered) === 'yes') return false;
    const state = await autostartState().catch(() => null);
    if (!state || state.supported !== true || state.enabled === true) return false;
    storage.setItem(keys.startupOffered, 'yes');
    return true;
  }

  return {
    appearance,
    style,
    setAppearance,
    setStyle,
    applySaved,
    autostartState,
    setAutostart,
    notificationsOn: () => notificationsWanted(storage),
    permission,
    setNotifications,
    listGrants,
    setGrant,
    systemAccess,
    requestAccess,
    openExternal,
    shouldOffer,
  };
}
