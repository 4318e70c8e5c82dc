// The Scripture and the library on screen in a real browser: the passage pane beside the study, the
// library searched, browsed and read with its wiki links, and a source name opening its note.
import { test, before, after } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { Rig, axeCheck, shots } from './harness.mjs';

const KJV_316 =
  'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.';

let rig;
const problems = [];

before(async () => {
  rig = await new Rig().start();
  await fetch(`${rig.base}/api/prefs`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ tourDone: true }) });
});

after(async () => {
  await rig?.stop();
  assert.deepEqual(problems, []);
});

async function newPage({ width = 1400, height = 900, colorScheme = 'light' } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height }, colorScheme });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/status of 40[34]/.test(m.text())) page.errors.push(m.text());
  });
  return page;
}

async function look(page, name, opts) {
  problems.push(...(await axeCheck(page, name)));
  await shots(page, name, opts);
}

async function openStudy(page) {
  await page.goto(`${rig.base}/?home`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.click('#area-sermon');
  await page.waitForSelector('#screen-study:not([hidden]) #answer-passage');
}

test('passage pane: John 3:16 in the KJV beside the study, Strong\'s for "loved", the WEB, cross-references and commentaries', async () => {
  const page = await newPage();
  await openStudy(page);
  // No passage named yet: the pane says how to name one.
  await page.fill('#answer-passage', '');
  await page.waitForSelector('#passage-study .pane-none');
  assert.match(await page.textContent('#passage-study'), /such as "John 3:16-21" or "Psalm 23"/);

  await page.fill('#answer-passage', 'John 3:16-21');
  await page.waitForSelector('#passage-study .verse[data-verse="16"]');
  assert.equal(await page.textContent('#passage-study h3'), 'John 3:16-21');
  const verse = (await page.textContent('#passage-study .verse[data-verse="16"]')).replace(/^16\s*/, '');
  assert.equal(verse, KJV_316);

  // The fixture's KJV carries Strong's numbers: "loved" is G25.
  await page.click('#passage-study button.word.tagged:text-is("loved")');
  await page.waitForSelector('#passage-study .strongs-entry[data-key="G25"]');
  const entry = await page.textContent('#passage-study .strongs-entry[data-key="G25"]');
  assert.match(entry, /ἀγαπάω/);
  assert.match(entry, /agapáō/);
  assert.match(entry, /to love/);
  await look(page, 'passage-study');

  // The WEB a click away, and back.
  await page.click('#passage-study button:text-is("WEB")');
  await page.waitForFunction(() => /one and only Son/.test(document.querySelector('#passage-study .verse')?.textContent || ''));
  await page.click('#passage-study button:text-is("KJV")');
  await page.waitForFunction(() => /only begotten Son/.test(document.querySelector('#passage-study .verse')?.textContent || ''));

  // Cross-references and commentaries one tab away; the arrow keys move between the tabs.
  await page.click('#passage-study [role="tab"]:text-is("Cross-references")');
  assert.match(await page.textContent('#passage-study [role="tabpanel"]'), /Rom 5:8/);
  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('#passage-study [role="tab"][aria-selected="true"]:text-is("Commentaries")');
  await page.waitForSelector('#passage-study details.commentary');
  assert.deepEqual(await page.locator('#passage-study details.commentary summary').allTextContents(), ['John Gill', 'Matthew Henry']);
  await page.click('#passage-study details.commentary summary:text-is("John Gill")');
  assert.match(await page.textContent('#passage-study details.commentary[open]'), /only begotten Son/);
  await look(page, 'passage-commentaries');

  // A word without numbers is looked up in the lexicons by its English rendering.
  await page.evaluate(async () => {
    const r = await fetch('/api/strongs?word=world&book=John');
    window.__world = await r.json();
  });
  assert.equal((await page.evaluate(() => window.__world.entries[0].key)), 'G2889');

  // The same pane stands beside the manuscript on Compose.
  await page.click('button.nav[data-screen="compose"]');
  await page.waitForSelector('#passage-compose .verse[data-verse="16"]');
  await page.setViewportSize({ width: 1000, height: 900 });
  await shots(page, 'passage-compose-narrow');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('library: a search finds a note and opens it, its wiki links open the notes they name, Back returns', async () => {
  const page = await newPage();
  await page.goto(`${rig.base}/?home`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.click('button.nav[data-screen="library"]');
  await page.waitForSelector('#library-q');

  await page.fill('#library-q', 'Nicodemus');
  await page.waitForSelector('#library-results .hit');
  assert.equal(await page.textContent('#library-results .hit >> nth=0'), 'Nicodemus at Night');
  // The list is the route's: the same hits in the same order.
  const hits = await (await fetch(`${rig.base}/api/library-search?q=Nicodemus`)).json();
  assert.deepEqual(await page.locator('#library-results .hit').evaluateAll((els) => els.map((e) => e.dataset.path)), hits.map((x) => x.path));
  await page.click('#library-results .hit >> nth=0');
  await page.waitForSelector('#note-title:text-is("Nicodemus at Night")');
  await look(page, 'library-note');

  // A wiki link opens the note it names; Back comes back to the first.
  await page.click('.note-body a.wiki:text-is("The Spirit Gives Life")');
  await page.waitForSelector('#note-title:text-is("The Spirit Gives Life")');
  await page.click('#library-back');
  await page.waitForSelector('#note-title:text-is("Nicodemus at Night")');

  // A link to a verse opens the chapter and marks the verse.
  await page.click('.note-body a.wiki:text-is("John 3:16")');
  await page.waitForSelector('#note-title:text-is("John 3")');
  assert.match(await page.textContent('.note-body .found'), /For God so loved the world/);
  // A link to a commentary's chapter heading.
  await page.click('#library-back');
  await page.click('.note-body a.wiki:text-is("Gill on John 3")');
  await page.waitForSelector('.note-body h2.found:text-is("John 3")');

  // The folders: the Bible's books and chapters.
  await page.click('#library-tree details[data-path="Bible"] > summary');
  await page.click('#library-tree details[data-path="Bible/KJV"] > summary');
  await page.click('#library-tree details[data-path="Bible/KJV/John"] > summary');
  await page.click('#library-tree button.note-link[data-path="Bible/KJV/John/John 3.md"]');
  await page.waitForSelector('#note-title:text-is("John 3")');
  await look(page, 'library-browse');

  // Nothing found: said in words.
  await page.fill('#library-q', 'zebulonite');
  await page.waitForFunction(() => /Nothing in your library matches "zebulonite"/.test(document.querySelector('#library-results').textContent));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a research report\'s source opens its note in the library', async () => {
  const page = await newPage();
  await page.goto(`${rig.base}/?home`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.click('button.nav[data-screen="research"]');
  await page.waitForSelector('#research-query');
  rig.model({ pieces: ['John 3 tells of the new birth.'] });
  await page.fill('#research-query', 'John 3');
  await page.click('#research-go');
  await page.waitForSelector('#research-used button.source-link:text-is("Commentary: John Gill")');
  await page.click('#research-used button.source-link:text-is("Commentary: John Gill")');
  await page.waitForSelector('#screen-library:not([hidden]) #note-title');
  assert.match(await page.textContent('#note-title'), /.+/);
  assert.match(await page.textContent('.note-body'), /John Gill on the gift of the only begotten Son/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('library: a hit\'s snippet reads as plain text with the words marked, and the note opens where the hit is', async () => {
  // A long note (a commentary on the whole book) whose only "Siloam" is in its ninth chapter.
  const chapters = [];
  for (let n = 1; n <= 21; n++) {
    const body = Array(5).fill(`Chapter ${n} is read slowly, verse by verse, with the old writers beside it and a pencil in hand.`).join('\n\n');
    chapters.push(n === 9
      ? `## John ${n} Chapter Outline\n\n**7** Go, wash in the pool of **Siloam** (see [[John 9#7|Jn 9:7]]). ^v7\n\n${body}`
      : `## John ${n}\n\n${body}`);
  }
  const note = path.join(rig.library, 'Resources', 'Study Notes', 'Through John.md');
  fs.writeFileSync(note, `---\ntitle: Through John\n---\n# Through John\n\n${chapters.join('\n\n')}\n`);
  try {
    const page = await newPage();
    await page.goto(`${rig.base}/?home`);
    await page.waitForSelector('body[data-ready="true"]');
    await page.click('button.nav[data-screen="library"]');
    await page.fill('#library-q', 'siloam');
    const hit = '#library-results li:has(.hit[data-path="Resources/Study Notes/Through John.md"])';
    await page.waitForSelector(hit);
    const snippet = await page.textContent(`${hit} .snippet`);
    assert.match(snippet, /John 9 Chapter Outline 7 Go, wash in the pool of Siloam \(see Jn 9:7\)/);
    assert.doesNotMatch(snippet, /[#*^[\]]/);
    assert.deepEqual(await page.locator(`${hit} .snippet mark`).allTextContents(), ['Siloam']);
    await look(page, 'library-search');

    await page.click(`${hit} .hit`);
    await page.waitForSelector('#note-title:text-is("Through John")');
    const found = await page.waitForSelector('.note-body mark.found-word');
    assert.equal(await found.textContent(), 'Siloam');
    assert.doesNotMatch(await page.textContent('.note-body'), /\^v7/); // the verse's block anchor is for links
    const inView = (selector) => page.evaluate((sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }, selector);
    assert.equal(await inView('.note-body mark.found-word'), true);
    assert.equal(await inView('.note-body h2'), false); // John 1 is far above
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('found-word')), true);
    await shots(page, 'library-note-at-hit', { fullPage: false });

    // Back to the list and into the note again: it opens at the hit again.
    await page.click('#library-back');
    await page.click(`${hit} .hit`);
    await page.waitForSelector('.note-body mark.found-word');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    fs.rmSync(note);
  }
});

test('Study, Compose and Check beside the passage pane: the text keeps a readable measure at every text size; the pane hides and shows', async () => {
  const para = 'Nicodemus came to Jesus by night, a ruler of the Jews, and did not yet know the new birth. ' +
    'For God so loved the world, that he gave his only begotten Son.';
  const post = (route, body) => fetch(`${rig.base}${route}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  const state = (screen) => post('/api/state', { area: 'sermon', snapshot: {
    type: 'sermon', socratic: { area: 'sermon', answers: { passage: 'John 3:16-21' } }, screen,
    manuscript: `# Born Again\n\n${[para, para, para].join('\n\n')}`, resources: ['Commentary — Matthew Henry on John 3'], ended: 'done' } });
  const TEXT = { study: '#answer-passage', check: '#checked-text', compose: '#manuscript' };
  const SIDE = { study: '.study-side', check: '.check-side', compose: '.compose-side' };
  // The text column, in the text's own ems (30 em is about 60 characters a line), and sideways scrolling.
  const measure = (page, screen) => page.evaluate(([text, side]) => {
    const el = document.querySelector(text);
    const r = el.getBoundingClientRect();
    const s = document.querySelector(side).getBoundingClientRect();
    return { em: r.width / parseFloat(getComputedStyle(el).fontSize), right: r.right, sideLeft: s.left, sideTop: s.top, textTop: r.top,
      sideways: document.documentElement.scrollWidth > window.innerWidth };
  }, [TEXT[screen], SIDE[screen]]);
  const cases = [
    // [window width, text size, the text's least width in ems]
    [1280, 'normal', 30],
    [1280, 'larger', 26],
    [1600, 'normal', 30],
    [390, 'normal', 15],
    [390, 'larger', 12],
  ];
  try {
    for (const [width, size, least] of cases) {
      for (const screen of ['study', 'check', 'compose']) {
        const what = `${screen} at ${width} px, ${size}`;
        await state(screen);
        await post('/api/prefs', { tourDone: true, lastArea: 'sermon', lastScreen: screen, textSize: size });
        const page = await newPage({ width, height: 900 });
        await page.goto(`${rig.base}/`);
        await page.waitForSelector(`#passage-${screen} .verse[data-verse="16"]`);
        await page.waitForSelector(screen === 'study' ? TEXT.study : `${TEXT[screen]} p`);
        const m = await measure(page, screen);
        assert.ok(m.em >= least, `${what}: the text is ${m.em.toFixed(1)} em wide`);
        assert.equal(m.sideways, false, what);
        if (width === 1280) await look(page, `layout-${screen}-${width}-${size}`, { fullPage: false });
        else if (width === 390) await shots(page, `layout-${screen}-${width}-${size}`);
        assert.deepEqual(page.errors, []);
        await page.context().close();
      }
    }

    // Hidden, the pane leaves a strip with one button; at 1280 px the results stand beside the text
    // again, and the choice holds for that screen after a reload.
    await state('check');
    await post('/api/prefs', { lastScreen: 'check', textSize: 'normal' });
    const page = await newPage({ width: 1280, height: 900 });
    await page.goto(`${rig.base}/`);
    await page.waitForSelector('#passage-check .verse[data-verse="16"]');
    await page.click('#passage-check button.pane-toggle[aria-expanded="true"]');
    await page.waitForSelector('#passage-check button.pane-toggle[aria-expanded="false"]:text-is("Show the passage (John 3:16-21)")');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('pane-toggle')), true);
    const beside = await measure(page, 'check');
    assert.ok(beside.sideLeft >= beside.right && beside.sideTop <= beside.textTop, 'the results stand beside the text');
    assert.ok(beside.em >= 30);
    await look(page, 'layout-check-1280-pane-hidden', { fullPage: false });
    await page.reload();
    await page.waitForSelector('#passage-check button.pane-toggle[aria-expanded="false"]');
    await page.click('#passage-check button.pane-toggle');
    await page.waitForSelector('#passage-check .verse[data-verse="16"]');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await post('/api/prefs', { passageHidden: {}, textSize: 'normal', lastScreen: 'home' });
  }
});
