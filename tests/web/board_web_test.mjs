// The web game with a board, in headless Chromium: ravolta-board serves the
// game under /play/ and the page's own fetch talks to it. A time trial in
// the page, driven in real time by the robot's keys of race_pitstop.script,
// starts from the board's ticket and sends its lap, signed by the page's
// Ed25519 key (WebCrypto), as multipart/form-data: the board verifies it
// and ranks it, timed by the server. The next trial fetches the board's
// ghost (the player's own lap, who leads). The board page's Watch plays it
// in the same game by ?play=.
// Usage: node board_web_test.mjs BOARD_URL SOURCE_DIR OUT_DIR
import fs from 'node:fs';
import path from 'node:path';
import { check, failures, sleep, withBrowser } from './board_browser.mjs';

const [base, source, out] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
// The robot's presses of its first lap, by the race's time.
const KEYS = { Up: 'ArrowUp', Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight' };
const robot = fs.readFileSync(path.join(source, 'tests/replays/race_pitstop.script'), 'utf8').split('\n')
  .map((line) => line.match(/^([0-9.]+) (down|up) (Up|Down|Left|Right)$/)).filter((m) => m && Number(m[1]) < 48)
  .map((m) => ({ t: Number(m[1]) * 1000, down: m[2] === 'down', key: KEYS[m[3]] }));

await withBrowser(async (browser) => {
  const page = await browser.newPage();
  page.on('pageerror', (e) => failures.push('page error: ' + e.message));
  const asked = [];
  page.on('request', (r) => { if (r.url().includes('/v1/')) asked.push(r.method() + ' ' + new URL(r.url()).pathname); });
  await page.goto(`${base}/play/?probe`);
  await page.waitForFunction(() => window.Module && Module.web.menuReadyAt > 0, { timeout: 20000 });
  await page.waitForFunction(() => Module.ravoltaBoard && Module.ravoltaBoard.present, { timeout: 10000 })
    .catch(() => failures.push('the page never found its board'));

  // "More!", "Time trial" with the name Robot, no laps typed, on circuit 1.
  const trial = async () => {
    for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
    await page.keyboard.type('Robot');
    for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await sleep(300);
    await page.keyboard.press('Enter');
    const frames = await page.evaluate(() => Module.web.probeLines.length);
    await page.waitForFunction((n) => Module.web.probeLines.length > n, { timeout: 10000 }, frames)
      .catch(async () => {
        await page.screenshot({ path: path.join(out, 'board_web_no_trial.png') });
        throw new Error('the time trial did not start');
      });
  };
  await trial();
  check(asked.includes('POST /v1/tickets'), 'the trial asked the board for a ticket before it started');
  const start = Date.now();
  for (const e of robot) {
    const wait = e.t - (Date.now() - start);
    if (wait > 0) await sleep(wait);
    if (e.down) await page.keyboard.down(e.key); else await page.keyboard.up(e.key);
  }
  await page.waitForFunction(() => {
    const last = Module.web.probeLines[Module.web.probeLines.length - 1];
    return last && JSON.parse(last).car1.lapsDone >= 1;
  }, { timeout: 30000 }).catch(() => failures.push('the robot never finished its lap'));
  for (const key of Object.values(KEYS)) await page.keyboard.up(key);
  let board = {};
  for (let i = 0; i < 100 && !(board.count > 0); i++) {
    await sleep(200);
    board = await (await fetch(`${base}/v1/boards?circuit=1&laps=0`)).json();
  }
  check(asked.includes('POST /v1/submissions'), 'the lap was submitted from the page');
  check(board.count === 1 && board.entries[0].name === 'Robot',
        `the lap is on the board, timed by the server: ${JSON.stringify(board.entries || [])}`);
  const queued = await page.evaluate(() => JSON.parse(localStorage.getItem('ravolta-board-queue') || '[]').length);
  check(queued === 0, 'nothing is left in the page\'s queue');
  await page.screenshot({ path: path.join(out, 'board_web_trial.png') });
  await page.keyboard.down('Escape');
  await sleep(200);
  await page.keyboard.up('Escape');
  await sleep(1500);

  // The next trial races the board's lap: the one just above the player, who leads.
  const before = asked.length;
  await trial();
  const ghost = asked.slice(before).find((a) => /^GET \/v1\/laps\/\d+\/ghost$/.test(a));
  check(ghost === `GET /v1/laps/${board.entries?.[0]?.lap}/ghost`, `the next trial fetched the board's ghost: ${ghost}`);
  await sleep(1500);
  await page.screenshot({ path: path.join(out, 'board_web_ghost.png') });
  await page.keyboard.down('Escape');
  await sleep(200);
  await page.keyboard.up('Escape');

  // Watch, from the board page: the lap plays in the web game.
  const watchPage = await browser.newPage();
  await watchPage.goto(`${base}/?circuit=1&laps=0`);
  await watchPage.waitForSelector('#entries tr a', { timeout: 10000 });
  const href = await watchPage.$eval('#entries tr a', (a) => a.getAttribute('href'));
  check(/^\/play\/\?play=/.test(href), `the page's Watch opens the web game: ${href}`);
  await watchPage.goto(base + href);
  const playing = await watchPage.waitForFunction(() => window.Module && Module.web.pageEvents.some((e) => e.event === 1),
                                                  { timeout: 20000 }).then(() => true).catch(() => false);
  check(playing, 'Watch plays the lap in the web game');
});
