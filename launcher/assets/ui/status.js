// The status regions: one in the page, and one in the account sheet, which
// takes the messages while the sheet is open (a modal dialog hides the rest
// of the page from screen readers). Each message a region says is a new
// element in it, replacing the one before: screen readers hear of an element
// added to a live region, but not of a change of its text. A region that is
// just drawn says nothing until screen readers have taken it in, so what
// appears meanwhile is said a moment later. An element stays at least a
// moment too, so a screen reader can read it before the next one replaces
// it: messages that come sooner wait for it, unless they are urgent (the
// answer to what the person just did, an error), which are said at once.
//
// Live regions reach only some screen readers, and only for the parts of the
// page they have already read: each element is also handed to the shell,
// which has the launcher window say it (speak), whoever has read the page.
// A message that a focused control carries as its description is said with
// the focus, so it is not handed to the shell as well (a screen reader busy
// with a page that has just loaded may drop the one and never the other).

import { h } from './dom.js';

// How long a region that was just drawn waits before it speaks.
export const STATUS_SETTLE_MS = 500;
// How long an element stays before another replaces it, at least: longer
// texts stay as long as a screen reader takes to say them.
export const STATUS_HOLD_MS = 1000;
export const SPEAK_MS_PER_CHARACTER = 60;
// The page's own region is always there; the others come with their dialog.
export const PAGE = 'page';
export const SHEET = 'sheet';

// How long an element saying `text` stays before another replaces it.
export const statusHold = (text) => Math.max(STATUS_HOLD_MS, text.length * SPEAK_MS_PER_CHARACTER);
const holdOf = (texts) => statusHold(texts.join(' '));

// clock: the shell's clock; redraw: asks for a draw, in which next() is
// called; speak(text, urgent): says an element's text through the shell.
export function createStatus(clock, redraw, speak = () => {}) {
  let ready = false;
  let settling = null;
  let present = []; // the messages on screen at the last draw while ready
  let said = null; // what the region says now: { texts, id, at }
  let announced = []; // one-off texts said in the current element
  let waiting = []; // messages on screen that are still to be said
  let queued = []; // one-off texts still to be said
  let urgentQueued = []; // those of them that are urgent
  const keys = new Map(); // the key of a one-off, by its text
  const carried = new Set(); // messages the focus says
  let holding = null;
  let place = PAGE;
  let count = 0;

  const settle = () => {
    ready = false;
    if (settling !== null) clock.clearTimeout(settling);
    settling = clock.setTimeout(() => {
      settling = null;
      ready = true;
      redraw();
    }, STATUS_SETTLE_MS);
  };

  // The element says its texts until this moment at least.
  const held = () => !!said && clock.now() < said.at + said.hold;
  const holdOn = () => {
    if (holding !== null) return;
    holding = clock.setTimeout(() => {
      holding = null;
      redraw();
    }, said.at + said.hold - clock.now());
  };

  return {
    // The page is drawn: its region speaks once it has been taken in.
    start: settle,
    // A message that is not on screen: said once, in whichever region
    // speaks now, and kept there until the next message.
    // `key`: a one-off still waiting with the same key is replaced (a label
    // that changed twice is said as it is now).
    announce(text, { urgent = false, key = null } = {}) {
      if (!text) return;
      if (key !== null) {
        queued = queued.filter((t) => keys.get(t) !== key);
        keys.set(text, key);
      }
      queued.push(text);
      if (urgent) urgentQueued.push(text);
      redraw();
    },
    // A message the focus says, with the control it describes: the region
    // still shows it; the shell does not say it.
    carry(text) {
      carried.add(text);
    },
    // A message still on screen that the person's new action gave again (the
    // same failure twice): said again at the next draw.
    again(text) {
      present = present.filter((m) => m !== text);
      redraw();
    },
    // What the regions say, for the messages now on screen and the region
    // that speaks now: { place, text, id }, or null for silence. A new id is
    // a new element. `urgent`: the messages on screen that are said at once.
    next(messages, where, urgent = []) {
      if (where !== place) {
        place = where;
        said = null;
        announced = [];
        if (where !== PAGE) settle();
      }
      if (!ready) return null;
      const fresh = messages.filter((m) => !present.includes(m));
      present = [...messages];
      waiting = [...waiting.filter((m) => messages.includes(m)), ...fresh];
      const pressing = waiting.some((m) => urgent.includes(m)) || urgentQueued.length > 0;
      if ((waiting.length || queued.length) && held() && !pressing) holdOn();
      else if (waiting.length || queued.length) {
        // An urgent answer makes the labels that changed on the way to it moot.
        if (pressing) queued = queued.filter((t) => !keys.has(t) || urgentQueued.includes(t));
        announced = queued;
        count += 1;
        const texts = [...waiting, ...announced];
        said = { texts, id: count, at: clock.now(), hold: holdOf(texts) };
        waiting = [];
        queued = [];
        urgentQueued = [];
        keys.clear();
        const spoken = texts.filter((t) => !carried.has(t));
        if (spoken.length) speak(spoken.join(' '), pressing);
      } else if (said && held()) {
        holdOn();
      } else if (said) {
        // What went from the screen is no longer said; the element stays.
        const texts = said.texts.filter((m) => messages.includes(m) || announced.includes(m));
        said = texts.length ? { ...said, texts } : null;
      }
      return said ? { place, text: said.texts.join(' '), id: said.id } : null;
    },
  };
}

// A region, with what it says when it is the one that speaks.
export function statusRegion(id, place, spoken) {
  const mine = spoken && spoken.place === place;
  return h('div', { id, class: 'visually-hidden', role: 'status', 'aria-live': 'polite', 'aria-atomic': 'true' },
    mine ? h('p', { instance: spoken.id }, spoken.text) : null);
}
