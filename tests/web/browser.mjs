// What the page's tests share: the page's own server (web/serve.py) on a
// free port, Chromium's headless shell found on PATH (or RAVOLTA_CHROMIUM;
// never fetched) and started with a profile of its own, and a page made to
// look hidden as a tab behind another is.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import puppeteer from 'puppeteer-core';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Serves `root` under `policy` (the page's strict one when undefined), with
// each of `files` ('URL_DIR=DIR') served too and each of `connect` (a ws://
// URL) allowed to the page; the server's child process is the caller's to end.
export function servePage(source, root, { files = [], policy, connect = [] } = {}) {
  const args = [path.join(source, 'web', 'serve.py'), root, '--port', '0'];
  for (const f of files) args.push('--files', f);
  for (const url of connect) args.push('--connect', url);
  if (policy !== undefined) args.push('--policy', policy);
  const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.stdout.once('data', (line) => {
      const port = Number(/:(\d+)\//.exec(String(line))[1]);
      resolve({ port, origin: `http://127.0.0.1:${port}`, child, close: () => child.kill() });
    });
    child.once('exit', (code) => reject(new Error('the page\'s server ended: ' + code)));
  });
}

export function findChromium() {
  if (process.env.RAVOLTA_CHROMIUM) return process.env.RAVOLTA_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium-headless-shell', 'chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

export async function launch(profile, viewport = { width: 1400, height: 960 }) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--autoplay-policy=user-gesture-required'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: findChromium(), args, headless: true, defaultViewport: viewport });
}

export async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}
