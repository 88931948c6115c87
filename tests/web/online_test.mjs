// The page racing online through a real ravolta-server with its door open,
// on loopback, in headless Chromium:
//   - the page hosts and the desktop game's headless peer (tools/net_peer)
//     joins by code; the page's tab is hidden for 5 s mid-race: its socket
//     goes quiet, both sides wait for the other ("Waiting for the other
//     player..."), and the race goes on in step when it is back;
//   - the desktop hosts and a page joins by its address's ?join=CODE; the
//     page's socket is cut under it mid-race (a proxy in front of the
//     door drops it, as a server or a line does): the page opens another
//     and the race goes on in step;
//   - a page against a page, in two browser contexts, the joiner by the
//     link the host's screen shows;
//   - the page hosts and the desktop joins, and ravolta-server is killed
//     mid-race and started again on the same ports: the page's socket is
//     closed by the server itself, both sides wait for the other, the
//     page opens a new socket, both ask the new server for their relayed
//     pair again, and the race goes on in step within 30 s;
// each race to its end (the host ends it once both cars are home), with
// the state hashes compared every second and never differing, and each
// side's recording playing back (ravolta-replay --play) to the very same
// frames as the other side's. And what the server is sent, both ways (the
// pages' WebSocket messages, seen by the browser, and the desktop's
// datagrams, through a forwarder in front of the server's UDP port),
// holds neither player's name nor a race message in the clear: every
// datagram is the rendezvous' or the link's, and the sealed ones are as
// even in their bytes as ciphertext is.
// Usage: node online_test.mjs SITE_DIR BUILD_DIR SOURCE_DIR OUT_DIR UDP_PORT
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { launch, servePage, setHidden, sleep } from './browser.mjs';

const [site, build, source, out] = process.argv.slice(2, 6).map((p) => path.resolve(p));
const udpPort = Number(process.argv[6]);
fs.mkdirSync(out, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-online-'));
const failures = [];
const children = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}
const NAMES = { pageHost: 'Annabel', desk: 'Desmond', pageJoin: 'Philippa', pageHost2: 'Quentin', pageJoin2: 'Rosalind',
  pageHost3: 'Theodora', desk3: 'Ulysses' };

// ---- the server, and what is in front of it ----

// ravolta-server with its door on a port of the system's choosing (or on
// `door`, as it was before a restart). `said()` is what it has written.
function startServer(door = 0, logName = 'server.log') {
  const child = spawn(path.join(build, 'ravolta-server'), ['--port', String(udpPort), '--ws', `127.0.0.1:${door}`, '--stats', '2'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(child);
  const log = fs.createWriteStream(path.join(out, logName));
  child.stderr.pipe(log);
  let seen = '';
  return new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      seen += d;
      const m = /by ws:\/\/ on TCP port (\d+)/.exec(seen);
      if (m) resolve({ child, door: Number(m[1]), said: () => seen });
    });
    child.once('exit', (code) => reject(new Error('ravolta-server ended: ' + code)));
  });
}

// The server killed (its door's connections closed from its side, every
// pair forgotten) and started again on the same ports 1.5 s later.
async function restartServer(server) {
  const gone = new Promise((resolve) => server.child.once('exit', resolve));
  server.child.kill('SIGKILL');
  await gone;
  await sleep(1500);
  return startServer(server.door, 'server-restarted.log');
}

// A TCP proxy before the door: `cut()` drops every connection through it.
function startProxy(door) {
  const pairs = new Set();
  const server = net.createServer((page) => {
    const toDoor = net.connect(door, '127.0.0.1');
    const pair = { page, toDoor };
    pairs.add(pair);
    page.pipe(toDoor);
    toDoor.pipe(page);
    const end = () => { page.destroy(); toDoor.destroy(); pairs.delete(pair); };
    page.on('error', end).on('close', end);
    toDoor.on('error', end).on('close', end);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    cut() { const n = pairs.size; for (const p of [...pairs]) { p.page.destroy(); p.toDoor.destroy(); } return n; },
    close() { server.close(); },
  })));
}

