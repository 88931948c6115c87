// The web page in a real headless browser, driven by keys as a player
// drives it, set beside the desktop game:
//   - the start menu's picture, empty and filled in, read back from the page,
//     equals the desktop's scripted runner's shots pixel for pixel;
//   - what the button after "Exit!" shows ("More!" and its list, when the
//     program has screens behind it) equals the desktop's too;
//   - a one-lap race raced in the page (keys through the browser, a pause, an
//     Escape) gives frame by frame the same state as ravolta-replay playing
//     the recording the page made of it (every field of the race and the
//     frame loop's sound figures); the engine sound leaves Web Audio; the
//     frame intervals hold 40 ms; F12's screenshot and the race's download
//     hold what the page showed and recorded;
//   - settings and records written in the page survive a reload;
//   - a recording named by ?play= (same site only) and one dropped on the
//     page play to their end, as the desktop plays them;
//   - a pad drives the car, and one without a standard mapping by its first
//     axis; "Exit!" ends the game and a key starts it again;
//   - all of it served by the page's own server under the strict policy
//     (nothing refused), the WebAssembly compressed and fetched once;
//   - phone and desktop viewports (DPR 1 to 3): the whole picture, the
//     buttons and the touch controls inside, apart, no scrolling;
//   - a touch-only player taps the menu, types with the system keyboard and
//     drives a lap on the touch controls, frame for frame the desktop's run
//     of its recording; the controls hide at a key;
//   - a hidden page runs no race frame and plays no sound, and the pause
//     stands on return until a key; Shift+Tab reaches the page's buttons;
//   - no IndexedDB, a throwing one, no WebAssembly, WebAssembly blocked by
//     the policy, no AudioWorklet: the page says so (and plays where it can);
//   - offline after one load, and a new version taken on the next load.
// It reports its figures (frame intervals, load to menu, the
// download's compressed size, the page's benchmark beside the native one).
// Usage: node web_test.mjs SITE_DIR BUILD_DIR SOURCE_DIR OUT_DIR
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { launch, servePage, setHidden, sleep } from './browser.mjs';

const [site, build, source, out] = process.argv.slice(2).map((p) => path.resolve(p));
const rootSource = source;
const assets = path.join(source, 'assets');
fs.mkdirSync(out, { recursive: true });
const served = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-served-'));
const failures = [];
const figures = {};
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

// ---- the desktop side ----

function desktopReplay(script, name, extra = []) {
  const file = path.join(served, name + '.script');
  fs.writeFileSync(file, script);
  const dir = path.join(out, 'desktop-' + name);
  execFileSync(path.join(build, 'ravolta-replay'), [...extra, file, dir], { cwd: assets, stdio: 'pipe', env: scratchEnv() });
  return dir;
}
function scratchEnv() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-home-'));
  return { ...process.env, HOME: home, XDG_CONFIG_HOME: home + '/c', XDG_DATA_HOME: home + '/d', XDG_PICTURES_DIR: home + '/p' };
}
// A frame's state with the two readings of the clock left out: the page's
// is the browser's, the desktop's the scripted runner's; everything else
// (the frame loop's sound figures, every field of the race) must agree.
function frameState(line) {
  const frame = JSON.parse(line);
  delete frame.time;
  delete frame.audioClock;
  return JSON.stringify(frame);
}
// Each frame's state as the desktop plays the recording (ravolta-replay
// --play, headless); a cut recording fails the check but still gives the
// frames before the cut.
let plays = 0;
function desktopFrames(recording) {
  const dir = path.join(out, 'desktop-play-' + (++plays));
  try {
    execFileSync(path.join(build, 'ravolta-replay'), ['--play', recording, dir], { cwd: assets, env: scratchEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    check(false, `the desktop plays ${path.basename(recording)}: ${error.stderr}`);
  }
  const frames = path.join(dir, 'frames.jsonl');
  if (!fs.existsSync(frames)) return [];
  return fs.readFileSync(frames, 'utf8').split('\n').filter((l) => l.length > 0).map(frameState);
}
// The first frame where two runs differ, -1 when none does.
function firstDifference(a, b) {
  for (let i = 0; i < Math.max(a.length, b.length); i++) if (a[i] !== b[i]) return i;
  return -1;
}

// A PNG as written by the game or the browser: 8-bit RGB or RGBA, any filter.
function decodePng(bytes) {
  let at = 8, width = 0, height = 0, channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[body[9]];
      if (body[8] !== 8 || !channels || body[12] !== 0) throw new Error('unexpected PNG kind');
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rgb = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride), row = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      row[i] = (line[i] + predictor) & 255;
    }
    for (let x = 0; x < width; x++) row.copy(rgb, (y * width + x) * 3, x * channels, x * channels + 3);
    [previous, row] = [row, previous];
  }
  return { width, height, rgb };
}
function differingPixels(a, b) {
  if (a.width !== b.width || a.height !== b.height) return Infinity;
  let n = 0;
  for (let i = 0; i < a.rgb.length; i += 3)
    if (a.rgb[i] !== b.rgb[i] || a.rgb[i + 1] !== b.rgb[i + 1] || a.rgb[i + 2] !== b.rgb[i + 2]) n++;
  return n;
}

// ---- the page's side: the page's own server (make web-serve's), of the
// site and of the test's files under /test/ ----

const SETTINGS_FILE = '/persist/.config/ravolta/settings.ini';

const servers = [];
function serve(root, testRoot, policy) {
  return servePage(source, root, { files: ['test=' + testRoot], policy }).then((s) => {
    servers.push(s.child);
    return s;
  });
}

