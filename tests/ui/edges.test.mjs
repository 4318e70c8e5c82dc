// The edges a pastor meets in a real browser: Refine shows the change before it is taken, the pulpit
// view is left and timed and sized, the phone page fits at every text size, the theme follows the
// system, the icon is served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Rig, axeCheck, shots } from './harness.mjs';

const DATA = path.join(path.dirname(new URL(import.meta.url).pathname), '../data/ui');
const ANSWERS = JSON.parse(fs.readFileSync(path.join(DATA, 'study.json'), 'utf8'));
const MANUSCRIPT = [
  '# Loved Into Life',
  'Nicodemus came by night to the Teacher, a ruler of the Jews who still did not know the new birth.',
  'The Father gave his only Son so that believers would never perish but live.',
  'So tonight we ask what we are trusting.',
].join('\n\n');

let rig;
const problems = [];

before(async () => {
  rig = await new Rig().start();
});

after(async () => {
  await rig?.stop();
  assert.deepEqual(problems, []);
});

async function post(route, body) {
  await fetch(`${rig.base}${route}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
}

async function putProject(screen, extra = {}) {
  await post('/api/state', { area: 'sermon', snapshot: { type: 'sermon', socratic: { area: 'sermon', answers: ANSWERS }, screen, manuscript: MANUSCRIPT, length: '', ...extra } });
  await post('/api/prefs', { tourDone: true, lastArea: 'sermon', lastScreen: screen });
}

async function newPage({ width = 1280, height = 900, colorScheme = 'light', phone = false } = {}) {
  const context = await rig.browser.newContext({
    viewport: { width, height }, colorScheme, isMobile: phone, hasTouch: phone,
    userAgent: phone ? 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148' : undefined,
  });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/status of 40[34]/.test(m.text())) page.errors.push(m.text());
  });
  return page;
}

test('refine: the old and the new wording side by side before anything is accepted; per paragraph or whole', async () => {
  await putProject('refine');
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('#refine-text');
  await page.fill('#refine-feedback', 'Warmer, and end with an invitation');
  // The whole manuscript revised: the second paragraph reworded, the last one replaced, one added.
  rig.model({ pieces: [
    '# Loved Into Life\n\nNicodemus came by night to the Teacher, a ruler of the Jews who still did not know the new birth.\n\n',
    'The Father gave his only Son so that all who believe would never perish but live.\n\n',
    'Come to him tonight.',
  ] });
  await page.click('#refine-go');
  await page.waitForSelector('#revision-buttons:not([hidden]), #refine-error p');
  assert.equal(await page.textContent('#refine-error'), '');
  // Nothing has changed yet.
  assert.equal(await page.inputValue('#refine-text'), MANUSCRIPT);
  const marked = (selector, said) => page.locator(selector).allTextContents().then((t) => t.map((s) => s.replace(said, '').replace('] ', '').trim()));
  assert.deepEqual(await marked('#revision-text del.removed', ' [taken out: '), ['believers', 'So tonight we ask what we are trusting.']);
  assert.deepEqual(await marked('#revision-text ins.added', ' [new: '), ['all who believe', 'Come to him tonight.']);
  assert.equal(await page.locator('#revision-text .change.unchanged').count(), 2);
  await axeCheck(page, 'refine-compare').then((p) => problems.push(...p));
  await shots(page, 'refine-compare');

  // Keep the old ending (neither its removal nor the new last line), take the rest.
  const pairs = page.locator('#revision-text .change:not(.unchanged)');
  assert.deepEqual(await pairs.locator('.change-what').allTextContents(), ['Changed', 'This paragraph is taken out', 'A new paragraph']);
  await pairs.nth(1).locator('input[type="checkbox"]').uncheck();
  await pairs.nth(2).locator('input[type="checkbox"]').uncheck();
  await page.click('#refine-accept-chosen');
  const taken = await page.inputValue('#refine-text');
  assert.match(taken, /so that all who believe would never perish/);
  assert.match(taken, /So tonight we ask what we are trusting\./);
  assert.doesNotMatch(taken, /Come to him tonight/);

  // A second revision taken whole.
  rig.model({ pieces: ['So tonight, come.'] });
  await page.fill('#refine-feedback', 'Shorter');
  await page.evaluate(() => {
    const el = document.querySelector('#refine-text');
    const at = el.value.indexOf('So tonight we ask');
    el.focus();
    el.setSelectionRange(at, el.value.length);
  });
  await page.click('#refine-go');
  await page.waitForSelector('#revision-buttons:not([hidden]), #refine-error p');
  assert.equal(await page.textContent('#refine-error'), '');
  await page.click('#refine-accept');
  assert.match(await page.inputValue('#refine-text'), /would never perish but live\.\n\nSo tonight, come\.$/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the pulpit view: a way back by its control and by Escape, the timer paused, resumed and reset, the text sized', async () => {
  await putProject('deliver');
  const page = await newPage();
  await page.goto(`${rig.base}/pulpit?area=sermon`);
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.textContent('#pulpit-back'), 'Back to the desk');
  problems.push(...(await axeCheck(page, 'pulpit-controls')));
  await page.screenshot({ path: path.join(process.env.ORVANT_UI_SHOTS, 'pulpit-controls-dark.png') });

  // Pause holds the elapsed time; Reset brings it back to 0:00.
  await page.waitForFunction(() => document.getElementById('elapsed').textContent !== '0:00', null, { timeout: 5000 });
  await page.click('#timer-pause');
  assert.equal(await page.getAttribute('#timer-pause', 'aria-pressed'), 'true');
  const held = await page.textContent('#elapsed');
  await page.waitForTimeout(1300);
  assert.equal(await page.textContent('#elapsed'), held);
  await page.click('#timer-reset');
  assert.equal(await page.textContent('#elapsed'), '0:00');
  await page.click('#timer-pause');
  assert.equal(await page.textContent('#timer-pause'), 'Pause');

  // Text size: larger, kept for the next time.
  const before = await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('main')).fontSize));
  await page.click('#pulpit-larger');
  const after = await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('main')).fontSize));
  assert.ok(after > before, `${after} > ${before}`);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');

  // Escape goes back to the desk, on the same project.
  await page.keyboard.press('Escape');
  await page.waitForURL(/\/\?area=sermon$/);
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.getAttribute('button.nav[data-screen="deliver"]', 'aria-current'), 'page');

  // The control does the same, and the size chosen is still there.
  await page.goto(`${rig.base}/pulpit?area=sermon`);
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('main')).fontSize)), after);
  await page.click('#pulpit-back');
  await page.waitForURL(/\/\?area=sermon$/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the phone page at every text size fits a 390 pixel screen without sideways scrolling', async () => {
  await putProject('study', { manuscript: `${MANUSCRIPT}\n\nAn unbroken word: ${'whosoever'.repeat(12)}.` });
  for (const size of ['small', 'normal', 'large', 'larger']) {
    await post('/api/prefs', { textSize: size });
    const page = await newPage({ width: 390, height: 844, phone: true });
    for (const screen of ['home', 'study', 'compose']) {
      await page.goto(`${rig.base}/?home`);
      await page.waitForSelector('body[data-ready="true"]');
      if (screen !== 'home') {
        await page.click('#area-sermon');
        await page.click(`button.nav[data-screen="${screen}"]`);
        await page.waitForSelector(`#screen-${screen}:not([hidden]) h2`);
      }
      const wide = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, view: document.documentElement.clientWidth }));
      assert.ok(wide.scroll <= wide.view, `${screen} at ${size}: ${wide.scroll} px wide on a ${wide.view} px screen`);
      if (size === 'larger' && screen !== 'home') await shots(page, `phone-larger-${screen}`, { fullPage: false });
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
  await post('/api/prefs', { textSize: 'normal' });
});

