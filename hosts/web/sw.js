// The site's service worker: every file of the site is kept in the cache as
// it is fetched, so that the page loads and runs without the network once it
// has loaded. The network comes first (a new build is seen at once); the
// cache answers when the network does not.
'use strict';

const CACHE = 'ribbonmelt';
// Fetched at install: what the page needs before this worker can see its
// requests. Files the page fetches later are kept when it fetches them.
const SITE = ['./', 'index.html', 'ribbonmelt.js', 'timeline.js', 'ribbonmelt-wasm.js', 'ribbonmelt-wasm.wasm',
              'ribbonmelt-wasm-simd.js', 'ribbonmelt-wasm-simd.wasm',
              'manifest.webmanifest', 'icon-32.png', 'icon-256.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SITE)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok && response.type === 'basic') {
      const copy = response.clone();
      event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)));
    }
    return response;
  }, () => {
    // Offline: the page at any address (its parameters are read by the page).
    const navigation = request.mode === 'navigate';
    return caches.match(request, { ignoreSearch: navigation })
      .then((kept) => kept || (navigation ? caches.match('./') : undefined))
      .then((kept) => kept || Response.error());
  }));
});
