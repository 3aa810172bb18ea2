// The one object every module gets: the shell's commands, page events, the
// clock, local storage and the few browser services the loops need. Tests
// build the same shape from fakes.

const PLUGIN = 'plugin:app-host|';

// Shell mode: the framework's IPC global with an invoke function.
export function findInvoke(win) {
  const ipc = win.__HALVORIN_IPC__;
  return ipc && typeof ipc.invoke === 'function' ? ipc : null;
}

export function createShell(win) {
  const ipc = findInvoke(win);
  return {
    inShell: ipc !== null,
    invoke(command, args = {}) {
      if (!ipc) return Promise.reject(new Error('not in the shell'));
      return ipc.invoke(PLUGIN + command, args);
    },
    events: win,
    clock: {
      now: () => Date.now(),
      setTimeout: (fn, ms) => win.setTimeout(fn, ms),
      clearTimeout: (id) => win.clearTimeout(id),
    },
    storage: quietStorage(win.localStorage),
    visible: () => win.document.visibilityState !== 'hidden',
    fetch: (url, init) => win.fetch(url, init),
    crypto: win.crypto,
    db: indexedDbStore(win.indexedDB),
    config: win.__HALVORIN_APP__ || {},
    timeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone,
    reload: () => win.location.reload(),
    document: win.document,
  };
}

// Local storage that never throws (private modes, full quota).
export function quietStorage(storage) {
  return {
    getItem(key) {
      try {
        return storage.getItem(key);
      } catch {
        return null;
      }
    },
    setItem(key, value) {
      try {
        storage.setItem(key, value);
      } catch {
        // Nothing kept; the launcher works on without it.
      }
    },
    removeItem(key) {
      try {
        storage.removeItem(key);
      } catch {
        // As above.
      }
    },
  };
}

// A small key-value store in IndexedDB: the sign-in session and the DPoP key
// (a CryptoKey, which only IndexedDB can hold without exporting it).
export function indexedDbStore(factory, name = 'halvorin-launcher') {
  let opened = null;
  const open = () => {
    if (!opened) {
      opened = new Promise((resolve, reject) => {
        const request = factory.open(name, 1);
        request.onupgradeneeded = () => request.result.createObjectStore('kv');
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    }
    return opened;
  };
  const run = async (mode, act) => {
    const db = await open();
    return new Promise((resolve, reject) => {
      const tx = db.transaction('kv', mode);
      const request = act(tx.objectStore('kv'));
      tx.oncomplete = () => resolve(request.result);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
  };
  return {
    get: (key) => run('readonly', (store) => store.get(key)),
    set: (key, value) => run('readwrite', (store) => store.put(value, key)).then(() => undefined),
    delete: (key) => run('readwrite', (store) => store.delete(key)).then(() => undefined),
  };
}

// Shell information, asked once and kept; a failed ask is asked again later.
export function shellInfo(shell) {
  let answer = null;
  return () => {
    if (!shell.inShell) return Promise.resolve(null);
    if (!answer) {
      answer = shell.invoke('shell_info').catch((error) => {
        answer = null;
        throw error;
      });
    }
    return answer;
  };
}
