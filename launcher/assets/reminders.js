// The reminders loop: tells the shell the person's notification situation
// and, when the shell wants fresh lists, fetches the apps' reminder schedules
// and hands them over.

import { paths, readPins, readSchedules } from './api.js';
import { events, notificationsWanted, raise } from './keys.js';
import { every, onePassAtATime, withTimeout } from './util.js';

export const REMINDERS_EVERY_MS = 20 * 1000;
export const GIVE_UP_MS = 60 * 1000;

export function startReminders(shell, signIn, push) {
  if (!shell.inShell) return null;
  const { clock } = shell;
  const call = (command, args) => withTimeout(clock, shell.invoke(command, args), GIVE_UP_MS);
  const api = (path) => withTimeout(clock, signIn.authorized(`${shell.config.apiOrigin}${path}`), GIVE_UP_MS);
  let answered = false;
  let refreshPending = false;
  let ended = false;
  let timer = null;

  async function refresh() {
    const schedules = await api(paths.schedules);
    const apps = schedules && schedules.ok ? readSchedules(schedules.json()) : null;
    if (!apps) throw new Error('no schedules');
    let kept = apps;
    if (push && push.routed()) {
      // Apps pinned at the service reach this computer by push instead.
      const pins = await api(paths.pins);
      const pinned = pins && pins.ok ? readPins(pins.json()) : null;
      if (!pinned) throw new Error('no pins');
      kept = apps.filter((a) => !pinned.includes(a.app));
    }
    const count = await call('reminders_replace', { apps: kept });
    if (typeof count === 'number' && count > 0) raise(shell, events.hasReminders);
  }

  const pass = onePassAtATime(async () => {
    if (ended) return;
    const user = signIn.user();
    const wanted = notificationsWanted(shell.storage);
    const permission = await call('notify_permission', { request: false }).catch(() => 'default');
    const justAnswered = answered;
    answered = false;
    const status = await call('reminders_status', {
      signedIn: user !== null,
      wanted,
      permission,
      answered: justAnswered,
      user: user ? user.id : null,
    });
    if (!status || status.supported !== true) {
      ended = true;
      if (timer) timer.stop();
      return;
    }
    if (user !== null && (status.wantsRefresh || refreshPending)) {
      refreshPending = true;
      await refresh();
      refreshPending = false;
    }
  });

  const start = () => {
    if (timer || ended) return;
    timer = every(clock, REMINDERS_EVERY_MS, () => pass());
  };
  signIn.onChange(() => {
    if (!signIn.isReady()) return;
    start();
    pass();
  });
  shell.events.addEventListener(events.routeChanged, () => {
    refreshPending = true;
    if (signIn.isReady()) pass();
  });
  shell.events.addEventListener(events.notifyChanged, () => signIn.isReady() && pass());
  shell.events.addEventListener('halvorin:notify-ask', () => {
    answered = true;
  });
  if (signIn.isReady()) {
    start();
    pass();
  }
  return { pass, stop: () => timer && timer.stop() };
}
