// What the board's browser tests share: their check lines and failures, and
// a headless Chromium of the system's with a profile of its own, without
// the background networking this machine's closed network would refuse.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const failures = [];
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

function findChromium() {
  if (process.env.RAVOLTA_CHROMIUM) return process.env.RAVOLTA_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium-headless-shell', 'chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

// Runs `body(browser)` in a fresh browser, then ends the process with the
// failures' count as its status.
export async function withBrowser(body) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-board-browser-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--autoplay-policy=user-gesture-required'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), args, headless: true,
    defaultViewport: { width: 1000, height: 760 } });
  try {
    await body(browser);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  if (failures.length) {
    console.log(`${failures.length} failed:\n  ` + failures.join('\n  '));
    process.exit(1);
  }
}
