// The launcher's screens as pure functions of the state: Home, Apps, Tools,
// Games, Search, Settings, the account screen and the banners.

import { blockedReason, isApp, isGame, isTool } from '../catalog.js';
import { TRIES } from '../deletion.js';
import { texts } from '../texts.js';
import { TABS } from '../tabs.js';
import { fill, fillName } from '../util.js';
import { h } from './dom.js';
import { PAGE, SHEET, statusRegion } from './status.js';

// An app's picture, kept across renders so it is loaded once; one that fails
// to load becomes the letter icon that entries without a picture have.
function icon(entry, actions) {
  const src = actions.iconOf(entry.slug) || (entry.icon ? entry.icon : null);
  if (src && !actions.iconFailed(src)) {
    return h('img', { key: actions.iconKey(src), class: 'icon', src, alt: '', width: 48, height: 48, loading: 'lazy',
      onerror: () => actions.iconError(src) });
  }
  const colour = /^#[0-9a-f]{6}$/i.test(entry.themeColor || '') ? entry.themeColor : '#2f5bff';
  return h('span', { class: 'icon letter', style: `background:${colour}`, 'aria-hidden': 'true' },
    (entry.name.trim()[0] || '?').toUpperCase());
}

export function tile(entry, state, actions) {
  const reason = blockedReason(entry);
  return h('li', { class: 'tile', 'data-slug': entry.slug },
    h('button', { class: 'open', type: 'button', onclick: () => actions.open(entry) },
      icon(entry, actions),
      label(entry, reason)));
}

// The name, and under it why the entry does not open here (without the name
// again, which the button would say twice).
function label(entry, reason) {
  return h('span', { class: 'label' },
    h('span', { class: 'name' }, entry.name),
    reason ? h('span', { class: 'note' }, texts.entryNotes[reason]) : null);
}

export function row(entry, state, actions) {
  const reason = blockedReason(entry);
  const pinned = state.pins.includes(entry.slug);
  const added = state.added.includes(entry.slug);
  return h('li', { class: 'row', 'data-slug': entry.slug },
    h('button', { class: 'open', type: 'button', onclick: () => actions.open(entry) },
      icon(entry, actions),
      label(entry, reason)),
    h('span', { class: 'actions' },
      state.user ? h('button', { type: 'button', class: 'quiet pin',
        'aria-label': fillName(pinned ? texts.unpinApp : texts.pinApp, entry.name),
        onclick: () => actions.togglePin(entry.slug) },
      pinned ? texts.unpin : texts.pin) : null,
      state.inShell && !reason && !isTool(entry)
        ? h('button', { type: 'button', class: 'quiet shortcut', disabled: added,
          'aria-label': fillName(added ? texts.addedApp : texts.addApp, entry.name),
          onclick: () => actions.addShortcut(entry) },
        added ? texts.added : texts.addShortcut)
        : null));
}

const entriesOf = (state, slugs) =>
  slugs.map((slug) => state.catalog && state.catalog.entries.find((e) => e.slug === slug)).filter(Boolean);

function catalogProblem(state, actions) {
  // Quietly: the list is the one kept last time, the service is out of reach.
  if (state.catalog) {
    return state.offline
      ? h('div', { class: 'offline', id: 'offline-note' },
        h('p', { class: 'hint' }, texts.offline),
        retryButton(state, actions, 'retry'))
      : null;
  }
  if (!state.catalogFailed) return h('p', { class: 'loading' }, '');
  return h('div', { class: 'problem' },
    h('p', null, texts.catalogFailed),
    retryButton(state, actions, null));
}

// Trying, it keeps the focus and says it is working.
function retryButton(state, actions, kind) {
  return h('button', { type: 'button', class: kind, 'aria-disabled': state.retrying ? 'true' : false,
    onclick: () => (state.retrying ? undefined : actions.retryCatalog()) },
  state.retrying ? texts.trying : texts.tryAgain);
}

function list(title, entries, state, actions, kind = row) {
  return h('section', { class: 'list' },
    title ? h('h2', null, title) : null,
    // A list without bullets is a list still (WebKit takes the role away).
    h('ul', { class: kind === tile ? 'tiles' : 'rows', role: 'list' }, entries.map((e) => kind(e, state, actions))));
}

