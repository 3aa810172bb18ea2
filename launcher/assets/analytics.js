// The analytics layer, only when the build carries an analytics key: crash
// and usage records from the shell go to the beacon as events, after consent
// where the law asks for it, and app windows get the hand-off token.

import { paths } from './api.js';
import { keys } from './keys.js';
import { isSensitive } from './sensitive.js';
import { randomText, withTimeout } from './util.js';

export const USAGE_EVERY_MS = 10 * 60 * 1000;
export const USAGE_AT_MOST_EVERY_MS = 10 * 1000;
export const MAX_CRASHES = 20;
const HANDOFF_WAIT_MS = 1500;
const CONSENT_ZONES = [
  'Atlantic/Reykjavik',
  'Atlantic/Canary',
  'Atlantic/Madeira',
  'Atlantic/Azores',
  'Atlantic/Faroe',
];

export function inConsentZone(timeZone) {
  return typeof timeZone === 'string' && (timeZone.startsWith('Europe/') || CONSENT_ZONES.includes(timeZone));
}

const delivered = (status) => (status >= 200 && status < 300) || status === 400 || status === 413;

export function startAnalytics(shell, { info, onConsentNeeded = () => {} }) {
  const settings = shell.config.analytics;
  if (!shell.inShell || !settings || !settings.key) return null;
  const { clock, storage } = shell;
  const beacon = `${settings.host}${paths.beacon}`;
  const sessionId = randomText(shell.crypto, 16);
  let distinctId = null;
  let properties = {};
  let running = false;
  let lastUsage = -Infinity;
  let usageBusy = false;
  let readyResolve;
  const ready = new Promise((resolve) => {
    readyResolve = resolve;
  });

  async function send(event, extra) {
    const body = JSON.stringify({
      api_key: settings.key,
      event,
      distinct_id: distinctId,
      timestamp: new Date(clock.now()).toISOString(),
      properties: { ...properties, $session_id: sessionId, ...extra },
    });
    const response = await shell.fetch(beacon, {
      method: 'POST',
      credentials: 'omit',
      headers: { 'content-type': 'application/json' },
      body,
    });
    return response.status;
  }

  const handoff = () => `v1.${distinctId}.${sessionId}.1`;

  async function sendCrashes() {
    const records = await shell.invoke('crash_records');
    for (const record of (Array.isArray(records) ? records : []).slice(0, MAX_CRASHES)) {
      const status = await send('$exception', {
        $exception_type: record.kind,
        $exception_message: record.what,
        $exception_fingerprint: record.fingerprint,
        process: record.process,
        app: record.app,
        shell_version: record.version,
        os: record.os,
        foreground: record.foreground,
        frames: record.frames,
        count: record.count,
        at: record.at,
      }).catch(() => 0);
      if (!delivered(status)) return;
      await shell.invoke('crash_done', { ids: [record.id] });
    }
  }

  async function sendUsage() {
    if (!running || usageBusy) return;
    usageBusy = true;
    lastUsage = clock.now();
    try {
      await shell.invoke('set_handoff', { value: handoff() });
      const records = await shell.invoke('usage_records');
      for (const record of Array.isArray(records) ? records : []) {
        // Sensitive apps are acknowledged without being sent.
        if (!isSensitive(record.app)) {
          const status = await send('app_time', {
            app: record.app,
            seconds: record.seconds,
            visits: record.visits,
            at: record.at,
          }).catch(() => 0);
          if (!delivered(status)) return;
        }
        await shell.invoke('usage_done', { ids: [record.id] });
      }
    } finally {
      usageBusy = false;
    }
  }

  async function deny() {
    running = false;
    await shell.invoke('crash_clear').catch(() => undefined);
    await shell.invoke('usage_clear').catch(() => undefined);
    await shell.invoke('set_handoff', { value: null }).catch(() => undefined);
  }

  async function run() {
    running = true;
    readyResolve(true);
    const version = storage.getItem(keys.version);
    if (version !== null && version !== properties.shell_version) await send('app_updated', {}).catch(() => 0);
    storage.setItem(keys.version, properties.shell_version);
    if (storage.getItem(keys.install) === 'waiting') {
      const status = await send('app_installed', {}).catch(() => 0);
      if (delivered(status)) storage.setItem(keys.install, 'done');
    }
    await sendCrashes().catch(() => undefined);
    await sendUsage().catch(() => undefined);
  }

  async function begin() {
    const details = await info();
    properties = { shell_version: details.version, platform: details.platform, store: details.store };
    if (details.fresh === true && storage.getItem(keys.install) === null) storage.setItem(keys.install, 'waiting');
    distinctId = (await shell.db.get('analytics-id').catch(() => null)) || randomText(shell.crypto, 16);
    await shell.db.set('analytics-id', distinctId).catch(() => undefined);
    const consent = storage.getItem(keys.consent);
    if (consent === 'denied') return deny().then(() => readyResolve(false));
    if (consent === null && inConsentZone(shell.timeZone())) {
      onConsentNeeded();
      return undefined;
    }
    return run();
  }

  const usageSoon = () => {
    if (clock.now() - lastUsage >= USAGE_AT_MOST_EVERY_MS) sendUsage().catch(() => undefined);
  };
  shell.events.addEventListener('focus', usageSoon);
  shell.events.addEventListener('visibilitychange', () => shell.visible() && usageSoon());
  const tick = () => {
    sendUsage().catch(() => undefined);
    clock.setTimeout(tick, USAGE_EVERY_MS);
  };
  clock.setTimeout(tick, USAGE_EVERY_MS);
  const started = begin().catch(() => readyResolve(false));

  return {
    started,
    running: () => running,
    async setConsent(granted) {
      storage.setItem(keys.consent, granted ? 'granted' : 'denied');
      if (granted) await run();
      else {
        await deny();
        readyResolve(false);
      }
    },
    // The hand-off token for a new app window, when analytics runs by then.
    async handoffToken() {
      const ok = await withTimeout(clock, ready, HANDOFF_WAIT_MS).catch(() => false);
      return ok && running ? handoff() : null;
    },
    sendUsage,
  };
}
