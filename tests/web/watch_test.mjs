// The page as a watcher, in headless Chromium: two net_peer players race by
// join code through ravolta-server, the host letting others watch with a
// 2 s delay; the server lets pages in through its WebSocket door. Pages
// open ?watch=CODE before the race, mid-race and after its end: each plays the
// race in its theatre to the host's last confirmed state (every field of
// the race), never showing a frame sooner than the host fed it plus the
// delay (looked at every 50 ms on the clock both sides read), and keeps the
// race among its recordings for "Download the last race". A picture of the
// page watching is left in OUT_DIR/page_watch.png.
// Usage: node watch_test.mjs SITE_DIR BUILD_DIR SOURCE_DIR OUT_DIR
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { findChromium, launch, servePage, sleep } from './browser.mjs';

const [site, build, source, out] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(out, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-watch-'));
const failures = [];
const children = [];
const DELAY = 2;
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}
// The clock net_peer writes its feed's times on (the system's monotonic
// clock in milliseconds, plus one).
const monotonicMs = () => Number(process.hrtime.bigint() / 1000000n) + 1;

function run(program, args, name) {
  const child = spawn(path.join(build, program), args, {
    cwd: path.join(source, 'assets'),
    stdio: ['ignore', 'ignore', fs.openSync(path.join(work, name + '.err'), 'w')],
  });
  children.push(child);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}
async function waitForFile(file, ms = 10000) {
  for (let t = 0; t < ms; t += 100) {
    if (fs.existsSync(file) && fs.readFileSync(file, 'utf8').trim()) return fs.readFileSync(file, 'utf8').trim();
    await sleep(100);
  }
  return '';
}
// Every field of the race: the frame loop's own figures (clocks, sound) left out.
const raceFields = (line) => line.replace(/^.*"rivalSoundVolume":[^,]*,/, '');

// A page watching: what it has shown, checked against the feed's times as it goes.
async function watchIn(browser, url, name, feedTimes) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => failures.push(name + ': page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') console.log(`  ${name} says: ${m.text()}`); });
  await page.goto(url);
  let early = null, shown = 0, last = '';
  const until = Date.now() + 90000;
  while (Date.now() < until) {
    const seenAt = monotonicMs();
    const [count, line, done] = await page.evaluate(() => {
      const lines = (window.Module && Module.web.probeLines) || [];
      let files = [];
      try {
        files = FS.readdir('/recordings').filter((n) => n.endsWith('.ravrec'));
      } catch (error) {
        // Not there until the first race is kept.
      }
      return [lines.length, lines[lines.length - 1] || '', files.length > 0];
    });
    if (count > shown) {
      shown = count;
      last = line;
      const frame = JSON.parse(line).frame;
      const fed = feedTimes()[frame - 1];
      if (fed !== undefined && fed + DELAY * 1000 > seenAt && early === null)
        early = `frame ${frame} shown by ${seenAt}, fed at ${fed}`;
    }
    if (done && last && raceFields(last) === raceFields(finalLine)) break;
    await sleep(50);
  }
  return { page, early, last, shown };
}

let finalLine = '';

async function main() {
  if (!findChromium()) {
    console.log('SKIP: no Chromium');
    process.exit(77);
  }
  // Below the loopback tests' ports and the ephemeral range.
  const base = 6000 + (process.pid % 900) * 4;
  const udp = base, ws = base + 1, hostPort = base + 2;
  run('ravolta-server', ['--port', String(udp), '--ws', `127.0.0.1:${ws}`], 'server');
  await sleep(300);
  const server = `127.0.0.1:${udp}`;
  const files = (name) => path.join(work, name);
  // The page's own policy, with the door's one address let through.
  const served = await servePage(source, site, { connect: [`ws://127.0.0.1:${ws}`] });
  children.push(served.child);
  const port = served.port;
  const browser = await launch(fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-web-watch-profile-')));

  const host = run('net_peer', ['--host', String(hostPort), '--server', server, '--code-file', files('join'),
    '--name', 'Ann', '--laps', '2', '--frames', '1000', '--watchable', String(DELAY), '--watch-code-file', files('watch'),
    '--feed-times', files('feed'), '--final', files('final'), '--time-limit', '120'], 'host');
  const watchCode = await waitForFile(files('watch'));
  check(watchCode.length === 11, `the host let others watch under ${watchCode}`);
  const feedTimes = () => {
    const times = [];
    if (!fs.existsSync(files('feed'))) return times;
    for (const row of fs.readFileSync(files('feed'), 'utf8').split('\n')) {
      const [frame, at] = row.split(' ').map(Number);
      if (!Number.isNaN(at)) times[frame] = at;
    }
    return times;
  };
  const url = `http://127.0.0.1:${port}/?probe&server=ws://127.0.0.1:${ws}&watch=${watchCode}`;
  // One page in before the race is there at all; the joiner comes after.
  const first = watchIn(browser, url, 'at the start', feedTimes);
  first.catch(() => {});
  await sleep(3000);
  const joinCode = await waitForFile(files('join'));
  const joiner = run('net_peer', ['--join', joinCode, '--server', server, '--name', 'Bob', '--driver-seed', '5',
    '--time-limit', '120'], 'join');

  await sleep(8000);  // the race well under way
  const middle = watchIn(browser, url, 'mid-race', feedTimes);
  middle.catch(() => {});
  // A picture of the page watching, live.
  await sleep(9000);
  const pages = await browser.pages();
  const watching = pages[pages.length - 1];
  await watching.keyboard.press('KeyL');
  await sleep(300);
  await watching.screenshot({ path: path.join(out, 'page_watch.png') });
  const [hostStatus] = await Promise.all([host, joiner]);
  check(hostStatus === 0, `the watched race ran (host status ${hostStatus})`);
  finalLine = fs.existsSync(files('final')) ? fs.readFileSync(files('final'), 'utf8').trim().split('\n').pop() : '';
  const late = watchIn(browser, url, 'after the end', feedTimes);
  for (const [name, result] of [['at the start', await first], ['mid-race', await middle], ['after the end', await late]]) {
    check(finalLine !== '' && raceFields(result.last) === raceFields(finalLine),
      `a page joining ${name} played the race to the host's last confirmed state (${result.shown} frames shown)`);
    check(result.early === null, `a page joining ${name} showed no frame before its time plus ${DELAY} s` +
      (result.early ? ': ' + result.early : ''));
  }
  await browser.close();
}

try {
  await main();
} catch (error) {
  check(false, 'the test ran: ' + error.stack);
} finally {
  for (const child of children) child.kill();
}
console.log(failures.length === 0 ? 'all web watch checks passed' : `${failures.length} web watch checks failed`);
process.exit(failures.length === 0 ? 0 : 1);
