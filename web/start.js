// The page's first script, kept to the oldest JavaScript so that it runs in
// any browser: it says in the page what is missing when the game cannot
// run here (WebAssembly, or a browser too old for the page's own script),
// and turns any error while starting into a message, so that a fault never
// leaves a black page. page.js reports its own faults through
// window.ravoltaFault too.
(function () {
  'use strict';
  var shown = false;
  function fault(text) {
    var box = document.getElementById('fault');
    var loading = document.getElementById('loading');
    if (loading) loading.hidden = true;
    if (!box || shown) return;
    shown = true;
    box.textContent = text;
    box.hidden = false;
    var notice = document.getElementById('notice');
    if (notice) notice.textContent = text;
  }
  window.ravoltaFault = fault;

  var missing = [];
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') missing.push('WebAssembly');
  if (typeof Promise === 'undefined' || typeof fetch !== 'function') missing.push('fetch and promises');
  if (typeof Map === 'undefined' || typeof Symbol === 'undefined') missing.push('modern JavaScript');
  if (typeof MessageChannel === 'undefined') missing.push('message channels');
  if (missing.length) {
    window.ravoltaMissing = missing;
    fault('Ravolta cannot run in this browser: it has no ' + missing.join(', no ') +
      '. A current Firefox, Chrome, Edge or Safari plays it.');
    return;
  }
  // Until the game has started, an error anywhere (a script this browser
  // cannot read, a blocked file) is the player's business too.
  window.addEventListener('error', function (e) {
    if (window.Module && Module.web && Module.web.menuReadyAt) return;
    if (e.target && e.target !== window && e.target.tagName !== 'SCRIPT') return;  // a picture, say
    var what = e && e.message ? e.message : 'a file of the page could not be loaded';
    fault('Ravolta could not start: ' + what + '. Reloading the page may help; a current browser is needed.');
  }, true);
})();
