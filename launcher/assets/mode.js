// Shell mode at start, and the launcher-ready check.

export const SHELL_VIEWPORT =
  'width=device-width, initial-scale=1, minimum-scale=1, maximum-scale=1, user-scalable=no, viewport-fit=cover, interactive-widget=resizes-content';
export const READY_EVERY_MS = 250;
export const READY_FOR_MS = 30 * 1000;

export function enterShellMode(document) {
  document.documentElement.setAttribute('data-shell', '');
  let meta = document.querySelector('meta[name="viewport"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.setAttribute('name', 'viewport');
    document.head.appendChild(meta);
  }
  meta.setAttribute('content', SHELL_VIEWPORT);
}

// Every 250 ms for at most 30 s, until the root has children; then
// `launcher_ready` once. A true answer removes the page's service workers.
export function startReadyCheck(shell, root, serviceWorker) {
  const started = shell.clock.now();
  const check = () => {
    if (root.children.length > 0 || root.childElementCount > 0) {
      shell
        .invoke('launcher_ready')
        .then(async (fresh) => {
          if (fresh !== true || !serviceWorker) return;
          const registrations = await serviceWorker.getRegistrations();
          await Promise.all(registrations.map((r) => r.unregister()));
        })
        .catch(() => undefined);
      return;
    }
    if (shell.clock.now() - started + READY_EVERY_MS <= READY_FOR_MS) {
      shell.clock.setTimeout(check, READY_EVERY_MS);
    }
  };
  shell.clock.setTimeout(check, READY_EVERY_MS);
}