// A UDP forwarder before the server for one desktop player, keeping every
// datagram that passes either way.
function startForwarder(captured) {
  const socket = dgram.createSocket('udp4');
  let player = null;
  socket.on('message', (bytes, from) => {
    if (from.port === udpPort && from.address === '127.0.0.1') {
      captured.push({ to: 'player', bytes });
      if (player) socket.send(bytes, player.port, player.address);
    } else {
      player = from;
      captured.push({ to: 'server', bytes });
      socket.send(bytes, udpPort, '127.0.0.1');
    }
  });
  return new Promise((resolve) => socket.bind(0, '127.0.0.1', () => resolve({ port: socket.address().port, close: () => socket.close() })));
}

// ---- the desktop's headless peer ----

function startPeer(name, args) {
  const record = path.join(work, name + '.rec');
  const stats = path.join(work, name + '.stats');
  const child = spawn(path.join(build, 'net_peer'),
    [...args, '--laps', '1', '--record', record, '--stats', stats, '--time-limit', '240'],
    { cwd: path.join(source, 'assets'), stdio: ['ignore', 'ignore', 'pipe'], env: scratchEnv() });
  children.push(child);
  let said = '';
  child.stderr.on('data', (d) => { said += d; });
  const ended = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return { child, ended, record, stats, said: () => said };
}
function scratchEnv() {
  const home = fs.mkdtempSync(path.join(work, 'home-'));
  return { ...process.env, HOME: home, XDG_CONFIG_HOME: home + '/c', XDG_DATA_HOME: home + '/d', XDG_PICTURES_DIR: home + '/p' };
}
function lastStats(file) {
  if (!fs.existsSync(file)) return null;
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n').filter((l) => l.startsWith('{'));
  return lines.length ? JSON.parse(lines[lines.length - 1]) : null;
}

// ---- the page ----

async function openOnlinePage(context, url, name, captured) {
  const page = await context.newPage();
  const said = [];
  page.on('console', (m) => said.push(m.text()));
  page.on('pageerror', (e) => failures.push(name + ': page error: ' + e.message));
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  cdp.on('Network.webSocketFrameSent', (e) => e.response.opcode === 2 &&
    captured.push({ to: 'server', bytes: Buffer.from(e.response.payloadData, 'base64') }));
  cdp.on('Network.webSocketFrameReceived', (e) => e.response.opcode === 2 &&
    captured.push({ to: 'player', bytes: Buffer.from(e.response.payloadData, 'base64') }));
  await page.goto(url);
  await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 30000 });
  return { page, said, name };
}
const saidLike = (p, re) => p.said.some((line) => re.test(line));
async function waitFor(what, test, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (await test()) return true;
  check(false, what + ' (timed out)');
  return false;
}

// The start menu with one lap and the player's name, then "More!",
// "Online race", "Host a race".
async function hostFromMenu(p) {
  const k = p.page.keyboard;
  await k.press('Enter');
  for (let i = 0; i < 3; i++) await k.press('Tab');
  for (const text of ['1', p.name, 'Bob']) {
    await k.type(text);
    await k.press('Tab');
  }
  for (let i = 0; i < 3; i++) await k.press('Tab');
  await k.press('Enter');
  await sleep(300);
  await k.press('ArrowDown');
  await k.press('ArrowDown');
  await k.press('Enter');
  await sleep(300);
  await p.page.screenshot({ path: path.join(out, p.name + '-online-screen.png') });
  await k.press('Enter');
  let code = null;
  await waitFor(p.name + ' gets a join code', () => {
    const line = p.said.find((l) => /join code [A-Z0-9]{4}-[A-Z0-9]{4}/.test(l));
    code = line && /join code (\S+)/.exec(line)[1];
    return !!code;
  }, 10000);
  // Registered with the server before anyone asks for the code.
  await sleep(1500);
  return code;
}

