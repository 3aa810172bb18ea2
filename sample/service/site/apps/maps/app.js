// Maps: the catalogue marks it as needing a newer shell, so the launcher does
// not open it; the page exists for its icon and manifest.
document.getElementById('where').dataset.ready = 'yes';
