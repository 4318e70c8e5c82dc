// The pages in a real browser: a whole sermon from an empty project to a verified, saved
// manuscript, and the screens around it, against the service built from this tree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Rig, axeCheck, shots, SHOTS } from './harness.mjs';

const DATA = path.join(path.dirname(new URL(import.meta.url).pathname), '../data/ui');
const ANSWERS = JSON.parse(fs.readFileSync(path.join(DATA, 'study.json'), 'utf8'));
const STAGES = [
  ['foundation', ['passage', 'audience', 'occasion']],
  ['observation', ['stands_out']],
  ['interpretation', ['meaning', 'context']],
  ['application', ['applies', 'resistance']],
  ['your_words', ['main_point', 'my_story']],
];

const MISQUOTE = 'For God so loved the planet, that he gave his one and only child';
const KJV_316 =
  'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.';

// A first pass well under the floor of the outline band (210 words), the story retold and the
// main point left out; the keep-writing round then brings it over the floor.
const FIRST_PASS = [
  '# Loved Into Life\n\n',
  `Jesus said in John 3:16, "${MISQUOTE}." Nicodemus came by night to the Teacher, `,
  'a ruler of the Jews who knew the law and still did not know the new birth. ',
  'The word whosoever throws the gospel door open to every listening sinner in this room. ',
  'The Father gave his only Son so that believers would never perish but live.\n\n',
  'I once knew a farmer called Walter out in Millbrook who trusted his attendance for years, ',
  'and then one day he trusted Christ instead.\n\n',
  'So tonight we ask what we are trusting. A lifetime of religious attendance cannot carry us ',
  'over the river of judgment, and respectable members who assume their upbringing settles ',
  'their standing with heaven need the same gift as the thief on the cross',
];
const DEEPEN = [
  'Consider how the love of the Father moves first. He did not wait for a cleaner world or a ',
  'better congregation. He loved a rebellious world and he gave. Every farmer here knows that ',
  'a seed must be given to the ground before the harvest comes, and the Father gave his Son ',
  'before any of us asked. That is why everyone here must trust Christ rather than a lifetime ',
  'of religious attendance. Some of you have sat in these pews since you were children. Your ',
  'mothers brought you and your fathers sang the hymns, and all of that is a gift, but it is not ',
  'the new birth. The new birth is the work of the Spirit, who blows where he wills, and he is ',
  'blowing here tonight. Come to the light. Do not stay in the dark like Nicodemus did at first. ',
  'Walk out of the shadows of your own goodness and into the light of the one who was lifted up ',
  'so that whosoever believeth in him should not perish but have everlasting life. Amen.',
];

let rig;

before(async () => {
  rig = await new Rig().start();
});

after(async () => {
  await rig?.stop();
});

async function newPage({ width = 1280, height = 900, mobile = false } = {}) {
  const context = await rig.browser.newContext({
    viewport: { width, height },
    acceptDownloads: true,
    isMobile: mobile,
    hasTouch: mobile,
    userAgent: mobile
      ? 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148'
      : undefined,
  });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/status of 40[34]/.test(m.text())) page.errors.push(m.text());
  });
  return page;
}

async function prefs(change) {
  await fetch(`${rig.base}/api/prefs`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(change) });
}

// Replaces the autosaved project of an area.
async function putState(area, snapshot) {
  await fetch(`${rig.base}/api/state`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ area, snapshot: { type: area, socratic: { area, answers: {} }, screen: 'study', ...snapshot } }),
  });
}

async function ready(page) {
  await page.waitForSelector('body[data-ready="true"]');
}

async function stage(page, id) {
  await page.click(`button.stage-tab[data-stage="${id}"]`);
  await page.waitForSelector(`.question[data-id="${STAGES.find(([s]) => s === id)[1][0]}"]`);
}

async function answer(page, ids) {
  for (const id of ids) await page.fill(`#answer-${id}`, ANSWERS[id]);
}

