// Requests to the service: through `shell_fetch` in the shell, with the
// browser's fetch on the web. Either way the caller gets the same answer shape.

const NO_BODY = new Set([101, 204, 205, 304]);

export function makeAnswer(status, headerPairs, body) {
  const headers = new Map();
  for (const [name, value] of headerPairs) {
    const key = name.toLowerCase();
    headers.set(key, headers.has(key) ? `${headers.get(key)}, ${value}` : value);
  }
  const text = NO_BODY.has(status) ? '' : body ?? '';
  return {
    status,
    ok: status >= 200 && status < 300,
    headers,
    text,
    json() {
      try {
        return JSON.parse(text);
      } catch {
        return null;
      }
    },
  };
}

export function createNet(shell) {
  async function viaShell(url, method, headers, body) {
    const req = { url, method, headers };
    if (body !== undefined && body !== null && method !== 'GET' && method !== 'HEAD') req.body = body;
    const answer = await shell.invoke('shell_fetch', { req });
    return makeAnswer(answer.status, answer.headers, answer.body);
  }

  async function viaBrowser(url, method, headers, body) {
    const init = { method, headers, credentials: 'omit' };
    if (body !== undefined && body !== null && method !== 'GET' && method !== 'HEAD') init.body = body;
    const response = await shell.fetch(url, init);
    const pairs = [];
    response.headers.forEach((value, name) => pairs.push([name, value]));
    const text = NO_BODY.has(response.status) ? '' : await response.text();
    return makeAnswer(response.status, pairs, text);
  }

  // headers: a list of [name, value] pairs, kept in order.
  return {
    request(url, { method = 'GET', headers = [], body } = {}) {
      return shell.inShell ? viaShell(url, method, headers, body) : viaBrowser(url, method, headers, body);
    },
  };
}
