// The page's way online: one WebSocket to its server's door (ravolta-server
// --ws), carrying the secure link's datagrams as binary messages, as
// Module.web.online for the game's calls (web/link_socket.js). The server
// is the page's host's choice (the page's meta ravolta-online-server, set
// at build) or the address's ?server=ws://... or wss://...; ?join=CODE
// joins the race waiting under that code at once, ?watch=CODE watches the
// race shown under that watch code. A socket that drops is
// opened again as soon as it can be; while the page is hidden during a
// race it is closed, so that the line goes quiet as it would for a player
// who went away, and opened again when the page is back: the link's own
// rules then wait for the other side and carry on in step. Loaded after
// page.js and before the game's own script.
'use strict';

(function () {
  const web = window.Module && window.Module.web;
  if (!web) return;
  const params = new URLSearchParams(location.search);
  const MOST_WAITING = 512;       // messages in that the game has not taken: the oldest go
  const MOST_QUEUED = 64;         // messages out while the socket opens
  const MOST_BUFFERED = 65536;    // bytes the browser has not sent yet: past it, datagrams are dropped
  const RACING_WITHIN_MS = 1000;  // a race frame this recent: a race is on

  function serverUrl() {
    const meta = document.querySelector('meta[name="ravolta-online-server"]');
    const text = params.get('server') || (meta ? meta.content : '');
    if (!text) return null;
    try {
      const url = new URL(text, location.href);
      return url.protocol === 'ws:' || url.protocol === 'wss:' ? url : null;
    } catch (error) {
      return null;
    }
  }
  const server = serverUrl();
  const sockets = new Map();
  let nextHandle = 1;
  let lastRaceFrame = -1e9;
  const raceFrame = web.raceFrame;
  web.raceFrame = function () {
    lastRaceFrame = performance.now();
    raceFrame();
  };
  const racing = () => performance.now() - lastRaceFrame < RACING_WITHIN_MS;

  // A message to ourselves runs as soon as the browser has done what waits,
  // without the clamp nested timers get (as page.js yields).
  const channel = new MessageChannel();
  const posted = [];
  channel.port1.onmessage = () => { const f = posted.shift(); if (f) f(); };
  function soon(f) { posted.push(f); channel.port2.postMessage(0); }

  function wakeSleepers(s) {
    const sleepers = s.sleepers;
    s.sleepers = [];
    for (const finish of sleepers) finish();
  }

  function connect(s) {
    if (s.ws || s.closed || s.retryTimer) return;
    if (document.hidden && s.quiet) return;
    let ws;
    try {
      ws = new WebSocket(server.href);
    } catch (error) {
      retry(s);  // a policy that forbids the server says so on the console
      return;
    }
    ws.binaryType = 'arraybuffer';
    s.ws = ws;
    ws.onopen = () => {
      s.failures = 0;
      s.opened += 1;
      for (const bytes of s.queued) ws.send(bytes);
      s.queued = [];
    };
    ws.onmessage = (event) => {
      if (!(event.data instanceof ArrayBuffer)) return;
      if (s.inbox.length >= MOST_WAITING) s.inbox.shift();
      s.inbox.push({ bytes: new Uint8Array(event.data), at: performance.now() });
      wakeSleepers(s);
    };
    ws.onclose = () => {
      if (s.ws !== ws) return;
      s.ws = null;
      if (!s.closed) retry(s);
    };
  }

  // Soon after a drop, then less and less often, never more than two
  // seconds apart: the race's 30 s of patience see many tries.
  function retry(s) {
    if (s.closed || s.retryTimer) return;
    const delay = Math.min(2000, 200 * 2 ** s.failures);
    s.failures += 1;
    s.retryTimer = setTimeout(() => {
      s.retryTimer = 0;
      connect(s);
    }, delay);
  }

  function goQuiet(s) {
    s.quiet = true;
    clearTimeout(s.retryTimer);
    s.retryTimer = 0;
    if (s.ws) {
      const ws = s.ws;
      s.ws = null;
      ws.close();
    }
    s.queued = [];
  }

  web.online = {
    server: server ? server.host : '',
    joinCode: /^[A-Za-z0-9 -]{8,12}$/.test(params.get('join') || '') ? params.get('join') : '',
    watchCode: /^[A-Za-z0-9 -]{10,14}$/.test(params.get('watch') || '') ? params.get('watch') : '',
    // What the tests look at: how often each socket opened.
    openings() { return Array.from(sockets.values(), (s) => s.opened); },
    active() { return sockets.size > 0; },

    open() {
      if (!server) return 0;
      const handle = nextHandle++;
      const s = { ws: null, closed: false, quiet: false, inbox: [], queued: [], sleepers: [], failures: 0,
        retryTimer: 0, opened: 0 };
      sockets.set(handle, s);
      connect(s);
      return handle;
    },
    close(handle) {
      const s = sockets.get(handle);
      if (!s) return;
      s.closed = true;
      goQuiet(s);
      wakeSleepers(s);
      sockets.delete(handle);
    },
    send(handle, bytes) {
      const s = sockets.get(handle);
      if (!s) return false;
      if (s.ws && s.ws.readyState === WebSocket.OPEN) {
        if (s.ws.bufferedAmount > MOST_BUFFERED) return false;
        s.ws.send(bytes);
        return true;
      }
      if (s.quiet || s.queued.length >= MOST_QUEUED) return false;
      s.queued.push(bytes.slice());
      connect(s);
      return true;
    },
    receive(handle) {
      const s = sockets.get(handle);
      return s ? s.inbox.shift() || null : null;
    },
    // Until the deadline (on the browser's timers to shortly before it,
    // then in short yields, as page.js sleeps) or a message, whichever
    // comes first; always after a yield.
    sleepUntilMessage(handle, deadlineMs, wakeUp) {
      const s = sockets.get(handle);
      let done = false;
      let timer = 0;
      const finish = () => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (s) s.sleepers = s.sleepers.filter((f) => f !== finish);
        wakeUp();
      };
      const step = () => {
        if (done) return;
        const left = deadlineMs - performance.now();
        if (left <= 0 || !s || s.inbox.length) finish();
        else if (left > 2.5) timer = setTimeout(step, left - 2);
        else soon(step);
      };
      if (s) s.sleepers.push(finish);
      soon(step);
    },
    pending(handle) {
      const s = sockets.get(handle);
      return !!s && s.inbox.length > 0;
    },
    // The page's address that joins `code` at once, on this page's server.
    joinLink(code) {
      if (!server) return '';
      // The server's URL as it is (its ':' and '/' need no escapes there), to read and to type.
      const given = params.get('server');
      const query = (given ? 'server=' + encodeURI(given).replace(/[&#+]/g, encodeURIComponent) + '&' : '') +
        'join=' + encodeURIComponent(code);
      return new URL(location.pathname, location.href).href + '?' + query;
    },
  };

  document.addEventListener('visibilitychange', () => {
    for (const s of sockets.values()) {
      if (document.hidden && racing()) {
        goQuiet(s);
      } else if (!document.hidden && s.quiet) {
        s.quiet = false;
        s.failures = 0;
        connect(s);
      }
    }
  });
  addEventListener('pagehide', () => { for (const s of sockets.values()) goQuiet(s); });
})();