async function openPage(browser, url, downloads, responses) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => failures.push('page error: ' + e.message));
  if (responses) page.on('response', (r) => responses.push({ url: r.url(), headers: r.headers() }));
  await page.evaluateOnNewDocument(() => {
    window.refused = [];
    document.addEventListener('securitypolicyviolation', (e) => window.refused.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') console.log('  page says: ' + m.text()); });
  if (downloads) {
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  await page.goto(url);
  await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 20000 });
  return page;
}

// The canvas as the page shows it, RGB.
async function canvasPixels(page) {
  const bytes = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 4) s += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
    return btoa(s);
  });
  return { width: 640, height: 400, rgb: Buffer.from(bytes, 'base64') };
}
async function readPageFile(page, file) {
  const text = await page.evaluate((f) => {
    try {
      const data = FS.readFile(f);
      let s = '';
      for (const b of data) s += String.fromCharCode(b);
      return btoa(s);
    } catch (e) { return null; }
  }, file);
  return text === null ? null : Buffer.from(text, 'base64');
}
// The start menu filled in as a player does: circuit 0, the laps, both
// names, the focus left on "One player!".
async function fillMenu(page, laps, name1, name2) {
  await page.keyboard.press('Enter');
  for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
  for (const text of [laps, name1, name2]) {
    await page.keyboard.type(text);
    await page.keyboard.press('Tab');
  }
}
// Waits until the game sits in a wait for input (the menu), a while after `since`.
async function menuWaiting(page) {
  const mark = await page.evaluate(() => Module.web.raceFrameTimes.length);
  for (let i = 0; i < 100; i++) {
    await sleep(100);
    const now = await page.evaluate(() => Module.web.raceFrameTimes.length);
    if (now === mark) return;
  }
}

// ---- any screen: the whole picture in the viewport, never a scroll ----

const PHONE = { isMobile: true, hasTouch: true };
const VIEWPORTS = [
  { width: 360, height: 640, deviceScaleFactor: 1, ...PHONE },
  { width: 360, height: 640, deviceScaleFactor: 2, ...PHONE },
  { width: 360, height: 640, deviceScaleFactor: 3, ...PHONE },
  { width: 640, height: 360, deviceScaleFactor: 1, ...PHONE },
  { width: 640, height: 360, deviceScaleFactor: 2, ...PHONE },
  { width: 640, height: 360, deviceScaleFactor: 3, ...PHONE },
  { width: 800, height: 600, deviceScaleFactor: 1 },
  { width: 1280, height: 720, deviceScaleFactor: 1.5 },
  { width: 1920, height: 1080, deviceScaleFactor: 2 },
];
// Where everything stands: the canvas, the page's bar and the touch
// controls, in the viewport's pixels.
async function placement(page) {
  return page.evaluate(() => {
    const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height }; };
    return {
      view: { w: innerWidth, h: innerHeight }, ratio: devicePixelRatio,
      scroll: { w: document.scrollingElement.scrollWidth, h: document.scrollingElement.scrollHeight },
      canvas: box('screen'), bar: box('bar'), steer: box('steer'), pedals: box('pedals'),
      touch: document.body.classList.contains('touch'), crisp: document.getElementById('screen').classList.contains('crisp'),
    };
  });
}
const inside = (b, v) => b.l >= -0.5 && b.t >= -0.5 && b.r <= v.w + 0.5 && b.b <= v.h + 0.5;
const apart = (a, b) => a.r <= b.l + 0.5 || b.r <= a.l + 0.5 || a.b <= b.t + 0.5 || b.b <= a.t + 0.5;

async function anyScreen(browser, origin) {
  for (const viewport of VIEWPORTS) {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    await page.goto(origin + '/');
    await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 20000 });
    const p = await placement(page);
    const what = `${viewport.width}x${viewport.height} at ${viewport.deviceScaleFactor}x${viewport.hasTouch ? ', touch' : ''}`;
    const devicePixels = p.canvas.w * p.ratio / 640;
    const controls = !p.touch || (inside(p.steer, p.view) && inside(p.pedals, p.view) && apart(p.steer, p.canvas) && apart(p.pedals, p.canvas));
    check(inside(p.canvas, p.view) && inside(p.bar, p.view) && apart(p.bar, p.canvas) && controls &&
      p.scroll.w <= p.view.w && p.scroll.h <= p.view.h && p.touch === !!viewport.hasTouch &&
      (p.crisp ? Math.abs(devicePixels - Math.round(devicePixels)) < 0.01 : devicePixels < 1 || p.canvas.w < 640),
      `${what}: the picture (${p.canvas.w.toFixed(0)}x${p.canvas.h.toFixed(0)}, ${p.crisp ? 'crisp' : 'smooth'}), ` +
      `the buttons${p.touch ? ' and the touch controls' : ''} inside, apart, no scrolling`);
    if (viewport.hasTouch && viewport.deviceScaleFactor === 2)
      await page.screenshot({ path: path.join(out, `phone-${viewport.width > viewport.height ? 'landscape' : 'portrait'}.png`) });
    await page.close();
  }
}

// ---- a touch-only player: the menu by taps and the system keyboard, a lap
// driven on the touch controls (several fingers at once) ----

// Where a point of the game's 640 x 400 screen is in the viewport.
async function onScreen(page, x, y) {
  const r = await page.evaluate(() => { const b = document.getElementById('screen').getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; });
  return { x: r[0] + x * r[2] / 640, y: r[1] + y * r[3] / 400 };
}
async function centreOf(page, selector) {
  return page.$eval(selector, (e) => { const b = e.getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }; });
}
async function tapScreen(page, x, y) {
  const at = await onScreen(page, x, y);
  await page.touchscreen.tap(at.x, at.y);
  await sleep(150);
}

