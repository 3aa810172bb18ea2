// Map: a WebGL map (maplibre-gl, its worker included) drawn from this app's
// own style: a sea and one island from an inline GeoJSON source, with no
// tiles, glyphs or sprites from anywhere. `window.mapState` says how far it
// got ("loading", "idle" once the first full drawing is done, or "error: …"),
// so a test can wait for the drawing before it looks at the pixels.
import { Map as MapView } from '/maplibre-gl.mjs';

window.mapState = 'loading';
const map = new MapView({
  container: 'map',
  style: '/style.json',
  center: [0, 0],
  zoom: 1.5,
  attributionControl: false
});
map.on('error', (event) => {
  window.mapState = 'error: ' + (event.error ? event.error.message : 'unknown');
});
map.once('idle', () => {
  if (window.mapState === 'loading') window.mapState = 'idle';
});
