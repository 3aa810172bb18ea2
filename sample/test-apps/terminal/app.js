// Terminal: an xterm.js terminal with no program behind it. What the terminal
// would send to a program is echoed in caret notation (^C for Ctrl+C) and
// kept in `window.terminalInput`, so a test can read which keys reached it.
import { Terminal } from '/xterm.mjs';

const term = new Terminal({ cursorBlink: false, convertEol: true });
term.open(document.getElementById('terminal'));

window.terminalInput = '';
const caret = (text) => Array.from(text, (c) => {
  const code = c.charCodeAt(0);
  if (code < 0x20) return '^' + String.fromCharCode(code + 0x40);
  if (code === 0x7f) return '^?';
  return c;
}).join('');

term.onData((data) => {
  window.terminalInput += data;
  term.write(data === '\r' ? '\r\n$ ' : caret(data));
});
term.write('Keys typed here are echoed.\r\n$ ');
term.focus();