// Waits until the autosave holds the answers just typed.
async function autosaved(area, id) {
  const until = Date.now() + 8000;
  for (;;) {
    const r = await (await fetch(`${rig.base}/api/state?area=${area}`)).json();
    if (r.snapshot && r.snapshot.socratic && r.snapshot.socratic.answers[id] === ANSWERS[id]) return r.snapshot;
    if (Date.now() > until) throw new Error(`autosave of ${id} did not arrive`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const problems = [];

test('a whole sermon: study, compose, check, refine, save, Word, slides, pulpit', async (t) => {
  await prefs({ tourDone: false, lastArea: null, lastScreen: null, theme: 'light' });
  const page = await newPage();
  const headers = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/')) headers.push([r.url(), r.headers()['x-orvant-deep']]);
  });

  await t.test('splash: the writing desk, the library and the way in', async () => {
    // No model installed yet: the service's own sentence and a Try again that works.
    rig.model({ models: [] });
    await page.goto(`${rig.base}/splash`);
    await page.waitForSelector('#desk.warn');
    assert.equal(
      await page.textContent('#desk'),
      "ORVANT's writing desk isn't ready on this computer yet - give it a moment to finish setting up, then press Try again.",
    );
    await shots(page, 'splash-not-ready');
    rig.model({ models: ['gemma4:26b', 'gemma3:12b'] });
    await page.click('#retry');
    await page.waitForSelector('#desk.good');
    assert.equal(await page.isHidden('#retry'), true);
    assert.equal(await page.textContent('#desk'), 'The writing desk is ready.');
    await page.waitForSelector('dl.facts');
    assert.match(await page.textContent('#library'), /Bible chapters \(KJV\)2/);
    assert.equal(await page.getAttribute('#enter', 'href'), `http://127.0.0.1:${rig.port}/`);
    problems.push(...(await axeCheck(page, 'splash')));
    await shots(page, 'splash');
    await page.click('#enter');
  });

  await t.test('first run: the tour, then the home page', async () => {
    await ready(page);
    await page.waitForSelector('dialog.tour[open]');
    problems.push(...(await axeCheck(page, 'tour')));
    await shots(page, 'tour', { fullPage: false });
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.tour', { state: 'detached' });
    problems.push(...(await axeCheck(page, 'home')));
    await shots(page, 'home');
  });

  await t.test('the study: live checks, the mentor, the gate opening', async () => {
    await page.click('#area-sermon');
    await page.waitForSelector('#answer-passage');
    // An empty study: the gate lists every stage, the compose button stays shut.
    await page.waitForSelector('#gate-status ul.blockers li');
    assert.equal(await page.locator('#gate-status ul.blockers li').count(), 6);
    assert.equal(await page.isDisabled('#to-compose'), true);
    problems.push(...(await axeCheck(page, 'study')));
    await shots(page, 'study-empty');

    await answer(page, STAGES[0][1]);
    await page.click('#next-stage');
    // A thin answer gets its note beside it.
    await page.fill('#answer-stands_out', 'The word whosoever');
    await page.waitForFunction(() => /say a little more/.test(document.querySelector('#notes-stands_out').textContent));
    assert.equal(await page.textContent('#notes-stands_out'), 'say a little more about what stands out to you - at least 8 words.');
    await answer(page, ['stands_out']);
    await page.waitForFunction(() => !document.querySelector('#notes-stands_out .blocker'));

    // The mentor's follow-ups; then the mentor offline, said as such and never as a judgement.
    rig.model({ pieces: ['Here you go: ["What did Nicodemus fear?", ', '"Why did he come by night?"]'] });
    await page.click('#ask-mentor');
    await page.waitForSelector('#followups li');
    assert.deepEqual(await page.locator('#followups li').allTextContents(), ['What did Nicodemus fear?', 'Why did he come by night?']);
    rig.model({ pieces: ['I would rather not say.'] });
    await page.click('#ask-mentor');
    await page.waitForSelector('#followups .offline');
    assert.match(await page.textContent('#followups'), /the mentor is unavailable right now/i);
    await shots(page, 'study-mentor');
  });

  await t.test('reload mid-study restores every answer', async () => {
    await autosaved('sermon', 'stands_out');
    await page.reload();
    await ready(page);
    await page.waitForSelector('#answer-stands_out');
    assert.equal(await page.inputValue('#answer-stands_out'), ANSWERS.stands_out);
    await stage(page, 'foundation');
    for (const id of STAGES[0][1]) assert.equal(await page.inputValue(`#answer-${id}`), ANSWERS[id]);
  });

  await t.test('the remaining stages open the gate', async () => {
    for (const [id, ids] of STAGES.slice(2)) {
      await stage(page, id);
      await answer(page, ids);
    }
    await page.waitForFunction(() => !document.querySelector('#to-compose').disabled);
    assert.match(await page.textContent('#gate-status'), /Your study is complete/);
    assert.match(await page.textContent('#notes-main_point'), /In your own words/);
    await shots(page, 'study-open');
    await page.click('#to-compose');
    await page.waitForSelector('#generate');
  });

  await t.test('compose streams with its steps, deepens a short first pass, swaps the story back', async () => {
    rig.model({ pieces: FIRST_PASS, delay_ms: 30 });
    rig.model({ pieces: DEEPEN });
    await page.selectOption('#length', 'outline only');
    await page.click('#generate');
    await page.waitForSelector('#stop:not([hidden])');
    await page.waitForSelector('.step');
    await page.waitForFunction(() => document.querySelector('#manuscript').textContent.includes('Nicodemus'));
    await shots(page, 'compose-streaming', { fullPage: false });
    await page.waitForSelector('#to-check:not([hidden])', { timeout: 20000 });
    const steps = await page.locator('.step').allTextContents();
    assert.deepEqual(steps.map((s) => s.replace(/, (done|in progress|did not finish)$/, '')), [
      'Gathering Scripture',
      'Searching the Resource Library',
      'Writing the manuscript',
      'Going deeper — the manuscript is still short',
    ]);
    assert.equal(await page.locator('.step.done').count(), 4);
    const text = await page.textContent('#manuscript');
    assert.match(text, /Walk out of the shadows/);
    assert.match(text, new RegExp(ANSWERS.main_point.slice(0, 40)));
    assert.match(await page.textContent('#fidelity'), /main point was missing/);
    assert.match(await page.textContent('#resources'), /Resources used/);
    problems.push(...(await axeCheck(page, 'compose')));
    await shots(page, 'compose-done');

    await page.click('#swap-story');
    await page.waitForSelector('#fidelity .good');
    assert.match(await page.textContent('#manuscript'), new RegExp(ANSWERS.my_story.slice(0, 60)));
    assert.doesNotMatch(await page.textContent('#manuscript'), /farmer called Walter/);
  });

  await t.test('check: the misquotation flagged, mended with one click, undone and mended again', async () => {
    await page.click('#to-check');
    await page.waitForSelector('#scripture-results .result');
    assert.match(await page.textContent('#check-summary'), /1 Scripture reference checked: 1 differs from it\./);
    assert.equal(await page.locator('#checked-text mark.st-mismatch').count(), 1);
    assert.equal(await page.textContent('#checked-text mark.st-mismatch'), MISQUOTE + '.');
    assert.match(await page.textContent('#scripture-results'), /\d+ % the same as the KJV/);
    problems.push(...(await axeCheck(page, 'check')));
    await shots(page, 'check-mismatch');

    await page.click('#scripture-results button.link');
    await page.waitForFunction(() => document.activeElement && document.activeElement.matches('mark.st-mismatch'));

    await page.click('button.mend');
    await page.waitForSelector('#checked-text mark.st-ok');
    assert.match(await page.textContent('#check-summary'), /1 match the KJV\./);
    assert.match(await page.textContent('#checked-text'), /For God so loved the world, that he gave his only begotten Son/);
    await shots(page, 'check-mended');

    await page.click('#undo');
    await page.waitForSelector('#checked-text mark.st-mismatch');
    await page.click('button.mend');
    await page.waitForSelector('#checked-text mark.st-ok');
  });

  await t.test('refine: a selected passage revised and accepted', async () => {
    await page.click('button.nav[data-screen="refine"]');
    await page.waitForSelector('#refine-text');
    const target = 'So tonight we ask what we are trusting.';
    await page.evaluate((s) => {
      const el = document.querySelector('#refine-text');
      const at = el.value.indexOf(s);
      el.focus();
      el.setSelectionRange(at, at + s.length);
    }, target);
    await page.fill('#refine-feedback', 'Say it more gently');
    rig.model({ pieces: ['So tonight we ask, ', 'plainly and gently, what we are trusting.'] });
    await page.click('#refine-go');
    await page.waitForSelector('#revision:not([hidden])');
    await page.waitForFunction(() => document.querySelector('#revision-text').textContent.includes('gently'));
    problems.push(...(await axeCheck(page, 'refine')));
    await shots(page, 'refine');
    await page.click('#refine-accept');
    const value = await page.inputValue('#refine-text');
    assert.match(value, /So tonight we ask, plainly and gently, what we are trusting\./);
    assert.doesNotMatch(value, /So tonight we ask what we are trusting\./);
  });

  await t.test('deliver: saved, Word downloaded and read back, slides previewed', async () => {
    // The writer's name, set once in Settings, becomes the Word document's author.
    await page.click('button.nav[data-screen="settings"]');
    await page.fill('#pref-name', 'Ruth Ames');
    await page.press('#pref-name', 'Tab');
    for (let i = 0; i < 50; i++) {
      const prefs = await page.evaluate(() => fetch('/api/prefs', { headers: { 'x-orvant-deep': '0' } }).then((r) => r.json()));
      if (prefs.authorName === 'Ruth Ames') break;
      await new Promise((r) => setTimeout(r, 100));
    }
    await page.click('button.nav[data-screen="deliver"]');
    await page.waitForSelector('#save');
    assert.equal(await page.inputValue('#deliver-title'), 'Loved Into Life');
    await page.click('#save');
    await page.waitForFunction(() => /Saved to .*Loved Into Life\.md/.test(document.querySelector('#save-status').textContent));
    const note = fs.readFileSync(path.join(rig.library, 'Sermons', 'Loved Into Life.md'), 'utf8');
    assert.match(note, /For God so loved the world, that he gave his only begotten Son/);

    {
      await page.selectOption('#docx-layout', 'pulpit');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#docx')]);
      assert.equal(download.suggestedFilename(), 'Loved Into Life.docx');
      const file = path.join(SHOTS, 'Loved Into Life.docx');
      await download.saveAs(file);
      // Debian's own python3, which python3-docx is installed for.
      const read = execFileSync('/usr/bin/python3', ['-c',
        'import sys, docx\nd = docx.Document(sys.argv[1])\nprint(d.core_properties.author)\n' +
        'print(d.styles["Normal"].font.size.pt)\nprint("\\n".join(p.text for p in d.paragraphs))', file], { encoding: 'utf8' });
      assert.match(read, /^Ruth Ames\n16\.0\n/);
      assert.match(read, /Loved Into Life/);
      assert.match(read, /For God so loved the world, that he gave his only begotten Son/);
    }

    {
      const slides = {
        slides: [
          { type: 'title', heading: 'Loved Into Life', lines: [], ref: 'John 3:16' },
          { type: 'scripture', heading: '', lines: [], ref: 'John 3:16' },
          { type: 'point', heading: 'The Father gave', lines: ['He loved a rebellious world'], ref: '' },
        ],
      };
      rig.model({ pieces: [JSON.stringify(slides)] });
    }
    await page.click('#slides');
    await page.waitForSelector('.slide-list .slide', { timeout: 20000 });
    assert.equal(await page.locator('.slide-list .slide').count(), 3);
    // The Scripture slide carries the exact KJV text, filled in by the service.
    assert.match(await page.textContent('.slide-list .slide.t-scripture'), new RegExp(KJV_316.slice(0, 60)));
    const [pro] = await Promise.all([page.waitForEvent('download'), page.click('#propresenter')]);
    assert.match(pro.suggestedFilename(), /ProPresenter\.txt$/);
    // The same slides as a presentation file.
    const [deck] = await Promise.all([page.waitForEvent('download'), page.click('#pptx')]);
    assert.equal(deck.suggestedFilename(), 'Loved Into Life.pptx');
    const deckFile = path.join(SHOTS, 'Loved Into Life.pptx');
    await deck.saveAs(deckFile);
    assert.equal(fs.readFileSync(deckFile).subarray(0, 2).toString(), 'PK');
    problems.push(...(await axeCheck(page, 'deliver')));
    await shots(page, 'deliver');
  });

  await t.test('the home page lists the project and the saved piece', async () => {
    await page.click('button.nav[data-screen="home"]');
    await page.waitForSelector('#reopen-title');
    assert.match(await page.textContent('.home'), /Sermon: Loved Into Life/);
    await page.waitForSelector('#recent-title');
    await page.click('section[aria-labelledby="recent-title"] button.link:has-text("Loved Into Life")');
    await page.waitForSelector('article.reading');
    assert.match(await page.textContent('article.reading'), /For God so loved the world, that he gave his only begotten Son/);
    problems.push(...(await axeCheck(page, 'home-projects')));
    await shots(page, 'home-projects');
  });

  await t.test('deliver: exported into the library, again beside the first, and a refusal in the service\'s words', async () => {
    await page.click('button.nav[data-screen="deliver"]');
    await page.waitForSelector('#export-vault');
    const folder = path.join(rig.library, 'ORVANT exports');
    // A file where the exports folder belongs: the service cannot write the note.
    fs.writeFileSync(folder, 'not a folder');
    await page.click('#export-vault');
    await page.waitForSelector('#export-error');
    const refused = await fetch(`${rig.base}/api/export-vault`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"title": "x"}' });
    assert.equal(refused.status, 500);
    const said = (await refused.text()).trim();
    assert.ok(said.length > 0);
    assert.equal(await page.textContent('#export-error'), `Not exported. The service said: ${said}`);
    assert.ok(!(await page.isDisabled('#export-vault')));
    problems.push(...(await axeCheck(page, 'deliver-export-refused')));
    await shots(page, 'deliver-export-refused', { fullPage: false });
    // The browser logs the refused request; that one was asked for.
    const logged = page.errors.findIndex((e) => /status of 500/.test(e));
    assert.ok(logged >= 0, page.errors.join('\n'));
    page.errors.splice(logged, 1);
    fs.rmSync(folder);

    const cases = [
      { name: 'Loved Into Life.md' },
      { name: 'Loved Into Life (2).md' },
    ];
    for (const c of cases) {
      await page.evaluate(() => document.querySelector('#export-status').replaceChildren());
      await page.click('#export-vault');
      await page.waitForSelector('#export-done');
      const written = path.join(folder, c.name);
      assert.equal(await page.textContent('#export-done'), `Exported as ${c.name}`, c.name);
      assert.equal(await page.textContent('#export-path'), `Written to ${written}`, c.name);
      const note = fs.readFileSync(written, 'utf8');
      assert.match(note, /^---\ntype: sermon\ntitle: "Loved Into Life"\nsource: ORVANT\n/, c.name);
      assert.match(note, /\n# Loved Into Life\n\n## Study\n\n/, c.name);
      assert.match(note, /\n## Manuscript\n\n# Loved Into Life\n[\s\S]*For God so loved the world, that he gave his only begotten Son/, c.name);
    }
    assert.deepEqual(fs.readdirSync(folder).sort(), ['Loved Into Life (2).md', 'Loved Into Life.md']);
    problems.push(...(await axeCheck(page, 'deliver-export')));
    await shots(page, 'deliver-export');
  });

  await t.test('the pulpit view pages by keyboard and shows only the text and the time', async () => {
    await page.goto(`${rig.base}/pulpit?area=sermon`);
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.match(await page.textContent('#main'), /Loved Into Life/);
    assert.match(await page.textContent('#clock'), /^\d\d:\d\d$/);
    await page.setViewportSize({ width: 1280, height: 500 });
    const y0 = await page.evaluate(() => window.scrollY);
    await page.keyboard.press('PageDown');
    await page.waitForFunction((y) => window.scrollY > y + 200, y0);
    const y1 = await page.evaluate(() => window.scrollY);
    await page.keyboard.press('PageUp');
    await page.waitForFunction((y) => window.scrollY < y - 200, y1);
    problems.push(...(await axeCheck(page, 'pulpit')));
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(SHOTS, 'pulpit-dark.png') });
  });

  assert.ok(headers.length > 10);
  for (const [url, value] of headers) assert.ok(value === '0' || value === '1', `no Deep Think header on ${url}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a model failure shows the calm sentence and Continue finishes the piece', async () => {
  await prefs({ tourDone: true, lastArea: 'devotional', lastScreen: 'compose' });
  const snapshot = { type: 'devotional', socratic: { area: 'devotional', answers: ANSWERS }, screen: 'compose', manuscript: '', length: '' };
  await fetch(`${rig.base}/api/state`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ area: 'devotional', snapshot }) });
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await ready(page);
  await page.waitForSelector('#generate');
  rig.model({ pieces: ['# Morning Mercy\n\nThe Father loved a rebellious world ', 'so much that he gave'], cut: true });
  await page.click('#generate');
  await page.waitForSelector('.step.failed');
  assert.equal(
    await page.textContent('#compose-error .error-text'),
    "ORVANT can't reach its writing desk right now - your work is saved; try again in a moment.",
  );
  assert.match(await page.textContent('#manuscript'), /so much that he gave/);
  await page.waitForSelector('#continue:not([hidden])');
  await page.waitForSelector('#manuscript h1');
  problems.push(...(await axeCheck(page, 'compose-failed')));
  await shots(page, 'compose-failed');

  rig.model({ pieces: [' his only Son, and whoever trusts him receives everlasting life today. Amen.'] });
  await page.click('#continue');
  await page.waitForSelector('#to-check:not([hidden])');
  const text = await page.textContent('#manuscript');
  assert.match(text, /so much that he gave his only Son/);
  assert.equal(await page.isHidden('#continue'), true);

  // Stop ends a slow stream; the rewrite it stopped leaves the manuscript as it was and keeps what
  // came as an earlier draft, which comes back ready to be continued.
  rig.model({ pieces: ['# Slow\n\n', ...Array(30).fill('and more words ')], delay_ms: 150 });
  await page.click('#generate');
  await page.waitForFunction(() => document.querySelector('#manuscript').textContent.includes('and more words'));
  await page.click('#stop');
  await page.waitForSelector('#generate:not([disabled])');
  assert.match(await page.textContent('#compose-error'), /Stopped/);
  assert.match(await page.textContent('#manuscript'), /so much that he gave his only Son/);
  await page.click('#drafts .bring-back');
  await page.waitForSelector('#continue:not([hidden])');
  assert.match(await page.textContent('#manuscript'), /and more words/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a bare reference gets its verse text inserted, and the insertion can be undone', async () => {
  const manuscript = '# All Things\n\nTonight we read Romans 8:28 together and rest in it.';
  await putState('devotional', { manuscript, screen: 'check', ended: 'done' });
  await prefs({ tourDone: true, lastArea: 'devotional', lastScreen: 'check' });
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await ready(page);
  await page.waitForSelector('#checked-text mark.st-reference');
  assert.equal(await page.textContent('#checked-text mark.st-reference'), 'Romans 8:28');
  assert.match(await page.textContent('#check-summary'), /1 without a quotation/);
  await page.click('button.insert');
  await page.waitForSelector('#checked-text mark.st-ok');
  assert.match(await page.textContent('#checked-text'), /Romans 8:28 \("And we know that all things work together for good/);
  await page.click('#undo');
  await page.waitForSelector('#checked-text mark.st-reference');
  assert.equal(await page.textContent('#checked-text'), 'All ThingsTonight we read Romans 8:28 together and rest in it.');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the resources rail marks where a source shaped the text', async () => {
  // Tracing sources needs a Deep Think provider: the library summary saying one is configured
  // and the annotation answer are stand-ins here, whatever this build holds.
  const manuscript = '# Born Again\n\nNicodemus came by night, a master of Israel who did not yet know the new birth.\n\nThe wind blows where it will.';
  const label = 'Commentary — Matthew Henry on John 3';
  await putState('sermon', { manuscript, resources: [label, 'Cross-references — John 3'], screen: 'check', ended: 'done' });
  await prefs({ tourDone: true, lastArea: 'sermon', lastScreen: 'check' });
  const page = await newPage();
  const library = await (await fetch(`${rig.base}/api/library`)).json();
  await page.route('**/api/library', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...library, deep: true }) }));
  let asked = null;
  await page.route('**/api/annotate', (route) => {
    asked = route.request().postDataJSON();
    route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({
        annotations: [{ resource: label, anchor: 'a master of Israel who did not yet know', quote: 'Art thou a master of Israel', location: label, note: 'Drew the title from the commentary.' }],
        resources: [label],
      }),
    });
  });
  await page.goto(`${rig.base}/`);
  await ready(page);
  await page.waitForSelector('#rail button.resource:not([disabled])');
  await page.click(`#rail button.resource:has-text("Matthew Henry")`);
  await page.waitForSelector('#checked-text mark.annotation');
  assert.equal(await page.textContent('#checked-text mark.annotation'), 'a master of Israel who did not yet know');
  assert.equal(asked.text, manuscript);
  assert.match(await page.textContent('#rail-note'), /1 spot draws on Commentary/);
  assert.equal(await page.getAttribute(`#rail button.resource:has-text("Matthew Henry")`, 'aria-pressed'), 'true');
  problems.push(...(await axeCheck(page, 'check-rail')));
  await shots(page, 'check-rail');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the resources rail says what marking the sources needs only when it is so', async () => {
  const label = 'Commentary — Matthew Henry on John 3';
  await putState('sermon', { manuscript: '# Born Again\n\nNicodemus came by night.', resources: [label], screen: 'check', ended: 'done' });
  await prefs({ tourDone: true, lastArea: 'sermon', lastScreen: 'check' });
  const NEEDS = 'Marking where each source shaped the text needs your own AI provider (Deep Think).';
  const WORDS = 'Pick a source to mark where your text uses its own words. With your own AI provider (Deep Think), the places where its ideas shaped the text are marked too.';
  const IDEAS = 'Pick a source to mark where it shaped the text.';
  const library = await (await fetch(`${rig.base}/api/library`)).json();
  const cases = [
    // [stand-in for the library summary (null: the service's own), the line, the sources can be picked]
    [null, WORDS, true], // this build has the source matcher; no provider is set up here
    [{ deep: false, source_matcher: false }, NEEDS, false],
    [{ deep: false, source_matcher: true }, WORDS, true],
    [{ deep: true, source_matcher: false }, IDEAS, true],
    [{ deep: true, source_matcher: true }, IDEAS, true],
  ];
  for (const [standIn, line, pickable] of cases) {
    const page = await newPage();
    if (standIn) await page.route('**/api/library', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...library, ...standIn }) }));
    await page.goto(`${rig.base}/`);
    await ready(page);
    await page.waitForFunction((want) => document.querySelector('#rail-how')?.textContent === want, line);
    assert.equal(await page.isEnabled('#rail button.resource'), pickable, JSON.stringify(standIn));
    if (!standIn) {
      // Picked with the service's own matcher and no provider: an answer, not a failure.
      await page.click('#rail button.resource');
      await page.waitForFunction(() => /spot/.test(document.querySelector('#rail-note')?.textContent || ''));
      await shots(page, 'check-rail-matcher');
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('download names: a title\'s closing full stops and blanks are not part of the file name', async () => {
  const manuscript = `# Amen.\n\n${'So be it: the Lord has said it, and he will do it. '.repeat(6)}`;
  await putState('sermon', { manuscript, screen: 'deliver', ended: 'done' });
  await prefs({ tourDone: true, lastArea: 'sermon', lastScreen: 'deliver' });
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await ready(page);
  await page.waitForSelector('#docx');
  assert.equal(await page.inputValue('#deliver-title'), 'Amen.');
  const names = [
    // [the title, the Word file's name]
    ['Amen.', 'Amen.docx'],
    ['He Is Risen. . .  ', 'He Is Risen.docx'],
    ['St. John 3.16', 'St. John 3.16.docx'],
    ['Grace: Part 1', 'Grace- Part 1.docx'],
    ['...', 'ORVANT.docx'],
  ];
  for (const [title, name] of names) {
    await page.fill('#deliver-title', title);
    const [file] = await Promise.all([page.waitForEvent('download'), page.click('#docx')]);
    assert.equal(file.suggestedFilename(), name, title);
  }
  await page.fill('#deliver-title', 'Amen.');
  rig.model({ pieces: [JSON.stringify({ slides: [{ type: 'title', heading: 'Amen.', lines: [], ref: '' }, { type: 'point', heading: 'So be it', lines: [], ref: '' }] })] });
  await page.click('#slides');
  await page.waitForSelector('.slide-list .slide', { timeout: 20000 });
  for (const [button, name] of [['#pptx', 'Amen.pptx'], ['#propresenter', 'Amen - ProPresenter.txt'], ['#outline', 'Amen - outline.txt']]) {
    const [file] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
    assert.equal(file.suggestedFilename(), name, button);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('model text with markup shows as text and runs nothing', async () => {
  const hostile = 'A <script>window.__ran = 1</script> and <img src=x onerror="window.__ran = 2"> and **bold** [x](javascript:window.__ran=3)';
  const snapshot = { type: 'lesson', socratic: { area: 'lesson', answers: ANSWERS }, screen: 'compose', manuscript: hostile, ended: 'done' };
  await fetch(`${rig.base}/api/state`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ area: 'lesson', snapshot }) });
  await prefs({ tourDone: true, lastArea: 'lesson', lastScreen: 'compose' });
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await ready(page);
  await page.waitForSelector('#manuscript strong');
  const shown = await page.textContent('#manuscript');
  assert.match(shown, /<script>window.__ran = 1<\/script>/);
  assert.match(shown, /<img src=x onerror=/);
  assert.equal(await page.locator('#manuscript script, #manuscript img, #manuscript [onerror]').count(), 0);
  const link = page.locator('#manuscript a');
  if (await link.count()) assert.doesNotMatch((await link.getAttribute('href')) || '', /javascript:/);
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__ran), undefined);

  // The page's own policy refuses inline script even if markup got through.
  const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
  assert.match(csp, /script-src 'self'/);
  assert.match(csp, /style-src 'self'/);
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__ran = 4';
    document.body.append(s);
  });
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  await page.context().close();
});

