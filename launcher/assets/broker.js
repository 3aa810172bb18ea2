// The app sign-in broker: an app window that asks to sign in is answered with
// the launcher's own sign-in. Every 600 ms and on "halvorin:app-sign-in".

import { paths, readAuthorizeCode } from './api.js';
import { every, onePassAtATime } from './util.js';

export const BROKER_MS = 600;
const COPIED = [
  'response_type',
  'client_id',
  'redirect_uri',
  'scope',
  'state',
  'code_challenge',
  'code_challenge_method',
  'resource',
  'dpop_jkt',
];

// The app's callback for one pending request, or null when refused.
export async function brokerOne(shell, signIn, { slug, url }) {
  if (!signIn.signedIn()) return null;
  let query;
  try {
    query = new URL(url).searchParams;
  } catch {
    return null;
  }
  const values = {};
  for (const name of COPIED) {
    const value = query.get(name);
    if (value !== null) values[name] = value;
  }
  if (values.client_id !== slug || !values.redirect_uri) return null;
  const target = `${shell.config.authOrigin}${paths.shellAuthorize}`;
  const answer = await signIn.authorized(target, {
    method: 'POST',
    headers: [['content-type', 'application/json']],
    body: JSON.stringify(values),
  });
  if (!answer || !answer.ok) return null;
  const code = readAuthorizeCode(answer.json());
  if (!code) return null;
  let callback;
  try {
    callback = new URL(values.redirect_uri);
  } catch {
    return null;
  }
  callback.searchParams.set('code', code);
  if (values.state !== undefined) callback.searchParams.set('state', values.state);
  return callback.toString();
}

export function startBroker(shell, signIn) {
  if (!shell.inShell) return null;
  const pass = onePassAtATime(async () => {
    for (;;) {
      const request = await shell.invoke('take_app_sign_in');
      if (!request || typeof request.slug !== 'string') return;
      const callback = await brokerOne(shell, signIn, request).catch(() => null);
      await shell.invoke('finish_app_sign_in', { slug: request.slug, callback }).catch(() => undefined);
    }
  });
  shell.events.addEventListener('halvorin:app-sign-in', () => pass());
  const timer = every(shell.clock, BROKER_MS, () => pass());
  return { pass, stop: () => timer.stop() };
}