function signInArea(state, actions) {
  if (state.user) {
    const name = state.user.name || state.user.email || '';
    // Another element than Sign in: the focus really moves to it, and screen
    // readers hear its name.
    return h('div', { class: 'signin' },
      // No popup mark: WebKitGTK makes a button with one a combo box.
      h('button', { type: 'button', class: 'account', instance: 'account', onclick: () => actions.showAccount() },
        fillName(texts.signedInAs, name)));
  }
  const note = state.signInNote && texts.signInNotes[state.signInNote];
  // A note on how the sign-in ended looks like every other notice.
  const kind = state.signInNote === 'browser' ? 'note-line hint' : 'note-line notice-box';
  return h('div', { class: 'signin' },
    // Waiting for the browser, it keeps the focus and takes no press.
    h('button', { type: 'button', class: 'primary', instance: 'sign-in', 'aria-disabled': state.signingIn ? 'true' : false,
      onclick: () => (state.signingIn ? undefined : actions.signIn()) },
    texts.signIn),
    h('p', { class: 'hint why' }, texts.signInWhy),
    note ? h('p', { class: kind, id: 'signin-note', 'data-kind': state.signInNote }, note) : null);
}

export function homeScreen(state, actions) {
  const pinned = entriesOf(state, state.pins);
  const recommended = entriesOf(state, state.recommendations.filter((s) => !state.pins.includes(s)));
  const own = state.myApps.map((a) => ({ slug: a.slug, name: a.name, themeColor: a.themeColor, icon: '' }));
  return h('div', { class: 'screen home' },
    signInArea(state, actions),
    catalogProblem(state, actions),
    pinned.length ? list(texts.pinned, pinned, state, actions, tile) : null,
    recommended.length ? list(texts.recommended, recommended, state, actions, tile) : null,
    own.length ? list(texts.yourApps, own, state, actions, tile) : null);
}

function catalogScreen(name, test) {
  return (state, actions) => {
    const entries = state.catalog ? state.catalog.entries.filter(test) : [];
    return h('div', { class: `screen ${name}` },
      catalogProblem(state, actions),
      entries.length ? list(null, entries, state, actions) : null,
      state.catalog && !entries.length ? h('p', { class: 'hint empty' }, texts.noneYet[name]) : null);
  };
}

export const appsScreen = catalogScreen('apps', isApp);
export const toolsScreen = catalogScreen('tools', isTool);
export const gamesScreen = catalogScreen('games', isGame);

export function matches(entry, query) {
  const q = query.trim().toLowerCase();
  return q !== '' && (entry.name.toLowerCase().includes(q) || entry.slug.includes(q));
}

const noMatch = (state) =>
  !!state.catalog && state.query.trim() !== '' && !state.catalog.entries.some((e) => matches(e, state.query));

export function searchScreen(state, actions) {
  const found = state.catalog ? state.catalog.entries.filter((e) => matches(e, state.query)) : [];
  return h('div', { class: 'screen search' },
    h('input', { type: 'search', class: 'query', placeholder: texts.searchPlaceholder, 'aria-label': texts.search,
      value: state.query, oninput: (event) => actions.search(event.target.value) }),
    catalogProblem(state, actions),
    noMatch(state) ? h('p', { class: 'hint' }, texts.noResults) : null,
    found.length ? list(null, found, state, actions) : null);
}

function choice(name, options, current, pick) {
  return h('div', { class: 'choice', role: 'radiogroup', 'aria-labelledby': `${name}-heading` },
    options.map(([value, label]) =>
      h('label', null,
        h('input', { type: 'radio', name, value, checked: current === value, onchange: () => pick(value) }),
        label)));
}

function toggle(label, checked, change) {
  return h('label', { class: 'toggle' },
    h('input', { type: 'checkbox', checked, onchange: (event) => change(event.target.checked) }), label);
}

const stateText = (s) => texts[s] || s;

export function settingsScreen(state, actions) {
  const s = state.settings;
  return h('div', { class: 'screen settings' },
    h('section', null, h('h2', { id: 'appearance-heading' }, texts.appearance),
      choice('appearance', [['light', texts.light], ['dark', texts.dark], ['system', texts.system]],
        s.appearance, actions.setAppearance),
      h('h3', { id: 'style-heading' }, texts.style),
      choice('style', [['quiet', texts.quiet], ['warm', texts.warm], ['expressive', texts.expressive]],
        s.style, actions.setStyle)),
    state.inShell ? h('section', null, h('h2', null, texts.notifications),
      toggle(texts.notificationsOn, s.notify, actions.setNotifications),
      s.autostart && s.autostart.supported ? toggle(texts.startAtLogin, s.autostart.enabled, actions.setAutostart) : null)
      : null,
    state.inShell ? h('section', { class: 'access' }, h('h2', null, texts.access),
      h('ul', null, s.access.map((item) => {
        const capability = texts.capabilities[item.capability] || item.capability;
        return h('li', null, h('span', null, capability), ' ',
          h('span', { class: 'state' }, stateText(item.state)),
          item.state === 'prompt'
            ? h('button', { type: 'button', class: 'quiet', 'aria-label': fill(texts.allowAccess, { capability }),
              onclick: () => actions.requestAccess(item.capability) }, texts.allow)
            : null);
      })),
      h('ul', { class: 'grants' }, s.grants.map((g) => {
        const whose = { capability: g.label, name: g.name };
        const granted = g.state === 'granted';
        return h('li', null, h('span', null, `${g.name} · ${g.label}`), ' ', h('span', { class: 'state' }, stateText(g.state)),
          h('button', { type: 'button', class: 'quiet', 'aria-label': fill(granted ? texts.denyGrant : texts.allowGrant, whose),
            onclick: () => actions.setGrant(g, granted ? 'denied' : 'granted') },
          granted ? texts.deny : texts.allow),
          h('button', { type: 'button', class: 'quiet', 'aria-label': fill(texts.forgetGrant, whose),
            onclick: () => actions.setGrant(g, null) }, texts.forget));
      })))
      : null,
    h('section', null, h('h2', null, texts.account),
      state.user
        ? h('button', { type: 'button', class: 'manage', onclick: () => actions.showAccount() }, texts.manageAccount)
        : h('button', { type: 'button', class: 'primary', onclick: () => actions.signIn() }, texts.signIn)),
    h('footer', null,
      h('button', { type: 'button', class: 'link', onclick: () => actions.openPage('/terms') }, texts.terms),
      h('button', { type: 'button', class: 'link', onclick: () => actions.openPage('/privacy') }, texts.privacy)));
}

