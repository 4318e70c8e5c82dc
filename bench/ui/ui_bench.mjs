// Speed of the pages: the home page's first contentful paint, requests and bytes beside a blank answer
// of the same service (a first visit and a reload, in turns); time until the home page is interactive;
// the longest main-thread task while a 10,000-token compose streams; the script and style shipped.
// Run by bench/run-all (which sets the ORVANT_UI_* variables as the ui tests do).
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { Rig, BIN } from '../../tests/ui/harness.mjs';

const ANSWERS = JSON.parse(fs.readFileSync(new URL('../../tests/data/ui/study.json', import.meta.url), 'utf8'));

function shipped(dir) {
  let raw = 0;
  let gz = 0;
  for (const entry of fs.readdirSync(dir, { recursive: true })) {
    const file = path.join(dir, entry);
    if (!/\.(js|css)$/.test(file) || !fs.statSync(file).isFile()) continue;
    const data = fs.readFileSync(file);
    raw += data.length;
    gz += zlib.gzipSync(data, { level: 9 }).length;
  }
  return { raw, gz };
}

const rig = await new Rig().start();
try {
  const post = (p, body) => fetch(`${rig.base}${p}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  await post('/api/prefs', { tourDone: true, lastArea: null, lastScreen: null });
  // First contentful paint: the home page against a blank answer of the same service (/api/me,
  // shown as text), each in a fresh context (a first visit) and then reloaded (what the cache keeps).
  const paint = async (url, ready) => {
    const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
    const p = await ctx.newPage();
    const measure = async (go) => {
      await go();
      if (ready) await p.waitForSelector(ready);
      await p.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
      return p.evaluate(() => {
        const fcp = performance.getEntriesByName('first-contentful-paint')[0].startTime;
        const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')];
        return { fcp, requests: entries.length, bytes: entries.reduce((n, e) => n + (e.transferSize || 0), 0) };
      });
    };
    const first = await measure(() => p.goto(url));
    const again = await measure(() => p.reload());
    await ctx.close();
    return { first, again };
  };
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const home = [];
  const blank = [];
  for (let i = 0; i < 7; i++) {
    home.push(await paint(`${rig.base}/`, 'body[data-ready="true"]'));
    blank.push(await paint(`${rig.base}/api/me`, null));
  }
  for (const visit of ['first', 'again']) {
    const h = median(home.map((r) => r[visit].fcp));
    const b = median(blank.map((r) => r[visit].fcp));
    const reqs = home[0][visit].requests;
    const kb = (home[0][visit].bytes / 1024).toFixed(1);
    console.log(`home page ${visit === 'first' ? 'first visit' : 'reload'}: first contentful paint ${h.toFixed(0)} ms, ` +
      `blank page ${b.toFixed(0)} ms, ratio ${(h / b).toFixed(2)} (aim at most 1.5); ${reqs} requests, ${kb} KB transferred`);
  }

  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();

  const runs = [];
  for (let i = 0; i < 5; i++) {
    await page.goto(`${rig.base}/`);
    await page.waitForSelector('body[data-ready="true"]');
    runs.push(await page.evaluate(() => performance.now()));
  }
  runs.sort((a, b) => a - b);
  console.log(`home page interactive: median ${runs[2].toFixed(0)} ms after navigation (runs: ${runs.map((r) => r.toFixed(0)).join(', ')}; aim under 300 ms)`);

  // The same with the browser asking for gzip only: shows what the service's choice of brotli
  // (slow at its default quality, for every static file on every request) costs the start.
  const gzipContext = await rig.browser.newContext({ viewport: { width: 1280, height: 900 }, extraHTTPHeaders: { 'accept-encoding': 'gzip' } });
  const gzipPage = await gzipContext.newPage();
  const gzipRuns = [];
  for (let i = 0; i < 5; i++) {
    await gzipPage.goto(`${rig.base}/`);
    await gzipPage.waitForSelector('body[data-ready="true"]');
    gzipRuns.push(await gzipPage.evaluate(() => performance.now()));
  }
  gzipRuns.sort((a, b) => a - b);
  console.log(`home page interactive, gzip asked for instead of brotli: median ${gzipRuns[2].toFixed(0)} ms`);
  await gzipContext.close();

  await post('/api/state', { area: 'sermon', snapshot: { type: 'sermon', socratic: { area: 'sermon', answers: ANSWERS }, screen: 'compose' } });
  await post('/api/prefs', { lastArea: 'sermon', lastScreen: 'compose' });
  const pieces = Array.from({ length: 10000 }, (_, i) => (i % 120 === 119 ? 'word.\n\n' : 'word '));
  rig.model({ pieces: ['# A Long One\n\n', ...pieces] });
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('#generate');
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
  });
  const t0 = Date.now();
  await page.selectOption('#length', 'outline only');
  await page.click('#generate');
  // Waited for by reading the DOM only: a visibility check would force layouts of its own.
  const poll = { polling: 100, timeout: 120000 };
  await page.waitForFunction(() => !document.querySelector('#to-check').hidden, null, poll);
  // The finished manuscript is then rendered as Markdown: that task counts too.
  await page.waitForFunction(() => !!document.querySelector('#manuscript h1'), null, poll);
  await page.waitForTimeout(300);
  const longest = await page.evaluate(() => window.__longest);
  console.log(`10,000-token compose: streamed and rendered in ${Date.now() - t0} ms; longest main-thread task ${longest.toFixed(0)} ms (tasks under 50 ms are not reported: 0 means none; aim under 50 ms)`);

  const { raw, gz } = shipped(path.join(BIN, 'static'));
  console.log(`script and style shipped: ${(raw / 1024).toFixed(1)} KB, ${(gz / 1024).toFixed(1)} KB gzipped (aim under 250 KB)`);
  await context.close();
} finally {
  await rig.stop();
}