async function touchOnlyLap(browser, origin) {
  const page = await browser.newPage();
  await page.setViewport({ width: 640, height: 360, deviceScaleFactor: 2, ...PHONE });
  page.on('pageerror', (e) => failures.push('page error: ' + e.message));
  await page.goto(origin + '/?probe');
  await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 20000 });
  const cdp = await page.createCDPSession();
  // The menu: circuit 2, one lap, a name (typed as a phone's keyboard types:
  // text inserted into the focused field), "One player!".
  await tapScreen(page, 2 * 210, 2 * 41);
  await tapScreen(page, 2 * 172, 2 * 133);
  const keyboard = await page.evaluate(() => document.activeElement.id);
  await cdp.send('Input.insertText', { text: '1' });
  await tapScreen(page, 2 * 200, 2 * 149);
  await cdp.send('Input.insertText', { text: 'Tia' });
  await sleep(200);
  await page.screenshot({ path: path.join(out, 'touch-menu.png') });
  // Full screen on a touch screen is the whole page's: the controls stay.
  const full = await centreOf(page, '#full');
  await page.touchscreen.tap(full.x, full.y);
  await sleep(400);
  const fullPage = await page.evaluate(() => [document.fullscreenElement === document.body,
    getComputedStyle(document.getElementById('pedals')).display]);
  await page.evaluate(() => document.exitFullscreen());
  await sleep(400);
  check(fullPage[0] && fullPage[1] !== 'none', `full screen on a touch screen keeps the controls (${fullPage})`);
  await tapScreen(page, 2 * 84, 2 * 188);
  const started = await page.waitForFunction(() => Module.web.raceFrameTimes.length > 0, { timeout: 5000 }).then(() => true, () => false);
  check(keyboard === 'typing' && started, `taps pick the circuit, the fields (with the system keyboard: ${keyboard}) and "One player!"`);
  if (!started) { await page.close(); return; }

  // The robot's way of driving (tests/game/whole_race_test.cpp), on the
  // touch controls: each control a finger of its own.
  const spots = {};
  for (const [name, pad] of [['go', 0], ['brake', 1], ['left', 14], ['right', 15], ['esc', 8]])
    spots[name] = await centreOf(page, `.touch-pad button[data-pad="${pad}"]`);
  let fingers = new Set();
  const press = async (wanted) => {
    const same = wanted.size === fingers.size && [...wanted].every((f) => fingers.has(f));
    if (same) return;
    const ids = { go: 1, brake: 2, left: 3, right: 4, esc: 5 };
    const points = [...wanted].map((f) => ({ x: spots[f].x, y: spots[f].y, id: ids[f] }));
    // The emulated screen lifts fingers all together only: a finger lifted
    // alone is every finger lifted and the others put down again.
    const lifted = [...fingers].some((f) => !wanted.has(f));
    if (lifted || !points.length) await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    if (points.length)
      await cdp.send('Input.dispatchTouchEvent', { type: fingers.size && !lifted ? 'touchMove' : 'touchStart', touchPoints: points });
    fingers = wanted;
  };
  let most = 0, shot = false;
  const until = Date.now() + 120000;
  for (;;) {
    const state = await page.evaluate(() => {
      const last = Module.web.probeLines[Module.web.probeLines.length - 1];
      return last && JSON.parse(last);
    });
    if (!state || Date.now() > until) break;
    const car = state.car1;
    if (car.lapsDone >= 1) break;
    let allowed = 11, distance = -car.segmentPos;
    for (let k = 0; k < 4; k++) {
      const segment = (car.segment + k) % state.segmentCount;
      const curve = Math.max(Math.abs(state.curves[segment]), k === 0 ? Math.abs(car.curve) : 0);
      const limit = curve === 0 ? 11 : 0.75 * 5 / (0.0045 * curve);
      allowed = Math.min(allowed, Math.sqrt(limit * limit + Math.max(0, distance) / 1.3));
      distance += 100;
    }
    const place = car.lateral + car.drift;
    const wanted = new Set();
    if (car.speed < allowed - 0.2) wanted.add('go');
    else if (car.speed > allowed + 0.1) wanted.add('brake');
    if (place > -80) wanted.add('left');
    if (place < -90) wanted.add('right');
    most = Math.max(most, wanted.size);
    await press(wanted);
    if (state.frame >= 300 && !shot) {
      shot = true;
      await page.screenshot({ path: path.join(out, 'touch-race.png') });
    }
    await sleep(20);
  }
  await press(new Set(['esc']));
  await sleep(200);
  await press(new Set());
  await menuWaiting(page);
  const lines = await page.evaluate(() => Module.web.probeLines);
  const lapped = lines.length > 0 && JSON.parse(lines[lines.length - 1]).car1.lapsDone >= 1;
  const names = await page.evaluate(() => FS.readdir('/recordings').filter((n) => n.endsWith('.ravrec')));
  const recordingFile = path.join(out, 'touch-race.ravrec');
  fs.writeFileSync(recordingFile, await readPageFile(page, '/recordings/' + names[names.length - 1]));
  const pageFrames = lines.map(frameState);
  const desktop = desktopFrames(recordingFile);
  const differs = firstDifference(pageFrames, desktop);
  const first = lines.length ? JSON.parse(lines[0]) : {};
  await page.keyboard.press('Shift');
  const hiddenByKey = await page.evaluate(() => !document.body.classList.contains('touch'));
  await page.touchscreen.tap(5, 5);
  const backOnTouch = await page.evaluate(() => document.body.classList.contains('touch'));
  check(hiddenByKey && backOnTouch, 'the touch controls hide at a key and come back at the next touch');
  check(lapped && most >= 2 && first.trackIndex === 2 && first.lapCount === 1 && /^Tia /.test(first.car1.name) && differs < 0,
    `a lap driven by touch alone (up to ${most} fingers at once) on circuit ${first.trackIndex}: ${pageFrames.length} frames, ` +
    (differs < 0 ? 'every one as the desktop plays its recording' : `first difference at frame ${differs}`));
  await page.close();
}

// ---- a hidden page: no race frame, no sound; the pause stands on return ----