export function accountScreen(state, actions) {
  const d = state.deletion;
  return h('div', { class: 'sheet account-screen', id: 'account-sheet', role: 'dialog', 'aria-modal': 'true',
    'aria-label': texts.account, tabindex: '-1', onkeydown: (event) => actions.sheetKey(event) },
    // First, so it is there as long as the sheet is.
    statusRegion('sheet-status', SHEET, state.spoken),
    h('h2', null, texts.account),
    state.user ? h('p', null, state.user.name || '', state.user.email ? ` (${state.user.email})` : '') : null,
    h('div', { class: 'buttons' },
      h('button', { type: 'button', onclick: () => actions.openPage('/account') }, texts.manageOnWeb),
      h('button', { type: 'button', onclick: () => actions.openPage('/pricing') }, texts.pricing),
      state.user ? h('button', { type: 'button', onclick: () => actions.signOut() }, texts.signOut) : null),
    state.user && d.available
      ? h('div', { class: 'danger-zone' },
        stopping(d) ? progressLine(d)
        : d.confirming
          ? [h('p', { id: 'delete-question' }, texts.deleteConfirm),
            d.plan && texts.plan[d.plan] ? h('p', { class: 'hint' }, texts.plan[d.plan]) : null,
            // Busy, it keeps the focus and says it is working.
            h('button', { type: 'button', class: 'danger confirm', 'aria-disabled': d.busy ? 'true' : false,
              onclick: () => actions.deleteAccount() }, d.busy ? texts.deleting : texts.deleteNow),
            // The safe answer, which has the focus, carries the question.
            h('button', { type: 'button', class: 'cancel', 'aria-describedby': 'delete-question',
              onclick: () => actions.cancelDelete() }, texts.cancel),
            d.busy ? progressLine(d) : null]
          : h('button', { type: 'button', class: 'danger delete', onclick: () => actions.confirmDelete() }, texts.deleteAccount))
      : null,
    d.result ? h('p', { class: 'notice-box', id: 'deletion-result', 'data-result': d.result },
      texts.deletion[d.result]) : null,
    // Stopped with a try out, nothing in the zone takes a press: Close has
    // the focus and carries the line.
    h('button', { key: 'sheet-close', type: 'button', class: 'close',
      'aria-describedby': stopping(d) ? 'deletion-progress' : false, onclick: () => actions.closeAccount() }, texts.close));
}

// How a deletion under way stands: the try it is at, the next one's wait, or
// the try still out after the person stopped the rest.
export function deletionProgress(step) {
  if (!step) return texts.deleting;
  const values = { attempt: step.attempt, tries: TRIES };
  if (step.phase === 'waiting') return fill(texts.deletionWaiting, values);
  if (step.phase === 'stopping') return texts.deletionStopping;
  return fill(texts.deletionTrying, values);
}

const stopping = (d) => d.busy && !!d.step && d.step.phase === 'stopping';

const progressLine = (d) => h('p', { class: 'hint', id: 'deletion-progress' }, deletionProgress(d.step));

// The deletion under way while the sheet is closed: how it stands, and a
// way to stop the tries to come.
function deletionBanner(state, actions) {
  const d = state.deletion;
  if (state.account || !d.busy) return null;
  return h('div', { key: 'deletion', class: 'banner deletion notice-box' },
    h('p', { id: 'deletion-progress' }, deletionProgress(d.step)),
    stopping(d) ? null
      : h('button', { type: 'button', class: 'quiet stop', onclick: () => actions.cancelDelete() }, texts.stopDeleting));
}

