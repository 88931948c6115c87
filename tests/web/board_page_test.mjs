// The board service's page in headless Chromium, over a service of the
// test's with laps of several players: the entries in order with their
// times and medals, the filters (circuit, laps, device, timing) and the
// address that keeps them, a player's rank and the entries around it, each
// lap's link to its recording (or to the web game's ?play= when the service
// serves it), a plain-words line when the board is gone, and no script
// error. A picture of it is kept in OUT_DIR.
// Usage: node board_page_test.mjs BOARD_URL OUT_DIR EXPECTED_JSON
import fs from 'node:fs';
import path from 'node:path';
import { check, failures, sleep, withBrowser } from './board_browser.mjs';

const [base, out, expectedFile] = process.argv.slice(2);
const expected = JSON.parse(fs.readFileSync(expectedFile, 'utf8'));
fs.mkdirSync(out, { recursive: true });
await withBrowser(async (browser) => {
  const page = await browser.newPage();
  page.on('pageerror', (e) => failures.push('page error: ' + e.message));
  const rows = () => page.$$eval('#entries tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
  const settle = () => page.waitForFunction(() => document.querySelector('#summary').textContent !== '' ||
    document.querySelector('#status').textContent !== '', { timeout: 10000 });

  await page.goto(`${base}/?circuit=1&laps=1&timed=0&name=${expected.player}`);
  await settle();
  let shown = await rows();
  check(shown.length === expected.names.length, `the board lists its ${expected.names.length} players (${shown.length})`);
  check(JSON.stringify(shown.map((r) => r[1])) === JSON.stringify(expected.names), `fastest first: ${shown.map((r) => r[1])}`);
  check(shown.every((r, i) => Number(r[0]) === i + 1), 'ranks 1 to N');
  check(shown[0][3] === 'gold' && shown[shown.length - 1][3] === '', `medals: ${shown.map((r) => r[3])}`);
  check(shown.every((r) => /^\d+:\d\d\.\d\d$/.test(r[2])), 'times as the game shows them');
  const times = shown.map((r) => r[2]);
  check(JSON.stringify([...times].sort()) === JSON.stringify(times), 'times in order');
  const you = await page.$eval('#you', (e) => e.textContent);
  check(you.startsWith(`${expected.player}: ${expected.playerRank} of ${expected.names.length}`), `the player's rank: ${you.slice(0, 60)}`);
  check((await page.$$('#entries tr.you')).length === 1, "the player's own row stands out");
  const link = await page.$eval('#entries tr a', (a) => a.getAttribute('href'));
  check(expected.webGame ? /^\/play\/\?play=%2Fv1%2Flaps%2F\d+%2Fghost$/.test(link) : /^\/v1\/laps\/\d+\/ghost$/.test(link),
        `each lap links to ${expected.webGame ? 'the web game' : 'its recording'}: ${link}`);
  const ghost = await page.evaluate(async (href) => {
    const url = href.startsWith('/play/') ? decodeURIComponent(href.split('play=')[1]) : href;
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    return String.fromCharCode(...bytes.slice(0, 6));
  }, link);
  check(ghost === 'RAVREC', 'the link gives the lap as a recording');
  await page.screenshot({ path: path.join(out, 'board_page.png'), fullPage: true });

  // The filters: another circuit, the pad's board, the timed board.
  for (const [field, value, what] of [['#circuit', '2', 'another circuit'], ['#device', 'pad', 'the pad'],
                                      ['#timed', '1', 'the server-timed board']]) {
    await page.goto(`${base}/?circuit=1&laps=1&timed=0`);
    await settle();
    await page.select(field, value);
    await page.click('button[type=submit]');
    await page.waitForFunction(() => document.querySelector('#summary').textContent.includes('nobody'), { timeout: 10000 })
      .catch(() => {});
    shown = await rows();
    check(shown.length === expected[field.slice(1)], `${what}: ${shown.length} entries`);
    check(page.url().includes(`${field.slice(1)}=${value}`), `the address keeps ${what}`);
  }
  // The board gone: the page says so in plain words.
  const gone = await browser.newPage();
  await gone.setRequestInterception(true);
  gone.on('request', (r) => (r.url().includes('/v1/boards') ? r.abort() : r.continue()));
  await gone.goto(`${base}/?circuit=1&laps=1`);
  await gone.waitForFunction(() => document.querySelector('#status').textContent !== '', { timeout: 10000 }).catch(() => {});
  const said = await gone.$eval('#status', (e) => e.textContent);
  check(said.startsWith('The board cannot be shown:'), `without an answer the page says: ${said}`);
  const size = (await (await fetch(`${base}/`)).text()).length + (await (await fetch(`${base}/board.js`)).text()).length;
  check(size < 100000, `the page and its script: ${size} bytes (under 100 kB)`);
  console.log(`figure page_bytes ${size}`);
});