async function hiddenPage(browser, origin) {
  const page = await openPage(browser, origin + '/?probe');
  await fillMenu(page, '3', 'Ann', 'Bob');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Module.web.raceFrameTimes.length > 0, { timeout: 5000 });
  await page.keyboard.down('ArrowUp');
  await sleep(1500);
  await page.keyboard.up('ArrowUp');
  const frames = () => page.evaluate(() => Module.web.probeLines.length);
  const sound = () => page.evaluate(() => Module.web.audio.context && Module.web.audio.context.state);
  const soundBefore = await sound();
  await setHidden(page, true);
  await sleep(200);
  const hiddenAt = await frames();
  await sleep(2000);
  const hiddenEnd = await frames();
  const soundHidden = await sound();
  await setHidden(page, false);
  await sleep(1000);
  const shown = await frames();
  const said = await page.evaluate(() => document.getElementById('notice').textContent);
  await page.keyboard.press('Space');
  await sleep(1000);
  const resumed = await frames();
  const soundAfter = await sound();
  check(soundBefore === 'running' && hiddenEnd === hiddenAt && soundHidden === 'suspended' && shown === hiddenAt &&
    /paused/.test(said) && resumed > shown + 10 && soundAfter === 'running',
    `hidden: no race frame (${hiddenAt} then ${hiddenEnd}) and the sound ${soundHidden}; shown: still paused (${shown}, "${said}"); ` +
    `a key goes on (${resumed} frames, sound ${soundAfter})`);
  await page.close();
}

// ---- offline, and a new version taken on the next load ----

async function offlineAndNewVersion(source) {
  const site = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-site-'));
  for (const name of fs.readdirSync(source)) fs.copyFileSync(path.join(source, name), path.join(site, name));
  const server = await serve(site, served);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-profile-'));
  const browser = await launch(profile);
  try {
    let page = await openPage(browser, server.origin + '/');
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 20000 });
    const marked = () => page.evaluate(() => [...document.styleSheets].some((sheet) =>
      [...sheet.cssRules].some((rule) => rule.selectorText === '#ravolta-new-version')));
    // A new version on the server: another page.css, the site's last step run again.
    fs.appendFileSync(path.join(site, 'page.css'), '#ravolta-new-version { order: 1; }\n');
    execFileSync('cmake', [`-DSITE=${site}`, `-DPAGE=${path.join(rootSource, 'web', 'index.html')}`,
      `-DWORKER=${path.join(rootSource, 'web', 'sw.js')}`, '-P', path.join(rootSource, 'web', 'site.cmake')]);
    await page.reload();
    await page.waitForFunction(() => Module.web.menuReadyAt > 0, { timeout: 20000 });
    const oldStill = !(await marked());
    await page.waitForFunction(() => /new version/.test(document.getElementById('notice').textContent), { timeout: 20000 }).catch(() => {});
    const said = await page.evaluate(() => document.getElementById('notice').textContent);
    await page.reload();
    await page.waitForFunction(() => Module.web.menuReadyAt > 0, { timeout: 20000 });
    const taken = await marked();
    const caches = await page.evaluate(() => caches.keys());
    check(oldStill && /new version/.test(said) && taken && caches.length === 1,
      `a new version served is fetched while the old one runs ("${said}") and taken on the next load (caches: ${caches.join(' ')})`);
    // No network at all: the server gone, the browser offline.
    server.close();
    await page.setOfflineMode(true);
    await page.reload();
    const ready = await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 20000 }).then(() => true, () => false);
    const pixels = ready ? differingPixels(await canvasPixels(page), decodePng(fs.readFileSync(path.join(out, 'desktop-menu', 'empty.png')))) : -1;
    await page.screenshot({ path: path.join(out, 'offline-load.png') });
    check(ready && pixels === 0, `with no network the page starts the game from its offline copy (${pixels} pixels differ from the desktop's menu)`);
  } finally {
    await browser.close();
    server.close();
  }
}

// ---- plain words on every fault; the strict policy ----

const FAULTS = [
  { what: 'no IndexedDB', before: () => Object.defineProperty(window, 'indexedDB', { value: undefined }),
    plays: true, where: '#notice', says: /settings and records will not be kept/ },
  { what: 'an IndexedDB that throws', before: () => Object.defineProperty(window, 'indexedDB', { value: { open() { throw new Error('denied'); } } }),
    plays: true, where: '#notice', says: /settings and records will not be kept/ },
  { what: 'no WebAssembly', before: () => { delete window.WebAssembly; },
    plays: false, where: '#fault', says: /has no WebAssembly/ },
  { what: 'WebAssembly blocked by the site\'s policy', policy: "default-src 'self'; script-src 'self'",
    plays: false, where: '#fault', says: /Content-Security-Policy does not allow WebAssembly/ },
  { what: 'a script this browser cannot read', broken: 'page.js',
    plays: false, where: '#fault', says: /Ravolta could not start: .+ a current browser is needed/ },
  { what: 'no AudioWorklet', before: () => { delete window.AudioWorkletNode; }, key: true,
    plays: true, where: '#notice', says: /No sound: this browser has no AudioWorklet/ },
];

async function faults(browser) {
  for (const f of FAULTS) {
    let root = site;
    if (f.broken) {
      root = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-broken-'));
      for (const name of fs.readdirSync(site)) if (!/\.(gz|br)$/.test(name)) fs.copyFileSync(path.join(site, name), path.join(root, name));
      fs.writeFileSync(path.join(root, f.broken), 'const (this browser) => cannot read;\n');
    }
    const server = await serve(root, served, f.policy);
    const page = await browser.newPage();
    if (f.before) await page.evaluateOnNewDocument(f.before);
    await page.goto(server.origin + '/');
    const ready = await page.waitForFunction(() => window.Module && Module.web && Module.web.menuReadyAt > 0, { timeout: f.plays ? 20000 : 3000 })
      .then(() => true, () => false);
    if (f.key) { await page.keyboard.press('Shift'); await sleep(500); }
    const text = await page.evaluate((where) => { const e = document.querySelector(where); return e && !e.hidden ? e.textContent : ''; }, f.where);
    check(ready === f.plays && f.says.test(text), `${f.what}: ${f.plays ? 'the game plays and' : 'no game, and'} the page says "${text}"`);
    await page.close();
    server.close();
  }
}

