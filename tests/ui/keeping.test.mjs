// Nothing a pastor wrote is lost by a click: rewrites keep the manuscript until the new one has
// arrived, earlier drafts come back, a new sermon puts the old study away under Your projects, and
// saved pieces reopen into the desk or go to the trash with an undo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Rig, axeCheck, shots } from './harness.mjs';

const DATA = path.join(path.dirname(new URL(import.meta.url).pathname), '../data/ui');
const ANSWERS = JSON.parse(fs.readFileSync(path.join(DATA, 'study.json'), 'utf8'));
const OLD = '# The Door of Grace\n\nWhosoever may come. I changed this line by hand, and mended John 3:16 from the KJV.';
const NEW = ['# A Fresh Draft\n\n', 'The Father gave first, before anyone asked. ', 'Whosoever believes lives. Amen.'];

let rig;
const problems = [];

before(async () => {
  rig = await new Rig().start();
  await post('/api/prefs', { tourDone: true });
});

after(async () => {
  await rig?.stop();
});

async function post(route, body) {
  const r = await fetch(`${rig.base}${route}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => null) };
}

async function get(route) {
  return (await fetch(`${rig.base}${route}`)).json();
}

async function putState(area, snapshot) {
  await post('/api/state', {
    area,
    snapshot: { type: area, socratic: { area, answers: ANSWERS }, topic: ANSWERS.passage, screen: 'compose', ...snapshot },
  });
}

async function newPage() {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  return page;
}

async function openAt(page, area, screen) {
  await post('/api/prefs', { lastArea: area, lastScreen: screen });
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.waitForSelector(`#screen-${screen}:not([hidden]) h2`);
}

async function home(page) {
  await page.goto(`${rig.base}/?home`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.waitForSelector('#home-title');
}

// Waits until the autosaved project of the area passes `ok`.
async function saved(area, ok, what) {
  const until = Date.now() + 8000;
  for (;;) {
    const { snapshot } = await get(`/api/state?area=${area}`);
    if (snapshot && ok(snapshot)) return snapshot;
    if (Date.now() > until) throw new Error(`the autosave never showed ${what}: ${JSON.stringify(snapshot)?.slice(0, 300)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function look(page, name) {
  problems.push(...(await axeCheck(page, name)));
  await shots(page, name);
}

test('a rewrite that fails or is stopped leaves the manuscript and the autosaved project as they were', async () => {
  const cases = [
    { name: 'the connection drops', script: { pieces: ['# Half\n\nA rewrite that never ', 'finishes'], cut: true }, seen: '.step.failed' },
    { name: 'the writer stops it', script: { pieces: ['# Slow\n\n', ...Array(40).fill('more words ')], delay_ms: 120 }, stop: true },
  ];
  for (const c of cases) {
    await putState('sermon', { manuscript: OLD, ended: 'done', drafts: [] });
    const page = await newPage();
    await openAt(page, 'sermon', 'compose');
    await page.waitForSelector('#manuscript h1');
    rig.model(c.script);
    await page.click('#generate');
    if (c.stop) {
      await page.waitForFunction(() => document.querySelector('#manuscript').textContent.includes('more words'));
      await page.click('#stop');
      await page.waitForFunction(() => /Stopped/.test(document.querySelector('#compose-error').textContent));
    } else {
      await page.waitForSelector(c.seen);
    }
    await page.waitForSelector('#generate:not([disabled])');
    await page.waitForSelector('#manuscript h1');
    assert.equal(await page.textContent('#manuscript h1'), 'The Door of Grace',
      `${c.name}: ${await page.textContent('#compose-error')} ${await page.textContent('#steps')}`);
    assert.match(await page.textContent('#manuscript'), /I changed this line by hand/, c.name);
    assert.equal(await page.isHidden('#undo-rewrite'), true, c.name);
    const snapshot = await saved('sermon', (s) => s.manuscript === OLD, 'the old manuscript');
    assert.equal(snapshot.manuscript, OLD, c.name);
    if (c.script.pieces) {
      // What did come is not lost either: it waits among the earlier drafts.
      assert.match(snapshot.drafts[0].text, c.stop ? /more words/ : /never finishes/, c.name);
      assert.equal(snapshot.drafts[0].how, 'stopped', c.name);
      assert.match(await page.textContent('#drafts'), /Stopped part way/, c.name);
    }
    if (c.stop) await look(page, 'compose-rewrite-stopped');
    assert.deepEqual(page.errors, [], c.name);
    await page.context().close();
  }
});

test('Undo after a rewrite brings the old draft back; every draft can be looked at and brought back', async () => {
  await putState('sermon', { manuscript: OLD, ended: 'done', drafts: [], madeBy: 'hand' });
  const page = await newPage();
  await openAt(page, 'sermon', 'compose');
  await page.waitForSelector('#manuscript h1');
  rig.model({ pieces: NEW });
  await page.click('#generate');
  await page.waitForSelector('#undo-rewrite:not([hidden])');
  await page.waitForFunction(() => document.querySelector('#manuscript h1')?.textContent === 'A Fresh Draft');
  let snapshot = await saved('sermon', (s) => s.manuscript.startsWith('# A Fresh Draft'), 'the rewrite');
  assert.deepEqual(snapshot.drafts.map((d) => [d.text, d.how]), [[OLD, 'hand']]);
  assert.match(await page.textContent('#drafts'), /Edited by hand/);
  await look(page, 'compose-drafts');

  await page.click('#undo-rewrite');
  await page.waitForFunction(() => document.querySelector('#manuscript h1')?.textContent === 'The Door of Grace');
  assert.equal(await page.isHidden('#undo-rewrite'), true);
  snapshot = await saved('sermon', (s) => s.manuscript === OLD, 'the undone rewrite');
  assert.equal(snapshot.drafts.length, 1);
  assert.match(snapshot.drafts[0].text, /^# A Fresh Draft/);

  // The rewrite is still there: looked at without taking it, then brought back.
  await page.click('#drafts .look-draft');
  await page.waitForSelector('#draft-reader .draft-text');
  assert.match(await page.textContent('#draft-reader .draft-text'), /The Father gave first/);
  assert.match(await page.textContent('#manuscript'), /I changed this line by hand/);
  await page.click('#drafts .bring-back');
  await page.waitForFunction(() => document.querySelector('#manuscript h1')?.textContent === 'A Fresh Draft');
  snapshot = await saved('sermon', (s) => s.manuscript.startsWith('# A Fresh Draft'), 'the draft brought back');
  assert.equal(snapshot.drafts[0].text, OLD);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('"Start a new sermon" keeps last week\'s study under Your projects, and it reopens with all its answers', async () => {
  await putState('sermon', { manuscript: OLD, session: { title: 'The Door of Grace' }, screen: 'study', stage: 0, drafts: [] });
  const page = await newPage();
  await home(page);
  await page.click('#new-sermon');
  await page.waitForSelector('#screen-study:not([hidden])');
  await page.waitForFunction(() => /Last week's study is kept under Your projects/.test(document.getElementById('toast')?.textContent || ''));
  await page.waitForSelector('#answer-passage');
  assert.equal(await page.inputValue('#answer-passage'), '');
  const archived = await get('/api/projects?area=sermon');
  assert.equal(archived.length, 1);
  assert.equal(archived[0].title, 'The Door of Grace');

  await page.click('button.nav[data-screen="home"]');
  await page.waitForSelector('#earlier-projects .reopen');
  assert.match(await page.textContent('#earlier-projects'), /Sermon: The Door of Grace/);
  await look(page, 'home-your-projects');
  await page.click('#earlier-projects .reopen');
  await page.waitForSelector('#screen-study:not([hidden]) #answer-passage');
  assert.equal(await page.inputValue('#answer-passage'), ANSWERS.passage);
  const snapshot = await saved('sermon', (s) => s.manuscript === OLD, 'the reopened study');
  assert.deepEqual(snapshot.socratic.answers, ANSWERS);
  // The empty project it replaced is not kept as a project of its own.
  assert.deepEqual(await get('/api/projects?area=sermon'), []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a saved piece reopens into the desk as a new project of its kind', async () => {
  await putState('devotional', { manuscript: 'Last week, still wanted.', session: { title: 'Still Wanted' }, screen: 'study', drafts: [] });
  const text = '# Morning Mercies\n\nHis mercies are new every morning; great is thy faithfulness.';
  await post('/api/save', { title: 'Morning Mercies', text, type: 'devotional' });
  const page = await newPage();
  await home(page);
  await page.click('button.nav[data-screen="pieces"]');
  await page.click('#pieces-list button:text("Morning Mercies")');
  await page.click('#piece-to-desk');
  await page.waitForSelector('#screen-compose:not([hidden]) #from-piece');
  const created = (await get('/api/sermons')).find((p) => p.title === 'Morning Mercies').created;
  assert.equal(await page.textContent('#from-piece'), `Opened from your saved piece “Morning Mercies”, saved ${created}.`);
  await page.waitForSelector('#manuscript h1');
  assert.match(await page.textContent('#manuscript'), /great is thy faithfulness/);
  const snapshot = await saved('devotional', (s) => s.manuscript === text, 'the piece as the manuscript');
  assert.equal(snapshot.session.title, 'Morning Mercies');
  const kept = await get('/api/projects?area=devotional');
  assert.deepEqual(kept.map((p) => p.title), ['Still Wanted']);
  await look(page, 'compose-from-piece');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('deleting a piece asks first, moves it to the trash and can be undone', async () => {
  await post('/api/save', { title: 'Kept Safe', text: 'A piece worth keeping.', type: 'sermon' });
  const page = await newPage();
  await home(page);
  await page.click('button.nav[data-screen="pieces"]');
  const entry = '#pieces-list button:text("Kept Safe")';
  await page.click(entry);
  await page.click('#piece-delete');
  await page.waitForSelector('#piece-delete-ask');
  await page.click('#piece-delete-ask-no');
  assert.equal(await page.locator(entry).count(), 1);
  assert.ok((await get('/api/sermons')).some((p) => p.title === 'Kept Safe'));

  await page.click('#piece-delete');
  await page.click('#piece-delete-ask-yes');
  await page.waitForSelector('#piece-undo');
  assert.equal(await page.locator(entry).count(), 0);
  assert.ok(!(await get('/api/sermons')).some((p) => p.title === 'Kept Safe'));
  assert.ok(fs.existsSync(path.join(rig.library, 'Sermons', '.trash', 'Kept Safe.md')));
  await look(page, 'pieces-deleted');

  await page.click('#piece-undo');
  await page.waitForSelector(entry);
  assert.match(await page.textContent('#pieces-undo'), /“Kept Safe” is back/);
  assert.ok((await get('/api/sermons')).some((p) => p.title === 'Kept Safe'));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('no serious or critical accessibility problems on the screens that keep work', () => {
  assert.deepEqual(problems, []);
});
