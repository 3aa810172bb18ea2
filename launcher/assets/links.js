// The missed link: the shell keeps the slug of an app a link could not open;
// anything that is not a slug is read with the link rules.

import { isSlug } from './util.js';

// The apps' web domain, read from the catalogue's icon addresses.
function appsDomainOf(catalog) {
  for (const entry of catalog ? catalog.entries : []) {
    const prefix = `https://${entry.slug}.`;
    if (typeof entry.icon === 'string' && entry.icon.startsWith(prefix)) {
      const rest = entry.icon.slice(prefix.length);
      const end = rest.indexOf('/');
      if (end > 0) return rest.slice(0, end);
    }
  }
  return null;
}

const firstSegment = (path) => {
  const parts = path.split('/');
  // "/slug" or "/slug/" only.
  if (parts.length === 2 || (parts.length === 3 && parts[2] === '')) return parts[1];
  return null;
};

export function slugOfLink(text, { authOrigin, catalog }) {
  if (typeof text !== 'string' || !text) return null;
  if (isSlug(text)) return text;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.username || url.password || url.port) return null;
  let slug = null;
  if (url.protocol === 'halvorin:') {
    if (url.host === 'open') slug = firstSegment(url.pathname);
  } else if (url.protocol === 'https:') {
    const service = new URL(authOrigin).host;
    const domain = appsDomainOf(catalog);
    if (url.host === service) slug = firstSegment(url.pathname);
    else if (domain && url.host.endsWith(`.${domain}`)) slug = url.host.slice(0, -domain.length - 1);
  }
  return isSlug(slug) ? slug : null;
}