test('the phone page at 390 by 844: study and compose', async () => {
  await prefs({ tourDone: true, lastArea: null, lastScreen: null });
  await putState('sermon', { manuscript: '' });
  const page = await newPage({ width: 390, height: 844, mobile: true });
  await page.goto(`${rig.base}/`);
  await ready(page);
  assert.equal(await page.evaluate(() => document.body.dataset.layout), 'phone');
  assert.deepEqual(await page.locator('button.nav').allTextContents(), ['Home', 'Study', 'Compose']);
  problems.push(...(await axeCheck(page, 'phone-home')));
  await shots(page, 'phone-home');
  await page.click('#area-sermon');
  await page.waitForSelector('#answer-passage');
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow}px wider than the phone`);
  problems.push(...(await axeCheck(page, 'phone-study')));
  await shots(page, 'phone-study');
  await page.click('button.nav[data-screen="compose"]');
  await page.waitForSelector('#generate');
  problems.push(...(await axeCheck(page, 'phone-compose')));
  await shots(page, 'phone-compose');
  assert.equal(await page.isVisible('#to-pulpit'), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the phone page in a hand: big enough to tap, the question in sight with the keyboard up, the pulpit reachable', async () => {
  await prefs({ tourDone: true, lastArea: null, lastScreen: null });
  const manuscript = `# Loved Into Life\n\n${Array.from({ length: 30 }, (_, i) => `Paragraph ${i + 1}: for God so loved the world that he gave his only begotten Son.`).join('\n\n')}`;
  await putState('sermon', { manuscript });
  const page = await newPage({ width: 390, height: 844, mobile: true });
  await page.goto(`${rig.base}/`);
  await ready(page);
  await page.click('#area-sermon');
  await page.waitForSelector('#answer-passage');

  // A finger needs about 44 CSS pixels each way.
  const targets = ['button.nav', '.stage-tab', '.topbar .switch', '#text-size', '#theme'];
  for (const selector of targets) {
    const sizes = await page.locator(selector).evaluateAll((els) => els.map((e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]));
    assert.ok(sizes.length > 0, selector);
    for (const [w, hgt] of sizes) assert.ok(w >= 44 && hgt >= 44, `${selector} is ${Math.round(w)} by ${Math.round(hgt)}`);
  }

  // The keyboard takes half the screen: the question of each answer being typed stays in sight.
  await page.setViewportSize({ width: 390, height: 420 });
  for (const id of ['passage', 'audience', 'occasion']) {
    await page.focus(`#answer-${id}`);
    await page.keyboard.type('x');
    const seen = await page.evaluate((id) => {
      const label = document.querySelector(`label[for="answer-${id}"]`);
      const box = label.getBoundingClientRect();
      const at = document.elementFromPoint(box.left + 8, box.top + box.height / 2);
      return box.top >= 0 && !!at && label.contains(at);
    }, id);
    assert.ok(seen, `the question of ${id} is hidden while it is answered`);
  }
  await page.setViewportSize({ width: 390, height: 844 });

  // With a manuscript the phone leads to the pulpit view, which a tap pages on.
  await page.click('button.nav[data-screen="compose"]');
  await page.waitForSelector('#to-pulpit');
  assert.equal(await page.isVisible('#to-pulpit'), true);
  await page.click('#to-pulpit');
  await page.waitForSelector('body[data-ready="true"]');
  assert.match(await page.textContent('#main'), /Paragraph 30:/);
  await page.touchscreen.tap(195, 700);
  await page.waitForFunction(() => window.scrollY > 200);
  await shots(page, 'phone-pulpit', { fullPage: false });
  await page.goto(`${rig.base}/?home`);
  await ready(page);
  await page.click('#area-sermon');
  await page.click('button.nav[data-screen="compose"]');
  await page.waitForSelector('#to-pulpit');
  problems.push(...(await axeCheck(page, 'phone-compose-manuscript')));
  await shots(page, 'phone-compose-manuscript', { fullPage: false });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('keyboard alone: from the home page through a stage and back', async () => {
  await prefs({ tourDone: true, lastArea: null, lastScreen: null });
  await putState('sermon', {});
  const page = await newPage();
  await page.goto(`${rig.base}/`);
  await ready(page);
  // Tab until the sermon card has focus, open it with Enter.
  for (let i = 0; i < 20 && !(await page.evaluate(() => document.activeElement.id === 'area-sermon')); i++)
    await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'area-sermon');
  const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(ring, 'none');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#answer-passage');
  for (let i = 0; i < 30 && !(await page.evaluate(() => document.activeElement.id === 'answer-passage')); i++)
    await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'answer-passage');
  await page.keyboard.type('John 3:16');
  for (let i = 0; i < 30 && !(await page.evaluate(() => document.activeElement.id === 'next-stage')); i++)
    await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#answer-stands_out');
  await page.context().close();
});

test('no serious or critical accessibility problems on any screen', () => {
  assert.deepEqual(problems, []);
});
