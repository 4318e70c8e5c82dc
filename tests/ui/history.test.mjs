// Earlier sermons in a pastor's own folders (a Word file made by python-docx, a PDF made by
// LibreOffice, a Markdown note) listed, opened and taken into a series week; companion plans filling
// weeks; the craft critique on Refine with its scores; the folders named in Settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Rig, axeCheck, shots } from './harness.mjs';

const HERE = path.dirname(new URL(import.meta.url).pathname);
const OWN = path.join(HERE, '../data/history/Old sermons');
const ANSWERS = JSON.parse(fs.readFileSync(path.join(HERE, '../data/ui/study.json'), 'utf8'));

let rig;
let folders;
const problems = [];

before(async () => {
  folders = fs.mkdtempSync(path.join(os.tmpdir(), 'orvant-sermons-'));
  fs.cpSync(OWN, path.join(folders, 'Old sermons'), { recursive: true });
  fs.mkdirSync(path.join(folders, 'Elsewhere'));
  fs.writeFileSync(path.join(folders, 'Elsewhere', 'Harvest Thanks.txt'), 'Psalm 65:9-13. Thou crownest the year with thy goodness.\n');
  rig = await new Rig().start({ env: { ORVANT_SERMON_FOLDERS: path.join(folders, 'Old sermons') } });
  await post('/api/prefs', { tourDone: true });
});

after(async () => {
  await rig?.stop();
  if (folders) fs.rmSync(folders, { recursive: true, force: true });
});

