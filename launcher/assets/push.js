// The push loop: registers this computer's push token with the service while
// the person is signed in and wants notifications, and tells the shell.

import { paths } from './api.js';
import { events, notificationsWanted, raise } from './keys.js';
import { every, onePassAtATime, withTimeout } from './util.js';

export const PUSH_EVERY_MS = 60 * 1000;
export const GIVE_UP_MS = 60 * 1000;
export const REFUSED_FOR_MS = 30 * 60 * 1000;
const PUSH_PLATFORMS = ['android', 'ios', 'macos'];

export function startPush(shell, signIn) {
  if (!shell.inShell) return null;
  const { clock } = shell;
  const call = (command, args) => withTimeout(clock, shell.invoke(command, args), GIVE_UP_MS);
  const api = (path, init) =>
    withTimeout(clock, signIn.authorized(`${shell.config.apiOrigin}${path}`, init), GIVE_UP_MS);
  let registered = null; // the token the service has
  let refusedUntil = 0;
  let routed = false; // whether the service sends pushes here

  const setRouted = (value) => {
    if (value !== routed) {
      routed = value;
      raise(shell, events.routeChanged);
    }
  };

  async function forget(wanted) {
    if (registered !== null && signIn.signedIn()) {
      const answer = await api(paths.pushSubscription, {
        method: 'DELETE',
        headers: [['content-type', 'application/json']],
        body: JSON.stringify({ endpoint: registered }),
      }).catch(() => null);
      if (answer && (answer.ok || answer.status === 404)) registered = null;
    }
    if (!signIn.signedIn()) registered = null;
    await call('push_registered', { registered: false, wanted, refused: clock.now() < refusedUntil }).catch(() => undefined);
    setRouted(false);
  }

  const pass = onePassAtATime(async () => {
    const user = signIn.user();
    await call('push_signed_in', { signedIn: user !== null, user: user ? user.id : null });
    const wanted = user !== null && notificationsWanted(shell.storage);
    const permission = wanted ? await call('notify_permission', { request: false }).catch(() => 'default') : null;
    if (!wanted || permission !== 'granted') {
      await forget(wanted);
      return;
    }
    const answer = await call('push_token');
    const refused = clock.now() < refusedUntil;
    if (answer && typeof answer.token === 'string' && PUSH_PLATFORMS.includes(answer.platform)) {
      if (answer.token !== registered && !refused) {
        const apns = answer.platform === 'macos' || answer.platform === 'ios';
        const subscription = { kind: apns ? 'apns' : 'fcm', token: answer.token, platform: answer.platform };
        if (apns && answer.environment) subscription.environment = answer.environment;
        const put = await api(paths.pushSubscription, {
          method: 'PUT',
          headers: [['content-type', 'application/json']],
          body: JSON.stringify(subscription),
        });
        if (put && put.ok) registered = answer.token;
        else if (put && (put.status === 501 || /not implemented/i.test(put.text))) {
          refusedUntil = clock.now() + REFUSED_FOR_MS;
        }
      }
    }
    const isRegistered = registered !== null && answer !== null && answer.token === registered;
    await call('push_registered', {
      registered: isRegistered,
      wanted: true,
      refused: clock.now() < refusedUntil,
    });
    setRouted(isRegistered);
  });

  signIn.onChange(() => signIn.isReady() && pass());
  for (const type of [events.notifyChanged, 'halvorin:notify-allowed', 'halvorin:push-token']) {
    shell.events.addEventListener(type, () => pass());
  }
  shell.events.addEventListener('visibilitychange', () => shell.visible() && pass());
  const timer = every(clock, PUSH_EVERY_MS, () => pass());
  if (signIn.isReady()) pass();
  return { pass, routed: () => routed, stop: () => timer.stop() };
}
