// The page's load figures, for the notes rather than the tests: the first
// menu frame on a cold cache over an emulated 1.6 Mbit/s line with 150 ms of
// latency (Chromium's own network emulation), the bytes that load moved,
// and a second load over the same line, from the service worker where the
// page has one (else from the browser's cache). Each over several fresh
// profiles; the medians are printed as JSON.
// Usage: node load_measure.mjs SITE_DIR [RUNS] [POLICY]
// (POLICY: the Content-Security-Policy to serve, '' for none; a page
// before the strict policy needs '').
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { findChromium, serve } from './measure_page.mjs';

const [site, runsGiven, policy] = process.argv.slice(2);
const runs = Number(runsGiven || 3);
const LINE = { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 1.6e6 / 8 };

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function once(origin) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-measure-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), args, headless: true });
  try {
    const page = await browser.newPage();
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', LINE);
    let bytes = 0, requests = 0;
    cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; requests++; });
    const ready = () => page.waitForFunction(() => window.Module && Module.web && Module.web.menuReadyAt > 0, { timeout: 60000, polling: 10 });
    await page.goto(origin + '/');
    await ready();
    const cold = await page.evaluate(() => Module.web.menuReadyAt);
    const coldBytes = bytes, coldRequests = requests;
    const worker = await page.evaluate(() => 'serviceWorker' in navigator && !!document.querySelector('link[rel=manifest]'));
    if (worker) await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 60000 });
    await page.reload();
    await ready();
    const warm = await page.evaluate(() => Module.web.menuReadyAt);
    return { cold, coldBytes, coldRequests, warm, warmFrom: worker ? 'service worker' : 'browser cache' };
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const server = await serve(site, policy);
try {
  const all = [];
  for (let i = 0; i < runs; i++) all.push(await once(server.origin));
  console.log(JSON.stringify({
    line: '1.6 Mbit/s, 150 ms', runs,
    firstMenuColdMs: Math.round(median(all.map((r) => r.cold))),
    coldBytes: median(all.map((r) => r.coldBytes)), coldRequests: median(all.map((r) => r.coldRequests)),
    firstMenuWarmMs: Math.round(median(all.map((r) => r.warm))), warmFrom: all[0].warmFrom,
    each: all.map((r) => [Math.round(r.cold), Math.round(r.warm)]),
  }));
} finally {
  server.close();
}