// Drives the page's car round its lap as the desktop peer drives its own:
// throttle, keeping near the middle of the road, round the other car; the
// host presses Escape once both cars are home. `during(frame)` runs once
// a frame is reached, for what the test does mid-race. Returns when the
// page has been told the race ended.
async function drive(p, car, host, during = []) {
  const held = new Set();
  const hold = async (key, on) => {
    if (on && !held.has(key)) { await p.page.keyboard.down(key); held.add(key); }
    if (!on && held.has(key)) { await p.page.keyboard.up(key); held.delete(key); }
  };
  const other = car === 'car1' ? 'car2' : 'car1';
  const endsBefore = await endedRaces(p);
  const started = Date.now();
  let first = null;
  for (;;) {
    if ((await endedRaces(p)).length > endsBefore.length) break;
    if (Date.now() - started > 200000) { check(false, p.name + ' drives to the end of the race (timed out)'); break; }
    const last = await p.page.evaluate(() => Module.web.probeLines[Module.web.probeLines.length - 1] || null);
    if (last) {
      const f = JSON.parse(last);
      if (first === null) first = f.frame;
      const frame = f.frame - first;
      const own = f[car], them = f[other];
      for (const d of during) {
        if (d.done || frame < d.frame) continue;
        d.done = true;
        await d.run();
        // (A hidden page lets go of every key: pressed again as needed.)
        for (const key of [...held]) await hold(key, false);
      }
      // Round a car just ahead (one that has finished stands past the line).
      let target = 0, gap = them.lapPos - own.lapPos;
      if (gap < -f.trackLength / 2) gap += f.trackLength;
      if (gap >= 0 && gap < 40 && Math.abs(them.lateral - own.lateral) < 50)
        target = them.lateral > 0 ? them.lateral - 60 : them.lateral + 60;
      // The joiner sets off a moment later: two cars level stop each other.
      await hold('ArrowUp', host || f.frame > 12);
      await hold('ArrowLeft', own.lateral > target + 4);
      await hold('ArrowRight', own.lateral < target - 4);
      // Home, both (or, stuck, out of time, as the desktop peer's host ends it).
      if (host && ((own.lapsDone >= 1 && them.lapsDone >= 1) || frame > 2400)) await hold('Escape', true);
    }
    await sleep(40);
  }
  for (const key of [...held]) await hold(key, false);
  return (await endedRaces(p)).at(-1);
}
async function endedRaces(p) {
  return p.page.evaluate(() => Module.web.pageEvents.filter((e) => e.event === 4).map((e) => JSON.parse(e.text)));
}

// The page's newest recording, written where the desktop keeps its own.
async function savePageRecording(p) {
  const bytes = await p.page.evaluate(() => {
    const names = FS.readdir('/recordings').filter((n) => n.endsWith('.ravrec'));
    if (!names.length) return null;
    const newest = names.sort((a, b) => FS.stat('/recordings/' + b).mtime - FS.stat('/recordings/' + a).mtime)[0];
    let s = '';
    for (const b of FS.readFile('/recordings/' + newest)) s += String.fromCharCode(b);
    return btoa(s);
  });
  if (!bytes) return null;
  const file = path.join(work, p.name + '.ravrec');
  fs.writeFileSync(file, Buffer.from(bytes, 'base64'));
  return file;
}
// Each frame of a recording as the desktop plays it back, headless.
function playedFrames(recording, name) {
  if (!recording) return null;
  const dir = path.join(work, 'play-' + name);
  try {
    execFileSync(path.join(build, 'ravolta-replay'), ['--play', recording, dir],
      { cwd: path.join(source, 'assets'), env: scratchEnv(), stdio: 'pipe' });
    return fs.readFileSync(path.join(dir, 'frames.jsonl'), 'utf8');
  } catch (error) {
    return null;
  }
}
function sameRecordedRace(a, b, what) {
  const fa = playedFrames(a, 'a-' + path.basename(a || 'none')), fb = playedFrames(b, 'b-' + path.basename(b || 'none'));
  const frames = fa ? fa.split('\n').length - 1 : 0;
  check(fa !== null && fa === fb && frames > 500,
    `${what}: both recordings play back to the same ${frames} frames`);
}

// ---- what the server was sent ----

