// The sign-in platform: the person signs in through the system browser (PKCE
// and a DPoP-bound token), the callback comes back as a deep link that the
// shell keeps for us, and the session lives in IndexedDB.

import { paths, readToken } from './api.js';
import { pkcePair } from './dpop.js';
import { randomText } from './util.js';

export const CLIENT_ID = 'home';
export const SHELL_REDIRECT = 'halvorin://auth/callback';
export const SCOPE = 'openid profile email offline_access';
export const POLL_MS = 600;
export const POLL_FOR_MS = 10 * 60 * 1000;
export const CANCEL_AFTER_MS = 120 * 1000;
export const CANCEL_AFTER_RETURN_MS = 6 * 1000;
const REFRESH_MARGIN_MS = 60 * 1000;

export function createSignIn(shell, { net, dpop, redirectUri }) {
  const { clock } = shell;
  const authOrigin = shell.config.authOrigin;
  const tokenUrl = `${authOrigin}${paths.token}`;
  const listeners = new Set();
  const beforeSignOut = [];
  let session = null;
  let ready = false;
  let wait = null;
  let refreshing = null;
  let dead = null; // the session whose refresh token the service refused
  let ending = null; // the sign-out under way
  let ended = null; // why the last session ended, when not by the person

  const notify = () => {
    for (const listener of listeners) listener();
  };

  const userId = (value) => (value ? value.user.id : null);

  // Keeps the session; listeners hear only of a change of the person (a
  // refreshed token is no sign-in change).
  async function save(next) {
    const changed = userId(session) !== userId(next);
    session = next;
    if (next) await shell.db.set('session', next).catch(() => undefined);
    else await shell.db.delete('session').catch(() => undefined);
    if (changed) notify();
  }

  async function exchange(form) {
    const body = new URLSearchParams(form).toString();
    const answer = await net.request(tokenUrl, {
      method: 'POST',
      headers: [
        ['content-type', 'application/x-www-form-urlencoded'],
        ['dpop', await dpop.proof('POST', tokenUrl)],
      ],
      body,
    });
    return { status: answer.status, token: answer.ok ? readToken(answer.json()) : null };
  }

  // The token endpoint's answer as an outcome: a token, "offline" when the
  // service gave no answer (no connection, a time-out, a 5xx) or "refused".
  async function exchangeFor(form) {
    let answer;
    try {
      answer = await exchange(form);
    } catch {
      return { outcome: 'offline', token: null };
    }
    if (answer.token) return { outcome: 'ok', token: answer.token };
    return { outcome: answer.status >= 500 ? 'offline' : 'refused', status: answer.status, token: null };
  }

  const toSession = (token) => ({
    accessToken: token.accessToken,
    refreshToken: token.refreshToken,
    expiresAt: clock.now() + token.expiresIn * 1000,
    user: token.user,
  });

  // Completes a sign-in with the callback URL: "signed-in", "not-ours" for a
  // callback of another sign-in, "offline" or "refused" when the code could
  // not be exchanged.
  async function completeWith(url) {
    let target;
    try {
      target = new URL(url);
    } catch {
      return 'not-ours';
    }
    const code = target.searchParams.get('code');
    const state = target.searchParams.get('state');
    const pending = await shell.db.get('pending').catch(() => null);
    if (!code || !pending || pending.state !== state) return 'not-ours';
    await shell.db.delete('pending').catch(() => undefined);
    const { outcome, token } = await exchangeFor({
      grant_type: 'authorization_code',
      code,
      redirect_uri: redirectUri,
      client_id: CLIENT_ID,
      code_verifier: pending.verifier,
    });
    if (!token) return outcome;
    ended = null;
    await save(toSession(token));
    return 'signed-in';
  }

  const complete = async (url) => (await completeWith(url)) === 'signed-in';

  async function authorizeUrl() {
    const pkce = await pkcePair(shell.crypto);
    const state = randomText(shell.crypto, 16);
    await shell.db.set('pending', { state, verifier: pkce.verifier }).catch(() => undefined);
    const query = new URLSearchParams({
      response_type: 'code',
      client_id: CLIENT_ID,
      redirect_uri: redirectUri,
      scope: SCOPE,
      state,
      code_challenge: pkce.challenge,
      code_challenge_method: pkce.method,
      dpop_jkt: await dpop.thumbprint(),
    });
    return `${authOrigin}${paths.authorize}?${query}`;
  }

  // The wait for the browser: polls for the callback for 10 minutes; says
  // "cancelled" after 120 s, or 6 s after the person came back to the window.
  function waitForCallback() {
    let settle;
    const outcome = new Promise((resolve) => {
      settle = resolve;
    });
    const started = clock.now();
    const timers = new Set();
    const later = (fn, ms) => {
      const id = clock.setTimeout(() => {
        timers.delete(id);
        fn();
      }, ms);
      timers.add(id);
    };
    let done = false;
    let left = false;
    let returnTimer = false;
    const resolve = (value) => {
      if (!done) {
        done = true;
        settle(value);
      }
    };
    const onLeave = () => {
      left = true;
    };
    const onReturn = () => {
      if (left && !returnTimer) {
        returnTimer = true;
        later(() => resolve('cancelled'), CANCEL_AFTER_RETURN_MS);
      }
    };
    const onVisibility = () => (shell.visible() ? onReturn() : onLeave());
    shell.events.addEventListener('blur', onLeave);
    shell.events.addEventListener('focus', onReturn);
    shell.events.addEventListener('visibilitychange', onVisibility);
    const stop = () => {
      for (const id of timers) clock.clearTimeout(id);
      timers.clear();
      shell.events.removeEventListener('blur', onLeave);
      shell.events.removeEventListener('focus', onReturn);
      shell.events.removeEventListener('visibilitychange', onVisibility);
    };
    const poll = async () => {
      let url = null;
      try {
        url = await shell.invoke('take_auth_callback');
      } catch {
        url = null;
      }
      if (wait !== handle) return;
      const outcome = typeof url === 'string' && url ? await completeWith(url).catch(() => 'offline') : 'not-ours';
      if (outcome === 'signed-in') {
        stop();
        wait = null;
        resolve('signed-in');
        return;
      }
      // A code the service did not exchange ends the wait; the polling goes on.
      if (outcome !== 'not-ours') resolve(outcome);
      if (clock.now() - started + POLL_MS <= POLL_FOR_MS) later(poll, POLL_MS);
      else {
        stop();
        if (wait === handle) wait = null;
        resolve('cancelled');
      }
    };
    later(() => resolve('cancelled'), CANCEL_AFTER_MS);
    later(poll, POLL_MS);
    const handle = {
      outcome,
      replace() {
        stop();
        resolve('cancelled');
      },
    };
    return handle;
  }

  async function signIn() {
    ended = null;
    if (wait) wait.replace();
    wait = null;
    const url = await authorizeUrl();
    if (!shell.inShell) {
      shell.document.location.assign(url);
      return 'redirected';
    }
    const handle = waitForCallback();
    wait = handle;
    try {
      await shell.invoke('open_sign_in', { url });
    } catch {
      handle.replace();
      if (wait === handle) wait = null;
      return 'failed';
    }
    return handle.outcome;
  }

  // Ends the session as the person's own sign-out does: the work that needs
  // the session first (ending tool sessions), then the change listeners.
  function signOut(reason = null) {
    if (!ending && session) {
      ending = (async () => {
        for (const fn of beforeSignOut) await fn().catch(() => undefined);
        ended = reason;
        await save(null);
      })().finally(() => {
        ending = null;
      });
    }
    return ending || Promise.resolve();
  }

  // A new token from the refresh token. A refusal (400 or 401) ends the
  // session; no answer at all keeps it for a later try.
  async function refresh() {
    const current = session;
    if (!current || !current.refreshToken) return null;
    const { outcome, status, token } = await exchangeFor({
      grant_type: 'refresh_token',
      refresh_token: current.refreshToken,
      client_id: CLIENT_ID,
    });
    if (token) {
      if (session !== current) return session ? session.accessToken : null;
      await save(toSession(token));
      return session.accessToken;
    }
    if (outcome === 'refused' && (status === 400 || status === 401) && session === current) dead = current;
    return null;
  }

  // One refresh at a time, shared by every caller. A refused session is
  // signed out once the shared refresh has ended.
  function refreshOnce() {
    if (!refreshing) {
      refreshing = refresh()
        .catch(() => null)
        .finally(() => {
          refreshing = null;
          return dead && dead === session ? signOut('expired') : undefined;
        });
    }
    return refreshing;
  }

  async function accessToken() {
    if (!session || session === dead) return null;
    if (session.expiresAt - REFRESH_MARGIN_MS > clock.now()) return session.accessToken;
    return refreshOnce();
  }

  // After a 401 for `token`: the token another caller got meanwhile, else
  // one shared refresh.
  async function renew(token) {
    if (!session || session === dead) return null;
    if (session.accessToken !== token) return session.accessToken;
    return refreshOnce();
  }

  // A request with the launcher's authorisation: "DPoP <token>" and a proof.
  // A 401 makes one refresh and one more try with the new token, unless the
  // caller keeps its own rule for a 401 (retry401: false).
  async function authorized(url, { method = 'GET', headers = [], body, retry401 = true } = {}) {
    const send = async (token) => {
      const all = [...headers, ['authorization', `DPoP ${token}`], ['dpop', await dpop.proof(method, url, token)]];
      return net.request(url, { method, headers: all, body });
    };
    const token = await accessToken();
    if (!token) return null;
    const answer = await send(token);
    if (answer.status !== 401 || !retry401) return answer;
    const fresh = await renew(token);
    return fresh ? send(fresh) : answer;
  }

  return {
    // Loads the kept session; in the shell, takes a callback that came while
    // the launcher was not listening.
    async start() {
      session = (await shell.db.get('session').catch(() => null)) || null;
      ready = true;
      notify();
      if (!session && shell.inShell) {
        const url = await shell.invoke('take_auth_callback').catch(() => null);
        if (typeof url === 'string' && url) await complete(url).catch(() => false);
      } else if (!session && shell.document) {
        // On the web the service sends the browser back to the landing page.
        const here = shell.document.location.href;
        if (new URL(here).searchParams.has('code') && (await complete(here).catch(() => false))) {
          shell.document.defaultView.history.replaceState(null, '', new URL(here).pathname);
        }
      }
    },
    isReady: () => ready,
    user: () => (session ? session.user : null),
    signedIn: () => session !== null,
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Work that must run while the session still exists (ending tool sessions).
    beforeSignOut(fn) {
      beforeSignOut.push(fn);
    },
    signIn,
    complete,
    signOut: () => signOut(null),
    // Why the last session ended without the person signing out: "expired"
    // when the service refused it; null after a sign-out or a new sign-in.
    endedBecause: () => ended,
    accessToken,
    authorized,
    proof: (method, url, token) => dpop.proof(method, url, token),
  };
}
