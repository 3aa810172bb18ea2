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

function setProps(el, props, old) {
  for (const name of Object.keys(old)) {
    if (!(name in props)) {
      if (name.startsWith('on')) el[name] = null;
      else if (PROPERTIES.has(name)) el[name] = name === 'value' ? '' : false;
      else el.removeAttribute(name);
    }
  }
  for (const [name, value] of Object.entries(props)) {
    if (name.startsWith('on')) el[name] = value;
    else if (PROPERTIES.has(name)) {
      if (el[name] !== value) el[name] = value;
    } else if (value === true) el.setAttribute(name, '');
    else if (value === false || value === null || value === undefined) el.removeAttribute(name);
    else if (el.getAttribute(name) !== String(value)) el.setAttribute(name, String(value));
  }
}

function create(document, node) {
  if (typeof node !== 'object') return document.createTextNode(String(node));
  const el = document.createElement(node.tag);
  setProps(el, node.props, {});
  el.__props = node.props;
  for (const child of node.children) el.appendChild(create(document, child));
  return el;
}

function patch(document, parent, dom, node) {
  if (typeof node !== 'object') {
    if (dom.nodeType === 3) {
      if (dom.data !== String(node)) dom.data = String(node);
      return;
    }
  } else if (dom.nodeType === 1 && dom.localName === node.tag && dom.__props) {
    setProps(dom, node.props, dom.__props);
    dom.__props = node.props;
    renderChildren(document, dom, node.children);
    return;
  }
  parent.replaceChild(create(document, node), dom);
}

function renderChildren(document, el, children) {
  const existing = [...el.childNodes];
  children.forEach((child, i) => {
    if (i < existing.length) patch(document, el, existing[i], child);
    else el.appendChild(create(document, child));
  });
  for (let i = children.length; i < existing.length; i += 1) el.removeChild(existing[i]);
}

export function render(document, container, tree) {
  renderChildren(document, container, [tree]);
}
