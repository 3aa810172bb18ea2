// Asking the service again after a failed fetch, on its own: 30 s after the
// first failure, then a wait twice as long after each further one, at most
// 5 minutes; only while the window is visible (a hidden window waits, and is
// asked again when it shows).

export const RETRY_FIRST_MS = 30 * 1000;
export const RETRY_MOST_MS = 5 * 60 * 1000;

export const retryWait = (failures) => Math.min(RETRY_FIRST_MS * 2 ** Math.max(0, failures - 1), RETRY_MOST_MS);

export function createRetry(shell, run) {
  let failures = 0;
  let timer = null;
  let due = null;
  const stop = () => {
    if (timer !== null) shell.clock.clearTimeout(timer);
    timer = null;
    due = null;
  };
  const schedule = () => {
    stop();
    if (!failures || !shell.visible()) return;
    const wait = retryWait(failures);
    due = shell.clock.now() + wait;
    timer = shell.clock.setTimeout(() => {
      timer = null;
      due = null;
      if (shell.visible()) run();
    }, wait);
  };
  return {
    failed() {
      failures += 1;
      schedule();
    },
    succeeded() {
      failures = 0;
      stop();
    },
    // The window was hidden: no timer runs until it shows again.
    hidden: stop,
    // When the next ask is due, or null when none waits.
    dueAt: () => due,
  };
}