// Every datagram is the rendezvous' (0x42..0x4B, never a name or an input)
// or the link's (0x01..0x06), relayed ones unwrapped; the sealed ones'
// bytes are as even as ciphertext (no byte value far more common than
// 1 in 256, where a race message in the clear is mostly zeros).
function checkNothingInTheClear(captured, names, what) {
  const counts = new Array(256).fill(0);
  let sealed = 0, unknown = 0, withName = 0;
  for (const { to, bytes } of captured) {
    let inner = bytes;
    if (bytes[0] === 0x47 && to === 'server') inner = bytes.subarray(17);  // RELAY: token, then the datagram
    else if (bytes[0] === 0x48 && to === 'player') inner = bytes.subarray(5);  // RELAYED
    const kind = inner[0];
    if (names.some((n) => bytes.includes(Buffer.from(n)))) withName++;
    if (kind === 0x05 && inner.length > 13 + 16) {
      sealed++;
      for (const b of inner.subarray(13, inner.length - 16)) counts[b]++;
    } else if (!((kind >= 0x01 && kind <= 0x06) || (kind >= 0x42 && kind <= 0x4B))) {
      unknown++;
    }
  }
  const total = counts.reduce((a, b) => a + b, 0);
  const most = Math.max(...counts) / Math.max(1, total);
  check(captured.length > 200 && withName === 0 && unknown === 0 && sealed > 100 && most < 0.01,
    `${what}: ${captured.length} messages to and from the server, ${sealed} sealed; no name in any (${withName}), ` +
    `none of a kind the link does not send (${unknown}); the sealed bytes' commonest value ${(100 * most).toFixed(2)} % ` +
    '(ciphertext: 0.4 %)');
}

// ---- the page's processor time: busy seconds of its main thread a second ----

const figures = {};
async function busyNow(page) {
  return { busy: (await page.metrics()).TaskDuration, at: Date.now() };
}
const busyShare = (a, b) => (b.busy - a.busy) / ((b.at - a.at) / 1000);

// A race alone in the page (against the computer), driven as the online
// ones are: its processor time from its 2nd to its 12th second.
async function soloRace(browser, origin) {
  const page = await browser.newPage();
  await page.goto(`${origin}/?probe`);
  await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 30000 });
  await page.keyboard.press('Enter');
  for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
  for (const text of ['1', 'Solo', 'Bob']) {
    await page.keyboard.type(text);
    await page.keyboard.press('Tab');
  }
  await page.keyboard.press('Enter');  // "One player!"
  await page.waitForFunction(() => Module.web.probeLines.length > 0, { timeout: 15000 });
  await page.keyboard.down('ArrowUp');
  let from = null;
  for (const end = Date.now() + 12000; Date.now() < end; await sleep(40)) {
    if (!from && Date.now() > end - 10000) from = await busyNow(page);
    const last = JSON.parse(await page.evaluate(() => Module.web.probeLines[Module.web.probeLines.length - 1]));
    if (last.car1.lateral > 4) await page.keyboard.down('ArrowLeft'); else await page.keyboard.up('ArrowLeft');
    if (last.car1.lateral < -4) await page.keyboard.down('ArrowRight'); else await page.keyboard.up('ArrowRight');
  }
  figures.pageBusySolo = busyShare(from, await busyNow(page));
  await page.close();
}

// ---- the races ----

// The page hosts by code and the desktop's peer joins through a forwarder
// that keeps what it sends; the race started. Null if a step failed.
async function pageHostsForPeer(browser, origin, serverUrl, hostName, deskName, peerName) {
  const captured = [];
  const forwarder = await startForwarder(captured);
  const host = await openOnlinePage(browser, `${origin}/?probe&server=${serverUrl}`, hostName, captured);
  const code = await hostFromMenu(host);
  if (!code) return null;
  const peer = startPeer(peerName, ['--join', code, '--server', `127.0.0.1:${forwarder.port}`, '--name', deskName]);
  if (!(await waitFor('the desktop joins the page\'s race', () => saidLike(host, /a player has joined/), 15000))) return null;
  await sleep(500);
  await host.page.keyboard.press('Enter');  // "Race!"
  return { captured, forwarder, host, peer };
}

