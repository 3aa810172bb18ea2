// The launcher's screens as pure functions of the state: Home, Apps, Tools,
// Games, Search, Settings, the account screen and the banners.

import { blockedReason, isApp, isGame, isTool } from '../catalog.js';
import { texts } from '../texts.js';
import { TABS } from '../tabs.js';
import { fillName } from '../util.js';
import { h } from './dom.js';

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
      h('span', { class: 'name' }, entry.name),
      reason ? h('span', { class: 'note' }, fillName(texts[reason], entry.name)) : null));
}

export function row(entry, state, actions) {
  const reason = blockedReason(entry);
  const pinned = state.pins.includes(entry.slug);
  const added = state.added.includes(entry.slug);
  return h('li', { class: 'row', 'data-slug': entry.slug },
    h('button', { class: 'open', type: 'button', onclick: () => actions.open(entry) },
      icon(entry, actions),
      h('span', { class: 'name' }, entry.name),
      reason ? h('span', { class: 'note' }, fillName(texts[reason], entry.name)) : null),
    h('span', { class: 'actions' },
      state.user ? h('button', { type: 'button', class: 'quiet pin', onclick: () => actions.togglePin(entry.slug) },
        pinned ? texts.unpin : texts.pin) : null,
      state.inShell && !reason && !isTool(entry)
        ? h('button', { type: 'button', class: 'quiet shortcut', disabled: added, onclick: () => actions.addShortcut(entry) },
          added ? texts.added : texts.addShortcut)
        : null));
}

const entriesOf = (state, slugs) =>
  slugs.map((slug) => state.catalog && state.catalog.entries.find((e) => e.slug === slug)).filter(Boolean);

function catalogProblem(state, actions) {
  // Quietly: the list is the one kept last time, the service is out of reach.
  if (state.catalog) return state.offline ? h('p', { class: 'hint offline', id: 'offline-note' }, texts.offline) : null;
  if (!state.catalogFailed) return h('p', { class: 'loading' }, '');
  return h('div', { class: 'problem' },
    h('p', null, texts.catalogFailed),
    h('button', { type: 'button', onclick: () => actions.retryCatalog() }, texts.tryAgain));
}

function list(title, entries, state, actions, kind = row) {
  return h('section', { class: 'list' },
    title ? h('h2', null, title) : null,
    h('ul', { class: kind === tile ? 'tiles' : 'rows' }, entries.map((e) => kind(e, state, actions))));
}

