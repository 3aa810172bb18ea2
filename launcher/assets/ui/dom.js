// A tiny view layer: screens build plain trees with h(), which node tests read
// as they are, and render() brings the page's DOM in line with a tree.

export function h(tag, props, ...children) {
  return { tag, props: props || {}, children: children.flat(Infinity).filter((c) => c !== null && c !== undefined && c !== false) };
}

// All text of a tree, for tests and labels.
export function textOf(node) {
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  return node.children.map(textOf).join(' ');
}

// The first node (depth first) that matches.
export function find(node, test) {
  if (typeof node !== 'object') return null;
  if (test(node)) return node;
  for (const child of node.children) {
    const found = find(child, test);
    if (found) return found;
  }
  return null;
}

export function findAll(node, test, out = []) {
  if (typeof node !== 'object') return out;
  if (test(node)) out.push(node);
  for (const child of node.children) findAll(child, test, out);
  return out;
}

const PROPERTIES = new Set(['value', 'checked', 'disabled']);

// `key` names an element that is kept across renders: an element with the same
// key is moved rather than made again, so an image keeps what it has loaded.
// `instance` does the opposite: an element whose instance differs from the
// one drawn in its place is made anew (a status message, which screen
// readers hear of only as a new element).
const OWN = new Set(['key', 'instance']);

function setProps(el, props, old) {
  for (const name of Object.keys(old)) {
    if (!(name in props) && !OWN.has(name)) {
      if (name.startsWith('on')) el[name] = null;
      else if (PROPERTIES.has(name)) el[name] = name === 'value' ? '' : false;
      else el.removeAttribute(name);
    }
  }
  for (const [name, value] of Object.entries(props)) {
    if (OWN.has(name)) continue;
    if (name.startsWith('on')) el[name] = value;
    else if (PROPERTIES.has(name)) {
      if (el[name] !== value) el[name] = value;
    } else if (value === true) el.setAttribute(name, '');
    else if (value === false || value === null || value === undefined) el.removeAttribute(name);
    else if (el.getAttribute(name) !== String(value)) el.setAttribute(name, String(value));
  }
}

const keyOf = (node) => (typeof node === 'object' && node.props.key != null ? String(node.props.key) : null);
const instanceOf = (props) => (props.instance != null ? String(props.instance) : null);

function update(pass, el, node) {
  setProps(el, node.props, el.__props);
  el.__props = node.props;
  renderChildren(pass, el, node.children);
}

function create(pass, node) {
  if (typeof node !== 'object') return pass.document.createTextNode(String(node));
  const key = keyOf(node);
  // A key shown twice in one render gets a second element of its own.
  if (key !== null && !pass.used.has(key)) {
    pass.used.add(key);
    const kept = pass.kept.get(key);
    if (kept && kept.localName === node.tag) {
      update(pass, kept, node);
      return kept;
    }
  }
  const el = pass.document.createElement(node.tag);
  setProps(el, node.props, {});
  el.__props = node.props;
  if (key !== null && !pass.kept.has(key)) {
    pass.kept.set(key, el);
    el.__key = key;
  }
  for (const child of node.children) el.appendChild(create(pass, child));
  return el;
}

function patch(pass, parent, dom, node) {
  if (typeof node !== 'object') {
    if (dom.nodeType === 3) {
      if (dom.data !== String(node)) dom.data = String(node);
      return;
    }
  } else if (dom.nodeType === 1 && dom.localName === node.tag && dom.__props && (dom.__key ?? null) === keyOf(node) &&
    instanceOf(dom.__props) === instanceOf(node.props)) {
    if (dom.__key === undefined || !pass.used.has(dom.__key)) {
      if (dom.__key !== undefined) pass.used.add(dom.__key);
      update(pass, dom, node);
      return;
    }
  }
  parent.replaceChild(create(pass, node), dom);
}

// Children are matched by position, read live: a kept element moved away from
// here during this render shifts the rest.
function renderChildren(pass, el, children) {
  children.forEach((child, i) => {
    const dom = el.childNodes[i];
    if (dom) patch(pass, el, dom, child);
    else el.appendChild(create(pass, child));
  });
  while (el.childNodes.length > children.length) el.removeChild(el.lastChild);
}

export function render(document, container, tree) {
  if (!container.__kept) container.__kept = new Map();
  renderChildren({ document, kept: container.__kept, used: new Set() }, container, [tree]);
}