async function pageHostsDesktopJoins(browser, origin, serverUrl) {
  const started = await pageHostsForPeer(browser, origin, serverUrl, NAMES.pageHost, NAMES.desk, 'desk-joins');
  if (!started) return;
  const { captured, forwarder, host, peer } = started;
  let openedBefore = 0, openedAfter = 0;
  const hide = {
    frame: 300,
    async run() {
      openedBefore = (await host.page.evaluate(() => Module.web.online.openings()))[0];
      await setHidden(host.page, true);
      await sleep(5000);
      await host.page.screenshot({ path: path.join(out, 'page-hidden-waiting.png') });
      await setHidden(host.page, false);
    },
  };
  await host.page.waitForFunction(() => Module.web.probeLines.length > 0, { timeout: 15000 });
  const shot = { frame: 200, async run() { await host.page.screenshot({ path: path.join(out, 'page-vs-desktop-page-side.png') }); } };
  // Its processor time in the race, from its 2nd second to its 12th (before the tab is hidden).
  let busyFrom = null;
  const busyStart = { frame: 50, async run() { busyFrom = await busyNow(host.page); } };
  const busyEnd = { frame: 290, async run() { figures.pageBusyOnline = busyShare(busyFrom, await busyNow(host.page)); } };
  const end = await drive(host, 'car1', true, [busyStart, shot, busyEnd, hide]);
  openedAfter = (await host.page.evaluate(() => Module.web.online.openings()))[0];
  const code2 = await peer.ended;
  const stats = lastStats(peer.stats);
  check(code2 === 0 && end && !end.desync && stats && !stats.desync && end.hashesCompared >= 30 && stats.hashes >= 30,
    `page hosts, desktop joins: both to the end in step (exit ${code2}; hashes compared ${end && end.hashesCompared} ` +
    `and ${stats && stats.hashes}, never differing; ${end && end.frames} frames, laps done ${stats && stats.laps})`);
  check(openedAfter === openedBefore + 1 && /waiting for the other player/.test(peer.said()) &&
    saidLike(host, /waiting for the other player/) && /the other player is back/.test(peer.said()) &&
    saidLike(host, /the other player is back/),
    `hidden for 5 s: the page's socket went quiet and came back (${openedBefore} opening, then ${openedAfter}); ` +
    'both sides waited for the other and carried on');
  const deskRecording = fs.readdirSync(peer.record).map((n) => path.join(peer.record, n))[0];
  // Kept for the pictures of the desktop's side (ravolta-replay --play).
  if (deskRecording) fs.copyFileSync(deskRecording, path.join(out, 'page-vs-desktop-desktop-side.ravrec'));
  sameRecordedRace(await savePageRecording(host), deskRecording, 'page hosts, desktop joins');
  checkNothingInTheClear(captured, [NAMES.pageHost, NAMES.desk], 'page hosts, desktop joins');
  await host.page.close();
  forwarder.close();
}