function signInArea(state, actions) {
  if (state.user) {
    const name = state.user.name || state.user.email || '';
    return h('div', { class: 'signin' },
      h('button', { type: 'button', class: 'account', onclick: () => actions.showAccount() },
        fillName(texts.signedInAs, name)));
  }
  const note = state.signInNote && texts.signInNotes[state.signInNote];
  return h('div', { class: 'signin' },
    h('button', { type: 'button', class: 'primary', disabled: state.signingIn, onclick: () => actions.signIn() },
      texts.signIn),
    h('p', { class: 'hint why' }, texts.signInWhy),
    note ? h('p', { class: 'note-line', id: 'signin-note', 'data-kind': state.signInNote, role: 'status' }, note) : null);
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

export function searchScreen(state, actions) {
  const found = state.catalog ? state.catalog.entries.filter((e) => matches(e, state.query)) : [];
  return h('div', { class: 'screen search' },
    h('input', { type: 'search', class: 'query', placeholder: texts.searchPlaceholder, 'aria-label': texts.search,
      value: state.query, oninput: (event) => actions.search(event.target.value) }),
    catalogProblem(state, actions),
    state.query.trim() && !found.length ? h('p', { class: 'hint' }, texts.noResults) : null,
    found.length ? list(null, found, state, actions) : null);
}

function choice(name, options, current, pick) {
  return h('div', { class: 'choice', role: 'radiogroup' },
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
    h('section', null, h('h2', null, texts.appearance),
      choice('appearance', [['light', texts.light], ['dark', texts.dark], ['system', texts.system]],
        s.appearance, actions.setAppearance),
      h('h3', null, texts.style),
      choice('style', [['quiet', texts.quiet], ['warm', texts.warm], ['expressive', texts.expressive]],
        s.style, actions.setStyle)),
    state.inShell ? h('section', null, h('h2', null, texts.notifications),
      toggle(texts.notificationsOn, s.notify, actions.setNotifications),
      s.autostart && s.autostart.supported ? toggle(texts.startAtLogin, s.autostart.enabled, actions.setAutostart) : null)
      : null,
    state.inShell ? h('section', { class: 'access' }, h('h2', null, texts.access),
      h('ul', null, s.access.map((item) =>
        h('li', null, h('span', null, texts.capabilities[item.capability] || item.capability), ' ',
          h('span', { class: 'state' }, stateText(item.state)),
          item.state === 'prompt'
            ? h('button', { type: 'button', class: 'quiet', onclick: () => actions.requestAccess(item.capability) }, texts.allow)
            : null))),
      h('ul', { class: 'grants' }, s.grants.map((g) =>
        h('li', null, h('span', null, `${g.name} · ${g.label}`), ' ', h('span', { class: 'state' }, stateText(g.state)),
          h('button', { type: 'button', class: 'quiet', onclick: () => actions.setGrant(g, g.state === 'granted' ? 'denied' : 'granted') },
            g.state === 'granted' ? texts.deny : texts.allow),
          h('button', { type: 'button', class: 'quiet', onclick: () => actions.setGrant(g, null) }, texts.forget)))))
      : null,
    h('section', null, h('h2', null, texts.account),
      state.user
        ? h('button', { type: 'button', onclick: () => actions.showAccount() }, texts.manageAccount)
        : h('button', { type: 'button', class: 'primary', onclick: () => actions.signIn() }, texts.signIn)),
    h('footer', null,
      h('button', { type: 'button', class: 'link', onclick: () => actions.openPage('/terms') }, texts.terms),
      h('button', { type: 'button', class: 'link', onclick: () => actions.openPage('/privacy') }, texts.privacy)));
}

export function accountScreen(state, actions) {
  const d = state.deletion;
  return h('div', { class: 'sheet account-screen', id: 'account-sheet', role: 'dialog', 'aria-modal': 'true',
    'aria-label': texts.account, tabindex: '-1', onkeydown: (event) => actions.sheetKey(event) },
    h('h2', null, texts.account),
    state.user ? h('p', null, state.user.name || '', state.user.email ? ` (${state.user.email})` : '') : null,
    h('div', { class: 'buttons' },
      h('button', { type: 'button', onclick: () => actions.openPage('/account') }, texts.manageOnWeb),
      h('button', { type: 'button', onclick: () => actions.openPage('/pricing') }, texts.pricing),
      state.user ? h('button', { type: 'button', onclick: () => actions.signOut() }, texts.signOut) : null),
    state.user && d.available
      ? h('div', { class: 'danger-zone' },
        d.confirming
          ? [h('p', null, texts.deleteConfirm),
            d.plan && texts.plan[d.plan] ? h('p', { class: 'hint' }, texts.plan[d.plan]) : null,
            h('button', { type: 'button', class: 'danger', disabled: d.busy, onclick: () => actions.deleteAccount() }, texts.deleteNow),
            h('button', { type: 'button', onclick: () => actions.cancelDelete() }, texts.cancel)]
          : h('button', { type: 'button', class: 'danger', onclick: () => actions.confirmDelete() }, texts.deleteAccount))
      : null,
    d.result ? h('p', { class: 'hint', id: 'deletion-result', 'data-result': d.result, role: 'status' },
      texts.deletion[d.result]) : null,
    h('button', { type: 'button', class: 'close', onclick: () => actions.closeAccount() }, texts.close));
}

const SCREENS = {
  home: homeScreen,
  apps: appsScreen,
  tools: toolsScreen,
  games: gamesScreen,
  search: searchScreen,
  settings: settingsScreen,
};

export function frame(state, actions) {
  return h('div', { id: 'app' },
    h('nav', { class: 'tabs' }, TABS.map((tab) =>
      h('button', { type: 'button', 'data-tab': tab, 'data-label': texts[tab],
        'aria-current': state.tab === tab ? 'page' : false, onclick: () => actions.switchTab(tab) }, texts[tab]))),
    state.notice ? h('div', { class: 'banner notice', role: 'status', 'data-kind': state.noticeKind || false },
      h('p', null, state.notice),
      h('button', { type: 'button', class: 'quiet', onclick: () => actions.dismissNotice() }, texts.close)) : null,
    state.offer ? h('div', { class: 'banner offer' }, h('p', null, texts.startAtLoginOffer),
      h('button', { type: 'button', class: 'primary', onclick: () => actions.answerOffer(true) }, texts.turnOn),
      h('button', { type: 'button', class: 'quiet', onclick: () => actions.answerOffer(false) }, texts.notNow)) : null,
    h('main', null, SCREENS[state.tab](state, actions)),
    state.account ? accountScreen(state, actions) : null,
    state.consent ? h('div', { class: 'banner consent' }, h('p', null, texts.consent),
      h('button', { type: 'button', class: 'primary', onclick: () => actions.consent(true) }, texts.accept),
      h('button', { type: 'button', class: 'quiet', onclick: () => actions.consent(false) }, texts.decline),
      h('button', { type: 'button', class: 'link', onclick: () => actions.openPage('/privacy') }, texts.privacy)) : null);
}