// The page's own buttons from the keyboard; the page labelled for screen readers.
async function pageKeyboard(browser, origin) {
  const page = await openPage(browser, origin + '/');
  const before = await canvasPixels(page);
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  const reached = await page.evaluate(() => document.activeElement.id);
  await page.keyboard.press('Escape');
  const back = await page.evaluate(() => document.activeElement.id);
  await page.keyboard.press('Tab');
  await sleep(200);
  const menuTook = differingPixels(await canvasPixels(page), before) > 0;
  const labels = await page.evaluate(() => [document.getElementById('screen').getAttribute('aria-label'),
    document.getElementById('notice').getAttribute('role'), document.getElementById('bar').getAttribute('role')]);
  const cdp = await page.createCDPSession();
  const manifest = await cdp.send('Page.getAppManifest');
  const icons = JSON.parse(manifest.data || '{}').icons || [];
  check(manifest.errors.length === 0 && icons.some((i) => i.sizes === '512x512') && icons.some((i) => i.sizes === '192x192'),
    `the manifest reads without an error, with icons of ${icons.map((i) => i.sizes).join(', ')}`);
  check(reached === 'full' && back === 'screen' && menuTook && labels[0] && labels[1] === 'status' && labels[2] === 'toolbar',
    `Shift+Tab reaches the page's buttons (${reached}), Escape goes back (${back}), Tab stays the menu's; the canvas labelled, the status a live region`);
  await page.close();
}

function percentile(sorted, p) { return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]; }
function intervalFigures(times) {
  const intervals = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
  const mean = intervals.reduce((sum, v) => sum + v, 0) / Math.max(1, intervals.length);
  return { count: intervals.length, median: percentile(intervals, 0.5), p99: percentile(intervals, 0.99), max: intervals[intervals.length - 1], mean };
}

// The pixels the page shows once it has caught up with what it was sent: a
// busy machine may take its time over the keys, never this long.
async function settledDifference(page, expected, seconds = 10) {
  let differs = Infinity;
  for (const until = Date.now() + 1000 * seconds; differs !== 0 && Date.now() < until; await sleep(100))
    differs = differingPixels(await canvasPixels(page), expected);
  return differs;
}
async function becomes(page, condition, seconds = 10) {
  return page.waitForFunction(condition, { timeout: 1000 * seconds }).then(() => true, () => false);
}
// A file as the page's storage holds it for the next visit (Emscripten keeps
// the persistent folder in IndexedDB, one entry a file), or null.
async function storedText(page, file) {
  return page.evaluate((file) => new Promise((resolve) => {
    const open = indexedDB.open('/persist');
    open.onerror = () => resolve(null);
    open.onsuccess = () => {
      try {
        const get = open.result.transaction('FILE_DATA').objectStore('FILE_DATA').get(file);
        get.onsuccess = () => resolve(get.result?.contents ? new TextDecoder().decode(get.result.contents) : null);
        get.onerror = () => resolve(null);
      } catch (e) { resolve(null); }
      open.result.close();
    };
  }), file);
}

// A plain sleeper beside the race, on a thread of its own in the same page,
// paced as the game paces its frames (40 ms from its last wake: the
// browser's timers to 2 ms short of it, then yields): how late this machine
// wakes anyone at the moment, which the game's frame intervals are held to.
// Served from the test's own folder: the strict policy takes no worker
// made from a blob.
const PACER_CODE = `
      const channel = new MessageChannel();
      let next = null;
      channel.port1.onmessage = () => next();
      const soon = (f) => { next = f; channel.port2.postMessage(0); };
      const wakes = [];
      const frame = (since) => {
        const step = () => {
          const left = since + 40 - performance.now();
          if (left > 2.5) setTimeout(step, left - 2);
          else if (left > 0) soon(step);
          else { const now = performance.now(); wakes.push(performance.timeOrigin + now); frame(now); }
        };
        soon(step);
      };
      onmessage = () => postMessage(wakes);
      frame(performance.now());`;
fs.writeFileSync(path.join(served, 'pacer.js'), PACER_CODE);
async function startReferencePacer(page) {
  await page.evaluate(() => {
    window.referencePacer = new Worker('/test/pacer.js');
  });
}
// Its wakes, on the page's own clock.
async function referenceWakes(page) {
  return page.evaluate(() => new Promise((resolve) => {
    referencePacer.onmessage = (m) => {
      referencePacer.terminate();
      resolve(m.data.map((t) => t - performance.timeOrigin));
    };
    referencePacer.postMessage(0);
  }));
}