async function desktopHostsPageJoins(browser, origin, proxyUrl, proxy) {
  const captured = [];
  const forwarder = await startForwarder(captured);
  const codeFile = path.join(work, 'desk-hosts.code');
  const peer = startPeer('desk-hosts', ['--host', String(udpPort + 1), '--server', `127.0.0.1:${forwarder.port}`,
    '--code-file', codeFile, '--name', NAMES.desk]);
  if (!(await waitFor('the desktop host gets a join code', () => fs.existsSync(codeFile) &&
    /\S/.test(fs.readFileSync(codeFile, 'utf8')), 10000))) return;
  await sleep(1500);
  const code = fs.readFileSync(codeFile, 'utf8').trim().split('\n')[0];
  // The address with ?join=: straight to the online screen, joining.
  const joiner = await openOnlinePage(browser, `${origin}/?probe&server=${proxyUrl}&join=${code}`, NAMES.pageJoin, captured);
  if (!(await waitFor('the page joins the desktop\'s race by ?join=', () => saidLike(joiner, /joined the host/), 15000))) return;
  await sleep(500);
  await joiner.page.screenshot({ path: path.join(out, 'page-joined.png') });
  await joiner.page.keyboard.press('Enter');  // "Ready to race!"
  await joiner.page.waitForFunction(() => Module.web.probeLines.length > 0, { timeout: 15000 });
  let cut = 0, opened = 0;
  const cutIt = { frame: 300, async run() { cut = proxy.cut(); } };
  const count = { frame: 500, async run() { opened = (await joiner.page.evaluate(() => Module.web.online.openings()))[0]; } };
  const shot = { frame: 250, async run() { await joiner.page.screenshot({ path: path.join(out, 'desktop-vs-page-page-side.png') }); } };
  const end = await drive(joiner, 'car2', false, [shot, cutIt, count]);
  const code2 = await peer.ended;
  const stats = lastStats(peer.stats);
  check(code2 === 0 && end && !end.desync && stats && !stats.desync && end.hashesCompared >= 30,
    `desktop hosts, page joins by ?join=: both to the end in step (exit ${code2}; hashes compared ` +
    `${end && end.hashesCompared} and ${stats && stats.hashes}, never differing)`);
  check(cut >= 1 && opened >= 2, `its socket cut mid-race (${cut} connection): the page opened another (${opened} in all) ` +
    'and raced on in step');
  sameRecordedRace(fs.readdirSync(peer.record).map((n) => path.join(peer.record, n))[0], await savePageRecording(joiner),
    'desktop hosts, page joins');
  checkNothingInTheClear(captured, [NAMES.pageJoin, NAMES.desk], 'desktop hosts, page joins');
  await joiner.page.close();
  forwarder.close();
}

async function pageAgainstPage(browser, origin, serverUrl) {
  const captured = [];
  const one = await browser.createBrowserContext(), two = await browser.createBrowserContext();
  const host = await openOnlinePage(one, `${origin}/?probe&server=${serverUrl}`, NAMES.pageHost2, captured);
  const code = await hostFromMenu(host);
  if (!code) return;
  const link = await host.page.evaluate((c) => Module.web.online.joinLink(c), code);
  const joiner = await openOnlinePage(two, link + '&probe', NAMES.pageJoin2, captured);
  if (!(await waitFor('a page joins a page by the link its screen shows', () => saidLike(joiner, /joined the host/), 15000))) return;
  await sleep(500);
  await joiner.page.keyboard.press('Enter');
  await host.page.keyboard.press('Enter');
  await Promise.all([host, joiner].map((p) => p.page.waitForFunction(() => Module.web.probeLines.length > 0, { timeout: 15000 })));
  const [hostEnd, joinEnd] = await Promise.all([drive(host, 'car1', true), drive(joiner, 'car2', false)]);
  check(hostEnd && joinEnd && !hostEnd.desync && !joinEnd.desync && hostEnd.hashesCompared >= 30 && joinEnd.hashesCompared >= 30,
    `page against page: both to the end in step (hashes compared ${hostEnd && hostEnd.hashesCompared} and ` +
    `${joinEnd && joinEnd.hashesCompared}, never differing; ${hostEnd && hostEnd.frames} frames)`);
  sameRecordedRace(await savePageRecording(host), await savePageRecording(joiner), 'page against page');
  checkNothingInTheClear(captured, [NAMES.pageHost2, NAMES.pageJoin2], 'page against page');
  await one.close();
  await two.close();
}