test('with no theme chosen the page follows the system: dark when the system is dark; a choice wins', async () => {
  await post('/api/prefs', { theme: null, lastScreen: 'home' });
  for (const [scheme, theme] of [['dark', 'dark'], ['light', 'light']]) {
    const page = await newPage({ colorScheme: scheme });
    await page.goto(`${rig.base}/?home`);
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme, scheme);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, theme === 'dark' ? 'rgb(23, 25, 29)' : 'rgb(247, 243, 234)');
    // The system changes while the page is open.
    await page.emulateMedia({ colorScheme: scheme === 'dark' ? 'light' : 'dark' });
    await page.waitForFunction((t) => document.documentElement.dataset.theme !== t, theme);
    await page.context().close();
  }
  await post('/api/prefs', { theme: 'light' });
  const page = await newPage({ colorScheme: 'dark' });
  await page.goto(`${rig.base}/?home`);
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.context().close();
  await post('/api/prefs', { theme: null });
});

test('the icon: /favicon.ico is served, and every page names it', async () => {
  const r = await fetch(`${rig.base}/favicon.ico`);
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'image/x-icon');
  const bytes = Buffer.from(await r.arrayBuffer());
  assert.deepEqual([...bytes.subarray(0, 4)], [0, 0, 1, 0]);
  const png = await fetch(`${rig.base}/orvant-mark.png`);
  assert.equal(png.status, 200);
  assert.equal(png.headers.get('content-type'), 'image/png');
  for (const page of ['/', '/m', '/splash', '/pulpit']) {
    const html = await (await fetch(`${rig.base}${page}`)).text();
    assert.match(html, /<link rel="icon" href="\/favicon.ico">/, page);
  }
});

