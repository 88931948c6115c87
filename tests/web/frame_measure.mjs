// The page's race frame against the same benchmark built natively, for the
// notes rather than the tests: RUNS pairs in one go, each a fresh page of
// ?bench (web/race_bench.cpp in headless Chromium) and a run of
// web_bench_native beside it, their order swapped from pair to pair so that
// a machine getting busier or quieter weighs on both alike. Each pair gives
// a ratio; the median of the ratios is the figure, its spread beside it.
// Prints one JSON object, then the verdict on TARGET (default 1.4).
// Usage: node frame_measure.mjs SITE_DIR NATIVE_BENCH ASSETS_DIR [RUNS] [TARGET]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';
import { findChromium, serve } from './measure_page.mjs';

const [site, native, assets, runsGiven, targetGiven] = process.argv.slice(2);
const runs = Number(runsGiven || 15);
const target = Number(targetGiven || 1.4);

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const round = (x, places) => Number(x.toFixed(places));

// The native run never sees the player's own files.
function scratchEnv() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-frame-home-'));
  return { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: home + '/c', XDG_DATA_HOME: home + '/d' }, home };
}
function nativeFrameUs() {
  const { env, home } = scratchEnv();
  try {
    return JSON.parse(execFileSync(path.resolve(native), { cwd: path.resolve(assets), env }).toString()).medianFrameUs;
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}
async function pageFrameUs(browser, origin) {
  const page = await browser.newPage();
  try {
    await page.goto(origin + '/?bench');
    await page.waitForFunction(() => window.Module && Module.web && Module.web.bench, { timeout: 120000, polling: 50 });
    return (await page.evaluate(() => Module.web.bench)).medianFrameUs;
  } finally {
    await page.close();
  }
}

const server = await serve(site);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-frame-measure-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findChromium(), args, headless: true });
try {
  const pairs = [];
  for (let i = 0; i < runs; i++) {
    let page, nativeUs;
    if (i % 2 === 0) {
      page = await pageFrameUs(browser, server.origin);
      nativeUs = nativeFrameUs();
    } else {
      nativeUs = nativeFrameUs();
      page = await pageFrameUs(browser, server.origin);
    }
    pairs.push({ page, native: nativeUs, ratio: page / nativeUs });
  }
  const ratios = pairs.map((p) => p.ratio);
  const result = {
    runs,
    pageFrameUs: round(median(pairs.map((p) => p.page)), 1),
    nativeFrameUs: round(median(pairs.map((p) => p.native)), 1),
    ratio: round(median(ratios), 3),
    ratioLowest: round(sorted(ratios)[0], 3),
    ratioHighest: round(sorted(ratios)[ratios.length - 1], 3),
    each: pairs.map((p) => [p.page, p.native, round(p.ratio, 3)]),
  };
  console.log(JSON.stringify(result));
  console.log(`page frame over native: median ${result.ratio} (${result.ratioLowest} to ${result.ratioHighest}) ` +
    `against ${target}: ${result.ratio <= target ? 'met' : 'missed'}`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
