// Where the focus goes when the page changes under it: into the search field
// when the Search tab is chosen, into the account sheet when it opens, back to
// what opened the sheet when it closes, and to the next control when the
// focused one goes away or is disabled. The sheet keeps Tab inside. A
// control whose label changes under the focus is told (relabeled): screen
// readers do not hear of it from the page.

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';
const NEIGHBOURS = 12;

const usable = (el) =>
  !!el && el.isConnected !== false && !el.disabled && !(el.closest && el.closest('[inert]')) &&
  typeof el.focus === 'function';

// What a control is to the person: the page may draw it anew, or reuse its
// element for another control, so a control is found again by this.
const attr = (el, name) => (el.getAttribute ? el.getAttribute(name) || '' : '');
const kind = (el) => `${el.localName || ''}|${attr(el, 'class')}`;
const signature = (el) => [kind(el), attr(el, 'aria-label'), (el.textContent || '').trim()].join('|');
const nameOf = (el) => attr(el, 'aria-label') || (el.textContent || '').trim();

export function createFocus(document, { relabeled = () => {} } = {}) {
  let wanted = null; // a selector or an element, focused after the next draw
  let fallback = null; // a selector, focused after the next draw if the focus was lost
  let opener = null;
  let held = null; // the focused control before a draw and its neighbours
  const active = () => (document ? document.activeElement : null);
  // The focused control has gone: disabled, removed, or its element now
  // another kind of control (one that only changed its label, "Pin" to
  // "Unpin", is the same control).
  const lost = ({ el, was }) => {
    const now = active();
    return now === el ? !usable(el) || kind(el) !== was : !now || now === document.body;
  };
  return {
    after(target) {
      wanted = target;
    },
    // Where the focus goes, at the next draw, if the focused control goes.
    instead(selector) {
      fallback = selector;
    },
    // A control about to go, and the one that takes its place: the focus
    // follows only from the first, not from wherever the person has moved it.
    replacing(from, to) {
      const el = active();
      if (el && el.matches && el.matches(from)) wanted = to;
    },
    // The element that opens the sheet, given the focus back on close.
    opening(target) {
      const el = active();
      opener = el && el !== document.body ? el : null;
      wanted = target;
    },
    closing() {
      wanted = opener;
      opener = null;
    },
    // Called before every draw: the focused control and the controls around
    // it in tab order (inside the dialog it is in, if any).
    note(root) {
      held = null;
      const el = active();
      if (!root || !el || el === document.body || !root.contains(el)) return;
      const scope = (el.closest && el.closest('[role="dialog"]')) || root;
      const all = [...scope.querySelectorAll(FOCUSABLE)];
      const at = all.indexOf(el);
      // The nearest few are enough to find the next one.
      const near = (list) => list.slice(0, NEIGHBOURS).map((c) => ({ el: c, sig: signature(c) }));
      held = {
        el,
        name: nameOf(el),
        was: kind(el),
        scope,
        after: near(all.slice(at + 1)),
        before: near(all.slice(0, Math.max(at, 0)).reverse()),
      };
    },
    // Called after every draw.
    apply(root) {
      const was = held;
      const instead = fallback;
      held = null;
      fallback = null;
      if (!root) return;
      if (wanted) {
        const target = typeof wanted === 'string' ? root.querySelector(wanted) : wanted;
        wanted = null;
        if (usable(target)) {
          target.focus();
          return;
        }
      }
      if (!was) return;
      if (!lost(was)) {
        if (active() === was.el && nameOf(was.el) !== was.name && nameOf(was.el)) relabeled(nameOf(was.el));
        return;
      }
      const chosen = instead ? root.querySelector(instead) : null;
      if (usable(chosen)) {
        chosen.focus();
        return;
      }
      // The next control that is still there, else the one before, else the
      // dialog itself, else the first control of the page's main part.
      const scope = was.scope !== root && usable(was.scope) ? was.scope : root;
      const now = [...scope.querySelectorAll(FOCUSABLE)].filter(usable);
      const again = ({ el, sig }) =>
        (now.includes(el) && signature(el) === sig ? el : null) || now.find((c) => signature(c) === sig);
      let next = null;
      for (const neighbour of [...was.after, ...was.before]) {
        next = again(neighbour);
        if (next) break;
      }
      const main = root.querySelector('main');
      next = next || (scope !== root ? scope : null) ||
        (main ? [...main.querySelectorAll(FOCUSABLE)].find(usable) : null);
      if (next) next.focus();
    },
  };
}

// WebKitGTK gives Shift+Tab (ISO_Left_Tab) the key "Unidentified", so the
// physical key decides too.
export const isTab = (event) => event.key === 'Tab' || event.code === 'Tab' || event.keyCode === 9;

// Tab from the last control goes to the first, Shift+Tab from the first (or
// from the sheet itself, or from anywhere outside its controls) to the last.
export function keepTabInside(event, container) {
  if (!isTab(event)) return;
  const controls = [...container.querySelectorAll(FOCUSABLE)];
  if (!controls.length) {
    event.preventDefault();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = container.ownerDocument.activeElement;
  const inside = controls.includes(active);
  if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

// A key that reaches the page outside the open sheet (after a click on the
// dimmed page, say): Escape still closes the sheet and Tab goes into it.
export function keyOutsideSheet(event, sheet, close) {
  if (!sheet || (sheet.contains && sheet.contains(event.target))) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    close();
  } else keepTabInside(event, sheet);
}