const SCREENS = {
  home: homeScreen,
  apps: appsScreen,
  tools: toolsScreen,
  games: gamesScreen,
  search: searchScreen,
  settings: settingsScreen,
};

// Every passing message now on screen, in the order of the page: what the
// status region says as each appears.
export function messages(state) {
  const out = [];
  if (state.notice) out.push(state.notice);
  if (state.offer) out.push(texts.startAtLoginOffer);
  if (!state.user && state.signInNote && state.tab === 'home') {
    out.push(texts.signInNotes[state.signInNote]);
  }
  if (state.tab !== 'settings') {
    if (state.catalog && state.offline) out.push(texts.offline);
    else if (!state.catalog && state.catalogFailed) out.push(texts.catalogFailed);
  }
  if (state.tab === 'search' && noMatch(state)) out.push(texts.noResults);
  // Said wherever the person is, the sheet open or not; with the sheet
  // closed, only the steps that matter.
  if (state.deletion.busy) out.push(spokenProgress(state.deletion.step, state.account));
  if (state.account && state.deletion.result) out.push(texts.deletion[state.deletion.result]);
  return out.filter(Boolean);
}

// What the progress line says as it changes: every step in the sheet; on the
// page only the steps that matter: the first try, then one line for all the
// tries after it (the same words, so they are said once), and the stop.
export function spokenProgress(step, inSheet) {
  if (inSheet || !step || step.phase === 'stopping' || (step.phase === 'trying' && step.attempt <= 1)) {
    return deletionProgress(step);
  }
  return fill(texts.deletionRetrying, { tries: TRIES });
}

// The messages on screen that answer what the person just did, or say that
// something failed: said at once, even over a message being said.
export function urgentMessages(state) {
  const out = [];
  if (state.notice) out.push(state.notice);
  if (!state.user && state.signInNote && state.signInNote !== 'browser') out.push(texts.signInNotes[state.signInNote]);
  if (state.tab === 'search' && noMatch(state)) out.push(texts.noResults);
  if (state.deletion.busy && state.deletion.step && state.deletion.step.phase === 'stopping') {
    out.push(texts.deletionStopping);
  }
  if (state.account && state.deletion.result) out.push(texts.deletion[state.deletion.result]);
  return out;
}

// Notices and offers sit at the top of the main part, in the content column,
// in a holder that is always there so the screen under them keeps its place.
function banners(state, actions) {
  return h('div', { class: 'banners' },
    deletionBanner(state, actions),
    state.notice ? h('div', { key: 'notice', class: 'banner notice notice-box', 'data-kind': state.noticeKind || false },
      h('p', { id: 'notice-text' }, state.notice),
      h('button', { type: 'button', class: 'quiet', 'aria-describedby': 'notice-text',
        onclick: () => actions.dismissNotice() }, texts.close)) : null,
    state.offer ? h('div', { key: 'offer', class: 'banner offer notice-box' }, h('p', null, texts.startAtLoginOffer),
      h('button', { type: 'button', class: 'primary', onclick: () => actions.answerOffer(true) }, texts.turnOn),
      h('button', { type: 'button', class: 'quiet', onclick: () => actions.answerOffer(false) }, texts.notNow)) : null);
}

export function frame(state, actions) {
  // While the sheet is open, everything behind it is out of reach.
  const behind = state.account;
  return h('div', { id: 'app' },
    h('nav', { class: 'tabs', 'aria-label': texts.tabs, inert: behind },
      h('div', { class: 'column' }, TABS.map((tab) =>
        h('button', { type: 'button', 'data-tab': tab, 'data-label': texts[tab],
          'aria-current': state.tab === tab ? 'page' : false, onclick: () => actions.switchTab(tab) }, texts[tab])))),
    h('main', { inert: behind },
      h('h1', { class: 'visually-hidden' }, texts[state.tab]),
      banners(state, actions),
      SCREENS[state.tab](state, actions)),
    // Before every part that comes and goes, so it is never drawn anew.
    statusRegion('status', PAGE, state.spoken),
    state.account ? h('div', { class: 'backdrop' }) : null,
    state.account ? accountScreen(state, actions) : null,
    state.consent ? h('section', { class: 'banner consent', 'aria-label': texts.consentTitle, inert: behind },
      h('p', null, texts.consent),
      h('button', { type: 'button', class: 'primary', onclick: () => actions.consent(true) }, texts.accept),
      h('button', { type: 'button', class: 'quiet', onclick: () => actions.consent(false) }, texts.decline),
      h('button', { type: 'button', class: 'link', onclick: () => actions.openPage('/privacy') }, texts.privacy)) : null);
}
