(function () {
  var endpoint = __ENDPOINT__;
  var listeners = [];
  if (Object.prototype.hasOwnProperty.call(window, '__HALVORIN_BRIDGE__')) return;

  function deliver(text) {
    var copy = listeners.slice();
    for (var i = 0; i < copy.length; i++) {
      try { copy[i](text); } catch (e) { /* one listener never stops the others */ }
    }
  }

  function post(message) {
    if (typeof message !== 'string') throw new TypeError('the bridge carries strings');
    fetch(endpoint, {
      method: 'POST',
      mode: 'cors',
      credentials: 'omit',
      cache: 'no-store',
      referrerPolicy: 'no-referrer',
      headers: { 'content-type': 'text/plain;charset=UTF-8' },
      body: message
    }).then(function (response) {
      return response.status === 200 ? response.text() : '';
    }).then(function (text) {
      if (text) deliver(text);
    }).catch(function () { /* the page library's own time-out answers its caller */ });
  }

  function listen(callback) {
    if (typeof callback !== 'function') throw new TypeError('listen takes a function');
    listeners.push(callback);
    return function () {
      var at = listeners.indexOf(callback);
      if (at >= 0) listeners.splice(at, 1);
    };
  }

  try {
    Object.defineProperty(window, '__HALVORIN_BRIDGE__', {
      value: Object.freeze({ post: post, listen: listen }),
      writable: false,
      configurable: false,
      enumerable: false
    });
  } catch (e) { /* taken already: the first definition stays */ }
})();
