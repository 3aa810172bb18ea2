// Notes: asks the shell for the notification state over the page bridge and
// shows the reply as it came; keeps one note in local storage.
const reply = document.getElementById('reply');
const bridge = window.__HALVORIN_BRIDGE__;
if (bridge) {
  bridge.listen((text) => { reply.textContent = text; });
  bridge.post(JSON.stringify({ v: 1, id: 'a1', cap: 'notify.ask', method: 'state' }));
} else {
  reply.textContent = 'Open Notes in Halvorin to reach the shell.';
}

const note = document.getElementById('note');
note.value = localStorage.getItem('note') || '';
note.addEventListener('input', () => localStorage.setItem('note', note.value));
