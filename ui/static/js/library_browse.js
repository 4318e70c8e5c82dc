// Browsing the library: a search as you type, the folders, and a reader whose wiki links open the
// notes they name, with Back to where the pastor came from.
import { getJson } from './api.js';
import { h, clear, debounce } from './dom.js';

// The parts of the library a pastor looks for, and where they live.
const SHELVES = [
  ['Bible', 'Bible'],
  ['Commentaries', 'Resources/Commentaries'],
  ['Lexicons', 'Resources/Lexicon'],
  ['Dictionaries', 'Resources/Dictionaries'],
  ['Topics', 'Resources/Topical'],
  ['Sermons', 'Sermons'],
  ['Reference sermons', 'Resources/Sermons'],
  ['Uploads', 'Resources/Uploaded Library'],
  ['Everything', ''],
];

// Where a note sits, in words: its folders, without the file's own name.
function place(path) {
  const parts = path.split('/');
  parts.pop();
  return parts.join(' › ');
}

// The note's Markdown with each wiki link made a link to the note it names ("#note-N"), or plain
// words when it names nothing in the library.
function linkedMarkdown(text, links) {
  let i = 0;
  const escapeLabel = (s) => s.replace(/([\\[\]*_`])/g, '\\$1');
  return text.replace(/!?\[\[([^[\]\n]+?)\]\]/g, (whole) => {
    const link = links[i];
    const n = i++;
    if (!link || link.text !== whole.replace(/^!/, '')) return whole;
    const label = escapeLabel(link.label.replace(/^#/, ''));
    return link.path ? `[${label}](#note-${n})` : `*${label}*`;
  });
}

// The words a search looks for: the query's words of three letters or more, in lower case.
export function searchWords(q) {
  return String(q).toLowerCase().split(/[^\p{L}\p{N}_]+/u).filter((w) => [...w].length > 2);
}

// Where the searched words stand in a text ([start, end) in UTF-16 units, in order, overlaps merged);
// a word matches inside longer words too, as the search counts it.
export function wordSpans(text, words) {
  const low = text.toLowerCase();
  if (low.length !== text.length) return [];
  const spans = [];
  for (const w of words) {
    for (let at = low.indexOf(w); at >= 0; at = low.indexOf(w, at + w.length)) spans.push([at, at + w.length]);
  }
  spans.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const merged = [];
  for (const s of spans) {
    const last = merged[merged.length - 1];
    if (last && s[0] <= last[1]) last[1] = Math.max(last[1], s[1]);
    else merged.push([...s]);
  }
  return merged;
}

// The first place to show for a query in a run of texts (a note's text nodes, in order): the whole
// query as typed where one text holds it, else the first of its words: [text index, start, end], or null.
export function firstHit(texts, q) {
  const phrase = String(q).trim().toLowerCase().replace(/\s+/g, ' ');
  if (phrase.includes(' ')) {
    for (const [i, text] of texts.entries()) {
      const low = text.toLowerCase();
      const at = low.length === text.length ? low.indexOf(phrase) : -1;
      if (at >= 0) return [i, at, at + phrase.length];
    }
  }
  const words = searchWords(q);
  for (const [i, text] of texts.entries()) {
    const span = wordSpans(text, words)[0];
    if (span) return [i, ...span];
  }
  return null;
}

// A snippet with the searched words marked.
function markedSnippet(text, words) {
  const out = [];
  let at = 0;
  for (const [start, end] of wordSpans(text, words)) {
    out.push(text.slice(at, start), h('mark', {}, text.slice(start, end)));
    at = end;
  }
  out.push(text.slice(at));
  return out;
}

export class LibraryBrowser {
  constructor(root) {
    this.root = root;
    this.history = [];
    this.note = null;
    this.search = debounce(() => this.runSearch(), 250);
    this.asked = '';
  }

  build() {
    const q = h('input', { type: 'search', id: 'library-q', autocomplete: 'off', placeholder: 'grace, new birth, Nicodemus…',
      'aria-controls': 'library-results', oninput: () => this.search(), onkeydown: (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          this.search.flush();
        }
      } });
    this.root.append(
      h('div', { class: 'browse' },
        h('div', { class: 'browse-side' },
          h('div', { class: 'field' }, h('label', { for: 'library-q' }, 'Search your library'), q),
          h('div', { id: 'library-results', 'aria-live': 'polite' }),
          h('nav', { class: 'tree', id: 'library-tree', 'aria-label': 'Library folders' },
            h('h4', {}, 'Browse'),
            h('ul', {}, SHELVES.map(([label, path]) => h('li', {}, this.folderItem(label, path)))))),
        h('div', { class: 'browse-reader', id: 'library-reader' },
          h('p', { class: 'muted' }, 'Search or pick a folder, then open a note to read it here.'))));
  }

  folderItem(label, path) {
    const list = h('ul', {});
    const details = h('details', { class: 'folder', dataset: { path } }, h('summary', {}, label), list);
    let loaded = false;
    details.addEventListener('toggle', async () => {
      if (!details.open || loaded) return;
      loaded = true;
      if (path === 'Resources/Lexicon') {
        list.append(h('li', {}, h('button', { type: 'button', class: 'link', onclick: () => this.openStrongs('') }, "Look up a Strong's number or word")));
      }
      let folder;
      try {
        folder = await getJson('/api/library-folder', { path });
      } catch {
        if (path !== 'Resources/Lexicon') list.append(h('li', { class: 'muted' }, 'Nothing here yet.'));
        return;
      }
      for (const f of folder.folders) list.append(h('li', {}, this.folderItem(f.name, f.path)));
      for (const n of folder.notes) {
        list.append(h('li', {}, h('button', { type: 'button', class: 'link note-link', dataset: { path: n.path }, onclick: () => this.open(n.path) }, n.name)));
      }
      if (!folder.folders.length && !folder.notes.length && path !== 'Resources/Lexicon') list.append(h('li', { class: 'muted' }, 'Nothing here yet.'));
    });
    return details;
  }

  async runSearch() {
    const q = this.root.querySelector('#library-q').value.trim();
    const out = this.root.querySelector('#library-results');
    if (q === this.asked) return;
    this.asked = q;
    if (!q) {
      clear(out);
      return;
    }
    let hits;
    try {
      hits = await getJson('/api/library-search', { q, limit: 20 });
    } catch {
      clear(out).append(h('p', { class: 'muted' }, 'The search could not run right now.'));
      return;
    }
    if (this.asked !== q) return;
    clear(out);
    if (!hits.length) {
      out.append(h('p', { class: 'muted' }, q.split(/\W+/).every((w) => w.length < 3)
        ? 'Type a word of three letters or more.'
        : `Nothing in your library matches "${q}".`));
      return;
    }
    const words = searchWords(q);
    out.append(h('p', { class: 'muted small' }, `${hits.length === 20 ? 'The first 20' : hits.length} ${hits.length === 1 ? 'note' : 'notes'} for "${q}":`),
      h('ol', { class: 'hits' }, hits.map((hit) => h('li', {},
        h('button', { type: 'button', class: 'link hit', dataset: { path: hit.path }, onclick: () => this.open(hit.path, '', { find: q }) }, hit.title),
        h('span', { class: 'muted small hit-place' }, place(hit.path)),
        h('p', { class: 'snippet small' }, markedSnippet(hit.snippet, words))))));
  }

  // Opens a note (at `heading`, or where `find`, a search's words, first stands); the one on screen goes
  // onto the Back list.
  async open(path, heading = '', { back = true, find = '' } = {}) {
    const reader = this.root.querySelector('#library-reader');
    let note;
    try {
      note = await getJson('/api/library-note', { path });
    } catch {
      clear(reader).append(h('p', { class: 'error-text' }, 'That note is not in your library.'));
      return;
    }
    if (back && this.note) this.history.push(this.note);
    this.note = { path, heading, find, title: note.title };
    const { renderMarkdown } = await import('./markdown.js');
    // Front matter, a chapter's Strong's lines and the verses' block anchors (" ^v16" at a line's end)
    // are for the lookups and the links, not for reading.
    const shown = linkedMarkdown(note.text, note.links)
      .replace(/^---\n[\s\S]*?\n---[^\S\n]*(\n|$)/, '')
      .replace(/[^\S\n]+\^[A-Za-z0-9-]+[^\S\n]*$/gm, '')
      .replace(/^## Strong's numbers[^\n]*\n[\s\S]*?(?=^## |^---|(?![\s\S]))/m, '');
    const body = renderMarkdown(shown);
    // The note's own first heading is the title above it.
    const first = body.firstElementChild;
    if (first && first.tagName === 'H1' && first.textContent.trim() === note.title) first.remove();
    for (const a of body.querySelectorAll('a[href^="#note-"]')) {
      const link = note.links[Number(a.getAttribute('href').slice('#note-'.length))];
      a.classList.add('wiki');
      a.addEventListener('click', (e) => {
        e.preventDefault();
        if (link.path === path) this.scrollTo(link.heading);
        else this.open(link.path, link.heading);
      });
    }
    const backButton = h('button', { type: 'button', class: 'secondary small', id: 'library-back', onclick: () => this.back() },
      this.history.length ? `Back to ${this.history[this.history.length - 1].title}` : 'Back to the list');
    clear(reader).append(h('article', { class: 'panel note-reader', 'aria-labelledby': 'note-title' },
      h('div', { class: 'note-head' }, backButton, h('span', { class: 'muted small' }, place(path))),
      h('h3', { id: 'note-title', tabindex: '-1' }, note.title),
      h('div', { class: 'manuscript note-body' }, body)));
    if (heading) this.scrollTo(heading);
    else if (!find || !this.scrollToWords(find)) {
      reader.querySelector('#note-title').focus({ preventScroll: true });
      reader.scrollIntoView({ block: 'start' });
    }
  }

  // A heading of the open note, or a verse ("3" of a chapter note).
  scrollTo(heading) {
    const body = this.root.querySelector('.note-body');
    if (!body || !heading) return;
    const want = heading.trim().toLowerCase();
    let target = [...body.querySelectorAll('h1, h2, h3, h4, h5, h6')].find((el) => el.textContent.trim().toLowerCase() === want);
    if (!target && /^\d+$/.test(want)) {
      target = [...body.querySelectorAll('p')].find((p) => p.firstElementChild?.tagName === 'STRONG' && p.firstElementChild.textContent.trim() === want);
    }
    if (!target) return;
    for (const old of body.querySelectorAll('.found')) old.classList.remove('found');
    target.classList.add('found');
    target.setAttribute('tabindex', '-1');
    target.scrollIntoView({ block: 'center' });
    target.focus({ preventScroll: true });
  }

  // The first place the search's words stand in the open note, marked for a moment; false when the
  // note as shown does not hold them (they were in its front matter or its Strong's lines).
  scrollToWords(q) {
    const body = this.root.querySelector('.note-body');
    if (!body) return false;
    const texts = [];
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node);
    const found = firstHit(texts.map((node) => node.data), q);
    if (!found) return false;
    const [i, start, end] = found;
    const node = texts[i];
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    const mark = h('mark', { class: 'found-word', tabindex: '-1' });
    range.surroundContents(mark);
    mark.scrollIntoView({ block: 'center' });
    mark.focus({ preventScroll: true });
    return true;
  }

  back() {
    const previous = this.history.pop();
    this.note = null;
    if (previous) {
      this.open(previous.path, previous.heading, { back: false, find: previous.find });
      return;
    }
    const reader = this.root.querySelector('#library-reader');
    clear(reader).append(h('p', { class: 'muted' }, 'Search or pick a folder, then open a note to read it here.'));
    (this.root.querySelector('#library-results .hit') || this.root.querySelector('#library-q')).focus();
  }

  // A small lookup in the Strong's dictionaries, by number or by an English word.
  openStrongs(query) {
    const reader = this.root.querySelector('#library-reader');
    const input = h('input', { type: 'text', id: 'strongs-q', value: query, placeholder: 'G26, H7225, love…' });
    const out = h('div', { id: 'strongs-out', 'aria-live': 'polite' });
    const run = async () => {
      const q = input.value.trim();
      clear(out);
      if (!q) return;
      const number = /^[GHgh]\s*\d+$/.test(q);
      let answer;
      try {
        answer = await getJson('/api/strongs', number ? { key: q } : { word: q });
      } catch {
        out.append(h('p', { class: 'muted' }, 'The lexicons could not be read right now.'));
        return;
      }
      if (!answer.entries.length) out.append(h('p', { class: 'muted' }, `Your lexicons have nothing for "${q}".`));
      for (const e of answer.entries) {
        out.append(h('article', { class: 'strongs-entry', dataset: { key: e.key } },
          h('p', { class: 'strongs-head' }, h('strong', {}, e.key), ' ', e.lemma || '', e.translit ? h('span', { class: 'muted' }, ` (${e.translit})`) : null),
          e.def ? h('p', {}, e.def) : null, e.kjv ? h('p', { class: 'muted small' }, `In the KJV: ${e.kjv}`) : null,
          e.lexicon ? h('p', { class: 'small' }, e.lexicon) : null));
      }
    };
    clear(reader).append(h('article', { class: 'panel note-reader', 'aria-labelledby': 'strongs-title' },
      h('h3', { id: 'strongs-title', tabindex: '-1' }, "Strong's dictionaries"),
      h('form', { class: 'url-form', onsubmit: (e) => {
        e.preventDefault();
        run();
      } }, h('div', { class: 'field grow' }, h('label', { for: 'strongs-q' }, 'A number or an English word'), input),
      h('button', { type: 'submit', class: 'primary' }, 'Look up')), out));
    if (query) run();
    input.focus();
  }
}
