// App pictures that failed to load: drawn as letter icons until the launcher
// learns the service is reachable again, when each gets one more load. The key
// names the element that shows a picture, so a retry makes a new one.

export function createIconBook() {
  const failed = new Set();
  const tries = new Map();
  return {
    failed: (src) => failed.has(src),
    // true when the picture had not failed before.
    fail(src) {
      if (failed.has(src)) return false;
      failed.add(src);
      return true;
    },
    // true when there was anything to retry.
    retry() {
      if (!failed.size) return false;
      for (const src of failed) tries.set(src, (tries.get(src) || 0) + 1);
      failed.clear();
      return true;
    },
    key: (src) => `icon ${tries.get(src) || 0} ${src}`,
  };
}
