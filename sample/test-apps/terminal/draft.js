// A page with unsaved work: while the draft holds text, the browser asks
// before the page goes. The button takes the whole screen, as a video does.
const draft = document.getElementById('draft');
addEventListener('beforeunload', (event) => {
  if (!draft.value) return;
  event.preventDefault();
  event.returnValue = '';
});
document.getElementById('full').addEventListener('click', () => {
  document.documentElement.requestFullscreen();
});