// The page hosts, the desktop joins, and ravolta-server is restarted
// mid-race: the page's socket is closed by the server itself, and the
// relayed pair, forgotten, must be asked for again by both sides.
async function serverRestartsMidRace(browser, origin, serverUrl, server) {
  const started = await pageHostsForPeer(browser, origin, serverUrl, NAMES.pageHost3, NAMES.desk3, 'desk-restart');
  if (!started) return;
  const { forwarder, host, peer } = started;
  await host.page.waitForFunction(() => Module.web.probeLines.length > 0, { timeout: 15000 });
  let killedAt = 0, openedAt = 0, backAt = 0, openedBefore = 0, peerSaidBefore = 0, restarted = null;
  host.page.on('console', (m) => { if (killedAt && !backAt && /the other player is back/.test(m.text())) backAt = Date.now(); });
  const openings = async () => (await host.page.evaluate(() => Module.web.online.openings()))[0];
  const restart = {
    frame: 300,
    async run() {
      openedBefore = await openings();
      peerSaidBefore = peer.said().length;
      killedAt = Date.now();
      restarted = await restartServer(server);
      if (await waitFor('the page opens a socket to the restarted server', async () => (await openings()) > openedBefore, 30000))
        openedAt = Date.now();
      await host.page.screenshot({ path: path.join(out, 'page-server-restarted.png') });
    },
  };
  const end = await drive(host, 'car1', true, [restart]);
  const code2 = await peer.ended;
  const stats = lastStats(peer.stats);
  check(code2 === 0 && end && !end.desync && stats && !stats.desync && end.hashesCompared >= 30 && stats.hashes >= 30,
    `the server restarted mid-race: both to the end in step (exit ${code2}; hashes compared ${end && end.hashesCompared} ` +
    `and ${stats && stats.hashes}, never differing; ${end && end.frames} frames, laps done ${stats && stats.laps})`);
  const peerAfter = peer.said().slice(peerSaidBefore);
  // The restarted server's figures, every 2 s: pairs it was asked for again.
  const again = Math.max(0, ...[...(restarted ? restarted.said() : '').matchAll(/pairs made again (\d+)/g)].map((m) => Number(m[1])));
  figures.serverRestart = { socketBackMs: openedAt - killedAt, raceBackMs: backAt - killedAt };
  check(openedAt && backAt && backAt - killedAt < 30000 && /waiting for the other player/.test(peerAfter) &&
    /the other player is back/.test(peerAfter) && saidLike(host, /waiting for the other player/) && again >= 1,
    `its socket closed by the restarted server: the page opened another ${openedAt - killedAt} ms after the kill, ` +
    `both sides waited for the other and were back ${backAt - killedAt} ms after it; the server made the relayed pair ` +
    `again (${again})`);
  sameRecordedRace(await savePageRecording(host), fs.readdirSync(peer.record).map((n) => path.join(peer.record, n))[0],
    'the server restarted mid-race');
  await host.page.close();
  forwarder.close();
}

async function main() {
  const server = await startServer();
  const { door } = server;
  const proxy = await startProxy(door);
  const serverUrl = `ws://127.0.0.1:${door}`, proxyUrl = `ws://127.0.0.1:${proxy.port}`;
  // The page's host allows its server in the policy (connect-src), as README says.
  const page = await servePage(source, site, { connect: [serverUrl, proxyUrl] });
  children.push(page.child);
  const browser = await launch(fs.mkdtempSync(path.join(work, 'profile-')));
  try {
    await soloRace(browser, page.origin);
    await Promise.all([pageHostsDesktopJoins(browser, page.origin, serverUrl),
      desktopHostsPageJoins(browser, page.origin, proxyUrl, proxy)]);
    await pageAgainstPage(browser, page.origin, serverUrl);
    await serverRestartsMidRace(browser, page.origin, serverUrl, server);
  } finally {
    await browser.close();
    proxy.close();
    for (const child of children) child.kill();
  }
  // The figure belongs to make link-bench's note; here only a page gone
  // wrong (spinning on its socket) would fail it.
  if (figures.pageBusySolo && figures.pageBusyOnline) {
    figures.onlineOverSolo = figures.pageBusyOnline / figures.pageBusySolo;
    check(figures.onlineOverSolo < 2.5, `the page's main thread busy ${(100 * figures.pageBusyOnline).toFixed(1)} % of a race ` +
      `online, ${(100 * figures.pageBusySolo).toFixed(1)} % alone: ${figures.onlineOverSolo.toFixed(2)} times`);
  }
  fs.writeFileSync(path.join(out, 'online-figures.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log(`online page: ${failures.length ? failures.length + ' failed' : 'all passed'}; pictures and figures in ${out}`);
  if (failures.length) console.log('what the races left: ' + work);
  else fs.rmSync(work, { recursive: true, force: true });
  process.exit(failures.length ? 1 : 0);
}

main().catch((error) => { console.log('FAIL ' + (error.stack || error)); for (const c of children) c.kill(); process.exit(1); });
