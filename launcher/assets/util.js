// Small helpers shared by the loops: timers on the injected clock, one pass at
// a time, the latest-wins queue and text encodings.

export function sleep(clock, ms) {
  return new Promise((resolve) => clock.setTimeout(resolve, ms));
}

// Rejects with a "timeout" error when the promise has not settled after ms.
export function withTimeout(clock, promise, ms) {
  let id;
  const timer = new Promise((_, reject) => {
    id = clock.setTimeout(() => reject(new Error('timeout')), ms);
  });
  return Promise.race([promise, timer]).finally(() => clock.clearTimeout(id));
}

// Runs `pass` one at a time. A request while a pass runs causes exactly one
// more pass after it, however many requests came in meanwhile.
export function onePassAtATime(pass) {
  let running = null;
  let again = false;
  return function request() {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          try {
            await pass();
          } catch {
            // A failed pass is retried by the loop's next trigger.
          }
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
}

// Calls fn with the latest arguments only: a call that is still waiting when a
// newer one arrives is dropped (it resolves with undefined), while the call
// already running finishes.
export function latestWins(fn) {
  let busy = false;
  let waiting = null;
  async function pump() {
    busy = true;
    while (waiting) {
      const job = waiting;
      waiting = null;
      try {
        job.resolve(await fn(...job.args));
      } catch (error) {
        job.reject(error);
      }
    }
    busy = false;
  }
  return (...args) =>
    new Promise((resolve, reject) => {
      if (waiting) waiting.resolve(undefined);
      waiting = { args, resolve, reject };
      if (!busy) pump();
    });
}

// A repeating timer on the injected clock; stop() ends it.
export function every(clock, ms, fn) {
  let id = null;
  let stopped = false;
  const tick = () => {
    if (stopped) return;
    fn();
    id = clock.setTimeout(tick, ms);
  };
  id = clock.setTimeout(tick, ms);
  return {
    stop() {
      stopped = true;
      clock.clearTimeout(id);
    },
  };
}

const encoder = new TextEncoder();

export function utf8(text) {
  return encoder.encode(text);
}

export function base64url(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = '';
  for (const b of view) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function base64(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = '';
  for (let i = 0; i < view.length; i += 0x8000) {
    binary += String.fromCharCode(...view.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function randomText(crypto, byteCount) {
  return base64url(crypto.getRandomValues(new Uint8Array(byteCount)));
}

// The app-slug rule: 1 to 63 of a-z, 0-9 and "-", not starting or ending with
// "-", not an IDNA label.
export function isSlug(text) {
  return (
    typeof text === 'string' &&
    /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/.test(text) &&
    !text.startsWith('xn--')
  );
}

export function fillName(template, name) {
  return template.replace('{name}', name);
}

// A text with each {key} replaced by its value.
export function fill(template, values) {
  return template.replace(/\{(\w+)\}/g, (whole, key) => (key in values ? String(values[key]) : whole));
}
