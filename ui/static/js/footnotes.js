// Model text with numbered footnotes ("[1]" in the text, a closing list under "Footnotes:") shown
// as footnotes: superscript links in the text, a numbered list at the end. Text stays text.
import { h } from './dom.js';

const HEAD = /^[ \t*_#]*Footnotes:[ \t*_]*(.*)$/im;

export function splitFootnotes(text) {
  const m = HEAD.exec(text);
  if (!m) return { body: text, notes: [] };
  const rest = [m[1], ...text.slice(m.index + m[0].length).split('\n')];
  const notes = [];
  for (const line of rest) {
    const note = /^\s*[-*]?\s*\[(\d+)\]\s*(.+)$/.exec(line);
    if (note) notes.push({ n: note[1], text: note[2].trim() });
    else if (line.trim() && notes.length) notes[notes.length - 1].text += ` ${line.trim()}`;
  }
  return { body: text.slice(0, m.index), notes };
}

export function renderFootnoted(text, renderMarkdown, prefix) {
  const { body, notes } = splitFootnotes(text);
  const known = new Set(notes.map((n) => n.n));
  const fragment = renderMarkdown(body);
  const walker = document.createTreeWalker(fragment, NodeFilter.SHOW_TEXT);
  const hits = [];
  for (let node; (node = walker.nextNode()); ) if (/\[\d+\]/.test(node.data)) hits.push(node);
  for (const node of hits) {
    const parts = node.data.split(/(\[\d+\])/);
    node.replaceWith(...parts.map((part) => {
      const n = /^\[(\d+)\]$/.exec(part)?.[1];
      if (!n || !known.has(n)) return part;
      return h('sup', { class: 'fn-ref' }, h('a', { href: `#${prefix}-fn-${n}`, id: `${prefix}-ref-${n}`, 'aria-label': `Footnote ${n}` }, n));
    }));
  }
  const wrap = h('div', {}, fragment);
  if (notes.length) {
    wrap.append(h('section', { class: 'footnotes', 'aria-label': 'Footnotes' },
      h('ol', {}, notes.map((note) => h('li', { id: `${prefix}-fn-${note.n}`, value: note.n }, note.text, ' ',
        h('a', { href: `#${prefix}-ref-${note.n}`, 'aria-label': `Back to footnote ${note.n} in the text` }, '↩'))))));
  }
  return wrap;
}
