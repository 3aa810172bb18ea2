// Proof-of-possession for the launcher's tokens: a P-256 key whose private
// half never leaves the web view (non-extractable, kept in IndexedDB), DPoP
// proofs signed with it, and the PKCE pair of a sign-in.

import { base64url, randomText, utf8 } from './util.js';

const KEY = 'dpop-key';
const ALGORITHM = { name: 'ECDSA', namedCurve: 'P-256' };

export function createDpop(shell) {
  const subtle = shell.crypto.subtle;
  let loading = null;

  async function loadKey() {
    const stored = await shell.db.get(KEY).catch(() => null);
    if (stored && stored.privateKey && stored.publicKey) return stored;
    const pair = await subtle.generateKey(ALGORITHM, false, ['sign', 'verify']);
    const keys = { privateKey: pair.privateKey, publicKey: pair.publicKey };
    await shell.db.set(KEY, keys).catch(() => undefined);
    return keys;
  }

  async function keys() {
    if (!loading) {
      loading = loadKey().then(async (k) => {
        const full = await subtle.exportKey('jwk', k.publicKey);
        return { ...k, jwk: { kty: full.kty, crv: full.crv, x: full.x, y: full.y } };
      });
      loading.catch(() => {
        loading = null;
      });
    }
    return loading;
  }

  // RFC 7638 thumbprint of the public key: the members in name order.
  async function thumbprint() {
    const { jwk } = await keys();
    const canonical = `{"crv":"${jwk.crv}","kty":"${jwk.kty}","x":"${jwk.x}","y":"${jwk.y}"}`;
    return base64url(await subtle.digest('SHA-256', utf8(canonical)));
  }

  // A DPoP proof for one request; with an access token it carries its hash.
  async function proof(method, url, accessToken) {
    const { privateKey, jwk } = await keys();
    const target = new URL(url);
    const header = { typ: 'dpop+jwt', alg: 'ES256', jwk };
    const claims = {
      jti: randomText(shell.crypto, 16),
      htm: method,
      htu: `${target.origin}${target.pathname}`,
      iat: Math.floor(shell.clock.now() / 1000),
    };
    if (accessToken) claims.ath = base64url(await subtle.digest('SHA-256', utf8(accessToken)));
    const input = `${base64url(utf8(JSON.stringify(header)))}.${base64url(utf8(JSON.stringify(claims)))}`;
    const signature = await subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, privateKey, utf8(input));
    return `${input}.${base64url(signature)}`;
  }

  return { keys, thumbprint, proof };
}

export async function pkcePair(crypto) {
  const verifier = randomText(crypto, 32);
  const challenge = base64url(await crypto.subtle.digest('SHA-256', utf8(verifier)));
  return { verifier, challenge, method: 'S256' };
}
