// The page's service worker: it keeps every file the page needs, so that
// the game starts again with no network, from these copies at once. A new
// version of the site (another version below: the build writes it from
// the files' contents) is fetched whole while the old one runs and taken
// on the next load; the old copies are then dropped. What is not the
// page's own (recordings named by ?play=) goes to the network as ever.
'use strict';
const VERSION = '@VERSION@';
const FILES = [@FILES@];
const CACHE = 'ravolta-' + VERSION;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((name) => new Request(name, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('ravolta-') && n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

const scope = new URL(self.registration.scope);
function keptName(url) {
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return null;
  const name = url.pathname.slice(scope.pathname.length) || 'index.html';
  return FILES.includes(name) ? name : null;
}

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  const name = keptName(new URL(event.request.url));
  if (!name) return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(name))
    .then((kept) => kept || fetch(event.request)));
});
