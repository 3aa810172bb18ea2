// The launcher: starts its loops in order, renders the frame at once, then
// fills it from the shell's cache, the service and the page events.

import { startAccountNameReporter, startAccountReporter } from './account.js';
import { startAnalytics } from './analytics.js';
import { startBroker } from './broker.js';
import { blockedReason, createCatalog, findEntry } from './catalog.js';
import { createDeletion } from './deletion.js';
import { createDpop } from './dpop.js';
import { createIconBook } from './icons.js';
import { events } from './keys.js';
import { slugOfLink } from './links.js';
import { enterShellMode, startReadyCheck } from './mode.js';
import { createNet } from './net.js';
import { createOpener } from './open.js';
import { startPush } from './push.js';
import { startReminders } from './reminders.js';
import { createRetry } from './retry.js';
import { createSettings } from './settings.js';
import { shellInfo } from './shell.js';
import { createSignIn, SHELL_REDIRECT } from './signin.js';
import { createStore } from './store.js';
import { parseTabDetail } from './tabs.js';
import { texts } from './texts.js';
import { startToolSessions } from './toolsession.js';
import { fill, fillName } from './util.js';
import { applyScheme, readScheme } from '../halvorin-scheme.js';
import { createFocus, keepTabInside, keyOutsideSheet } from './ui/focus.js';
import { frame, matches, messages, urgentMessages } from './ui/screens.js';
import { createStatus, PAGE, SHEET, STATUS_SETTLE_MS } from './ui/status.js';
import { render } from './ui/dom.js';

// The catalogue is fetched again, after a failed fetch, when the page comes
// online or becomes visible; at most once in this time.
export const CATALOG_AGAIN_MS = 30 * 1000;
// A search's number of results is said once the typing has paused this long.
export const SEARCH_SAY_MS = 800;

