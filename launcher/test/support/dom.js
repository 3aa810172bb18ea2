// A small stand-in for the page's DOM: elements and text nodes with the child
// operations render() uses, moving a node that already has a parent as the
// browser does, and a count of the elements made.

class Node {
  constructor(document) {
    this.ownerDocument = document;
    this.parentNode = null;
    this.childNodes = [];
  }
  get lastChild() {
    return this.childNodes.at(-1) || null;
  }
  detach() {
    if (this.parentNode) this.parentNode.childNodes.splice(this.parentNode.childNodes.indexOf(this), 1);
    this.parentNode = null;
  }
  appendChild(node) {
    node.detach();
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  replaceChild(node, old) {
    if (node === old) return old;
    node.detach();
    const at = this.childNodes.indexOf(old);
    if (at < 0) throw new Error('not a child');
    this.childNodes[at] = node;
    node.parentNode = this;
    old.parentNode = null;
    return old;
  }
  removeChild(node) {
    if (node.parentNode !== this) throw new Error('not a child');
    node.detach();
    return node;
  }
}

class Element extends Node {
  constructor(document, tag) {
    super(document);
    this.nodeType = 1;
    this.localName = tag;
    this.attributes = new Map();
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  // Depth first, every element below this one.
  all() {
    return this.childNodes.flatMap((c) => (c.nodeType === 1 ? [c, ...c.all()] : []));
  }
  get textContent() {
    return this.childNodes.map((c) => (c.nodeType === 3 ? c.data : c.textContent)).join('');
  }
}

class Text extends Node {
  constructor(document, data) {
    super(document);
    this.nodeType = 3;
    this.data = data;
  }
}

export function fakeDocument() {
  const document = {
    made: 0,
    createElement(tag) {
      document.made += 1;
      return new Element(document, tag);
    },
    createTextNode: (data) => new Text(document, data),
  };
  document.body = new Element(document, 'body');
  return document;
}
