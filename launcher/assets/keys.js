// Local-storage entries the launcher keeps in the shell.

export const keys = {
  notify: 'halvorin:shell:notify:v1',
  toolSession: 'halvorin:shell:tool-session:v1',
  clearPending: 'halvorin:shell:clear-pending:v1',
  startupOffered: 'halvorin:shell:startup-offered:v1',
  version: 'halvorin:shell:version:v1',
  install: 'halvorin:shell:install:v1',
  consent: 'halvorin-analytics',
  // The outcome of an account deletion, shown after the page has reloaded.
  deletionNote: 'halvorin:launcher:deletion-result',
  // Read by the scheme script before the first paint.
  appearance: 'halvorin:appearance',
  theme: 'halvorin:theme',
};

export const notificationsWanted = (storage) => storage.getItem(keys.notify) !== 'off';

// Events the launcher raises for its own loops.
export const events = {
  routeChanged: 'halvorin:shell:route-changed',
  notifyChanged: 'halvorin:shell:notify-changed',
  hasReminders: 'halvorin:shell:has-reminders',
};

export function raise(shell, type, detail) {
  const event = new Event(type);
  if (detail !== undefined) Object.defineProperty(event, 'detail', { value: detail });
  shell.events.dispatchEvent(event);
}