export function startLauncher(shell, { root = null, serviceWorker = null } = {}) {
  const info = shellInfo(shell);
  const net = createNet(shell);
  const dpop = createDpop(shell);
  const redirectUri = shell.inShell ? SHELL_REDIRECT : shell.config.landingUrl;
  const signIn = createSignIn(shell, { net, dpop, redirectUri });
  const settings = createSettings(shell, { signIn });
  const state = {
    inShell: shell.inShell,
    tab: 'home',
    account: false,
    notice: null,
    noticeKind: null,
    offer: false,
    consent: false,
    catalog: null,
    catalogFailed: false,
    offline: false,
    pins: [],
    recommendations: [],
    myApps: [],
    added: [],
    user: null,
    signingIn: false,
    signInNote: null,
    query: '',
    settings: {
      appearance: settings.appearance(),
      style: settings.style(),
      notify: settings.notificationsOn(),
      autostart: null,
      access: [],
      grants: [],
    },
    deletion: { available: false, confirming: false, busy: false, step: null, plan: null, result: null },
    retrying: false,
    spoken: null,
  };

  let actions = null;
  let queued = false;
  const icons = createIconBook();
  // Each message is said by the launcher window too: the screen reader hears
  // it whether or not it has read the page (after a reload, on a start before
  // it came), and whether or not it reads live regions.
  const speak = (text, urgent) => {
    if (shell.inShell) shell.invoke('announce', { text, urgent }).catch(() => undefined);
  };
  const status = createStatus(shell.clock, () => update({}), speak);
  // Says a message that is not on screen, in the region that speaks now;
  // urgent when it answers what the person just did.
  const announce = (text, urgent = true) => status.announce(text, { urgent });
  // A control whose label changed under the focus ("Deleting…"), which
  // screen readers are not told of.
  const focus = createFocus(shell.document, {
    relabeled: (name) => status.announce(name, { key: 'focused-label' }),
  });
  // A notice the person's action gave: said again when the same action gives
  // the same notice again.
  const notify = (notice, noticeKind) => {
    update({ notice, noticeKind });
    status.again(notice);
  };
  const draw = () => {
    queued = false;
    state.spoken = status.next(messages(state), state.account ? SHEET : PAGE, urgentMessages(state));
    if (root && shell.document) {
      focus.note(root);
      render(shell.document, root, frame(state, actions));
      focus.apply(root);
    }
  };
  const update = (patch) => {
    Object.assign(state, patch);
    if (!queued) {
      queued = true;
      queueMicrotask(draw);
    }
  };

  if (shell.inShell && shell.document) enterShellMode(shell.document);
  // The shell's menu bars and windows take the saved appearance at once.
  if (shell.inShell) settings.applySaved();

  // The start order: analytics, sign-in, the pending device clear, the
  // account reporter, the broker, the tool-session keeper, the account-name
  // reporter, push and reminders; then the interface.
  const analytics = startAnalytics(shell, { info, onConsentNeeded: () => update({ consent: true }) });
  const deletion = createDeletion(shell, { signIn, info });
  // The outcome of a deletion that reloaded the page, shown once.
  const deleted = deletion.takeNote();
  if (deleted) Object.assign(state, { notice: texts.deletion[deleted], noticeKind: `deletion-${deleted}` });
  const signInStarted = signIn.start().then(() => deletion.resume());
  const accountTold = startAccountReporter(shell, signIn);
  const broker = startBroker(shell, signIn);
  const toolSessions = startToolSessions(shell, signIn, info);
  startAccountNameReporter(shell, signIn);
  const push = startPush(shell, signIn);
  const reminders = startReminders(shell, signIn, push);
  const catalogs = createCatalog(shell, { net, info });
  const opener = createOpener(shell, { signIn, info, analytics, toolSessions });
  const store = createStore(shell, { info, signIn, openExternal: (path) => settings.openExternal(path) });

  // The person's lists; pins changed while they load are laid over the
  // loaded pins, so what the person did meanwhile stays on screen.
  let personalLoad = null;
  let pinEdits = [];
  const loadPersonal = async () => {
    const user = signIn.user();
    update({ user });
    if (!user) {
      personalLoad = null;
      pinEdits = [];
      update({ pins: [], recommendations: [], myApps: [] });
      return;
    }
    const load = Promise.all([opener.pins(), opener.recommendations(), opener.myApps()]);
    personalLoad = load;
    const lists = await load.catch(() => null);
    // A newer load takes the changes over.
    if (personalLoad !== load) return;
    const edits = pinEdits;
    personalLoad = null;
    pinEdits = [];
    if (!lists) return;
    const [pins, recommendations, myApps] = lists;
    const merged = edits.reduce((list, edit) => edit(list), pins || []);
    update({ pins: merged, recommendations: recommendations || [], myApps: myApps || [] });
  };
  signIn.onChange(() => {
    if (!signIn.isReady()) return;
    // Why the person is signed out, or nothing once they are signed in; the
    // start-at-login offer belongs to the person who was signed in. The
    // focus goes from Sign in, which goes, to what took its place.
    if (signIn.signedIn()) {
      focus.replacing(SIGN_IN_BUTTON, ACCOUNT_BUTTON);
      update({ signInNote: null });
    } else {
      // The account button goes: the focus goes to Sign in, which takes its place.
      focus.replacing(ACCOUNT_BUTTON, SIGN_IN_BUTTON);
      focus.instead(SIGN_IN_BUTTON);
      update({ offer: false });
      if (signIn.endedBecause() === 'expired') update({ signInNote: 'expired' });
    }
    loadPersonal().catch(() => undefined);
  });

  let catalogAsked = -Infinity;
  let catalogStale = false;
  let catalogTimer = null;
  let catalogFetch = null;
  const retry = createRetry(shell, () => refreshCatalog());
  // One fetch at a time: a second ask joins the one under way.
  function refreshCatalog() {
    if (!catalogFetch) catalogFetch = fetchCatalog().finally(() => (catalogFetch = null));
    return catalogFetch;
  }
  async function fetchCatalog() {
    catalogAsked = shell.clock.now();
    if (!state.catalog) {
      const cached = await catalogs.cached();
      if (cached && !state.catalog) update({ catalog: cached });
    }
    try {
      const catalog = await catalogs.fetchFresh();
      const wasStale = catalogStale;
      catalogStale = false;
      retry.succeeded();
      update({ catalog, catalogFailed: false, offline: false });
      if (wasStale) {
        // Back in reach: failed pictures load again, the person's lists too.
        if (icons.retry()) update({});
        if (signIn.signedIn()) loadPersonal().catch(() => undefined);
      }
    } catch {
      catalogStale = true;
      retry.failed();
      update(state.catalog ? { offline: true } : { catalogFailed: true });
    }
  }

  // After a failed fetch: once more when the page is online or visible again,
  // no sooner than 30 s after the last try (a trigger within them waits).
  function catalogAgain() {
    if (!catalogStale || catalogTimer !== null) return;
    // The next ask on its own comes soon enough.
    const due = retry.dueAt();
    if (due !== null && due <= catalogAsked + CATALOG_AGAIN_MS) return;
    const wait = catalogAsked + CATALOG_AGAIN_MS - shell.clock.now();
    if (wait <= 0) {
      refreshCatalog();
      return;
    }
    catalogTimer = shell.clock.setTimeout(() => {
      catalogTimer = null;
      if (catalogStale) refreshCatalog();
    }, wait);
  }
  shell.events.addEventListener('online', catalogAgain);
  shell.events.addEventListener('visibilitychange', () => {
    if (shell.visible()) catalogAgain();
    else retry.hidden();
  });

  const noticeFor = (entry) => {
    const reason = blockedReason(entry);
    return reason ? fillName(texts[reason], entry.name) : null;
  };

  const open = async (entry) => {
    const notice = noticeFor(entry);
    if (notice) {
      notify(notice, 'blocked');
      return;
    }
    await accountTold;
    await opener.openApp(entry).catch(() => undefined);
  };

  // The link the shell could not open: opened now, or the reason it cannot.
  async function takeMissedLink() {
    if (!shell.inShell) return;
    const text = await shell.invoke('take_missed_link').catch(() => null);
    if (typeof text !== 'string' || !text) return;
    await catalogLoaded;
    const slug = slugOfLink(text, { authOrigin: shell.config.authOrigin, catalog: state.catalog });
    const entry = slug ? findEntry(state.catalog, slug) : null;
    if (!entry) {
      notify(texts.unknownLink, 'unknown-link');
      return;
    }
    await open(entry);
  }

  async function loadSettings() {
    let loaded = {};
    if (shell.inShell) {
      const [autostart, grants, access] = await Promise.all([
        settings.autostartState().catch(() => null),
        settings.listGrants(),
        settings.systemAccess(),
      ]);
      loaded = { autostart, grants, access };
    }
    // What the person chose while these loaded stays chosen.
    update({ settings: { ...state.settings, notify: settings.notificationsOn(), ...loaded } });
  }

  // The system's scheme changes with the desktop's, and with the shell's
  // appearance once it has switched.
  const darkQuery = systemDarkQuery(shell);
  const restyle = () => {
    if (!shell.document) return;
    // The query's own answer, not a fresh one's: the engine tells of a change
    // only against the value this query last had, so what the page shows
    // must be that value (a scheme that flips and flips back between two of
    // its evaluations otherwise leaves the page on the wrong one for good).
    const dark = !!(darkQuery && darkQuery.matches);
    const scheme = readScheme(shell.storage, dark, () => false);
    applyScheme(shell.document.documentElement, scheme);
    const app = shell.document.getElementById('app');
    if (app) applyScheme(app, scheme);
  };
  if (darkQuery) darkQuery.addEventListener('change', restyle);

  let signInAttempt = 0;
  const nameOf = (slug) => {
    const entry = findEntry(state.catalog, slug) || state.myApps.find((a) => a.slug === slug);
    return entry ? entry.name : slug;
  };

  actions = {
    iconOf: (slug) => opener.iconOf(slug),
    iconFailed: (src) => icons.failed(src),
    iconKey: (src) => icons.key(src),
    iconError(src) {
      if (icons.fail(src)) update({});
    },
    switchTab(tab) {
      // A notice belongs to the screen it was given on.
      update({ tab, account: false, notice: null, noticeKind: null });
      if (tab === 'search') focus.after('.query');
      if (tab === 'settings') loadSettings().catch(() => undefined);
    },
    open,
    async addShortcut(entry) {
      if (await opener.addShortcut(entry).catch(() => false)) {
        update({ added: [...state.added, entry.slug] });
        announce(fillName(texts.addedNote, entry.name));
      }
    },
    async togglePin(slug) {
      const pinning = !state.pins.includes(slug);
      const add = (list) => (list.includes(slug) ? list : [...list, slug]);
      const drop = (list) => list.filter((s) => s !== slug);
      update({ pins: (pinning ? add : drop)(state.pins) });
      // While the lists load, the change waits for them and is saved on top.
      if (personalLoad) {
        pinEdits.push(pinning ? add : drop);
        while (personalLoad) await personalLoad.catch(() => undefined);
      }
      await opener.savePins(state.pins).catch(() => {
        const text = pinning ? texts.pinFailed : texts.unpinFailed;
        update({ pins: (pinning ? drop : add)(state.pins) });
        notify(fillName(text, nameOf(slug)), 'pin-failed');
      });
    },
    async signIn() {
      const attempt = (signInAttempt += 1);
      update({ signingIn: true, signInNote: shell.inShell ? 'browser' : null });
      // Whether the service answers at all, told apart from a person who
      // left the browser: a sign-in page that never loads is no cancel.
      const reached = shell.inShell ? refreshCatalog().then(() => !catalogStale, () => true) : Promise.resolve(true);
      // Said as soon as it is known, and Sign in takes a press again (a new
      // sign-in replaces this one's wait).
      reached.then((ok) => {
        if (!ok && attempt === signInAttempt && state.signingIn) {
          update({ signingIn: false, signInNote: 'offline' });
          status.again(texts.signInNotes.offline);
        }
      });
      const outcome = await signIn.signIn().catch(() => 'failed');
      const known = outcome === 'cancelled' ? await reached : true;
      // A sign-in replaced by a newer one leaves the line to that one.
      if (attempt === signInAttempt) {
        const note = signInNoteFor(outcome, known);
        update({ signingIn: false, signInNote: note });
        if (note) status.again(texts.signInNotes[note]);
      }
    },
    async signOut() {
      await signIn.signOut();
      actions.closeAccount();
      focus.after(SIGN_IN_BUTTON);
      announce(texts.signedOut);
    },
    showAccount() {
      if (!state.account) focus.opening('#account-sheet');
      // A deletion under way stays as it stands.
      if (!state.deletion.busy) update({ deletion: { ...state.deletion, confirming: false, result: null } });
      update({ account: true });
      deletion.available().then((available) => update({ deletion: { ...state.deletion, available } }));
    },
    closeAccount() {
      if (!state.account) return;
      focus.closing();
      update({ account: false });
    },
    sheetKey(event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        actions.closeAccount();
      } else keepTabInside(event, event.currentTarget);
    },
    async confirmDelete() {
      // The safe answer first.
      focus.after('#account-sheet .danger-zone .cancel');
      update({ deletion: { ...state.deletion, confirming: true } });
      const plan = await deletion.plan();
      update({ deletion: { ...state.deletion, plan } });
    },
    cancelDelete() {
      // Under way: the tries to come are stopped; the line says what the one
      // already sent may still do.
      if (state.deletion.busy) {
        if (state.account) focus.after('#account-sheet button.close');
        deletion.stop();
        return;
      }
      focus.after('#account-sheet .danger-zone .delete');
      update({ deletion: { ...state.deletion, confirming: false } });
    },
    async deleteAccount() {
      if (state.deletion.busy) return;
      update({ deletion: { ...state.deletion, busy: true, step: null, result: null } });
      // The end is drawn by deletionEnded, with the result.
      const onStep = (step) => step.phase !== 'done' && update({ deletion: { ...state.deletion, step } });
      const result = await deletion.remove(onStep).catch(() => 'unsure');
      deletionEnded(result);
    },
    search(query) {
      update({ query });
      sayCountLater();
    },
    async retryCatalog() {
      if (state.retrying) return;
      // A line that comes with this try says the outcome by itself.
      const shown = state.offline || state.catalogFailed;
      update({ retrying: true });
      await refreshCatalog();
      update({ retrying: false });
      if (shown) announce(catalogStale ? texts.stillUnreachable : texts.reached);
    },
    dismissNotice: () => update({ notice: null, noticeKind: null }),
    async answerOffer(yes) {
      update({ offer: false });
      if (yes) {
        const autostart = await settings.setAutostart(true).catch(() => null);
        if (autostart) update({ settings: { ...state.settings, autostart } });
        if (autostart && autostart.enabled) announce(texts.startsAtLogin);
      }
    },
    async setAppearance(mode) {
      update({ settings: { ...state.settings, appearance: mode } });
      const done = settings.setAppearance(mode);
      restyle();
      await done;
      // Following the system: its scheme as the shell now gives it.
      restyle();
    },
    async setStyle(name) {
      update({ settings: { ...state.settings, style: name } });
      const done = settings.setStyle(name);
      restyle();
      await done;
    },
    async setAutostart(enabled) {
      const autostart = await settings.setAutostart(enabled).catch(() => null);
      if (autostart) update({ settings: { ...state.settings, autostart } });
    },
    async setNotifications(on) {
      update({ settings: { ...state.settings, notify: on } });
      await settings.setNotifications(on);
    },
    async requestAccess(capability) {
      await settings.requestAccess(capability).catch(() => undefined);
      update({ settings: { ...state.settings, access: await settings.systemAccess() } });
    },
    async setGrant(grant, value) {
      await settings.setGrant(grant.slug, grant.capability, value).catch(() => undefined);
      update({ settings: { ...state.settings, grants: await settings.listGrants() } });
    },
    openPage: (path) => settings.openExternal(path),
    async consent(granted) {
      update({ consent: false });
      if (analytics) await analytics.setConsent(granted);
    },
  };

  // The outcome is said by the status region wherever the person is: in the
  // sheet, where the focus stays in the zone, or, once the sheet is closed,
  // as a notice on the page.
  function deletionEnded(result) {
    // On the page, said once, by the page that comes after the reload.
    if (deletion.reloading() && !state.account) return;
    const ended = { ...state.deletion, busy: false, confirming: false, step: null };
    if (state.account) {
      focus.after('#account-sheet .danger-zone .delete');
      update({ deletion: { ...ended, result } });
    } else {
      update({ deletion: { ...ended, result: null } });
      notify(texts.deletion[result], `deletion-${result}`);
    }
  }

  // The number of results, once the typing has paused; none is said by the
  // screen's own line.
  let countTimer = null;
  function sayCountLater() {
    if (countTimer !== null) shell.clock.clearTimeout(countTimer);
    countTimer = shell.clock.setTimeout(() => {
      countTimer = null;
      const found = state.catalog && state.tab === 'search'
        ? state.catalog.entries.filter((e) => matches(e, state.query)).length : 0;
      if (found) announce(fill(found === 1 ? texts.matchCount.one : texts.matchCount.other, { count: found }), false);
    }, SEARCH_SAY_MS);
  }

  // The line under Sign in once a sign-in has ended without signing in:
  // "cancelled" only by the wait's own rules, and not while the service is
  // known to be out of reach.
  function signInNoteFor(outcome, reached) {
    if (outcome === 'signed-in' || outcome === 'redirected' || signIn.signedIn()) return null;
    if (outcome === 'offline') return 'offline';
    if (outcome === 'cancelled') return !reached || state.offline || state.catalogFailed ? 'offline' : 'cancelled';
    return 'failed';
  }

  // The launcher-tab event: a tab, the missed link or a purchase.
  async function onLauncherTab(event) {
    const detail = parseTabDetail(event.detail);
    if (!detail) return;
    if (detail.tab) {
      // Asked for from the shell's menu: the focus goes into the screen.
      actions.switchTab(detail.tab);
      focus.after(detail.tab === 'search' ? '.query' : SCREEN_START);
    }
    else if (detail.missed) await takeMissedLink();
    else if (detail.buy) {
      if (!state.account) focus.opening('#account-sheet');
      update({ account: true });
      const user = signIn.user();
      // A purchase for another user than the signed-in one starts nothing
      // (the app builder, which would take it, is not in this shell).
      const forUser = detail.user !== undefined;
      if (user && (!forUser || user.id === detail.user)) await store.buy(detail.buy);
    }
  }
  shell.events.addEventListener('halvorin:launcher-tab', (event) => {
    onLauncherTab(event).catch(() => undefined);
  });
  if (shell.document) {
    shell.document.addEventListener('keydown', (event) => {
      if (state.account) keyOutsideSheet(event, shell.document.getElementById('account-sheet'), () => actions.closeAccount());
    });
  }
  shell.events.addEventListener('halvorin:notify-ask', () =>
    update({ settings: { ...state.settings, notify: true } }),
  );
  shell.events.addEventListener(events.hasReminders, async () => {
    if (await settings.shouldOffer().catch(() => false)) update({ offer: true });
  });

  // The frame first, before anything is awaited, with the status region
  // empty; what is on screen by the time it is taken in is said then.
  draw();
  status.start();
  // After the reload, the focus goes to the notice's Close, which carries the
  // outcome, once screen readers have taken the new page in (a focus given
  // before that is heard by none). The outcome is said with the focus; only
  // when the person has already moved it elsewhere does the shell say it.
  if (deleted) {
    const outcome = state.notice;
    status.carry(outcome);
    shell.clock.setTimeout(() => {
      if (state.notice !== outcome) return;
      if (shell.document && shell.document.activeElement === shell.document.body) {
        focus.after(NOTICE_CLOSE);
        update({});
      } else {
        speak(outcome, true);
      }
    }, STATUS_SETTLE_MS);
  }
  if (shell.inShell && root) startReadyCheck(shell, root, serviceWorker);

  const catalogLoaded = refreshCatalog();
  const missedTaken = signInStarted.then(() => takeMissedLink()).catch(() => undefined);

  return {
    state,
    actions,
    signIn,
    broker,
    push,
    reminders,
    toolSessions,
    analytics,
    deletion,
    store,
    tree: () => frame(state, actions),
    announce,
    started: Promise.all([signInStarted, catalogLoaded, missedTaken]),
  };
}

const SIGN_IN_BUTTON = '.signin button.primary, .screen.settings section button.primary';
const ACCOUNT_BUTTON = '.signin button.account, .screen.settings button.manage';
const NOTICE_CLOSE = '.banner.notice button';

// A screen's first control: the chosen option, a field, else a button.
const SCREEN_START = 'main .screen :is(input[type=radio]:checked, input:not([type=radio]), button)';

function systemDarkQuery(shell) {
  const view = shell.document && shell.document.defaultView;
  return view && view.matchMedia ? view.matchMedia('(prefers-color-scheme: dark)') : null;
}

