// What the page's measuring scripts (frame_measure.mjs, load_measure.mjs)
// share: the site served by the page's own server on a free port, and the
// Chromium to drive.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// policy: the Content-Security-Policy to serve ('' for none), else the server's own.
export function serve(site, policy) {
  const args = [path.join(here, '..', '..', 'web', 'serve.py'), path.resolve(site), '--port', '0'];
  if (policy !== undefined) args.push('--policy', policy);
  const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve) => child.stdout.once('data', (line) =>
    resolve({ origin: `http://127.0.0.1:${/:(\d+)\//.exec(String(line))[1]}`, close: () => child.kill() })));
}

export function findChromium() {
  if (process.env.RAVOLTA_CHROMIUM) return process.env.RAVOLTA_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium-headless-shell', 'chromium', 'chromium-browser'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  throw new Error('no Chromium (set RAVOLTA_CHROMIUM)');
}
