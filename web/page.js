// The page's side of the browser build: the object Module.web that the
// game's backend calls (web/platform_web.js): the canvas and its scale, the
// keys and pads, the waits that hand the thread back to the browser, the
// engine sound's looping player feeding Web Audio, the persistent storage
// (synced after every write), screenshots, recordings to play (dropped on
// the page or named by ?play= on the same site) and recorded races to
// download. Loaded before the game's own script.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const canvas = document.getElementById('screen');
  const frame = document.getElementById('frame');
  const notice = document.getElementById('notice');
  const context2d = canvas.getContext('2d', { alpha: false });
  const PERSIST = '/persist';
  const MAX_RECORDING_BYTES = 64 * 1024 * 1024;  // as the game reads at most

  function say(text) { notice.textContent = text; }

  // ---- yielding to the browser ----

  // A message to ourselves runs as soon as the browser has done what waits
  // (input, audio, painting), without the clamp nested timers get.
  const channel = new MessageChannel();
  const posted = [];
  channel.port1.onmessage = () => { const f = posted.shift(); if (f) f(); };
  function soon(f) { posted.push(f); channel.port2.postMessage(0); }

  let idleWake = null;
  let idleTimer = 0;
  let restartWake = null;
  function wakeIdle() {
    if (!idleWake) return;
    const wake = idleWake;
    idleWake = null;
    clearTimeout(idleTimer);
    wake();
  }

  const web = {
    quitAsked: false,
    playPath: '',
    probeWanted: params.has('probe'),
    probeLines: [],
    benchWanted: params.has('bench'),
    bench: null,
    raceFrameTimes: [],
    menuReadyAt: 0,
    playbacks: [],
    ended: null,
    syncs: 0,
    screenshots: [],
    pageEvents: [],

    // Sleeps on the browser's timers to shortly before the deadline, then
    // in short yields; always yields once, so the page never starves.
    sleepUntil(deadlineMs, wakeUp) {
      const step = () => {
        const left = deadlineMs - performance.now();
        if (left <= 0) wakeUp();
        else if (left > 2.5) setTimeout(step, left - 2);
        else soon(step);
      };
      soon(step);
    },
    idle(longestMs, wakeUp) {
      if (!web.menuReadyAt) web.menuReadyAt = performance.now();
      if (events.length || web.quitAsked) { soon(wakeUp); return; }
      idleWake = wakeUp;
      idleTimer = setTimeout(wakeIdle, longestMs);
    },
    waitForRestart(wakeUp) {
      if (web.playPath) { soon(wakeUp); return; }
      restartWake = wakeUp;
    },

    nextEvent() { return events.shift(); },
    pads(most) { return readPads(most); },
    padId(index) { return padId(index); },

    openScreen(width, height) {
      canvas.width = width;
      canvas.height = height;
      layout();
    },
    present(rgba, top, bottom) {
      const buffer = Module.HEAPU8.buffer;
      if (!picture || picture.buffer !== buffer || picture.at !== rgba) {
        const bytes = new Uint8ClampedArray(buffer, rgba, 4 * canvas.width * canvas.height);
        picture = { buffer, at: rgba, image: new ImageData(bytes, canvas.width, canvas.height) };
      }
      context2d.putImageData(picture.image, 0, 0, 0, top, canvas.width, bottom - top);
    },
    screenOptions(scale, classic) {
      shape.scale = scale;
      shape.classic = classic;
      layout();
    },
    fullScreen() { return document.fullscreenElement === frame; },
    setFullScreen(full) { if (full !== web.fullScreen()) toggleFullScreen(); },

    audio: null,  // below

    takePlayPath() { const path = web.playPath; web.playPath = ''; return path; },
    tell(event, a, b, text) {
      web.pageEvents.push({ event, a, b, text });
      if (event === 1) {
        say('Playing a recorded race: P pauses it, Escape ends it.');
      } else if (event === 2) {
        web.playbacks.push({ status: a, frames: b, path: text });
        say(a === 0 ? 'The recorded race has been shown.' : 'That recording could not be played to its end: see the console.');
      } else if (event === 3) {
        web.ended = { status: a, text };
        say('Ravolta has ended. Press a key or click the picture to start again.');
      }
    },
    raceFrame() {
      if (web.raceFrameTimes.length < 200000) web.raceFrameTimes.push(performance.now());
    },
    benchResult(result) {
      web.bench = result;
      say('Benchmark: ' + JSON.stringify(result));
    },
  };
  let picture = null;

  // ---- the picture's size: the largest whole multiple that fits ----

  const shape = { scale: 0, classic: false };
  function layout() {
    const full = web.fullScreen();
    const width = canvas.width || 640;
    const height = (canvas.height || 400) * (shape.classic ? 6 / 5 : 1);
    const room = full ? { w: innerWidth, h: innerHeight }
      : { w: document.documentElement.clientWidth - 16, h: innerHeight - document.getElementById('bar').offsetHeight - 24 };
    let scale = Math.max(1, Math.floor(Math.min(room.w / width, room.h / height)));
    if (shape.scale > 0 && !full) scale = Math.min(scale, shape.scale);
    canvas.style.width = width * scale + 'px';
    canvas.style.height = height * scale + 'px';
  }
  addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else frame.requestFullscreen().catch(() => {});
  }

  // ---- keys: set-1 codes held, typed entries ----

  const LETTERS = [30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44];
  const CODES = {
    Escape: 1, Minus: 12, Equal: 13, Backspace: 14, Tab: 15, BracketLeft: 26, BracketRight: 27,
    Enter: 28, NumpadEnter: 28, ControlLeft: 29, ControlRight: 29, Semicolon: 39, Quote: 40,
    Backquote: 41, ShiftLeft: 42, Backslash: 43, Comma: 51, Period: 52, Slash: 53, NumpadDivide: 53,
    ShiftRight: 54, NumpadMultiply: 55, PrintScreen: 55, AltLeft: 56, AltRight: 56, Space: 57,
    CapsLock: 58, NumLock: 69, ScrollLock: 70, Numpad7: 71, Home: 71, Numpad8: 72, ArrowUp: 72,
    Numpad9: 73, PageUp: 73, NumpadSubtract: 74, Numpad4: 75, ArrowLeft: 75, Numpad5: 76,
    Numpad6: 77, ArrowRight: 77, NumpadAdd: 78, Numpad1: 79, End: 79, Numpad2: 80, ArrowDown: 80,
    Numpad3: 81, PageDown: 81, Numpad0: 82, Insert: 82, NumpadDecimal: 83, Delete: 83,
    IntlBackslash: 86, F11: 87, F12: 88, MetaLeft: 91, MetaRight: 92, ContextMenu: 93,
  };
  function set1Code(code) {
    let m = /^Key([A-Z])$/.exec(code);
    if (m) return LETTERS[m[1].charCodeAt(0) - 65];
    m = /^Digit([0-9])$/.exec(code);
    if (m) return m[1] === '0' ? 11 : 1 + Number(m[1]);
    m = /^F([0-9]+)$/.exec(code);
    if (m && Number(m[1]) >= 1 && Number(m[1]) <= 10) return 58 + Number(m[1]);
    return CODES[code] || 0;
  }
  // Navigation entries: character 255, then the key's code.
  const NAVIGATION = {
    Backspace: 8, Tab: 9, Enter: 13, Escape: 27, ArrowRight: 256 + 77, ArrowLeft: 256 + 75,
    ArrowUp: 256 + 72, ArrowDown: 256 + 80, Insert: 256 + 82, Delete: 256 + 83,
  };
  // Code page 437's characters 128..254 (255 would read as a navigation entry).
  const CP437_UPPER = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■';
  function typedEntry(e) {
    if (e.key in NAVIGATION) return NAVIGATION[e.key];
    if (e.ctrlKey || e.metaKey || [...e.key].length !== 1) return -1;
    const c = e.key.codePointAt(0);
    if (c >= 32 && c <= 126) return c;
    const upper = CP437_UPPER.indexOf(e.key);
    return upper >= 0 ? 128 + upper : -1;
  }

  const events = [];
  const down = new Set();
  function queue(event) { events.push(event); wakeIdle(); }

  addEventListener('keydown', (e) => {
    firstGesture();
    if (restartWake && !e.repeat) { restart(); e.preventDefault(); return; }
    // Reloading and the browser's own shortcuts stay the browser's.
    if (e.ctrlKey || e.metaKey || e.key === 'F5') return;
    e.preventDefault();
    if (e.code === 'F12') {
      if (!e.repeat) screenshot();
      return;
    }
    const code = set1Code(e.code);
    if (!down.has(e.code)) {
      down.add(e.code);
      if (code) queue([1, code, 0, 0]);
    }
    if (e.key === 'Enter' && e.altKey) {
      if (!e.repeat) toggleFullScreen();
      return;
    }
    const entry = typedEntry(e);
    if (entry >= 0) queue([3, 0, entry, e.repeat ? 1 : 0]);
  }, true);
  addEventListener('keyup', (e) => {
    if (!down.has(e.code)) return;
    down.delete(e.code);
    const code = set1Code(e.code);
    if (code) queue([2, code, 0, 0]);
  }, true);
  function releaseAll() {
    down.clear();
    queue([4, 0, 0, 0]);
  }
  addEventListener('blur', releaseAll);
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });

  // ---- pads: raw, mapped by the game (the standard layout, or the player's) ----

  function connectedPads() {
    return (navigator.getGamepads ? [...navigator.getGamepads()] : []).filter((pad) => pad && pad.connected);
  }
  function readPads(most) {
    const out = [];
    for (const pad of connectedPads()) {
      if (out.length >= most) break;
      let buttons = 0;
      pad.buttons.forEach((b, i) => { if (b.pressed && i < 31) buttons |= 1 << i; });
      const value = (i) => (pad.buttons[i] ? Math.round(pad.buttons[i].value * 1000) : 0);
      const axes = Array.from({ length: 8 }, (_, i) => Math.round((pad.axes[i] || 0) * 1000));
      out.push([pad.index, pad.mapping === 'standard' ? 1 : 0, buttons, ...axes, value(6), value(7), 0, 0, 0]);
    }
    return out;
  }
  function padId(index) {
    const pad = connectedPads().find((p) => p.index === index);
    return pad && pad.id ? String(pad.id) : '';
  }

  // ---- the engine sound: a looping player over the game's memory ----

  const BLOCK = 512;          // frames a block, as a desktop device takes them
  const AHEAD = 3;            // blocks queued at the output
  const RATE = 44100;
  const audio = {
    context: null, node: null, analyser: null, running: false,
    at: 0, frames: 0, next: 0, loop: false, playing: false, percent: 100,
    // While no output takes blocks (before the first key), the player runs
    // on by the clock, a block at a time, as if one did.
    clockOrigin: 0, clockBlocks: 0,

    start(at, frames, startFrame, loop) {
      Object.assign(audio, { at, frames, next: startFrame, loop, playing: true });
      audio.clockOrigin = performance.now();
      audio.clockBlocks = 0;
    },
    stop() { audio.playing = false; },
    setVolume(percent) { audio.percent = percent; },
    position() {
      if (!audio.running && audio.playing) {
        const due = Math.floor((performance.now() - audio.clockOrigin) * RATE / 1000 / BLOCK) + 1;
        for (; audio.clockBlocks < due && audio.playing; audio.clockBlocks++) audio.advance(BLOCK);
      }
      return audio.playing ? audio.next : -1;
    },
    advance(count) {
      audio.next += count;
      while (audio.next >= audio.frames) {
        audio.next -= audio.frames;
        if (!audio.loop) { audio.playing = false; audio.next = 0; }
      }
    },
    // One block, read from the game's memory now, at the player's volume.
    takeBlock() {
      const block = new Float32Array(2 * BLOCK);
      const heap = Module.HEAPU8;
      const gain = audio.percent;
      for (let i = 0; i < BLOCK && audio.playing; i++) {
        const a = audio.at + 4 * audio.next;
        for (let c = 0; c < 2; c++) {
          const s = ((heap[a + 2 * c] | heap[a + 2 * c + 1] << 8) << 16) >> 16;
          const scaled = gain >= 100 ? s : Math.trunc(s * gain / 100);
          block[2 * i + c] = scaled / 32768;
        }
        if (++audio.next === audio.frames) {
          audio.next = 0;
          if (!audio.loop) audio.playing = false;
        }
      }
      return block;
    },
    send() {
      const block = audio.takeBlock();
      audio.node.port.postMessage(block, [block.buffer]);
    },
    // Browsers let a page make sound only after the player has touched it.
    async begin() {
      try {
        audio.context = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
        await audio.context.audioWorklet.addModule('audio_worklet.js');
        audio.node = new AudioWorkletNode(audio.context, 'ravolta-output',
          { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
        audio.analyser = audio.context.createAnalyser();
        audio.analyser.fftSize = 2048;
        audio.node.connect(audio.analyser).connect(audio.context.destination);
        audio.node.port.onmessage = () => audio.send();
        await audio.context.resume();
        audio.position();  // the clock's part up to now
        audio.running = true;
        for (let i = 0; i < AHEAD; i++) audio.send();
      } catch (error) {
        console.warn('ravolta: no sound:', error);
      }
    },
    // The loudest sample leaving the graph in the last 2048 frames (tests).
    peak() {
      if (!audio.analyser) return 0;
      const samples = new Float32Array(audio.analyser.fftSize);
      audio.analyser.getFloatTimeDomainData(samples);
      return samples.reduce((m, s) => Math.max(m, Math.abs(s)), 0);
    },
  };
  web.audio = audio;
  let gestured = false;
  function firstGesture() {
    if (gestured) return;
    gestured = true;
    audio.begin();
  }
  addEventListener('pointerdown', firstGesture, true);

  // ---- files: persistent storage, screenshots, recordings ----

  function twoDigits(n) { return String(n).padStart(2, '0'); }
  function download(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // The picture as shown, as the desktop game names its screenshots.
  function screenshot() {
    const t = new Date();
    const name = 'ravolta-' + t.getFullYear() + '-' + twoDigits(t.getMonth() + 1) + '-' + twoDigits(t.getDate()) +
      '-' + twoDigits(t.getHours()) + twoDigits(t.getMinutes()) + twoDigits(t.getSeconds()) + '.png';
    canvas.toBlob((blob) => {
      if (!blob) return;
      web.screenshots.push(name);
      download(blob, name);
    }, 'image/png');
  }

  // Every write under the persistent folder reaches the browser's storage
  // soon after: once the game next waits, all its writes so far in one go.
  let syncing = false, syncAgain = false, syncQueued = false;
  function sync() {
    if (syncing) { syncAgain = true; return; }
    syncing = true;
    FS.syncfs(false, (error) => {
      syncing = false;
      if (error) console.warn('ravolta: settings and records not stored:', error);
      else web.syncs++;
      if (syncAgain) { syncAgain = false; sync(); }
    });
  }
  function scheduleSync() {
    if (syncQueued) return;
    syncQueued = true;
    queueMicrotask(() => { syncQueued = false; sync(); });
  }
  const inPersist = (path) => typeof path === 'string' && (path === PERSIST || path.startsWith(PERSIST + '/'));
  function watchWrites() {
    const wrap = (name, touches) => {
      const original = FS[name];
      FS[name] = function () {
        const result = original.apply(this, arguments);
        if (touches.apply(null, arguments)) scheduleSync();
        return result;
      };
    };
    wrap('close', (stream) => stream && inPersist(stream.path) && (stream.flags & 3) !== 0);
    wrap('rename', (from, to) => inPersist(from) || inPersist(to));
    for (const name of ['unlink', 'rmdir', 'mkdir']) wrap(name, inPersist);
  }

  function fileName(path) { return path.slice(path.lastIndexOf('/') + 1); }
  let playCount = 0;
  function hand(bytes, name) {
    if (bytes.length > MAX_RECORDING_BYTES) { say(name + ' is too large to be a recording.'); return; }
    try { FS.mkdir('/play'); } catch (e) { /* there already */ }
    const path = '/play/' + (++playCount) + '-' + name.replace(/[^A-Za-z0-9._-]/g, '_');
    FS.writeFile(path, bytes);
    web.playPath = path;
    web.quitAsked = true;  // the menu or race in hand ends; the recording plays next
    wakeIdle();
    if (restartWake) restart();
  }
  addEventListener('dragover', (e) => e.preventDefault());
  addEventListener('drop', async (e) => {
    e.preventDefault();
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (!file || !window.FS) return;
    if (file.size > MAX_RECORDING_BYTES) { say(file.name + ' is too large to be a recording.'); return; }
    hand(new Uint8Array(await file.arrayBuffer()), file.name);
  });

  // ?play=URL: a recording on this same site only; a link must not make the
  // page fetch from anywhere else.
  async function fetchGivenRecording() {
    const given = params.get('play');
    if (!given) return null;
    let url;
    try { url = new URL(given, location.href); } catch (e) { url = null; }
    if (!url || url.origin !== location.origin) {
      say('?play= names a recording on this site only; ' + given + ' is not one.');
      return null;
    }
    const response = await fetch(url, { credentials: 'same-origin' });
    if (!response.ok) { say('Cannot fetch ' + url.pathname + ': ' + response.status); return null; }
    const length = Number(response.headers.get('Content-Length') || 0);
    if (length > MAX_RECORDING_BYTES) { say(url.pathname + ' is too large to be a recording.'); return null; }
    return { bytes: new Uint8Array(await response.arrayBuffer()), name: fileName(url.pathname) || 'given.ravrec' };
  }

  function newestRecording() {
    let best = null;
    try {
      for (const name of FS.readdir('/recordings')) {
        if (!name.endsWith('.ravrec')) continue;
        const when = FS.stat('/recordings/' + name).mtime.getTime();
        if (!best || when >= best.when) best = { name, when };
      }
    } catch (e) { /* none yet */ }
    return best && best.name;
  }
  const downloadButton = document.getElementById('download');
  downloadButton.addEventListener('click', () => {
    downloadButton.blur();
    const name = newestRecording();
    if (name) download(new Blob([FS.readFile('/recordings/' + name)]), name);
  });
  setInterval(() => { downloadButton.disabled = !window.FS || !newestRecording(); }, 1000);
  const fullButton = document.getElementById('full');
  fullButton.addEventListener('click', () => { fullButton.blur(); toggleFullScreen(); });
  canvas.addEventListener('click', () => { if (restartWake) restart(); });
  function restart() {
    const wake = restartWake;
    restartWake = null;
    web.ended = null;
    say('');
    wake();
  }

  // ---- start-up: bitmaps and storage before the game's first line ----

  const BITMAPS = ['ravolta_tex1.bmp', 'ravolta_tex0.bmp', 'ravolta_car.bmp', 'ravolta_pit.bmp'];
  const bitmapsFetched = BITMAPS.map((name) =>
    fetch(name).then((r) => (r.ok ? r.arrayBuffer() : null)).catch(() => null));
  const recordingFetched = fetchGivenRecording().catch((error) => { say(String(error)); return null; });

  window.Module = {
    web,
    canvas,
    noInitialRun: false,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    preRun: [() => {
      addRunDependency('ravolta-files');
      FS.mkdir(PERSIST);
      FS.mount(IDBFS, {}, PERSIST);
      const stored = new Promise((resolve) => FS.syncfs(true, (error) => {
        if (error) console.warn('ravolta: the stored settings and records cannot be read:', error);
        resolve();
      }));
      Promise.all([stored, recordingFetched, ...bitmapsFetched]).then(([, recording, ...bitmaps]) => {
        bitmaps.forEach((bytes, i) => { if (bytes) FS.writeFile(BITMAPS[i], new Uint8Array(bytes)); });
        watchWrites();
        if (recording) { hand(recording.bytes, recording.name); web.quitAsked = false; }
        removeRunDependency('ravolta-files');
      });
    }],
  };
  layout();
})();
