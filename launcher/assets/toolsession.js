// The tool-session keeper: the tool windows (pages of the service's site)
// share the launcher's sign-in through a session the shell turns into a
// cookie. One task at a time; at start, on sign-in changes and when the page
// becomes visible.

import { paths } from './api.js';
import { keys } from './keys.js';
import { sleep } from './util.js';

export const RENEW_BEFORE_MS = 24 * 60 * 60 * 1000;
export const BACKOFF_REFUSED_MS = 10 * 60 * 1000;
export const BACKOFF_MS = 60 * 1000;
export const SIGN_OUT_WAIT_MS = 10 * 1000;

function readStored(storage) {
  try {
    const value = JSON.parse(storage.getItem(keys.toolSession) || 'null');
    if (value && typeof value.user === 'string' && typeof value.sessionId === 'string') return value;
  } catch {
    // Unreadable: as if none were stored.
  }
  return null;
}

export function startToolSessions(shell, signIn, info) {
  if (!shell.inShell) return null;
  const { clock, storage } = shell;
  const url = `${shell.config.authOrigin}${paths.toolSession}`;
  let firstPass = true;
  let backoffUntil = 0;
  let running = null;
  let again = false;

  const forget = () => storage.removeItem(keys.toolSession);
  const present = async () => (await shell.invoke('tool_session_state')).present === true;

  async function pass() {
    const details = await info();
    if (!details || details.toolSession !== true) return;
    const user = signIn.user();
    let stored = readStored(storage);
    const wasFirst = firstPass;
    firstPass = false;
    if (!user) {
      if (stored || (wasFirst && (await present()))) {
        await shell.invoke('tool_sign_out', {});
        forget();
      }
      return;
    }
    const held = stored ? await present() : false;
    if (stored && stored.user !== user.id && held) {
      await shell.invoke('tool_sign_out', {});
      forget();
      stored = null;
    }
    if (stored && held && stored.expiresAt - clock.now() > RENEW_BEFORE_MS) return;
    if (clock.now() < backoffUntil) return;
    const token = await signIn.accessToken();
    if (!token) return;
    const args = {
      url,
      authorization: `DPoP ${token}`,
      dpop: await signIn.proof('POST', url, token),
    };
    if (stored && stored.user === user.id) args.replaces = stored.sessionId;
    let answer;
    try {
      answer = await shell.invoke('tool_sign_in', args);
    } catch {
      backoffUntil = clock.now() + BACKOFF_MS;
      return;
    }
    if (answer.status === 200 && typeof answer.sessionId === 'string' && Number.isFinite(answer.expiresAt)) {
      storage.setItem(
        keys.toolSession,
        JSON.stringify({ user: user.id, sessionId: answer.sessionId, expiresAt: answer.expiresAt }),
      );
      backoffUntil = 0;
    } else {
      const refused = answer.status === 403 || answer.status === 404;
      backoffUntil = clock.now() + (refused ? BACKOFF_REFUSED_MS : BACKOFF_MS);
    }
  }

  function sync() {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      do {
        again = false;
        await pass().catch(() => undefined);
      } while (again);
      running = null;
    })();
    return running;
  }

  // Signing out of the launcher ends the session at the service first.
  signIn.beforeSignOut(async () => {
    const stored = readStored(storage);
    const token = await signIn.accessToken().catch(() => null);
    const args = {};
    if (token) {
      args.url = url;
      args.authorization = `DPoP ${token}`;
      args.dpop = await signIn.proof('DELETE', url, token);
    }
    if (stored) args.sessionId = stored.sessionId;
    await Promise.race([shell.invoke('tool_sign_out', args).catch(() => undefined), sleep(clock, SIGN_OUT_WAIT_MS)]);
    forget();
  });
  signIn.onChange(() => signIn.isReady() && sync());
  shell.events.addEventListener('visibilitychange', () => shell.visible() && signIn.isReady() && sync());
  if (signIn.isReady()) sync();
  return { sync };
}
