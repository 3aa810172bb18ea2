// Entry point of the page.

import { startLauncher } from './app.js';
import { createShell } from './shell.js';

startLauncher(createShell(window), {
  root: document.getElementById('root'),
  serviceWorker: navigator.serviceWorker || null,
});