test('messages follow what they describe: Try again where a sentence asks for it, the main point, an empty outline, the working title', async () => {
  await putProject('compose', { manuscript: '', fidelity: null });
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('#generate');
  // The writing desk not ready: the sentence asks for Try again, and the button is there and works.
  rig.model({ models: [] });
  await page.click('#generate');
  await page.waitForSelector('#screen-compose button.try-again');
  assert.match(await page.textContent('#screen-compose'), /then press Try again\./);
  problems.push(...(await axeCheck(page, 'compose-try-again')));
  rig.model({ models: ['gemma4:26b', 'gemma3:12b'] });
  const words = Array.from({ length: 260 }, (_, i) => `word${i}`).join(' ');
  rig.model({ pieces: [`# Born From Above\n\n${words}`] });
  await page.click('#screen-compose button.try-again');
  await page.waitForFunction(() => /Born From Above/.test(document.querySelector('#manuscript')?.textContent || ''), null, { timeout: 15000 });

  // The main point put back: said while it is there; once edited out, the sentence says so instead.
  await putProject('compose', { manuscript: `# First Draft\n\n${ANSWERS.main_point}`, fidelity: { main_point_restored: true, story_drift: false } });
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('#fidelity h3');
  assert.match(await page.textContent('#fidelity'), /was put back word for word/);
  await putProject('compose', { manuscript: '# First Draft\n\nThe point, said another way.', fidelity: { main_point_restored: true, story_drift: false } });
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('#main-point-missing');
  assert.doesNotMatch(await page.textContent('#fidelity'), /was put back/);

  // The working title follows the manuscript's first line until one is typed by hand.
  const saved = async () => (await (await fetch(`${rig.base}/api/state?area=sermon`)).json()).snapshot;
  await page.click('button.nav[data-screen="refine"]');
  await page.waitForSelector('#refine-text');
  for (const [first, title] of [['# Second Draft', 'Second Draft'], ['# Third Draft', 'Third Draft']]) {
    await page.fill('#refine-text', `${first}\n\nThe point, said another way.`);
    for (const until = Date.now() + 8000; (await saved()).session?.title !== title && Date.now() < until;) await new Promise((r) => setTimeout(r, 100));
    assert.equal((await saved()).session.title, title);
  }

  // Suggestions on an empty outline do not claim it already covers everything.
  await putProject('plan', { plan: { points: [] } });
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('#suggest');
  rig.model({ pieces: [JSON.stringify({ newMainPoints: [], moreSubs: [] })] });
  await page.click('#suggest');
  await page.waitForFunction(() => /add a point or two first/.test(document.querySelector('#suggest-out').textContent));
  assert.doesNotMatch(await page.textContent('#suggest-out'), /already covers it/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the outline: points moved by keyboard and by their handle, edited in place, given sub-points', async () => {
  await putProject('plan', { plan: { points: [{ text: 'Alpha', subs: ['alpha one', 'alpha two'] }, { text: 'Beta', subs: [] }, { text: 'Gamma', subs: [] }] } });
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('#thought-map .map-node.main');
  const mains = () => page.locator('.map-node.main .map-text').allTextContents();
  const savedPoints = async (want) => {
    for (const until = Date.now() + 8000; ;) {
      const points = (await (await fetch(`${rig.base}/api/state?area=sermon`)).json()).snapshot?.plan?.points;
      if (JSON.stringify(points) === JSON.stringify(want) || Date.now() > until) return points;
      await new Promise((r) => setTimeout(r, 100));
    }
  };

  // From the keyboard: the first point one place down; the focus stays with it.
  await page.focus('.map-node.main[data-i="0"] .move-down');
  await page.keyboard.press('Enter');
  assert.deepEqual(await mains(), ['Beta', 'Alpha', 'Gamma']);
  assert.match(await page.evaluate(() => document.activeElement.textContent), /Move point 2 down/);
  // Sub-points move among themselves.
  await page.click('.map-node.sub[data-i="1"][data-j="1"] .move-up');
  assert.deepEqual(await page.locator('.map-point >> nth=1').locator('.map-node.sub .map-text').allTextContents(), ['alpha two', 'alpha one']);

  // By the handle: Gamma dropped on the first point takes its place; dropping a point on a point's text still merges.
  await page.dragAndDrop('.map-node.main[data-i="2"] .map-handle', '.map-node.main[data-i="0"]');
  assert.deepEqual(await mains(), ['Gamma', 'Beta', 'Alpha']);

  // Edited in place: Enter keeps, Escape leaves it.
  await page.click('.map-node.main[data-i="1"] .edit-point');
  await page.fill('.point-editor input', 'Beta, said better');
  await page.keyboard.press('Enter');
  await page.click('.map-node.main[data-i="0"] .edit-point');
  await page.fill('.point-editor input', 'Not kept');
  await page.keyboard.press('Escape');
  assert.deepEqual(await mains(), ['Gamma', 'Beta, said better', 'Alpha']);

  // A sub-point for a point that had none.
  await page.click('.map-node.main[data-i="0"] .add-sub');
  await page.fill('.point-editor input', 'gamma one');
  await page.keyboard.press('Enter');
  problems.push(...(await axeCheck(page, 'plan-outline')));
  await shots(page, 'plan-outline');
  const want = [{ text: 'Gamma', subs: ['gamma one'] }, { text: 'Beta, said better', subs: [] }, { text: 'Alpha', subs: ['alpha two', 'alpha one'] }];
  assert.deepEqual(await savedPoints(want), want);

  // Undo takes back the last change.
  await page.click('#undo-merge');
  assert.equal(await page.locator('.map-node.sub').count(), 2);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
