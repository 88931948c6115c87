// What the board's browser tests share: their check lines and failures, and
// a headless Chromium with a profile of its own (tests/web/browser.mjs
// starts it, without the background networking a closed network refuses).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, sleep } from './browser.mjs';

export const failures = [];
export { sleep };
export function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

// Runs `body(browser)` in a fresh browser, then ends the process with the
// failures' count as its status.
export async function withBrowser(body) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ravolta-board-browser-'));
  const browser = await launch(profile, { width: 1000, height: 760 });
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
