// The event-stream frame reader of the pages, fed whole, split and joined chunks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SseReader, frameValue } from '../../ui/static/js/sse.js';

const STREAM =
  'event: step\ndata: {"id": "compose", "label": "Writing the manuscript"}\n\n' +
  'event: token\ndata: "Grace — \\n and peace"\n\n' +
  'event: done\ndata: {"ok": true, "truncated": false}\n\n';

const EXPECTED = [
  ['step', { id: 'compose', label: 'Writing the manuscript' }],
  ['token', 'Grace — \n and peace'],
  ['done', { ok: true, truncated: false }],
];

function read(chunks) {
  const reader = new SseReader();
  const frames = chunks.flatMap((c) => reader.push(c));
  frames.push(...reader.end());
  return frames.map((f) => [f.event, frameValue(f)]);
}

test('frames split at every possible point of the stream', () => {
  for (let cut = 0; cut <= STREAM.length; cut++) {
    assert.deepEqual(read([STREAM.slice(0, cut), STREAM.slice(cut)]), EXPECTED, `cut at ${cut}`);
  }
});

test('frames delivered one character at a time, and all joined in one chunk', () => {
  assert.deepEqual(read([...STREAM]), EXPECTED);
  assert.deepEqual(read([STREAM + STREAM]), [...EXPECTED, ...EXPECTED]);
});

test('CRLF line ends, even with the pair split across chunks', () => {
  const crlf = STREAM.replaceAll('\n', '\r\n');
  for (let cut = 0; cut <= crlf.length; cut++) {
    assert.deepEqual(read([crlf.slice(0, cut), crlf.slice(cut)]), EXPECTED, `cut at ${cut}`);
  }
});

test('a frame is complete only at its blank line', () => {
  const reader = new SseReader();
  assert.deepEqual(reader.push('event: token\ndata: "a"\n'), []);
  assert.deepEqual(reader.push('\n').map((f) => f.data), ['"a"']);
});

test('comments are skipped, several data lines join, a last frame without its blank line still arrives', () => {
  const frames = read([': keep-alive\n\nevent: item\ndata: one\ndata: two\n\nevent: done\ndata: {"ok": false}']);
  assert.deepEqual(frames, [['item', 'one\ntwo'], ['done', { ok: false }]]);
});