async function main() {
  // The download: every file a first load fetches (those the service worker
  // keeps, and itself), gzip -9 as a server would compress them, and as the
  // page's server sends them (the smaller copy it has beside each).
  const worker = fs.readFileSync(path.join(site, 'sw.js'), 'utf8');
  const fetched = [...JSON.parse(/const FILES = (\[.*\]);/.exec(worker)[1].replace(/'/g, '"')), 'sw.js'];
  figures.downloadGzipBytes = 0;
  figures.downloadSentBytes = 0;
  for (const name of fetched) {
    const file = path.join(site, name);
    figures.downloadGzipBytes += zlib.gzipSync(fs.readFileSync(file), { level: 9 }).length;
    figures.downloadSentBytes += Math.min(...['', '.br', '.gz'].filter((x) => fs.existsSync(file + x)).map((x) => fs.statSync(file + x).size));
  }

  const server = await serve(site, served);
  const origin = server.origin;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-profile-'));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-downloads-'));
  let browser = await launch(profile);
  try {
    // ---- the menu, pixel for pixel ----
    const menuKeys = '{Enter}{Tab}{Tab}{Tab}3{Tab}Rosa{Tab}Ben{Tab}';
    const desktopMenu = desktopReplay(`0 shot empty\n0 type ${menuKeys}\n0.5 shot filled\n1 quit\n`, 'menu');
    let page = await openPage(browser, origin + '/', downloads);
    figures.loadToMenuMs = await page.evaluate(() => Module.web.menuReadyAt);
    const empty = differingPixels(await canvasPixels(page), decodePng(fs.readFileSync(path.join(desktopMenu, 'empty.png'))));
    check(empty === 0, `the empty start menu equals the desktop's (${empty} pixels differ)`);
    await fillMenu(page, '3', 'Rosa', 'Ben');
    const filled = await settledDifference(page, decodePng(fs.readFileSync(path.join(desktopMenu, 'filled.png'))));
    check(filled === 0, `the filled-in menu typed through the browser equals the desktop's (${filled} pixels differ)`);
    await page.screenshot({ path: path.join(out, 'page-menu.png') });

    // F12: the picture shown, downloaded as a PNG.
    await page.keyboard.press('F12');
    let shot = null;
    for (let i = 0; i < 200 && !shot; i++) {
      await sleep(100);
      shot = fs.readdirSync(downloads).find((n) => /^ravolta-\d{4}-\d\d-\d\d-\d{6}\.png$/.test(n));
    }
    check(shot && differingPixels(decodePng(fs.readFileSync(path.join(downloads, shot))), await canvasPixels(page)) === 0,
      `F12 downloads the picture shown as ${shot}`);

    // Alt+Enter: full screen and back; the page starts inside the page, so
    // leaving full screen is what the settings (full screen by default) keep.
    const altEnter = async () => {
      await page.keyboard.down('Alt');
      await page.keyboard.press('Enter');
      await page.keyboard.up('Alt');
    };
    await altEnter();
    check(await becomes(page, () => Module.web.fullScreen()), 'Alt+Enter puts the game full screen');
    await altEnter();
    check(await becomes(page, () => !Module.web.fullScreen()), 'and Alt+Enter again back into the page');
    // Closed only once the page has stored what the game wrote of it.
    for (const until = Date.now() + 10000; Date.now() < until; await sleep(100))
      if (/^fullscreen = no$/m.test(await storedText(page, SETTINGS_FILE) ?? '')) break;
    await page.close();

    // The button after "Exit!": "More!" and the list of screens behind it
    // when the program has any (opened through the menu's hooks, which wait
    // for keys of their own), else round to the first circuit. Either way
    // the page shows what the desktop shows.
    const desktopMore = desktopReplay('0 type {Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}\n0.5 shot more\n1 quit\n', 'more');
    page = await openPage(browser, origin + '/');
    for (let i = 0; i < 10; i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    const more = await settledDifference(page, decodePng(fs.readFileSync(path.join(desktopMore, 'more.png'))));
    check(more === 0, `the tenth Tab and Enter show what they show on the desktop (${more} pixels differ)`);
    await page.close();

    // The Settings and Controls screens behind it: the desktop's, and what
    // they change kept where the page keeps its other settings, still there
    // after a reload. In a context of its own, so that the settings start
    // at their defaults, as the desktop's scripted runner has them.
    const desktopSettings = desktopReplay(
      '0 type {Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}\n0.5 type {Down}{Down}{Down}{Enter}\n1 shot settings\n2 quit\n',
      'settings');
    const fresh = await browser.createBrowserContext();
    page = await openPage(fresh, origin + '/');
    for (let i = 0; i < 10; i++) await page.keyboard.press('Tab');
    for (const key of ['Enter', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter']) await page.keyboard.press(key);
    await sleep(300);
    const settingsScreen = differingPixels(await canvasPixels(page),
      decodePng(fs.readFileSync(path.join(desktopSettings, 'settings.png'))));
    check(settingsScreen === 0, `"Settings" shows what it shows on the desktop (${settingsScreen} pixels differ)`);
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter', 'Escape', 'ArrowDown', 'Enter', 'Enter'])
      await page.keyboard.press(key);
    await sleep(300);
    await page.keyboard.press('KeyK');
    await sleep(500);
    const pageSettings = '/persist/.config/ravolta/settings.ini';
    const changed = await readPageFile(page, pageSettings);
    check(changed && /^mute = yes$/m.test(changed.toString()) && /^player1_throttle = K$/m.test(changed.toString()),
      `the screens' changes are in the page's settings at once: ${changed && JSON.stringify(changed.toString())}`);
    await page.waitForFunction(() => Module.web.syncs > 0, { timeout: 5000 }).catch(() => {});
    await page.reload();
    await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 20000 });
    const kept = await readPageFile(page, pageSettings);
    check(kept && changed && kept.equals(changed), 'and still there after a reload');
    await page.close();
    await fresh.close();

    // ---- a race through the browser's keys, under the strict policy: the
    // page's server sends it and the compressed copies; nothing is refused ----
    const responses = [];
    page = await openPage(browser, origin + '/?probe', downloads, responses);
    const servedAs = (name) => responses.filter((r) => new URL(r.url).pathname === '/' + name);
    const policy = (servedAs('')[0] || { headers: {} }).headers['content-security-policy'] || '';
    const wasm = servedAs('ravolta.wasm');
    check(policy.includes("script-src 'self' 'wasm-unsafe-eval'") && wasm.length === 1 &&
      /^(br|gzip)$/.test(wasm[0].headers['content-encoding'] || ''),
      `the page comes under "${policy}"; its WebAssembly fetched once (${wasm.length}), ` +
      `compressed (${wasm.length && wasm[0].headers['content-encoding']})`);
    await fillMenu(page, '1', 'Ann', 'Bob');
    await page.keyboard.press('Enter');  // "One player!"
    await page.waitForFunction(() => Module.web.raceFrameTimes.length > 0, { timeout: 30000 });
    const raceStart = await page.evaluate(() => performance.now());
    await startReferencePacer(page);
    await page.keyboard.down('ArrowUp');
    // A weave for 23 s: left a little, right a little; the frame intervals
    // are taken from 1 s to 21 s.
    for (let t = 0; t < 23; t += 2) {
      await sleep(1400);
      const key = (t / 2) % 2 ? 'ArrowRight' : 'ArrowLeft';
      await page.keyboard.down(key);
      await sleep(600);
      await page.keyboard.up(key);
      if (t === 4) check(await page.evaluate(() => Module.web.audio.running && Module.web.audio.peak() > 0.01),
        'the engine sound leaves Web Audio, started by the first key');
      if (t === 6) await page.screenshot({ path: path.join(out, 'page-race.png') });
    }
    const inWindow = (t) => t >= raceStart + 1000 && t <= raceStart + 21000;
    const fi = figures.frameIntervalsMs = intervalFigures((await page.evaluate(() => Module.web.raceFrameTimes)).filter(inWindow));
    const ri = figures.referenceIntervalsMs = intervalFigures((await referenceWakes(page)).filter(inWindow));
    // Paced as the sleeper is, the frames are nearly as many (the page's
    // own work is stretched too on a busy machine), their median as near
    // 40 ms and their 99th percentile within 10 ms of 40 ms and of twice the
    // sleeper's lateness: a busy machine holds both back alike.
    const late = Math.max(0, ri.p99 - 40);
    check(fi.count >= 0.9 * 20000 / Math.max(40, ri.mean) && Math.abs(fi.median - ri.median) <= 1 && fi.p99 < 50 + 2 * late,
      `frame intervals over 20 s: median ${fi.median.toFixed(2)} ms, 99th percentile ${fi.p99.toFixed(2)} ms (${fi.count}); ` +
      `a sleeper beside them: ${ri.median.toFixed(2)} ms, ${ri.p99.toFixed(2)} ms (${ri.count})`);
    // A pause (P, then any key), then on until the computer car has finished its lap.
    await page.keyboard.press('p');
    await sleep(1000);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => {
      const last = Module.web.probeLines[Module.web.probeLines.length - 1];
      return last && JSON.parse(last).car2.lapsDone >= 1;
    }, { timeout: 30000 })
      .catch(() => failures.push('the computer car never finished its lap'));
    await sleep(500);
    await page.keyboard.up('ArrowUp');
    // Escape ends a race while held at the top of a frame, as a player holds it.
    await page.keyboard.down('Escape');
    await sleep(200);
    await page.keyboard.up('Escape');
    await menuWaiting(page);
    const refused = await page.evaluate(() => window.refused);
    check(refused.length === 0, `the strict policy refused nothing through the race (${refused.join(', ')})`);
    const pageLines = await page.evaluate(() => Module.web.probeLines);
    const pageFrames = pageLines.map(frameState);

    // The page's recording, played by the desktop.
    const names = await page.evaluate(() => FS.readdir('/recordings').filter((n) => n.endsWith('.ravrec')));
    check(names.length === 1, `the race was recorded in the page (${names.join(' ')})`);
    const recording = await readPageFile(page, '/recordings/' + names[0]);
    const recordingFile = path.join(out, 'page-race.ravrec');
    fs.writeFileSync(recordingFile, recording);
    const desktopRace = desktopFrames(recordingFile);
    const differs = firstDifference(pageFrames, desktopRace);
    check(pageFrames.length > 700 && differs < 0,
      `${pageFrames.length} race frames in the page, ${desktopRace.length} from the desktop playing its recording` +
      (differs < 0 ? ', every one the same' : `; first difference at frame ${differs}:\n  page:    ${pageFrames[differs]}\n  desktop: ${desktopRace[differs]}`));
    fs.writeFileSync(path.join(out, 'page-race-frames.jsonl'), pageLines.join('\n') + '\n');

    // The race offered as a download.
    await page.click('#download');
    let got = null;
    for (let i = 0; i < 200 && !got; i++) {
      await sleep(100);
      got = fs.readdirSync(downloads).find((n) => n.endsWith('.ravrec'));
    }
    check(got && fs.readFileSync(path.join(downloads, got)).equals(recording), `the last race downloads as ${got}`);

    // Settings and records: in the page's storage, and still there after a reload.
    const settingsFile = SETTINGS_FILE;
    const recordsFile = '/persist/.local/share/ravolta/records';
    const settings = await readPageFile(page, settingsFile);
    const records = await readPageFile(page, recordsFile);
    check(settings && /^fullscreen = no$/m.test(settings.toString()), 'the way back from full screen was saved in the settings');
    check(records && /^0 [0-9.]+ ".*"$/m.test(records.toString()), `the computer car's lap was saved as the record: ${records}`);
    await page.waitForFunction(() => Module.web.syncs > 0, { timeout: 5000 }).catch(() => {});
    await page.reload();
    await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 20000 });
    const settingsAfter = await readPageFile(page, settingsFile);
    const recordsAfter = await readPageFile(page, recordsFile);
    check(settingsAfter && settingsAfter.equals(settings) && recordsAfter && recordsAfter.equals(records),
      'settings and records survive a reload');
    await page.close();
    await browser.close();
    browser = await launch(profile);
    page = await openPage(browser, origin + '/');
    const recordsNewBrowser = await readPageFile(page, recordsFile);
    check(recordsNewBrowser && recordsNewBrowser.equals(records), 'and a new start of the browser');
    await page.close();

    // ---- recordings handed to the page ----
    const recorded = path.join(served, 'recorded');
    desktopReplay(`0 type {Enter}{Tab}{Tab}{Tab}2{Tab}Cy{Tab}Di{Tab}{Enter}\n0.04 down Up\n1.5 down Left\n2.2 up Left\n3 down Escape\n3.1 quit\n`,
      'short', ['--record', recorded]);
    const shortName = fs.readdirSync(recorded)[0];
    fs.copyFileSync(path.join(recorded, shortName), path.join(served, 'short.ravrec'));
    const shortFrames = desktopFrames(path.join(served, 'short.ravrec'));
    page = await openPage(browser, origin + '/?probe&play=/test/short.ravrec');
    await page.waitForFunction(() => Module.web.playbacks.length > 0, { timeout: 20000 }).catch(() => {});
    let played = await page.evaluate(() => [Module.web.playbacks, Module.web.probeLines]);
    check(played[0].length === 1 && played[0][0].status === 0 && played[0][0].frames === shortFrames.length &&
      shortFrames.length > 0 && firstDifference(played[1].map(frameState), shortFrames) < 0,
      `a recording given by ?play= plays to its end as on the desktop: ${JSON.stringify(played[0])}, ${shortFrames.length} frames on the desktop`);

    // Dropped on the page while the menu waits.
    await menuWaiting(page);
    await page.evaluate((bytes) => {
      const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], 'dropped.ravrec'));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, fs.readFileSync(path.join(served, 'short.ravrec')).toString('base64'));
    await page.waitForFunction(() => Module.web.playbacks.length > 1, { timeout: 20000 }).catch(() => {});
    played = await page.evaluate(() => Module.web.playbacks);
    check(played.length === 2 && played[1].status === 0 && played[1].frames === shortFrames.length,
      `a recording dropped on the page plays to its end: ${JSON.stringify(played[1])}`);
    await page.close();

    // A pad through the browser's gamepad interface: A holds the throttle;
    // then the same pad without a standard mapping drives by its first axis
    // and its buttons; Back ends the race; then "Exit!" and a new start from the page.
    page = await browser.newPage();
    await page.evaluateOnNewDocument(() => {
      const button = (pressed) => ({ pressed, value: pressed ? 1 : 0 });
      window.fakePad = { held: new Set(), mapping: 'standard', axes: [0, 0, 0, 0] };
      navigator.getGamepads = () => [{
        index: 0, connected: true, mapping: window.fakePad.mapping, axes: window.fakePad.axes,
        buttons: Array.from({ length: 17 }, (_, i) => button(window.fakePad.held.has(i))),
      }];
    });
    await page.goto(origin + '/?probe');
    await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 20000 });
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab']) await page.keyboard.press(key);
    await page.keyboard.type('1');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => Module.web.raceFrameTimes.length > 0, { timeout: 30000 });
    await page.evaluate(() => window.fakePad.held.add(0));
    const carSpeed = 'JSON.parse(Module.web.probeLines[Module.web.probeLines.length - 1]).car1.speed';
    await becomes(page, carSpeed + ' > 1');
    const speed = await page.evaluate(carSpeed);
    check(speed > 1, `a pad's A button drives player 1's car (speed ${speed.toFixed(2)})`);
    const lastCar = () => page.evaluate(() => JSON.parse(Module.web.probeLines[Module.web.probeLines.length - 1]).car1);
    const straight = await lastCar();
    await page.evaluate(() => { window.fakePad.mapping = ''; window.fakePad.axes = [-1, 0, 0, 0]; });
    await becomes(page, `JSON.parse(Module.web.probeLines[Module.web.probeLines.length - 1]).car1.lateral < ${straight.lateral - 5}`);
    const steered = await lastCar();
    await page.evaluate(() => { window.fakePad.axes = [0, 0, 0, 0]; });
    check(steered.speed > 1 && steered.lateral < straight.lateral - 5,
      `a pad with mapping "" drives by its buttons and first axis (speed ${steered.speed.toFixed(2)}, ` +
      `lateral ${straight.lateral.toFixed(1)} to ${steered.lateral.toFixed(1)})`);
    await page.evaluate(() => { window.fakePad.held.delete(0); window.fakePad.held.add(8); });
    await sleep(300);
    await page.evaluate(() => window.fakePad.held.delete(8));
    await menuWaiting(page);
    for (let i = 0; i < 9; i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => Module.web.ended, { timeout: 30000 }).catch(() => {});
    const ended = await page.evaluate(() => [Module.web.ended, document.getElementById('notice').textContent]);
    check(ended[0] && ended[0].status === 0 && /has ended/.test(ended[1]), `"Exit!" ends the game in the page: "${ended[1]}"`);
    const menusBefore = await page.evaluate(() => Module.web.pageEvents.length);
    await page.keyboard.press('Enter');
    const again = await settledDifference(page, decodePng(fs.readFileSync(path.join(desktopMenu, 'empty.png'))));
    check(again === 0 && menusBefore === 1, `a key starts it again at the empty menu (${again} pixels differ)`);
    await page.close();

    // Another site's file is not fetched.
    const elsewhere = `http://127.0.0.2:${server.port}/test/short.ravrec`;
    page = await openPage(browser, origin + '/?play=' + encodeURIComponent(elsewhere));
    await sleep(500);
    played = await page.evaluate(() => [Module.web.playbacks.length, document.getElementById('notice').textContent]);
    check(played[0] === 0 && /this site only/.test(played[1]), `?play= of another site is refused: "${played[1]}"`);
    await page.close();

    await anyScreen(browser, origin);
    await touchOnlyLap(browser, origin);
    await hiddenPage(browser, origin);
    await pageKeyboard(browser, origin);
    await faults(browser);
    await offlineAndNewVersion(site);

    // ---- the page's benchmark, beside the native one ----
    page = await openPage(browser, origin + '/?bench').catch(() => null);
    if (!page) page = (await browser.pages()).pop();
    await page.waitForFunction(() => Module.web.bench, { timeout: 60000 });
    figures.wasmFrame = await page.evaluate(() => Module.web.bench);
    const native = path.join(build, 'web_bench_native');
    if (fs.existsSync(native))
      figures.nativeFrame = JSON.parse(execFileSync(native, { cwd: assets, env: scratchEnv() }).toString());
  } finally {
    await browser.close();
    for (const child of servers) child.kill();
  }
  if (figures.nativeFrame) figures.wasmOverNative = figures.wasmFrame.medianFrameUs / figures.nativeFrame.medianFrameUs;
  fs.writeFileSync(path.join(out, 'web-figures.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log('figures: ' + JSON.stringify(figures));
  console.log(`web page: ${failures.length ? failures.length + ' failed' : 'all passed'}; pictures and figures in ${out}`);
  process.exit(failures.length ? 1 : 0);
}

main().catch((error) => { console.log('FAIL ' + (error.stack || error)); process.exit(1); });
