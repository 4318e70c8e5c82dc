// The screens beside the journey in a real browser: planning, research, library and intake, saved
// pieces, series and illustrations, settings, updates and the tour, against the service built here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Rig, axeCheck, shots } from './harness.mjs';

const DATA = path.join(path.dirname(new URL(import.meta.url).pathname), '../data/ui');

let rig;
const problems = [];

before(async () => {
  rig = await new Rig().start();
  await post('/api/prefs', { tourDone: true });
});

after(async () => {
  await rig?.stop();
});

async function post(route, body, base = rig.base) {
  const r = await fetch(`${base}${route}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => null) };
}

async function newPage(r = rig, { width = 1280, height = 900 } = {}) {
  const context = await r.browser.newContext({ viewport: { width, height }, acceptDownloads: true });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  return page;
}

async function open(page, screen, r = rig) {
  await page.goto(`${r.base}/?home`);
  await page.waitForSelector('body[data-ready="true"]');
  if (screen) {
    await page.click(`button.nav[data-screen="${screen}"]`);
    await page.waitForSelector(`#screen-${screen}:not([hidden]) h2`);
  }
}

async function look(page, name, opts) {
  problems.push(...(await axeCheck(page, name)));
  await shots(page, name, opts);
}

const json = (value) => ({ pieces: [JSON.stringify(value)] });

