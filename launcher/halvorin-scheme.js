// Appearance before the first paint: the fixed theme, the style and the
// colour scheme go on the root element (and on #app once it exists).

const STYLES = ['quiet', 'warm', 'expressive'];

export function readScheme(storage, prefersDark, insertRules) {
  const get = (key) => {
    try {
      return storage.getItem(key);
    } catch {
      return null;
    }
  };
  const appearance = get('halvorin:appearance');
  const theme = appearance === 'light' || appearance === 'dark' ? appearance : null;
  let style = 'expressive';
  try {
    const saved = JSON.parse(get('halvorin:theme') || 'null');
    if (saved && STYLES.includes(saved.s)) style = saved.s;
    else if (saved && saved.s === 'custom') {
      const fallback = STYLES.includes(saved.b) ? saved.b : 'warm';
      style = Array.isArray(saved.r) && insertRules(saved.r) ? 'custom' : fallback;
    }
  } catch {
    // The default style.
  }
  return { theme, style, scheme: theme || (prefersDark ? 'dark' : 'light') };
}

export function applyScheme(element, { theme, style, scheme }) {
  if (theme) element.setAttribute('data-theme', theme);
  else element.removeAttribute('data-theme');
  element.setAttribute('data-style', style);
  element.setAttribute('data-scheme', scheme);
}

function insertInto(document) {
  return (rules) => {
    const sheet = [...document.styleSheets].find((s) => (s.href || '').endsWith('/halvorin-scheme.css'));
    if (!sheet) return false;
    try {
      for (const rule of rules) sheet.insertRule(String(rule), sheet.cssRules.length);
      return true;
    } catch {
      return false;
    }
  };
}

if (typeof document !== 'undefined') {
  const dark = typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  const scheme = readScheme(localStorage, dark, insertInto(document));
  applyScheme(document.documentElement, scheme);
  const app = document.getElementById('app');
  if (app) applyScheme(app, scheme);
  else {
    const watcher = new MutationObserver(() => {
      const added = document.getElementById('app');
      if (added) {
        applyScheme(added, scheme);
        watcher.disconnect();
      }
    });
    watcher.observe(document.documentElement, { childList: true, subtree: true });
  }
}
