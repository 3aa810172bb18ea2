// Account deletion and the device clear that follows it, also when the page
// was closed between the two.

import { paths, readDeletionPlan, readDeletionResult } from './api.js';
import { keys } from './keys.js';
import { sleep } from './util.js';

export const TRIES = 8;
export const TRY_EVERY_MS = 4000;
const ACCEPTED = ['deleted', 'pending'];
export const RESULTS = ['deleted', 'pending', 'incomplete', 'signed-out', 'failed', 'offline', 'unsure'];

export function createDeletion(shell, { signIn, info }) {
  const url = () => `${shell.config.authOrigin}${paths.deleteAccount}`;

  async function available() {
    if (!shell.inShell) return false;
    const details = await info().catch(() => null);
    return !!details && details.clearsDevice === true;
  }

  // The person's plan: "none", "halvorin", "play" or "appstore"; null when unknown.
  async function plan() {
    const answer = await signIn.authorized(url()).catch(() => null);
    return answer && answer.ok ? readDeletionPlan(answer.json()) : null;
  }

  async function post() {
    return signIn
      .authorized(url(), {
        method: 'POST',
        headers: [['content-type', 'application/json']],
        body: JSON.stringify({ confirm: 'delete' }),
        // A 401 is the deletion's own matter: "signed-out" at first, else again.
        retry401: false,
      })
      .catch(() => null);
  }

  // Tries up to 8 times, 4 s apart, while the answer says to try again.
  async function remove() {
    const user = signIn.user();
    let last = null;
    let attempt = 1;
    for (; attempt <= TRIES; attempt += 1) {
      if (attempt > 1) await sleep(shell.clock, TRY_EVERY_MS);
      last = await post();
      const status = last ? last.status : null;
      const retry = status === null || status === 502 || status === 504 || (status === 401 && attempt > 1);
      if (!retry) break;
    }
    let result;
    if (last === null) result = 'offline';
    else if (last.status === 401) result = attempt === 1 ? 'signed-out' : 'unsure';
    else if (last.status === 502 || last.status === 504) result = 'unsure';
    else if (last.ok) result = readDeletionResult(last.json()) || 'unsure';
    else result = 'failed';
    if (ACCEPTED.includes(result) && user) {
      shell.storage.setItem(keys.clearPending, user.id);
      await clearDevice(result);
    }
    return result;
  }

  // The outcome kept across the reload, once.
  function takeNote() {
    const note = shell.storage.getItem(keys.deletionNote);
    if (note === null) return null;
    shell.storage.removeItem(keys.deletionNote);
    return RESULTS.includes(note) ? note : null;
  }

  // Clears the device and reloads the page; the outcome waits for the next
  // start, written after the clear, which empties the page's storage.
  async function clearDevice(result) {
    const listed = await shell.invoke('list_grants').catch(() => null);
    for (const grant of listed && Array.isArray(listed.grants) ? listed.grants : []) {
      await shell
        .invoke('set_grant', { slug: grant.slug, capability: grant.capability, state: null })
        .catch(() => undefined);
    }
    await shell.invoke('clear_device').catch(() => undefined);
    shell.storage.removeItem(keys.clearPending);
    shell.storage.setItem(keys.deletionNote, result);
    shell.reload();
  }

  // At start: a deletion accepted before the page went away still clears.
  async function resume() {
    const pending = shell.storage.getItem(keys.clearPending);
    if (pending === null || !shell.inShell) return;
    shell.storage.removeItem(keys.clearPending);
    const user = signIn.user();
    if (user && user.id === pending) {
      await signIn.signOut();
      await shell.invoke('clear_device').catch(() => undefined);
    } else if (!user) {
      await shell.invoke('clear_device').catch(() => undefined);
    }
  }

  return { available, plan, remove, resume, takeNote };
}