test('planning: a brief parsed, a direction picked, an outline built, a suggestion taken, points merged and undone, the strategy', async () => {
  const page = await newPage();
  await open(page);
  await page.click('#area-sermon');
  await page.waitForSelector('#screen-study:not([hidden])');
  await page.click('button.nav[data-screen="plan"]');
  await page.waitForSelector('#brief');

  // The brief.
  rig.model(json({
    isBrief: true, passage: 'John 3:1-16', title: 'Born From Above', bigIdea: 'New life is a gift from above, not an achievement.',
    takeaway: 'Trust Christ tonight.', points: [{ text: 'The seeker comes by night', subs: ['(v. 1-2)'] }, { text: 'The Spirit gives birth', subs: [] }],
  }));
  await page.fill('#brief', 'Title: Born From Above\nPassage: John 3:1-16\n1. The seeker comes by night (v. 1-2)\n2. The Spirit gives birth');
  await page.click('#parse-brief');
  await page.waitForFunction(() => document.querySelector('#plan-passage').value === 'John 3:1-16');
  assert.equal(await page.inputValue('#plan-title'), 'Born From Above');
  assert.equal(await page.inputValue('#plan-idea'), 'New life is a gift from above, not an achievement.');
  assert.equal(await page.inputValue('#plan-takeaway'), 'Trust Christ tonight.');
  assert.equal(await page.locator('.map-node.main').count(), 2);

  // Five directions; the third is taken.
  const options = ['Night Visitor', 'Wind and Spirit', 'Lifted Up', 'Whosoever', 'Born Again'].map((title, i) => ({
    title, bigIdea: `Big idea ${i + 1}.`, points: [`${title}: first`, `${title}: second`, `${title}: third`],
  }));
  rig.model(json({ options }));
  await page.click('#find-angles');
  await page.waitForSelector('.angle-card >> nth=4');
  assert.equal(await page.locator('.angle-card').count(), 5);
  assert.match(await page.textContent('#angles-steps'), /Drafting possible directions/);
  await look(page, 'plan-angles');
  await page.click('.angle-card:has-text("Lifted Up") button');
  assert.equal(await page.inputValue('#plan-title'), 'Lifted Up');
  assert.deepEqual(await page.locator('.map-node.main .map-text').allTextContents(), ['Lifted Up: first', 'Lifted Up: second', 'Lifted Up: third']);

  // The outline around the fixed points.
  rig.model(json({
    title: 'Lifted Up',
    points: [
      { text: 'Lifted Up: first', subs: ['The serpent in the wilderness', 'Look and live'] },
      { text: 'Lifted Up: second', subs: ['The cross as lifting'] },
      { text: 'Lifted Up: third', subs: ['Whosoever believeth'] },
    ],
  }));
  await page.click('#build-outline');
  await page.waitForFunction(() => document.querySelectorAll('.map-node.sub').length === 4);
  assert.match(await page.textContent('#outline-status'), /3 main points/);

  // A suggestion accepted: one new main point.
  rig.model(json({
    newMainPoints: [{ text: 'The light exposes', fit: 8, why: 'Verses 19 to 21 close the passage with light and darkness.', subs: [{ text: 'Men loved darkness', fit: 7, why: 'v. 19' }] }],
    moreSubs: [{ point: 2, subs: [{ text: 'The Son of man must be lifted up', fit: 9, why: 'v. 14 itself' }] }],
  }));
  await page.click('#suggest');
  await page.waitForSelector('.suggestion >> nth=1');
  assert.match(await page.textContent('#suggest-out'), /fit 8\/10/);
  await look(page, 'plan-suggestions');
  await page.click('.suggestion:has-text("The light exposes") button');
  await page.waitForFunction(() => document.querySelectorAll('.map-node.main').length === 4);
  assert.equal(await page.locator('.suggestion').count(), 1);

  // Merged by dragging the second point onto the first (no provider: the plain merge), then undone.
  const before = await page.locator('.map-node.main .map-text').allTextContents();
  await page.dragAndDrop('.map-node.main[data-i="1"]', '.map-node.main[data-i="0"]');
  await page.waitForFunction(() => document.querySelectorAll('.map-node.main').length === 3);
  const merged = await page.locator('.map-node.main .map-text').first().textContent();
  assert.equal(merged, 'Lifted Up: second');
  assert.deepEqual(await page.locator('.map-point').first().locator('.map-node.sub .map-text').allTextContents(),
    ['The serpent in the wilderness', 'Look and live', 'The cross as lifting']);
  await page.click('#undo-merge');
  assert.deepEqual(await page.locator('.map-node.main .map-text').allTextContents(), before);

  // The keyboard way: pick the third point with Merge…, choose the fourth, then undo from the keyboard.
  await page.focus('.map-node.main[data-i="2"] .merge-pick');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.merge-hint');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('merge-here')), true);
  const targets = page.locator('.map-node.main .merge-here');
  assert.equal(await targets.count(), 3);
  await look(page, 'plan-merge-keyboard');
  await page.locator('.map-node.main[data-i="3"] .merge-here').focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.map-node.main').length === 3);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'undo-merge');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.locator('.map-node.main .map-text').allTextContents(), before);

  // Escape puts a picked point down again.
  await page.focus('.map-node.main[data-i="0"] .merge-pick');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.merge-hint').count(), 0);

  // The strategy streams; its footnotes become footnotes.
  rig.model({ pieces: ['One governing image: the serpent on the pole [1]. ', 'Look and live.\n\n', 'Footnotes:\n', '[1] Matthew Henry on John 3 — the brazen serpent as a type.'], delay_ms: 30 });
  await page.click('#deepthink');
  await page.waitForSelector('#strategy-out .footnotes li');
  assert.equal(await page.textContent('#strategy-out sup.fn-ref a'), '1');
  assert.match(await page.textContent('#strategy-out .footnotes'), /Matthew Henry on John 3/);
  assert.match(await page.textContent('#strategy-steps'), /Re-reading the library research/);

  // The critique asks for a draft first.
  await page.click('#critique');
  await page.waitForSelector('#critique-result');
  assert.match(await page.textContent('#critique-result'), /Write a draft first\./);
  await look(page, 'plan');

  // Everything above was autosaved with the project (the autosave is debounced: wait for it).
  let saved;
  for (const until = Date.now() + 8000; ; ) {
    saved = await (await fetch(`${rig.base}/api/state?area=sermon`)).json();
    if (saved.snapshot?.plan?.points?.length === 4 && /governing image/.test(saved.snapshot.plan.strategy ?? '')) break;
    if (Date.now() > until) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(saved.snapshot.plan.points.length, 4);
  assert.match(saved.snapshot.plan.strategy, /governing image/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('research: an overview streamed, printed to PDF, a follow-up answered, the commentators listed', async () => {
  const page = await newPage();
  await open(page, 'research');
  await page.waitForSelector('#commentators li');
  rig.model({ pieces: ['Nicodemus was a Pharisee and a ruler of the Jews. ', 'He came to Jesus by night and heard of the new birth.'], delay_ms: 20 });
  await page.fill('#research-query', 'Nicodemus');
  await page.selectOption('#research-kind', 'person');
  await page.click('#research-go');
  await page.waitForSelector('#research-doc h1');
  await page.waitForFunction(() => !document.querySelector('#research-print').disabled);
  assert.equal(await page.textContent('#research-doc h1'), 'RESEARCH — Nicodemus');
  const doc = await page.textContent('#research-doc');
  assert.match(doc, /ruler of the Jews/);
  assert.match(doc, /SOURCE LIBRARY/);
  assert.match(await page.textContent('#research-steps'), /Writing the research overview/);

  const pdf = await page.pdf({ format: 'A4' });
  assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
  assert.ok(pdf.length > 2000);

  rig.model({ pieces: ['He appears again in John 19, ', 'bringing myrrh and aloes.'] });
  await page.fill('#ask-question', 'Where else does he appear?');
  await page.click('#ask-go');
  await page.waitForFunction(() => /myrrh and aloes/.test(document.querySelector('.turn.assistant')?.textContent || ''));
  assert.equal(await page.locator('.turn').count(), 2);
  await look(page, 'research');
  await page.setViewportSize({ width: 390, height: 844 });
  await shots(page, 'research-phone');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('library: the summary, an EPUB and a ZIP through the picker, one already there replaced, a refused web address', async (t) => {
  const page = await newPage();
  await open(page, 'library');
  await page.waitForSelector('#lib-summary dd');
  assert.match(await page.textContent('#lib-summary'), /Bible chapters/);

  // A web address the service refuses: its reason is shown in plain words.
  const refused = 'http://127.0.0.1:9/books';
  await page.fill('#ingest-url', refused);
  await page.click('#ingest-url-go');
  await page.waitForSelector('#url-error');
  const direct = await fetch(`${rig.base}/api/ingest-url`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ url: refused }) });
  const said = direct.headers.get('content-type').includes('json') ? (await direct.json()).error : /data: (\{.*"error".*\})/.exec(await direct.text())[1];
  const sentence = typeof said === 'string' && !said.startsWith('{') ? said : JSON.parse(said).error;
  assert.match(sentence, /private\/internal address \(127\.0\.0\.1\)/);
  assert.equal(await page.textContent('#url-error'), "That address is on this computer or your private network, so ORVANT PRO won't fetch it.");

  const probe = await fetch(`${rig.base}/api/ingest`, { method: 'POST', body: '' });
  if (probe.status === 404) {
    await look(page, 'library');
    t.skip('the upload route is not in this build yet');
    await page.context().close();
    return;
  }
  const epub = path.join(DATA, 'intake/field-notes.epub');
  const zip = path.join(DATA, 'intake/sermon-notes.zip');
  await page.setInputFiles('#upload-input', [epub, zip]);
  await page.waitForFunction(() => document.querySelectorAll('.upload .good').length === 2, null, { timeout: 15000 });
  assert.match(await page.textContent('#uploads'), /New authors: Martha Ellison/);
  assert.match(await page.textContent('#uploads'), /Added 2 notes/);
  // The same EPUB again: it is already there; Replace sends it with overwrite.
  await page.setInputFiles('#upload-input', [epub]);
  await page.waitForSelector('.exists-ask');
  await look(page, 'library-exists');
  await page.click('.exists-ask button:has-text("Replace")');
  await page.waitForFunction(() => !document.querySelector('.exists-ask') && document.querySelectorAll('.upload .good').length === 3);

  // A file dropped on the zone goes the same way as a picked one.
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['Notes on the lamp of the word, dropped from the desktop.'], 'dropped notes.txt', { type: 'text/plain' }));
    document.querySelector('#drop-zone').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await page.waitForSelector('.upload:has-text("dropped notes.txt") .good');

  // A web address with volumes: one row per volume, live, then the totals. The fetcher reaches no
  // public address from a test, so this stream is played to the page in the service's own framing.
  const frames = [
    ['meta', { source: 'Internet Archive', title: 'Sermons of the Puritans', total: 3 }],
    ['item', { i: 1, name: 'Volume 1.epub', status: 'downloading' }],
    ['item', { i: 1, name: 'Volume 1.epub', status: 'added', kind: 'resource', book: null, live_name: 'Volume 1', n: 1 }],
    ['item', { i: 2, name: 'Volume 2.epub', status: 'downloading' }],
    ['item', { i: 2, name: 'Volume 2.epub', status: 'exists' }],
    ['item', { i: 3, name: 'Volume 3.pdf', status: 'downloading' }],
    ['item', { i: 3, name: 'Volume 3.pdf', status: 'error', error: 'upload is 150 MB - the limit is 120 MB per file' }],
    ['done', { added: 1, commentaries: 0, exists: 1, skipped: 0, errors: 1, authors_added: ['Thomas Watson'] }],
  ];
  await page.route('**/api/ingest-url', (route) => route.fulfill({
    status: 200, contentType: 'text/event-stream',
    body: frames.map(([e, d]) => `event: ${e}\ndata: ${JSON.stringify(d)}\n\n`).join(''),
  }));
  await page.fill('#ingest-url', 'https://archive.example/details/puritan-sermons');
  await page.click('#ingest-url-go');
  await page.waitForSelector('#url-out .totals');
  assert.deepEqual(await page.locator('.volume .badge').allTextContents(), ['Added', 'Already in your library', 'Not added']);
  assert.match(await page.textContent('.volume.st-error'), /the limit is 120 MB per file/);
  assert.match(await page.textContent('#url-out .totals'), /Added 1 note \(0 commentaries\); 1 already there, 0 skipped, 1 failed/);
  assert.match(await page.textContent('#url-out'), /New authors: Thomas Watson/);
  await page.unroute('**/api/ingest-url');
  await look(page, 'library');
  await page.setViewportSize({ width: 390, height: 844 });
  await shots(page, 'library-phone');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('saved pieces: listed, searched, opened; the sermon library answers that it is unavailable', async () => {
  await post('/api/save', { title: 'Loved Into Life', text: '# Loved Into Life\n\nFor God so loved the world.', type: 'sermon' });
  await post('/api/save', { title: 'Morning Mercies', text: 'His mercies are new every morning.', type: 'devotional' });
  const page = await newPage();
  await open(page, 'pieces');
  await page.waitForSelector('#pieces-list button');
  assert.equal(await page.locator('#pieces-list button').count(), 2);
  await page.fill('#pieces-search', 'mercies');
  assert.deepEqual(await page.locator('#pieces-list button').allTextContents(), ['Morning Mercies']);
  await page.click('#pieces-list button');
  await page.waitForSelector('#piece-reader .manuscript');
  assert.match(await page.textContent('#piece-reader'), /new every morning/);
  const lib = await fetch(`${rig.base}/api/sermon-library`);
  const note = await page.textContent('#sermon-lib');
  if (lib.status === 500) {
    const said = (await lib.json()).error;
    assert.ok(note.includes(said), note);
    assert.equal(await page.getAttribute('#sermon-lib', 'class'), 'muted');
  }
  await look(page, 'pieces');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('series and illustrations: a series of two weeks saved, an illustration added, found and its use recorded', async () => {
  const page = await newPage();
  await open(page, 'series');
  await page.click('#series-new');
  await page.fill('#series-title', 'Signs in John');
  await page.fill('#series-passage', 'John 2-11');
  await page.fill('#week-0-topic', 'John 2:1-11');
  await page.fill('#week-0-title', 'Water Into Wine');
  await page.fill('#week-0-image', 'Six stone jars');
  await page.click('#series-add-week');
  await page.fill('#week-1-topic', 'John 4:46-54');
  await page.fill('#week-1-title', 'The Word at a Distance');
  await page.click('#series-save');
  await page.waitForSelector('#series-list button:has-text("Signs in John")');
  const stored = await (await fetch(`${rig.base}/api/series`)).json();
  assert.equal(stored[0].weeks.length, 2);
  assert.equal(stored[0].weeks[0].governingImage, 'Six stone jars');

  await page.click('.add-ill summary');
  await page.fill('#ill-title', 'The lighthouse keeper');
  await page.fill('#ill-text', 'He kept the lamp burning through the storm.');
  await page.fill('#ill-tags', 'light, faithfulness');
  await page.fill('#ill-refs', 'Psalm 119:105');
  await page.click('#ill-form button[type="submit"]');
  await page.waitForSelector('.illustration h4:has-text("The lighthouse keeper")');
  await page.fill('#ill-q', 'faithfulness');
  await page.click('form[role="search"] button');
  await page.waitForSelector('.illustration .badge.tag:has-text("faithfulness")');
  await page.click('.illustration details summary');
  await page.fill('.illustration input[name="sermon"]', 'Signs in John, week 1');
  await page.fill('.illustration input[name="date"]', '2026-12-20');
  await page.click('.illustration button:has-text("Record a use")');
  await page.waitForSelector('.illustration summary:has-text("Used 1 time")');
  await page.click('.illustration details summary');
  assert.match(await page.textContent('.illustration details'), /2026-12-20: Signs in John, week 1/);
  await look(page, 'series');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('library: a large upload moves its progress bar through the way to done', async () => {
  const page = await newPage();
  await open(page, 'library');
  // About 24 MB of plain text, made here.
  const line = 'And the Word was made flesh, and dwelt among us, full of grace and truth. John 1:14\n';
  const big = path.join(rig.temp, 'large notes.txt');
  fs.writeFileSync(big, line.repeat(Math.ceil((24 * 1024 * 1024) / line.length)));
  // Every value the bar takes, in order, up to the moment it leaves the row.
  await page.evaluate(() => {
    window.barValues = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes' && r.target.localName === 'progress') window.barValues.push(r.oldValue);
        for (const gone of r.removedNodes) if (gone.localName === 'progress') window.barValues.push(gone.getAttribute('value'), 'removed');
      }
    }).observe(document.querySelector('#uploads'), { subtree: true, childList: true, attributes: true, attributeFilter: ['value'], attributeOldValue: true });
  });
  // Sent at a pace a phone on a good network might manage, so the bar has time to move.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 40 * 1024 * 1024 });
  await page.setInputFiles('#upload-input', big);
  // A look on the way (the upload goes on meanwhile, so the two themes may differ a little).
  await page.waitForFunction(() => {
    const bar = document.querySelector('.upload progress');
    return !bar || bar.value > 0.25;
  });
  await shots(page, 'library-uploading', { fullPage: false });
  await page.waitForSelector('.upload:has-text("large notes.txt") .good', { timeout: 30000 });
  const values = (await page.evaluate(() => window.barValues)).map((v) => (v === 'removed' ? v : Number(v)));
  assert.equal(values.at(-1), 'removed');
  const seen = values.slice(0, -1);
  assert.equal(seen[0], 0);
  assert.equal(seen.at(-1), 1, `the bar ended at ${seen.at(-1)}`);
  const between = seen.filter((v) => v > 0 && v < 1);
  assert.ok(between.length >= 2, `only ${between.length} values between empty and full: ${seen.join(' ')}`);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `the bar went back: ${seen.join(' ')}`);
  assert.match(await page.textContent('.upload:has-text("large notes.txt")'), /Added one note/);
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await look(page, 'library-large-upload');
  const uploaded = path.join(rig.library, 'Resources', 'Uploaded Library');
  const note = fs.readdirSync(uploaded).find((n) => n.startsWith('large') && n.endsWith('.md'));
  assert.ok(fs.statSync(path.join(uploaded, note)).size > 20 * 1024 * 1024, note);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('illustrations: tags edited with the uses kept; a deletion asked about, refused, then done', async () => {
  const potter = (await post('/api/illustrations', { item: { title: 'The potter and the clay', text: 'The clay is marred and the potter makes it again.', tags: ['sovereignty'], scriptureRefs: ['Jeremiah 18:6'] } })).body;
  await post('/api/illustration-usage', { id: potter.id, sermon: 'The Potter’s House', date: '2026-11-01' });
  const cistern = (await post('/api/illustrations', { item: { title: 'The broken cistern', text: 'Water that would not stay.', tags: ['idolatry'] } })).body;
  const page = await newPage();
  await open(page, 'series');
  const card = (title) => page.locator('.illustration', { has: page.locator('h4', { hasText: title }) });
  await card('The potter and the clay').waitFor();

  // Tags: edited in place; a cancel leaves them, a save keeps the creation time and the uses.
  await card('The potter and the clay').locator('.edit-tags').click();
  const field = card('The potter and the clay').locator('.tag-form input');
  assert.equal(await field.inputValue(), 'sovereignty');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.tag-form') !== null), true);
  await field.fill('changed my mind');
  await card('The potter and the clay').locator('.tag-form button:has-text("Cancel")').click();
  assert.deepEqual(await card('The potter and the clay').locator('.badge.tag').allTextContents(), ['sovereignty']);
  await card('The potter and the clay').locator('.edit-tags').click();
  await field.fill('sovereignty,  shaping , , patience');
  await look(page, 'illustration-tags');
  await field.press('Enter');
  await page.waitForSelector('.illustration:has-text("The potter and the clay") .badge.tag:has-text("patience")');
  assert.deepEqual(await card('The potter and the clay').locator('.badge.tag').allTextContents(), ['sovereignty', 'shaping', 'patience']);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('edit-tags')), true);
  assert.match(await card('The potter and the clay').locator('summary').textContent(), /Used 1 time/);
  const found = await (await fetch(`${rig.base}/api/illustrations?q=shaping`)).json();
  assert.deepEqual(found.map((i) => i.id), [potter.id]);
  assert.deepEqual(found[0].tags, ['sovereignty', 'shaping', 'patience']);
  assert.equal(found[0].created, potter.created);
  assert.deepEqual(found[0].usages.map((u) => u.sermon), ['The Potter’s House']);

  // Deleting asks first; neither "Keep it" nor Escape sends anything.
  const deletes = [];
  page.on('request', (r) => r.url().endsWith('/api/illustration-delete') && deletes.push(JSON.parse(r.postData())));
  const refusals = [
    ['Keep it', () => page.click('#ill-delete-no')],
    ['Escape', () => page.keyboard.press('Escape')],
  ];
  for (const [name, refuse] of refusals) {
    await card('The broken cistern').locator('.delete-ill').click();
    await page.waitForSelector('#ill-delete[open]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ill-delete-no', name);
    await refuse();
    assert.equal(await page.locator('#ill-delete').count(), 0, name);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('delete-ill')), true, name);
    assert.equal(await card('The broken cistern').count(), 1, name);
  }
  assert.deepEqual(deletes, []);
  await card('The broken cistern').locator('.delete-ill').click();
  await page.waitForSelector('#ill-delete[open]');
  assert.equal(await page.textContent('#ill-delete-h'), 'Delete “The broken cistern”?');
  await shots(page, 'illustration-delete-confirm', { fullPage: false });
  problems.push(...(await axeCheck(page, 'illustration delete confirmation')));
  await page.click('#ill-delete-yes');
  await page.waitForFunction(() => ![...document.querySelectorAll('.illustration h4')].some((e) => e.textContent === 'The broken cistern'));
  assert.deepEqual(deletes, [{ id: cistern.id }]);
  const left = (await (await fetch(`${rig.base}/api/illustrations?q=`)).json()).map((i) => i.id);
  assert.ok(!left.includes(cistern.id));
  assert.ok(left.includes(potter.id));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ill-q');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('series helpers: an upload read by the series loader, failures as errors, plans and a sermon made into weeks', async () => {
  const page = await newPage();
  await open(page, 'series');
  await page.click('#series-new');
  await page.fill('#series-title', 'Signs of Life');
  await page.fill('#series-passage', 'John 2-11');
  await page.fill('#week-0-topic', 'John 2:1-11');
  await page.fill('#week-0-title', 'Water Into Wine');
  const sermon = { name: 'Grace Abounding.txt', mimeType: 'text/plain', buffer: Buffer.from('Where sin abounded, grace did much more abound. Romans 5:20\n') };
  const actions = {
    upload: { route: '/api/series-upload', out: '#series-upload-out', run: () => page.setInputFiles('#series-upload-input', sermon) },
    suggest: { route: '/api/series-suggest', out: '#series-suggest-out', run: () => page.click('#series-suggest') },
  };
  const UNREADABLE = 'that file could not be read - try a .docx, .pdf, .txt, or .md copy';
  const NO_PLANS = 'the model did not return usable plans — try again';
  const cases = [
    { action: 'upload', played: null, cls: 'brought-in' },
    { action: 'suggest', played: { status: 500, body: { plans: [], error: 'series loader unavailable' } }, cls: 'notice', said: 'Suggesting companion sermons is not available in this setup. The service says: series loader unavailable.' },
    { action: 'upload', played: { status: 500, body: { error: UNREADABLE } }, cls: 'error-text', said: UNREADABLE },
    { action: 'upload', played: { status: 422, body: { title: '', text: '', refs: [], error: 'no text in that file' } }, cls: 'error-text', said: 'no text in that file' },
    { action: 'suggest', played: { status: 200, body: { plans: [], error: NO_PLANS } }, cls: 'error-text', said: NO_PLANS },
  ];
  for (const c of cases) {
    const a = actions[c.action];
    const name = `${c.action} ${c.played ? c.played.status : 'as built'}`;
    if (c.played) await page.route(`**${a.route}`, (route) => route.fulfill({ status: c.played.status, contentType: 'application/json', body: JSON.stringify(c.played.body) }));
    await a.run();
    await page.waitForSelector(`${a.out} .${c.cls}`);
    const shown = await page.textContent(`${a.out} .${c.cls}`);
    if (c.played) {
      assert.equal(shown, c.said, name);
      await page.unroute(`**${a.route}`);
    } else {
      // The series loader reads the upload itself.
      assert.match(shown, /Grace Abounding Romans 5:20/, name);
      assert.match(shown, /grace did much more abound/, name);
    }
  }

  // With a loader the answers look like these; they are played to the page in the service's shape.
  const plans = [
    { week: 2, passage: 'John 4:46-54', title: 'The Word at a Distance', governingImage: 'A father on the road home', thesis: 'Jesus’ word works where he is not seen.', outline: ['The request', 'The word', 'The hour'], why: 'The second sign answers the first.' },
    { week: 3, passage: 'John 5:1-9', title: 'Do You Want to Be Healed?', governingImage: 'A pool and a mat', thesis: 'Jesus asks before he heals.', outline: ['The waiting', 'The question'], why: 'Moves the arc from joy to need.' },
  ];
  let asked = null;
  await page.route('**/api/series-suggest', (route) => {
    asked = JSON.parse(route.request().postData());
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ plans }) });
  });
  await page.fill('#series-suggest-count', '2');
  await page.click('#series-suggest');
  await page.waitForSelector('.plan-card >> nth=1');
  assert.equal(asked.count, 2);
  assert.equal(asked.series.title, 'Signs of Life');
  assert.deepEqual(asked.series.weeks.map((w) => w.title), ['Water Into Wine']);
  await page.click('.plan-card:has-text("The Word at a Distance") button');
  assert.equal(await page.inputValue('#week-1-topic'), 'John 4:46-54');
  assert.equal(await page.inputValue('#week-1-title'), 'The Word at a Distance');
  assert.equal(await page.inputValue('#week-1-image'), 'A father on the road home');
  // The plans stay for the next pick; the one taken says so.
  assert.equal(await page.locator('.plan-card').count(), 2);
  assert.equal(await page.isDisabled('.plan-card:has-text("The Word at a Distance") button'), true);
  await page.unroute('**/api/series-suggest');

  await page.route('**/api/series-upload', (route) => route.fulfill({
    status: 200, contentType: 'application/json',
    body: JSON.stringify({ title: 'Grace Abounding', text: 'Where sin abounded, grace did much more abound.', refs: ['Romans 5:20'] }),
  }));
  await page.setInputFiles('#series-upload-input', sermon);
  await page.waitForSelector('.brought-in');
  assert.match(await page.textContent('.brought-in'), /Grace Abounding Romans 5:20/);
  await page.click('.brought-in button');
  assert.equal(await page.inputValue('#week-2-topic'), 'Romans 5:20');
  assert.equal(await page.inputValue('#week-2-title'), 'Grace Abounding');
  await page.unroute('**/api/series-upload');
  await look(page, 'series-helpers');

  await page.click('#series-save');
  await page.waitForSelector('#series-list button:has-text("Signs of Life")');
  const stored = (await (await fetch(`${rig.base}/api/series`)).json()).find((s) => s.title === 'Signs of Life');
  assert.deepEqual(stored.weeks.map((w) => [w.n, w.topic, w.title]), [[1, 'John 2:1-11', 'Water Into Wine'], [2, 'John 4:46-54', 'The Word at a Distance'], [3, 'Romans 5:20', 'Grace Abounding']]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('no serious or critical accessibility problems on the new screens', () => {
  assert.deepEqual(problems, []);
});

// A second service with its own keyring and no tour seen yet.
test('settings: the tour once, a provider saved and its key never shown back, preferences, an update offered and refused', async () => {
  const keyed = await new Rig().start({ keyring: true });
  try {
    const page = await newPage(keyed);
    await page.goto(`${keyed.base}/?home`);
    await page.waitForSelector('dialog.tour[open]');
    await shots(page, 'tour-first-run', { fullPage: false });
    problems.push(...(await axeCheck(page, 'tour')));
    for (let i = 0; i < 3 && (await page.locator('dialog.tour[open]').count()); i++) await page.click('#tour-next');
    assert.equal(await page.locator('dialog.tour').count(), 0);
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('dialog.tour').count(), 0);

    await page.click('button.nav[data-screen="settings"]');
    await page.waitForSelector('#provider-state:not(:empty)');
    await page.click('#show-tour');
    await page.waitForSelector('dialog.tour[open]');
    await page.click('#tour-skip');

    // The provider: an OpenAI preset with a key; the key never comes back.
    const KEY = 'sk-test-0123456789-secret';
    await page.selectOption('#provider-preset', 'openai');
    await page.fill('#provider-key', KEY);
    await page.click('#provider-save');
    await page.waitForSelector('#provider-status.good');
    assert.match(await page.textContent('#provider-state'), /set up with gpt-5/);
    assert.equal(await page.inputValue('#provider-key'), '');
    await page.waitForSelector('#deep:not([disabled])');
    const got = await (await fetch(`${keyed.base}/api/provider`)).text();
    assert.ok(!got.includes(KEY) && !got.includes('0123456789'));
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await page.click('button.nav[data-screen="settings"]');
    await page.waitForSelector('#provider-state.good');
    assert.equal(await page.inputValue('#provider-key'), '');
    assert.ok(!(await page.content()).includes(KEY));

    // A new address without the key: the service's refusal as it is.
    await page.selectOption('#provider-preset', 'custom');
    await page.fill('#provider-base', 'http://127.0.0.1:9/v1');
    await page.fill('#provider-model', 'local-test');
    await page.click('#provider-save');
    await page.waitForSelector('#provider-status.error-text');
    assert.equal(await page.textContent('#provider-status'), 'Changing the AI endpoint requires re-entering your API key.');

    // Preferences: the theme chosen here is kept by the service.
    await page.selectOption('#pref-theme', 'dark');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await page.waitForFunction(async (base) => (await (await fetch(`${base}/api/prefs`)).json()).theme === 'dark', keyed.base);
    await page.selectOption('#pref-theme', 'light');

    // No manifest address: nothing is offered.
    await page.click('#update-check');
    await page.waitForFunction(() => /No update is waiting/.test(document.querySelector('#update-status').textContent));
    // The build trusts only the real release key, so an offered update is put in the browser's way
    // here; the refusal must send nothing to the service.
    const applied = [];
    page.on('request', (r) => r.url().endsWith('/api/update-apply') && applied.push(r.url()));
    await page.route('**/api/update-check', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ current: '0.3.4', update: { version: '0.3.5', notes: 'Faster research.\nA calmer dark theme.', url: 'https://example.invalid/x', sha256: '00', sig: '00' } }),
    }));
    await page.click('#update-check');
    await page.waitForSelector('#update-offer');
    assert.match(await page.textContent('#update-offer'), /Version 0\.3\.5 is ready/);
    await look(page, 'settings');
    await page.click('#update-install');
    await page.waitForSelector('#update-confirm[open]');
    assert.match(await page.textContent('#update-confirm'), /The program will close to update/);
    await shots(page, 'settings-update-confirm', { fullPage: false });
    problems.push(...(await axeCheck(page, 'update confirmation')));
    await page.click('#update-cancel');
    assert.match(await page.textContent('#update-status'), /Not now/);
    assert.deepEqual(applied, []);
    assert.deepEqual(problems, []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await keyed.stop();
  }
});
