// Where the focus goes when the page changes under it: into the search field
// when the Search tab is chosen, into the account sheet when it opens, and
// back to what opened the sheet when it closes. The sheet keeps Tab inside.

export function createFocus(document) {
  let wanted = null; // a selector or an element, focused after the next draw
  let opener = null;
  return {
    after(target) {
      wanted = target;
    },
    // The element that opens the sheet, given the focus back on close.
    opening(target) {
      opener = document ? document.activeElement : null;
      wanted = target;
    },
    closing() {
      wanted = opener;
      opener = null;
    },
    // Called after every draw.
    apply(root) {
      if (!wanted || !root) return;
      const target = typeof wanted === 'string' ? root.querySelector(wanted) : wanted;
      wanted = null;
      if (target && target.isConnected !== false && typeof target.focus === 'function') target.focus();
    },
  };
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// Tab from the last control goes to the first, Shift+Tab from the first (or
// from the sheet itself) to the last.
export function keepTabInside(event, container) {
  if (event.key !== 'Tab') return;
  const controls = [...container.querySelectorAll(FOCUSABLE)];
  if (!controls.length) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = container.ownerDocument.activeElement;
  if (event.shiftKey && (active === first || active === container)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}
