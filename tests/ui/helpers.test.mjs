// The pages' pure helpers: blocker sentences to the answer they concern, marks in the checked
// text, code-point slices of the service's positions, the title line of a manuscript.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { blockerField } from '../../ui/static/js/study.js';
import { placeMarks } from '../../ui/static/js/check.js';
import { cpSlice, manuscriptTitle } from '../../ui/static/js/state.js';

test('each blocker sentence of the gate belongs beside its answer, or to its stage', () => {
  const cases = [
    ['Foundation: three questions are still blank.', null],
    ['Observation: one question is still blank - what stands out to you.', 'stands_out'],
    ['Foundation: one question is still blank - the passage.', 'passage'],
    ['Interpretation: say a little more about what the passage is saying - at least 8 words.', 'meaning'],
    ['Interpretation: say a little more about what is happening around the passage - at least 8 words.', 'context'],
    ['Application: say a little more about how it applies to your people - at least 8 words.', 'applies'],
    ['Your Words: your main point needs at least 120 characters of your own words.', 'main_point'],
    ['Your Words: your story needs your own words - a few real sentences about what you found.', 'my_story'],
  ];
  for (const [sentence, field] of cases) assert.equal(blockerField(sentence), field, sentence);
});

test('marks take the first free occurrence of each anchor and never overlap', () => {
  const text = 'He said "grace upon grace" and then "grace upon grace" again.';
  const marks = placeMarks(text, [
    { key: 'a', anchor: 'grace upon grace' },
    { key: 'b', anchor: 'grace upon grace' },
    { key: 'c', anchor: 'upon' },
    { key: 'd', anchor: 'missing words' },
    { key: 'e', anchor: '' },
  ]);
  assert.deepEqual(marks.map((m) => [m.key, m.start, m.end]), [
    ['a', 9, 25],
    ['b', 37, 53],
  ]);
});

test('positions from the service count code points, not UTF-16 units', () => {
  const text = '𝔊race 😀 and peace';
  assert.equal(cpSlice(text, 0, 5), '𝔊race');
  assert.equal(cpSlice(text, 6, 7), '😀');
  assert.equal(cpSlice(text, 8, 11), 'and');
});

test('the title is the first line without its Markdown marks', () => {
  assert.equal(manuscriptTitle('\n\n# Loved Into Life\n\nText'), 'Loved Into Life');
  assert.equal(manuscriptTitle('**Born Again**\nText'), 'Born Again');
  assert.equal(manuscriptTitle('   '), '');
});

test('a revision compared with the old wording: paragraphs paired by what they share, words marked', async () => {
  const { alignParagraphs, wordDiff, combine } = await import('../../ui/static/js/compare.js');
  const cases = [
    // [old, new, pairs as [old, new] with null for a missing side]
    ['One two three.\n\nFour five six.', 'New top.\n\nOne two three.\n\nFour five six seven.',
      [[null, 'New top.'], ['One two three.', 'One two three.'], ['Four five six.', 'Four five six seven.']]],
    ['Alpha beta gamma.\n\nDelta epsilon.', 'Alpha beta gamma.', [['Alpha beta gamma.', 'Alpha beta gamma.'], ['Delta epsilon.', null]]],
    ['Grace upon grace.', 'Something else entirely.', [['Grace upon grace.', null], [null, 'Something else entirely.']]],
    ['', 'Only new.', [[null, 'Only new.']]],
    ['Three paragraphs\n\nbecame\n\n\n\none line', 'Three paragraphs became one line',
      [['Three paragraphs', 'Three paragraphs became one line'], ['became', null], ['one line', null]]],
  ];
  for (const [before, after, pairs] of cases) {
    assert.deepEqual(alignParagraphs(before, after).map((p) => [p.old, p.new]), pairs, before);
  }
  assert.deepEqual(wordDiff('so that believers would live.', 'so that all who believe would live.'), [
    { op: 'same', text: 'so that ' }, { op: 'del', text: 'believers ' }, { op: 'ins', text: 'all who believe ' }, { op: 'same', text: 'would live.' }]);
  assert.deepEqual(wordDiff('', 'new'), [{ op: 'ins', text: 'new' }]);
  assert.deepEqual(wordDiff('same words', 'same words'), [{ op: 'same', text: 'same words' }]);
  const pairs = alignParagraphs('Keep this.\n\nChange this one.', 'Keep this.\n\nChange this one now.\n\nAdded.');
  assert.equal(combine(pairs, pairs.map(() => true)), 'Keep this.\n\nChange this one now.\n\nAdded.');
  assert.equal(combine(pairs, [true, false, false]), 'Keep this.\n\nChange this one.');
});

test('what the service says reaches the pastor in plain words', async () => {
  const { plainWords, sameAsKjv } = await import('../../ui/static/js/plain.js');
  const cases = [
    ['refusing to fetch a private/internal address (127.0.0.1)', "That address is on this computer or your private network, so ORVANT PRO won't fetch it."],
    ['cannot resolve host: books.example', 'No web site answers at books.example. Check the address and your internet connection.'],
    ['bad URL', 'Paste the whole web address, beginning with https://.'],
    ['download failed: HTTP Error 404 from https://archive.example/x', 'The web site answered with error 404, so nothing was downloaded.'],
    ['download failed: Timeout was reached', 'The download did not finish. Check your internet connection, then try again.'],
    ['could not read "/home/pastor/.local/share/orvant/library/Resources/Notes.md": denied', 'could not read "Notes.md": denied'],
    ['The library has no such note.', 'The library has no such note.'],
  ];
  for (const [said, plain] of cases) assert.equal(plainWords(said), plain, said);
  assert.equal(sameAsKjv(0.92), '92 % the same as the KJV');
  assert.equal(sameAsKjv(1), '100 % the same as the KJV');
});

test('a library search\'s words: where they stand in a snippet, and where a note opened from a hit starts', async () => {
  const { searchWords, wordSpans, firstHit } = await import('../../ui/static/js/library_browse.js');
  // The search's own words: three letters or more, any case, any script.
  assert.deepEqual(searchWords('Born  of the Spirit, O God'), ['born', 'the', 'spirit', 'god']);
  assert.deepEqual(searchWords('Ἀγάπη is'), ['ἀγάπη']);
  const spans = [
    // [text, query, the marked pieces]
    ['Grace upon grace, and GRACE again', 'grace', ['Grace', 'grace', 'GRACE']],
    ['the beloved loved the world', 'love', ['love', 'love']], // inside longer words, as the search counts
    ['overlapping: shepherds', 'shepherd herds', ['shepherds']],
    ['nothing here', 'grace', []],
  ];
  for (const [text, q, marked] of spans) {
    assert.deepEqual(wordSpans(text, searchWords(q)).map(([s, e]) => text.slice(s, e)), marked, text);
  }
  const hits = [
    // [texts, query, [index, start, end] or null]
    [['John 1', 'In the beginning', 'John 9', 'the pool of Siloam'], 'siloam', [3, 12, 18]],
    // The whole query where one text holds it comes before an earlier single word.
    [['born of water', 'ye must be born again'], 'born again', [1, 11, 21]],
    [['born of water', 'again and again'], 'born again', [0, 0, 4]],
    [['In the beginning'], 'zebulonite', null],
  ];
  for (const [texts, q, at] of hits) assert.deepEqual(firstHit(texts, q), at, q);
});
