// The page's side of the browser build: the object Module.web that the
// game's backend calls (web/platform_web.js): the canvas and its size in any
// viewport, the keys, pads, taps and touch controls, the waits that hand the
// thread back to the browser, the engine sound's looping player feeding Web
// Audio (stopped while the page is hidden), the persistent storage (synced
// after every write, or plainly missing), screenshots, recordings to play
// (dropped on the page or named by ?play= on the same site) and recorded
// races to download; and the start: the WebAssembly fetched and compiled as
// it arrives, behind a loading bar, the service worker for offline play.
// Loaded after start.js and before the game's own script.
'use strict';

(function () {
  if (window.ravoltaMissing) return;  // start.js has said what this browser lacks
  const params = new URLSearchParams(location.search);
  const canvas = document.getElementById('screen');
  const frame = document.getElementById('frame');
  const notice = document.getElementById('notice');
  const bar = document.getElementById('bar');
  const loading = document.getElementById('loading');
  const typing = document.getElementById('typing');
  const context2d = canvas.getContext('2d', { alpha: false });
  const PERSIST = '/persist';
  const MAX_RECORDING_BYTES = 64 * 1024 * 1024;  // as the game reads at most

  function say(text) { notice.textContent = text; }
  function fault(text) { window.ravoltaFault(text); }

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
      if (!web.menuReadyAt) started();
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
    fullScreen() { return !!document.fullscreenElement; },
    setFullScreen(full) { if (full !== web.fullScreen()) toggleFullScreen(); },
    setTapTargets(flat) {
      tapTargets = [];
      for (let i = 0; i + 4 < flat.length; i += 5)
        tapTargets.push({ left: flat[i], top: flat[i + 1], right: flat[i + 2], bottom: flat[i + 3], field: flat[i + 4] !== 0 });
      if (!tapTargets.some((t) => t.field)) typing.blur();
    },
    hidden() { return document.hidden; },
    storageKept: true,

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
      lastRaceFrame = performance.now();
      if (pauseSaid) { pauseSaid = false; say(''); }
    },
    benchResult(result) {
      web.bench = result;
      say('Benchmark: ' + JSON.stringify(result));
    },
  };
  let picture = null;
  let tapTargets = [];
  let lastRaceFrame = -1e9;

  // ---- the picture's size: whole device pixels a game pixel where that
  // fits at least the picture's own size, a smooth scale to the room below
  // that; the room is what the buttons and touch controls leave ----

  const shape = { scale: 0, classic: false };
  const PORTRAIT_CONTROLS = 140;  // CSS pixels: the pedals and the keys above them
  const steer = document.getElementById('steer');
  const pedals = document.getElementById('pedals');
  function layout() {
    const full = document.fullscreenElement === frame;  // the picture alone
    const width = canvas.width || 640;
    const height = (canvas.height || 400) * (shape.classic ? 6 / 5 : 1);
    const view = { w: document.documentElement.clientWidth, h: innerHeight };
    const landscape = view.w > view.h;
    document.body.classList.toggle('landscape', landscape);
    document.body.classList.toggle('portrait', !landscape);
    let room = { w: view.w, h: view.h };
    if (!full) {
      room.h -= bar.offsetHeight;
      if (touchMode && landscape) room.w -= steer.offsetWidth + pedals.offsetWidth;
      // Below the picture in portrait: room for the controls, which then
      // take what the picture leaves.
      if (touchMode && !landscape) room.h -= PORTRAIT_CONTROLS;
    }
    room = { w: Math.max(1, room.w - 2), h: Math.max(1, room.h - 2) };
    const ratio = devicePixelRatio || 1;
    let whole = Math.floor(Math.min(room.w * ratio / width, room.h * ratio / height));
    if (shape.scale > 0 && !full) whole = Math.min(whole, Math.floor(shape.scale * ratio));
    const crisp = whole >= ratio;
    const scale = crisp ? whole / ratio : Math.min(room.w / width, room.h / height);
    canvas.classList.toggle('crisp', crisp);
    canvas.style.width = width * scale + 'px';
    canvas.style.height = height * scale + 'px';
  }
  addEventListener('resize', layout);
  if (window.visualViewport) visualViewport.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    // On a touch screen the controls stay: the whole page goes full screen.
    else (touchMode ? document.body : frame).requestFullscreen().catch(() => {});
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

  // The page's own buttons keep their keys (Escape goes back to the game);
  // Shift+Tab reaches them from the game, whose menus take Tab itself. In
  // the field that brings a touch screen's keyboard up, what is typed comes
  // through its input events instead (below).
  const onPageButton = (e) => e.target instanceof Element && bar.contains(e.target);
  addEventListener('keydown', (e) => {
    if (onPageButton(e)) {
      if (e.key === 'Escape') { canvas.focus(); e.preventDefault(); }
      return;
    }
    firstGesture();
    if (e.target !== typing) setTouchMode(false);
    if (restartWake && !e.repeat) { restart(); e.preventDefault(); return; }
    if (e.key === 'Tab' && e.shiftKey) {
      document.getElementById('full').focus();
      e.preventDefault();
      return;
    }
    const printable = typedEntry(e) >= 32 && typedEntry(e) < 256;
    if (e.target === typing && (e.isComposing || e.keyCode === 229 || e.key === 'Backspace' || printable)) return;
    if (e.target === typing && ['Enter', 'Tab', 'Escape'].includes(e.key)) typing.blur();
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
    if (onPageButton(e) || !down.has(e.code)) return;
    down.delete(e.code);
    const code = set1Code(e.code);
    if (code) queue([2, code, 0, 0]);
  }, true);
  function releaseAll() {
    down.clear();
    queue([4, 0, 0, 0]);
  }
  addEventListener('blur', releaseAll);

  // ---- a hidden page: the race pauses (the game asks, web.hidden) and the
  // sound stops; on return the pause stands until a key or a tap ----

  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      releaseAll();
      touchHeld.clear();
      if (audio.context && audio.context.state === 'running') audio.context.suspend().catch(() => {});
      wasRacing = performance.now() - lastRaceFrame < 500;
    } else {
      if (audio.context && audio.running) audio.context.resume().catch(() => {});
      if (wasRacing) { say('The race paused while the page was hidden: a key or a tap goes on.'); pauseSaid = true; }
    }
    wakeIdle();
  });
  let wasRacing = false, pauseSaid = false;

  // ---- taps on the picture: the screen's regions (the menu's circuits,
  // fields and buttons); a field brings the system keyboard up ----

  function tapAt(e) {
    const box = canvas.getBoundingClientRect();
    const x = (e.clientX - box.left) * canvas.width / box.width;
    const y = (e.clientY - box.top) * canvas.height / box.height;
    const k = tapTargets.findIndex((t) => x >= t.left && x < t.right && y >= t.top && y < t.bottom);
    if (k >= 0 && tapTargets[k].field) {
      typing.value = KEEP;
      typing.focus({ preventScroll: true });
    } else {
      typing.blur();
    }
    queue([3, 0, 513 + k, 0]);  // 512: a tap outside every region
  }
  // What the system keyboard types arrives as input events; one character
  // is always kept in the field so that Backspace has something to delete.
  const KEEP = ' ';
  typing.addEventListener('input', (e) => {
    if (e.inputType && e.inputType.startsWith('delete')) {
      queue([3, 0, 8, 0]);
    } else {
      const text = typing.value.startsWith(KEEP) ? typing.value.slice(KEEP.length) : typing.value;
      for (const ch of text) {
        const entry = typedEntry({ key: ch });
        if (entry >= 0) queue([3, 0, entry, 0]);
      }
    }
    typing.value = KEEP;
  });

  // ---- pads: raw, mapped by the game (the standard layout, a guess for a
  // pad the browser knows no layout for, or the player's own mapping); and
  // the page's touch controls ----

  const TOUCH_PAD = 1000;  // a slot index no browser gives a pad
  // Each ask for the browser's pads costs some microseconds, pad or none,
  // and the game asks several times a frame. With none connected they are
  // asked for again when the browser says one came, and twice a second
  // besides (a browser that gives no word of it).
  const PAD_LOOK_MS = 500;
  let padsThere = false;
  let padsLookedAt = -Infinity;
  window.addEventListener('gamepadconnected', () => { padsThere = true; });
  function connectedPads() {
    if (!padsThere) {
      const now = performance.now();
      if (now - padsLookedAt < PAD_LOOK_MS) return [];
      padsLookedAt = now;
    }
    const pads = (navigator.getGamepads ? [...navigator.getGamepads()] : []).filter((pad) => pad && pad.connected);
    padsThere = pads.length > 0;
    return pads;
  }
  function readPads(most) {
    const out = [];
    for (const pad of connectedPads()) {
      if (out.length >= most) break;
      let buttons = 0;
      pad.buttons.forEach((b, i) => { if (b.pressed && i < 31) buttons |= 1 << i; });
      const value = (i) => (pad.buttons[i] ? Math.round(pad.buttons[i].value * 1000) : 0);
      const axes = Array.from({ length: 8 }, (_, i) => Math.round((pad.axes[i] || 0) * 1000));
      if (buttons || Math.abs(axes[0]) > 500) setTouchMode(false);
      out.push([pad.index, pad.mapping === 'standard' ? 1 : 0, buttons, ...axes, value(6), value(7), 0, 0, 0]);
    }
    const touched = touchButtons();
    if (touched && out.length < most) out.push([TOUCH_PAD, 1, touched, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0]);
    return out;
  }
  function padId(index) {
    const pad = connectedPads().find((p) => p.index === index);
    return pad && pad.id ? String(pad.id) : '';
  }

  // Each finger holds the control it is on (sliding onto another moves it);
  // a press shorter than a poll is still seen once.
  const touchHeld = new Map();
  let touchPressed = 0;
  function touchButtons() {
    let buttons = touchPressed;
    touchPressed = 0;
    for (const bit of touchHeld.values()) buttons |= bit;
    return buttons;
  }
  function controlAt(x, y) {
    const element = document.elementFromPoint(x, y);
    const button = element && element.closest('.touch-pad button');
    return button ? button : null;
  }
  function showHeld() {
    const bits = [...touchHeld.values()].reduce((a, b) => a | b, 0);
    for (const b of document.querySelectorAll('.touch-pad button'))
      b.classList.toggle('held', (bits >> Number(b.dataset.pad) & 1) === 1);
  }
  function touchControl(e) {
    e.preventDefault();
    if (e.type === 'pointerup' || e.type === 'pointercancel') {
      touchHeld.delete(e.pointerId);
    } else {
      const button = controlAt(e.clientX, e.clientY);
      const bit = button ? 1 << Number(button.dataset.pad) : 0;
      if (e.type === 'pointerdown') touchPressed |= bit;
      if (bit) touchHeld.set(e.pointerId, bit); else touchHeld.delete(e.pointerId);
    }
    showHeld();
    wakeIdle();
  }
  for (const pad of [steer, pedals]) {
    for (const type of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel']) pad.addEventListener(type, touchControl);
    pad.addEventListener('contextmenu', (e) => e.preventDefault());
  }

  // The controls show on a touch screen, hide when a key or a pad is used,
  // and come back with the next touch.
  let touchMode = false;
  function setTouchMode(on) {
    if (on === touchMode) return;
    touchMode = on;
    document.body.classList.toggle('touch', on);
    if (!on) { touchHeld.clear(); showHeld(); }
    layout();
  }
  addEventListener('pointerdown', (e) => { if (e.pointerType === 'touch') setTouchMode(true); }, true);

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
      if (!window.AudioWorkletNode || !window.AudioContext) {
        say('No sound: this browser has no AudioWorklet. The game plays on without it.');
        return;
      }
      try {
        audio.context = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
        await audio.context.audioWorklet.addModule('audio_worklet.js');
        audio.node = new AudioWorkletNode(audio.context, 'ravolta-output',
          { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
        audio.analyser = audio.context.createAnalyser();
        audio.analyser.fftSize = 2048;
        audio.node.connect(audio.analyser).connect(audio.context.destination);
        audio.node.port.onmessage = () => audio.send();
        if (!document.hidden) await audio.context.resume();
        audio.position();  // the clock's part up to now
        audio.running = true;
        for (let i = 0; i < AHEAD; i++) audio.send();
      } catch (error) {
        console.warn('ravolta: no sound:', error);
        say('No sound: ' + (error && error.message ? error.message : error) + '. The game plays on without it.');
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
    if (!web.storageKept) return;
    if (syncing) { syncAgain = true; return; }
    syncing = true;
    try {
      FS.syncfs(false, (error) => {
        syncing = false;
        if (error) storageLost(error);
        else web.syncs++;
        if (syncAgain) { syncAgain = false; sync(); }
      });
    } catch (error) {
      syncing = false;
      storageLost(error);
    }
  }
  // Without the browser's storage the game plays on, in memory: the player
  // is told once that nothing is kept.
  function storageLost(error) {
    console.warn('ravolta: settings and records not stored:', error);
    if (!web.storageKept) return;
    web.storageKept = false;
    say('This browser keeps nothing for the page: the game plays, but settings and records will not be kept.');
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
  canvas.addEventListener('click', (e) => {
    if (restartWake) { restart(); return; }
    firstGesture();
    tapAt(e);
  });
  function restart() {
    const wake = restartWake;
    restartWake = null;
    web.ended = null;
    say('');
    wake();
  }

  // ---- start-up: the WebAssembly fetched (the page's <link rel=preload>
  // has it under way already) and compiled as it arrives, while the game's
  // script loads; bitmaps and storage before the game's first line ----

  const WASM_BYTES = Number(loading.dataset.bytes) || 0;
  function showProgress(part) {
    const percent = Math.min(99, Math.floor(100 * part));
    document.getElementById('loading-bar').style.width = percent + '%';
    loading.setAttribute('aria-valuenow', String(percent));
  }
  async function compileGame() {
    const response = await fetch('ravolta.wasm', { credentials: 'same-origin' });
    if (!response.ok) throw new Error('ravolta.wasm could not be fetched (' + response.status + ')');
    let body = response;
    if (response.body && window.TransformStream && WASM_BYTES) {
      let received = 0;
      const counted = response.body.pipeThrough(new TransformStream({
        transform(chunk, out) { received += chunk.length; showProgress(received / WASM_BYTES); out.enqueue(chunk); },
      }));
      body = new Response(counted, { headers: { 'Content-Type': 'application/wasm' } });
    }
    if (WebAssembly.compileStreaming) return WebAssembly.compileStreaming(body);
    return WebAssembly.compile(await body.arrayBuffer());
  }
  function gameFault(error) {
    const text = String(error && error.message ? error.message : error);
    console.warn('ravolta: the game cannot start:', error);
    if (/Content Security Policy|wasm-eval|unsafe-eval|CSP/i.test(text))
      fault('Ravolta cannot start: this site\'s Content-Security-Policy does not allow WebAssembly ' +
        '(script-src needs \'wasm-unsafe-eval\').');
    else if (/WebAssembly|wasm/i.test(text) && !/fetch/.test(text))
      fault('Ravolta cannot start: this browser refused its WebAssembly (' + text + ').');
    else
      fault('Ravolta cannot start: ' + text + '. Reloading the page may help.');
  }
  const gameCompiled = compileGame();
  gameCompiled.catch(gameFault);

  function started() {
    web.menuReadyAt = performance.now();
    loading.hidden = true;
    if (notice.textContent === 'Loading the game...') say('');
    keepOffline();
  }

  // The service worker keeps the game for the next start, with or without
  // a network; a new version it fetched is taken on the next load.
  function keepOffline() {
    if (!('serviceWorker' in navigator)) return;
    const hadOne = !!navigator.serviceWorker.controller;
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      if (hadOne) say('A new version of Ravolta is ready: it starts on the next load.');
    });
    navigator.serviceWorker.register('sw.js', { updateViaCache: 'none' })
      .catch((error) => console.warn('ravolta: no offline copy:', error));
    // Saves are not evicted when the browser is short of room.
    if (navigator.storage && navigator.storage.persist) navigator.storage.persist().catch(() => {});
  }

  const BITMAPS = ['ravolta_tex1.bmp', 'ravolta_tex0.bmp', 'ravolta_car.bmp', 'ravolta_pit.bmp'];
  const bitmapsFetched = BITMAPS.map((name) =>
    fetch(name).then((r) => (r.ok ? r.arrayBuffer() : null)).catch(() => null));
  const recordingFetched = fetchGivenRecording().catch((error) => { say(String(error)); return null; });

  // The player's files: the browser's storage read before the game's first
  // line; where there is none (or it fails), the game plays from memory.
  function readStored() {
    FS.mkdir(PERSIST);
    if (!window.indexedDB) {
      storageLost('no IndexedDB');
      return Promise.resolve();
    }
    try {
      FS.mount(IDBFS, {}, PERSIST);
    } catch (error) {
      storageLost(error);
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      try {
        FS.syncfs(true, (error) => {
          if (error) storageLost(error);
          resolve();
        });
      } catch (error) {
        storageLost(error);
        resolve();
      }
    });
  }

  window.Module = {
    web,
    canvas,
    noInitialRun: false,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    instantiateWasm(imports, receive) {
      gameCompiled.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)))
        .catch(gameFault);
      return {};
    },
    onAbort: (what) => fault('Ravolta stopped: ' + what + '. Reloading the page starts it again.'),
    preRun: [() => {
      addRunDependency('ravolta-files');
      Promise.all([readStored(), recordingFetched, ...bitmapsFetched]).then(([, recording, ...bitmaps]) => {
        bitmaps.forEach((bytes, i) => { if (bytes) FS.writeFile(BITMAPS[i], new Uint8Array(bytes)); });
        watchWrites();
        if (recording) { hand(recording.bytes, recording.name); web.quitAsked = false; }
        removeRunDependency('ravolta-files');
      });
    }],
  };
  setTouchMode(matchMedia('(pointer: coarse)').matches);
  layout();
})();
