(function () {
  try {
    if (window.top !== window.self) return;
    var account = __ACCOUNT__;
    var real = window.localStorage;
    if (!real) return;
    var first = real.getItem('halvorin:account:first');
    if (!first) return;

    var SHARED = 'halvorin:account';
    var OTHERS = 'halvorin@';
    var now = account === null ? 'out' : String(account).slice(0, 16);
    var prefix = now === first ? '' : OTHERS + now + ':';

    var startsWith = function (text, head) { return text.slice(0, head.length) === head; };
    var isShared = function (key) { return startsWith(key, SHARED); };
    var storedKey = function (key) {
      key = String(key);
      return isShared(key) ? key : prefix + key;
    };
    // This account's names, in storage order, without their prefix.
    var ownKeys = function () {
      var keys = [];
      for (var i = 0; i < real.length; i++) {
        var key = real.key(i);
        if (key === null || isShared(key)) continue;
        if (prefix) {
          if (startsWith(key, prefix)) keys.push(key.slice(prefix.length));
        } else if (!startsWith(key, OTHERS)) {
          keys.push(key);
        }
      }
      return keys;
    };

    var view = Object.create(Object.getPrototypeOf(real));
    var own = {
      getItem: function (key) { return real.getItem(storedKey(key)); },
      setItem: function (key, value) { real.setItem(storedKey(key), value); },
      removeItem: function (key) { real.removeItem(storedKey(key)); },
      clear: function () {
        var keys = ownKeys();
        for (var i = 0; i < keys.length; i++) real.removeItem(prefix + keys[i]);
      },
      key: function (index) {
        var keys = ownKeys();
        var at = Number(index) >>> 0;
        return at < keys.length ? keys[at] : null;
      }
    };
    Object.keys(own).forEach(function (name) {
      Object.defineProperty(view, name, { value: own[name], writable: true, configurable: true });
    });
    Object.defineProperty(view, 'length', {
      get: function () { return ownKeys().length; },
      configurable: true
    });
    var isViewName = function (name) { return name === 'length' || Object.prototype.hasOwnProperty.call(own, name); };
    var valueOf = function (name) { return real.getItem(storedKey(name)); };

    var proxy = new Proxy(view, {
      get: function (target, name) {
        if (typeof name === 'symbol' || isViewName(name)) return Reflect.get(target, name);
        var value = valueOf(name);
        return value !== null ? value : Reflect.get(target, name);
      },
      set: function (target, name, value) {
        if (typeof name === 'symbol' || isViewName(name)) return Reflect.set(target, name, value);
        real.setItem(storedKey(name), value);
        return true;
      },
      deleteProperty: function (target, name) {
        if (typeof name === 'symbol' || isViewName(name)) return Reflect.deleteProperty(target, name);
        real.removeItem(storedKey(name));
        return true;
      },
      has: function (target, name) {
        if (typeof name === 'symbol' || isViewName(name)) return Reflect.has(target, name);
        return valueOf(name) !== null || Reflect.has(target, name);
      },
      ownKeys: function () { return ownKeys(); },
      getOwnPropertyDescriptor: function (target, name) {
        if (typeof name === 'symbol' || isViewName(name)) return undefined;
        var value = valueOf(name);
        if (value === null) return undefined;
        return { value: value, writable: true, enumerable: true, configurable: true };
      }
    });
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      enumerable: true,
      get: function () { return proxy; }
    });

    if (real.getItem(SHARED) === now) return;
    // Another account than the last one seen here: drop what belonged to it.
    try {
      if (window.caches) window.caches['delete']('__SHARE_CACHE__')['catch'](function () {});
    } catch (e) { /* ignored */ }
    try {
      if (window.indexedDB) window.indexedDB.deleteDatabase('halvorin-reminders:__SLUG__');
    } catch (e) { /* ignored */ }
    try { real.setItem(SHARED, now); } catch (e) { /* ignored */ }
  } catch (e) { /* the page never sees this script fail */ }
})();
