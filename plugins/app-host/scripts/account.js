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

    var proto = Object.getPrototypeOf(real);
    var native = {
      getItem: proto.getItem,
      setItem: proto.setItem,
      removeItem: proto.removeItem,
      clear: proto.clear,
      key: proto.key,
      length: Object.getOwnPropertyDescriptor(proto, 'length').get
    };

    var startsWith = function (text, head) { return text.slice(0, head.length) === head; };
    var isShared = function (key) { return startsWith(key, SHARED); };
    // As a real storage turns its keys into text (a symbol throws).
    var storedKey = function (key) {
      key = `${key}`;
      return isShared(key) ? key : prefix + key;
    };
    // Whether a stored key is this account's, and the name the page knows it by.
    var ownName = function (key) {
      if (isShared(key)) return null;
      if (prefix) return startsWith(key, prefix) ? key.slice(prefix.length) : null;
      return startsWith(key, OTHERS) ? null : key;
    };
    // This account's names, in storage order.
    var ownKeys = function () {
      var keys = [];
      var count = native.length.call(real);
      for (var i = 0; i < count; i++) {
        var key = native.key.call(real, i);
        var name = key === null ? null : ownName(key);
        if (name !== null) keys.push(name);
      }
      return keys;
    };

    // The page's storage: an object of the real storage's prototype whose
    // names are this account's. The prototype's methods act on it as on a real
    // storage (they are wrapped below), so nothing the page does with it can
    // tell it apart, and no other account's names are reachable through it.
    var view = Object.create(proto);
    var proxy;
    var valueOf = function (name) { return native.getItem.call(real, storedKey(name)); };
    // A stored name shows as a property unless the prototype has that name.
    var visible = function (name) { return typeof name === 'string' && !(name in view) && valueOf(name) !== null; };
    proxy = new Proxy(view, {
      get: function (target, name, receiver) {
        if (typeof name === 'symbol' || name in target) return Reflect.get(target, name, receiver);
        var value = valueOf(name);
        return value === null ? undefined : value;
      },
      set: function (target, name, value, receiver) {
        if (typeof name === 'symbol' || receiver !== proxy || name in target) {
          return Reflect.set(target, name, value, receiver);
        }
        native.setItem.call(real, storedKey(name), value);
        return true;
      },
      deleteProperty: function (target, name) {
        if (typeof name === 'symbol') return Reflect.deleteProperty(target, name);
        if (visible(name)) native.removeItem.call(real, storedKey(name));
        return true;
      },
      has: function (target, name) {
        return name in target || visible(name);
      },
      ownKeys: function (target) {
        return ownKeys().concat(Object.getOwnPropertySymbols(target));
      },
      getOwnPropertyDescriptor: function (target, name) {
        if (typeof name === 'symbol') return Reflect.getOwnPropertyDescriptor(target, name);
        if (!visible(name)) return undefined;
        return { value: valueOf(name), writable: true, enumerable: true, configurable: true };
      },
      defineProperty: function (target, name, descriptor) {
        if (typeof name === 'symbol') return Reflect.defineProperty(target, name, descriptor);
        if (!('value' in descriptor)) return false;
        native.setItem.call(real, storedKey(name), descriptor.value);
        return true;
      },
      preventExtensions: function () { return false; }
    });

    // The prototype's methods: on the page's storage they act on this
    // account's names; on any other storage (sessionStorage) as before. Called
    // with too few arguments they throw as the real ones do.
    var own = {
      getItem: function (key) {
        if (this !== proxy || arguments.length < 1) return native.getItem.apply(this === proxy ? real : this, arguments);
        return native.getItem.call(real, storedKey(key));
      },
      setItem: function (key, value) {
        if (this !== proxy || arguments.length < 2) return native.setItem.apply(this === proxy ? real : this, arguments);
        return native.setItem.call(real, storedKey(key), value);
      },
      removeItem: function (key) {
        if (this !== proxy || arguments.length < 1) {
          return native.removeItem.apply(this === proxy ? real : this, arguments);
        }
        return native.removeItem.call(real, storedKey(key));
      },
      clear: function () {
        if (this !== proxy) return native.clear.apply(this, arguments);
        var keys = ownKeys();
        for (var i = 0; i < keys.length; i++) native.removeItem.call(real, prefix + keys[i]);
      },
      key: function (index) {
        if (this !== proxy || arguments.length < 1) return native.key.apply(this === proxy ? real : this, arguments);
        var keys = ownKeys();
        var at = Number(index) >>> 0;
        return at < keys.length ? keys[at] : null;
      }
    };
    Object.keys(own).forEach(function (name) {
      Object.defineProperty(proto, name, { value: own[name], writable: true, enumerable: true, configurable: true });
    });
    var length = function () {
      return this === proxy ? ownKeys().length : native.length.call(this);
    };
    Object.defineProperty(length, 'name', { value: 'get length' });
    Object.defineProperty(proto, 'length', { get: length, enumerable: true, configurable: true });

    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      enumerable: true,
      get: function () { return proxy; }
    });

    // Another window of this origin changed the storage: the page hears of
    // this account's names only, by the names it knows, on its own storage.
    window.addEventListener('storage', function (event) {
      if (event.storageArea !== real) return;
      var name = event.key === null ? null : ownName(event.key);
      if (event.key !== null && name === null && !isShared(event.key)) {
        event.stopImmediatePropagation();
        return;
      }
      if (name !== null) Object.defineProperty(event, 'key', { value: name, configurable: true });
      Object.defineProperty(event, 'storageArea', { value: proxy, configurable: true });
    }, true);

    if (native.getItem.call(real, SHARED) === now) return;
    // Another account than the last one seen here: drop what belonged to it.
    try {
      if (window.caches) window.caches['delete']('__SHARE_CACHE__')['catch'](function () {});
    } catch (e) { /* ignored */ }
    try {
      if (window.indexedDB) window.indexedDB.deleteDatabase('halvorin-reminders:__SLUG__');
    } catch (e) { /* ignored */ }
    try { native.setItem.call(real, SHARED, now); } catch (e) { /* ignored */ }
  } catch (e) { /* the page never sees this script fail */ }
})();