async function post(route, body) {
  const r = await fetch(`${rig.base}${route}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => null) };
}

async function newPage() {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  return page;
}

async function open(page, screen) {
  await page.goto(`${rig.base}/?home`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.click(`button.nav[data-screen="${screen}"]`);
  await page.waitForSelector(`#screen-${screen}:not([hidden]) h2`);
}

async function look(page, name, opts) {
  problems.push(...(await axeCheck(page, name)));
  await shots(page, name, opts);
}

const titles = (page, list) => page.locator(`${list} li button`).allTextContents();

test('pieces: the sermons in a named folder listed, searched and opened, Word text with its ampersands', async () => {
  const page = await newPage();
  await open(page, 'pieces');
  await page.waitForSelector('#sermon-lib-list button >> nth=2');
  assert.deepEqual((await titles(page, '#sermon-lib-list')).sort(), ['Bread of Life', 'Still Waters', 'The Good Shepherd']);
  assert.match(await page.textContent('#sermon-lib'), /3 sermons found in your folders/);

  await page.click('#sermon-lib-list button:has-text("The Good Shepherd")');
  await page.waitForSelector('#sermon-lib-reader article');
  const word = await page.textContent('#sermon-lib-reader');
  assert.match(word, /Grace & peace to the flock/);
  assert.doesNotMatch(word, /&amp;/);
  assert.match(word, /Old sermons\/2019 · John 10:11-18/);

  await page.fill('#sermon-lib-search', 'lent');
  assert.deepEqual(await titles(page, '#sermon-lib-list'), ['Bread of Life']);
  await page.click('#sermon-lib-list button');
  await page.waitForFunction(() => /bread of life: he that cometh/.test(document.querySelector('#sermon-lib-reader').textContent));
  assert.match(await page.textContent('#sermon-lib-reader'), /John 6:35/);

  await page.fill('#sermon-lib-search', 'psalms 23');
  assert.deepEqual(await titles(page, '#sermon-lib-list'), ['Still Waters']);
  await page.click('#sermon-lib-list button');
  await page.waitForFunction(() => /He restoreth my soul/.test(document.querySelector('#sermon-lib-reader').textContent));
  // the note's front matter gives the title and is not part of the text
  assert.doesNotMatch(await page.textContent('#sermon-lib-reader'), /author: Pastor Reed/);
  await look(page, 'pieces-other-folders');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('series: weeks taken from earlier sermons, and companion plans filling weeks', async () => {
  const page = await newPage();
  await open(page, 'series');
  await page.click('#series-new');
  await page.fill('#series-title', 'The Shepherd King');
  await page.fill('#series-passage', 'Psalms and John');

  await page.click('#week-0-earlier');
  await page.waitForSelector('#week-0-picker li button');
  await page.fill('#week-0-earlier-q', 'shepherd');
  assert.deepEqual(await titles(page, '#week-0-picker'), ['The Good Shepherd']);
  await look(page, 'series-earlier-picker');
  await page.click('#week-0-picker li button');
  await page.waitForFunction(() => document.querySelector('#week-0-title').value === 'The Good Shepherd');
  assert.equal(await page.inputValue('#week-0-topic'), 'John 10:11-18');
  assert.match(await page.textContent('#series-editor'), /From an earlier sermon: The Good Shepherd \(Old sermons\/2019\)/);

  await page.click('#series-add-week');
  await page.click('#week-1-earlier');
  await page.waitForSelector('#week-1-picker li button');
  await page.click('#week-1-picker li button:has-text("Still Waters")');
  await page.waitForFunction(() => document.querySelector('#week-1-title').value === 'Still Waters');
  assert.equal(await page.inputValue('#week-1-topic'), 'Psalms 23');

  // Companion plans from the model, all added as weeks at once.
  const plans = [
    { week: 3, passage: 'Psalm 23:5', title: 'A Table Prepared', governingImage: 'A laid table', thesis: 'The Shepherd hosts his sheep.', outline: ['The enemies', 'The table'], why: 'From the pasture to the feast.' },
    { week: 4, passage: 'John 21:15-17', title: 'Feed My Sheep', governingImage: 'A charcoal fire', thesis: 'The Shepherd makes shepherds.', outline: ['The question', 'The charge'], why: 'The series ends in a commission.' },
  ];
  rig.model({ pieces: [JSON.stringify({ plans })] });
  await page.fill('#series-suggest-count', '2');
  await page.click('#series-suggest');
  await page.waitForSelector('.plan-card >> nth=1');
  assert.deepEqual(await page.locator('.plan-card h5').allTextContents(), ['Week 3: A Table Prepared', 'Week 4: Feed My Sheep']);
  await page.click('#series-add-all');
  await page.waitForSelector('#week-3-title');
  assert.deepEqual(await Promise.all([2, 3].map((k) => page.inputValue(`#week-${k}-topic`))), ['Psalm 23:5', 'John 21:15-17']);
  assert.equal(await page.inputValue('#week-3-image'), 'A charcoal fire');
  await look(page, 'series-from-earlier-sermons');

  await page.click('#series-save');
  await page.waitForSelector('#series-list button:has-text("The Shepherd King")');
  const stored = (await (await fetch(`${rig.base}/api/series`)).json()).find((s) => s.title === 'The Shepherd King');
  assert.deepEqual(stored.weeks.map((w) => [w.topic, w.title]), [['John 10:11-18', 'The Good Shepherd'], ['Psalms 23', 'Still Waters'], ['Psalm 23:5', 'A Table Prepared'], ['John 21:15-17', 'Feed My Sheep']]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('refine: the craft critique scored criterion by criterion, a fix one click from a revision', async () => {
  const manuscript = `# For God So Loved\n\n${'The Father loved a rebellious world and gave his only Son. '.repeat(8)}\n\nWalter trusted Christ alone.`;
  await post('/api/state', {
    area: 'sermon',
    snapshot: { type: 'sermon', socratic: { area: 'sermon', answers: ANSWERS }, topic: ANSWERS.passage, manuscript, screen: 'refine' },
  });
  await post('/api/prefs', { lastArea: 'sermon', lastScreen: 'refine' });
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.waitForSelector('#screen-refine:not([hidden]) #refine-critique-go');

  const criteria = [
    ['Faithfulness to the text', 5, 'Stays with John 3:16.', ''],
    ['One clear main idea', 4, 'The gift is plain.', 'Say the main idea once in the opening.'],
    ['Structure and movement', 3, 'Repeats rather than moves.', 'Give the middle a second step.'],
    ['Illustration', 2, 'Walter is named but not shown.', 'Tell Walter’s Tuesday as a scene.'],
    ['Application', 3, 'A call without a handle.', 'Name one thing to do this week.'],
    ['Clarity of language', 4, 'Plain words.', ''],
    ["The hearers' resistance met", 2, 'The respectable are never addressed.', 'Answer the church-goer who thinks he is safe.'],
    ['Length for the occasion', 3, 'Short for a Lord’s Day sermon.', 'Add a second movement.'],
  ];
  const reply = JSON.stringify({
    criteria: criteria.map(([name, score, why, fix]) => ({ name, score, why, fix })),
    overall: 3.3,
    topFixes: ['Tell Walter’s Tuesday as a scene.', 'Answer the church-goer who thinks he is safe.', 'Name one thing to do this week.'],
  });
  // One criterion a piece, slowly, so that the progress shows.
  const pieces = reply.split(/(?=\{"name")/);
  rig.model({ pieces, delay_ms: 60 });
  await page.click('#refine-critique-go');
  await page.waitForFunction(() => /Scored \d of 8 criteria/.test(document.querySelector('#refine-critique-progress').textContent));
  await page.waitForSelector('#refine-critique-out .criterion >> nth=7');
  assert.equal(await page.textContent('.critique-overall'), 'Overall 3.3 of 5');
  assert.deepEqual(await page.locator('.criterion .criterion-name').allTextContents(), criteria.map((c) => c[0]));
  assert.deepEqual(await page.locator('.criterion .score').allTextContents(), criteria.map((c) => `${c[1]}/5`));
  assert.match(await page.textContent('#refine-critique-out'), /Walter is named but not shown\./);
  await look(page, 'refine-critique');

  // A top fix becomes the revision request of the whole manuscript.
  rig.model({ pieces: ['# For God So Loved\n\nOn a Tuesday in Millbrook, Walter finally trusted Christ alone.'] });
  await page.click('.top-fixes li:first-child button');
  assert.equal(await page.inputValue('#refine-feedback'), 'Tell Walter’s Tuesday as a scene.');
  await page.waitForSelector('#revision:not([hidden])');
  await page.waitForFunction(() => /On a Tuesday in Millbrook/.test(document.querySelector('#revision-text').textContent));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('settings: the folders saved there take the place of the environment', async () => {
  const page = await newPage();
  await open(page, 'settings');
  await page.waitForFunction(() => document.querySelector('#sermon-folders').value !== '');
  assert.equal(await page.inputValue('#sermon-folders'), path.join(folders, 'Old sermons'));
  await page.fill('#sermon-folders', path.join(folders, 'Elsewhere'));
  await page.click('#sermon-folders-save');
  await page.waitForFunction(() => /Saved\. 1 sermon found/.test(document.querySelector('#sermon-folders-status').textContent));
  const entries = await (await fetch(`${rig.base}/api/sermon-library`)).json();
  assert.deepEqual(entries.map((e) => [e.title, e.where, e.refs]), [['Harvest Thanks', 'Elsewhere', ['Psalms 65:9-13']]]);
  await look(page, 'settings-sermon-folders');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('no serious or critical accessibility problems on these screens', () => {
  assert.deepEqual(problems, []);
});
