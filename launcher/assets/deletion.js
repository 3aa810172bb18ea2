// Account deletion and the device clear that follows it, also when the page
// was closed between the two.

import { paths, readDeletionPlan, readDeletionResult } from './api.js';
import { keys } from './keys.js';

export const TRIES = 8;
export const TRY_EVERY_MS = 4000;
const ACCEPTED = ['deleted', 'pending'];
// "stopped": the person stopped the tries before any clear answer came.
export const RESULTS = ['deleted', 'pending', 'incomplete', 'signed-out', 'failed', 'offline', 'unsure', 'stopped'];

// The steps of one deletion, each told as it begins:
//   {phase: 'trying', attempt}   try `attempt` is sent, its answer awaited
//   {phase: 'waiting', attempt}  the next try, `attempt`, is 4 s away
//   {phase: 'stopping', attempt} stopped while try `attempt` was under way: no
//                                more tries, but that one may still delete
//   {phase: 'done', result, stopped}
// The shell cannot call back a request it has sent, so stopping ends the
// waits and the tries to come, and the answer to the try under way still
// decides the result.
export function createDeletion(shell, { signIn, info }) {
  const url = () => `${shell.config.authOrigin}${paths.deleteAccount}`;
  let run = null; // the deletion under way
  let reloading = false; // the device was cleared and the page is going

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

  // Tries up to 8 times, 4 s apart, while the answer says to try again and
  // the person has not stopped it; `tell` hears every step. A deletion
  // already under way is joined, not started again.
  function remove(tell = () => {}) {
    if (run) return run.finished;
    const current = { stopped: false, step: null, wake: null, tell };
    const say = (step) => {
      current.step = step;
      current.tell(step);
    };
    run = current;
    current.finished = (async () => {
      try {
        const result = await tryAll(current, say);
        say({ phase: 'done', result, stopped: current.stopped });
        return result;
      } finally {
        run = null;
      }
    })();
    return current.finished;
  }

  async function tryAll(current, say) {
    const user = signIn.user();
    let last = null;
    let attempt = 1;
    for (; attempt <= TRIES; attempt += 1) {
      if (attempt > 1) {
        say({ phase: 'waiting', attempt });
        await stoppableSleep(current);
        if (current.stopped) {
          attempt -= 1;
          break;
        }
      }
      say({ phase: 'trying', attempt });
      last = await post();
      if (!tryAgainAfter(last, attempt) || current.stopped) break;
    }
    const result = resultOf(last, Math.min(attempt, TRIES), current.stopped);
    if (ACCEPTED.includes(result) && user) {
      shell.storage.setItem(keys.clearPending, user.id);
      await clearDevice(result);
    }
    return result;
  }

  // No answer, or one that says nothing of the deletion: an unanswered try
  // may still have reached the service, so nobody can say it did not delete.
  function tryAgainAfter(answer, attempt) {
    const status = answer ? answer.status : null;
    return status === null || status === 502 || status === 504 || (status === 401 && attempt > 1);
  }

  function resultOf(last, attempt, stopped) {
    if (stopped && tryAgainAfter(last, attempt)) return 'stopped';
    if (last === null) return 'offline';
    if (last.status === 401) return attempt === 1 ? 'signed-out' : 'unsure';
    if (last.status === 502 || last.status === 504) return 'unsure';
    if (last.ok) return readDeletionResult(last.json()) || 'unsure';
    return 'failed';
  }

  // The wait between tries, cut short when the person stops.
  function stoppableSleep(current) {
    return new Promise((resolve) => {
      const id = shell.clock.setTimeout(() => {
        current.wake = null;
        resolve();
      }, TRY_EVERY_MS);
      current.wake = () => {
        shell.clock.clearTimeout(id);
        current.wake = null;
        resolve();
      };
    });
  }

  // Stops the tries to come. True when a deletion was under way; a try
  // already sent goes on, and its answer decides the result.
  function stop() {
    const current = run;
    if (!current || current.stopped) return !!current;
    current.stopped = true;
    if (current.wake) current.wake();
    else if (current.step && current.step.phase === 'trying') {
      current.step = { phase: 'stopping', attempt: current.step.attempt };
      current.tell(current.step);
    }
    return true;
  }

  // The step of the deletion under way, or null.
  const step = () => (run ? run.step : null);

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
    reloading = true;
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

  // The page reloads after the clear: the next page tells the outcome.
  return { available, plan, remove, stop, step, resume, takeNote, reloading: () => reloading };
}
