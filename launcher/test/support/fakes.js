// Fakes for the launcher's tests: a clock that only moves when told, a shell
// whose commands answer from a table and record every call, and storage.

import { webcrypto } from 'node:crypto';

export class FakeClock {
  constructor(start = 1_700_000_000_000) {
    this.time = start;
    this.timers = new Map();
    this.next = 1;
  }
  now() {
    return this.time;
  }
  setTimeout(fn, ms) {
    const id = this.next++;
    this.timers.set(id, { at: this.time + Math.max(0, ms), fn, id });
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
  // Moves time forward, running due timers in order and letting promise
  // chains settle after each.
  async advance(ms) {
    const end = this.time + ms;
    await settle();
    for (;;) {
      let due = null;
      for (const timer of this.timers.values()) {
        if (timer.at <= end && (!due || timer.at < due.at || (timer.at === due.at && timer.id < due.id))) due = timer;
      }
      if (!due) break;
      this.timers.delete(due.id);
      this.time = due.at;
      due.fn();
      await settle();
    }
    this.time = end;
    await settle();
  }
}

// Lets pending promise chains (and node's crypto work) finish.
export async function settle(rounds = 30) {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

// Waits in real time (for node's crypto thread pool) until the test holds.
export async function until(test, ms = 2000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
}

export function memoryDb(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    get: async (key) => map.get(key),
    set: async (key, value) => {
      map.set(key, value);
    },
    delete: async (key) => {
      map.delete(key);
    },
  };
}

export function event(type, detail) {
  const e = new Event(type);
  if (detail !== undefined) Object.defineProperty(e, 'detail', { value: detail });
  return e;
}

export const config = Object.freeze({
  slug: 'home',
  apiOrigin: 'https://api.halvorin.example',
  authOrigin: 'https://halvorin.example',
  landingUrl: 'https://halvorin.example/home',
  sw: false,
  name: 'Halvorin',
});

export const INFO = {
  platform: 'macos',
  version: '0.3.4',
  store: 'direct',
  fresh: false,
  clearsDevice: true,
  toolSession: true,
  builder: false,
  purchases: false,
};

// answers: command → value, or function(args, shell) returning a value or a
// promise; a thrown error rejects the call. Unlisted commands answer null.
export function fakeShell({ answers = {}, inShell = true, clock = new FakeClock(), storage, db, visible = true, ...rest } = {}) {
  const calls = [];
  const fetches = [];
  const shell = {
    inShell,
    calls,
    fetches,
    answers,
    visibleNow: visible,
    invoke(command, args = {}) {
      calls.push({ command, args, at: clock.now() });
      if (!inShell) return Promise.reject(new Error('not in the shell'));
      const answer = command in answers ? answers[command] : null;
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(args, shell) : answer);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    events: new EventTarget(),
    clock,
    storage: storage || new MemoryStorage(),
    visible: () => shell.visibleNow,
    fetch: async (url, init) => {
      fetches.push({ url, init });
      return rest.fetchAnswer ? rest.fetchAnswer(url, init) : new Response('', { status: 204 });
    },
    crypto: webcrypto,
    db: db || memoryDb(),
    config: rest.config || config,
    timeZone: () => rest.timeZone || 'America/New_York',
    reloads: 0,
    reload: () => {
      shell.reloads += 1;
    },
    document: null,
  };
  return shell;
}

export const commandsOf = (shell) => shell.calls.map((c) => c.command);
export const callsOf = (shell, command) => shell.calls.filter((c) => c.command === command);

// A `shell_fetch` answer table by method and path: {'GET /v1/catalog': {status, body} | fn(req)}.
export function fetchRoutes(routes) {
  return ({ req }) => {
    const url = new URL(req.url);
    const key = `${req.method} ${url.pathname}`;
    const route = routes[key];
    const answer = typeof route === 'function' ? route(req) : route;
    if (!answer) return { status: 404, headers: [], body: '' };
    if (answer instanceof Error) throw answer;
    const body = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? '');
    return { status: answer.status ?? 200, headers: answer.headers ?? [], body };
  };
}

// A signed-in sign-in platform stand-in for the loops' tests.
export function fakeSignIn(user = { id: 'u1', email: 'sample@halvorin.example', name: 'Sample Person' }, { net } = {}) {
  const listeners = new Set();
  const requests = [];
  const self = {
    current: user,
    ready: true,
    requests,
    net,
    isReady: () => self.ready,
    user: () => self.current,
    signedIn: () => self.current !== null,
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    change(next) {
      self.current = next;
      for (const fn of listeners) fn();
    },
    hooks: [],
    beforeSignOut(fn) {
      self.hooks.push(fn);
    },
    async signOut() {
      for (const fn of self.hooks) await fn();
      self.change(null);
    },
    accessToken: async () => (self.current ? 'token-aaaaaaaaaaaaaaaa' : null),
    proof: async (method, url) => `proof.${method}.${encodeURIComponent(url)}`,
    async authorized(url, init = {}) {
      requests.push({ url, ...init });
      if (!self.current || !net) return null;
      return net.request(url, {
        ...init,
        headers: [...(init.headers || []), ['authorization', 'DPoP token-aaaaaaaaaaaaaaaa']],
      });
    },
  };
  return self;
}
