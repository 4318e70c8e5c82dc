// Starts the real service built from this tree beside the scripted fake model server, opens
// Debian's chromium through playwright-core, and ends every process it started.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through ctest`);
  return value;
};

export const BIN = env('ORVANT_UI_BIN');
export const SHOTS = env('ORVANT_UI_SHOTS');
const MODULES = env('ORVANT_UI_MODULES');
const require = createRequire(path.join(MODULES, 'noop.js'));
export const { chromium } = require('playwright-core');
export const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// A closed loopback port for peers the service must find absent (the study index, the image server).
const CLOSED = 'http://127.0.0.1:9';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function copyTree(from, to) {
  fs.cpSync(from, to, { recursive: true });
}

async function waitFor(url, ms) {
  const until = Date.now() + ms;
  for (;;) {
    try {
      const r = await fetch(url);
      if (r.ok) return;
    } catch {
      /* not up yet */
    }
    if (Date.now() > until) throw new Error(`${url} did not answer`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Children still running when the runner is stopped (a ctest time-out) are ended with it.
const children = new Set();
function endChildren() {
  for (const child of children) if (child.exitCode === null && !child.signalCode) child.kill('SIGKILL');
}
process.on('exit', endChildren);
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    endChildren();
    process.exit(1);
  });
}

export class Rig {
  // keyring: a private Secret Service (started by the fake server) for the provider's key.
  // env: more settings for the service (for example ORVANT_SERMON_FOLDERS).
  async start({ keyring = false, env: more = {} } = {}) {
    this.temp = fs.mkdtempSync(path.join(os.tmpdir(), 'orvant-ui-'));
    this.library = path.join(this.temp, 'library');
    copyTree(env('ORVANT_UI_LIBRARY'), this.library);
    fs.mkdirSync(path.join(this.temp, 'data'));

    this.fakes = spawn(env('ORVANT_UI_FAKES'), keyring ? ['--keyring'] : [], { stdio: ['pipe', 'pipe', 'inherit'] });
    children.add(this.fakes);
    const lines = readline.createInterface({ input: this.fakes.stdout });
    this.fakeLines = [];
    this.localUrl = await new Promise((resolve, reject) => {
      this.fakes.once('exit', (code) => reject(new Error(`fake model server ended (${code})`)));
      lines.on('line', (line) => {
        if (line.startsWith('ORVANT_LOCAL_URL=')) resolve(line.slice('ORVANT_LOCAL_URL='.length));
        else if (line.startsWith('ORVANT_DBUS=')) this.dbus = line.slice('ORVANT_DBUS='.length);
        else this.fakeLines.push(line);
      });
    });

    // The service takes its port from the environment; a port found free can be taken by someone
    // else before the service binds it, so a failed start is tried again on another.
    for (let attempt = 0; ; attempt++) {
      this.port = await freePort();
      this.service = spawn(path.join(BIN, 'orvant-service'), [], {
        stdio: ['ignore', 'pipe', 'pipe'],
        env: {
          PATH: process.env.PATH,
          HOME: this.temp,
          ORVANT_PRO_HOST: '127.0.0.1',
          ORVANT_PRO_PORT: String(this.port),
          ORVANT_PRO_DATA_DIR: path.join(this.temp, 'data'),
          ORVANT_LIBRARY_DIR: this.library,
          ORVANT_LOCAL_URL: this.localUrl,
          ORVANT_COMFYUI_FREE_URL: `${CLOSED}/free`,
          ORVANT_V2_URL: CLOSED,
          ORVANT_VMOD_URL: CLOSED,
          ORVANT_PRO_UPDATE_URL: '',
          ...(this.dbus ? { DBUS_SESSION_BUS_ADDRESS: this.dbus } : {}),
          ...more,
        },
      });
      children.add(this.service);
      this.serviceLog = '';
      this.service.stdout.on('data', (d) => (this.serviceLog += d));
      this.service.stderr.on('data', (d) => (this.serviceLog += d));
      const exited = new Promise((resolve) => this.service.once('exit', () => resolve('exited')));
      const up = waitFor(`${this.base}/api/me`, 15000).then(() => 'up');
      if ((await Promise.race([up, exited])) === 'up') break;
      if (attempt >= 3) throw new Error(`the service did not start:\n${this.serviceLog}`);
    }

    this.browser = await chromium.launch({
      executablePath: env('ORVANT_UI_CHROMIUM'),
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
    });
    fs.mkdirSync(SHOTS, { recursive: true });
    return this;
  }

  get base() {
    return `http://127.0.0.1:${this.port}`;
  }

  // Scripts the fake model server (see ui_fakes.cpp).
  model(command) {
    this.fakes.stdin.write(`${JSON.stringify(command)}\n`);
  }

  async chatCount() {
    const before = this.fakeLines.length;
    this.model({ count: true });
    const until = Date.now() + 5000;
    while (this.fakeLines.length === before) {
      if (Date.now() > until) throw new Error('the fake model server did not answer');
      await new Promise((r) => setTimeout(r, 20));
    }
    return Number(this.fakeLines.at(-1).split('=')[1]);
  }

  async stop() {
    await this.browser?.close().catch(() => {});
    for (const child of [this.service, this.fakes]) {
      if (!child || child.exitCode !== null || child.signalCode) continue;
      const gone = new Promise((resolve) => child.once('exit', resolve));
      if (child === this.fakes) child.stdin.end();
      else child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(timer);
    }
    fs.rmSync(this.temp, { recursive: true, force: true });
  }
}

// Runs axe on the page and fails on any serious or critical violation, in both themes.
export async function axeCheck(page, name) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(`${AXE_SOURCE};0`);
  const problems = [];
  for (const theme of ['light', 'dark']) {
    const violations = await page.evaluate(async (t) => {
      const before = document.documentElement.dataset.theme;
      document.documentElement.dataset.theme = t;
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      document.documentElement.dataset.theme = before;
      return result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.help} at ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
    }, theme);
    problems.push(...violations.map((v) => `${name} [${theme}] ${v}`));
  }
  return problems;
}

// A screenshot of the page in the light and the dark theme, into the build folder.
export async function shots(page, name, { fullPage = true } = {}) {
  if (fullPage) await page.evaluate(() => window.scrollTo(0, 0));
  await page.evaluate(() => document.getElementById('toast')?.remove());
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => {
      window.__theme = document.documentElement.dataset.theme;
      document.documentElement.dataset.theme = t;
    }, theme);
    await page.screenshot({ path: path.join(SHOTS, `${name}-${theme}.png`), fullPage });
    await page.evaluate(() => (document.documentElement.dataset.theme = window.__theme));
  }
}
