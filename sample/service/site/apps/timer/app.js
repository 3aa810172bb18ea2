// Timer: a five-minute countdown, its reminder, and the shell's notification
// state asked over the page bridge.
const clock = document.getElementById('clock');
const start = document.getElementById('start');
let left = 300;
let ticking = null;

const show = () => {
  const minutes = String(Math.floor(left / 60)).padStart(2, '0');
  const seconds = String(left % 60).padStart(2, '0');
  clock.textContent = `${minutes}:${seconds}`;
};

start.addEventListener('click', () => {
  if (ticking) return;
  ticking = setInterval(() => {
    left = Math.max(0, left - 1);
    show();
    if (left === 0) { clearInterval(ticking); ticking = null; left = 300; }
  }, 1000);
});

const reply = document.getElementById('reply');
const bridge = window.__HALVORIN_BRIDGE__;
if (bridge) {
  bridge.listen((text) => { reply.textContent = text; });
  bridge.post(JSON.stringify({ v: 1, id: 't1', cap: 'notify.ask', method: 'state' }));
} else {
  reply.textContent = 'Open Timer in Halvorin to reach the shell.';
}
