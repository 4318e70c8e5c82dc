// The check: every quotation tested against the KJV and the research, marked in the manuscript,
// and a misquotation mended with one click.
import { postJson, getJson } from './api.js';
import { h, clear, toast } from './dom.js';
import { store, changed, setManuscript } from './state.js';
import { openSource } from './passage.js';
import { sameAsKjv } from './plain.js';

const STATUS_WORDS = {
  ok: 'Matches the KJV',
  mismatch: 'Differs from the KJV',
  reference: 'Reference only',
  unverifiable: 'Not found',
  'not-kjv': 'Not KJV',
  found: 'Found in your sources',
  approx: 'Close to the source',
  'not-found': 'Not in your sources',
};

// Spots of the manuscript to mark: each anchor at its first occurrence not already marked.
export function placeMarks(text, items) {
  const marks = [];
  for (const item of items) {
    const anchor = item.anchor || '';
    if (!anchor) continue;
    let from = 0;
    for (;;) {
      const at = text.indexOf(anchor, from);
      if (at < 0) break;
      const end = at + anchor.length;
      if (!marks.some((m) => at < m.end && end > m.start)) {
        marks.push({ ...item, start: at, end });
        break;
      }
      from = at + 1;
    }
  }
  return marks.sort((a, b) => a.start - b.start);
}

export class Check {
  constructor(root) {
    this.root = root;
    this.scripture = null;
    this.citations = null;
    this.annotations = null;
    this.activeResource = '';
    this.undo = [];
    this.busy = false;
    this.deepAvailable = false;
    this.matcherAvailable = false;
    this.tracingKnown = false;
  }

  get project() {
    return store.project;
  }

  async open() {
    this.render();
    getJson('/api/library').then((lib) => {
      this.deepAvailable = !!(lib && lib.deep);
      this.matcherAvailable = !!(lib && lib.source_matcher);
      this.tracingKnown = true;
      this.renderRail();
    }).catch(() => {});
    await this.run();
  }

  async run() {
    const p = this.project;
    this.busy = true;
    this.renderSummary();
    const text = p.manuscript;
    const [scripture, citations] = await Promise.all([
      postJson('/api/verify-scripture', { text }).catch(() => null),
      postJson('/api/verify-citations', {
        text, type: p.type, topic: (p.socratic.answers.passage || '').trim(), title: p.session?.title || '',
      }).catch(() => null),
    ]);
    this.scripture = scripture;
    this.citations = citations;
    this.busy = false;
    this.render();
  }

  render() {
    const p = this.project;
    clear(this.root);
    this.root.append(
      h('div', { class: 'check' },
        h('div', { class: 'check-main' },
          h('h2', { tabindex: '-1', id: 'check-title' }, 'Check'),
          h('p', { class: 'summary', id: 'check-summary', 'aria-live': 'polite' }),
          h('div', { class: 'buttons' },
            h('button', { type: 'button', class: 'secondary', id: 'recheck', onclick: () => this.run() }, 'Check again'),
            h('button', { type: 'button', class: 'secondary', id: 'undo', disabled: !this.undo.length,
              onclick: () => this.undoLast() }, 'Undo the last change')),
          h('div', { class: 'manuscript checked', id: 'checked-text', tabindex: '0', 'aria-label': 'Manuscript with its quotations marked' }),
        ),
        h('aside', { class: 'check-side', 'aria-label': 'Results' },
          h('section', { class: 'panel', id: 'scripture-results' }),
          h('section', { class: 'panel', id: 'citation-results' }),
          h('section', { class: 'panel', id: 'rail' }),
        ),
      ),
    );
    this.renderSummary();
    this.renderText();
    this.renderResults();
    this.renderRail();
    if (!p.manuscript.trim()) this.root.querySelector('#checked-text').append(h('p', { class: 'muted' }, 'Write the manuscript first.'));
  }

  scriptureItems() {
    return ((this.scripture && this.scripture.results) || []).map((r, i) => ({ ...r, kind: 'scripture', key: `s${i}` }));
  }

  citationItems() {
    return ((this.citations && this.citations.results) || []).map((r, i) => ({ ...r, kind: 'citation', key: `c${i}` }));
  }

  renderSummary() {
    const el = this.root.querySelector('#check-summary');
    if (!el) return;
    clear(el);
    if (this.busy) {
      el.append('Checking every quotation…');
      return;
    }
    const s = (this.scripture && this.scripture.summary) || {};
    const parts = [];
    const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;
    const checked = (this.scripture && this.scripture.checked) || 0;
    if (!this.scripture) parts.push('The Scripture check is not available.');
    else if (!checked) parts.push('No Scripture references found.');
    else {
      parts.push(`${count(checked, 'Scripture reference', 'Scripture references')} checked:`);
      const list = [];
      if (s.ok) list.push(`${s.ok} match the KJV`);
      if (s.mismatch) list.push(`${s.mismatch} ${s.mismatch === 1 ? 'differs' : 'differ'} from it`);
      if (s.reference) list.push(`${s.reference} without a quotation`);
      if (s.unverifiable) list.push(`${s.unverifiable} not found`);
      if (s.not_kjv) list.push(`${s.not_kjv} not KJV`);
      parts.push(list.join(', ') + '.');
    }
    const c = this.citations;
    if (c && c.checked) {
      const cs = c.summary || {};
      parts.push(`${count(c.checked, 'attributed quotation', 'attributed quotations')}: ${cs.found || 0} found, ${cs.approx || 0} close, ${cs.not_found || 0} not found.`);
    }
    el.append(parts.join(' '));
  }

  renderText() {
    const el = this.root.querySelector('#checked-text');
    if (!el) return;
    clear(el);
    const text = this.project.manuscript;
    const items = [...this.scriptureItems(), ...this.citationItems()];
    const annotations = (this.annotations || []).filter((a) => a.resource === this.activeResource)
      .map((a, i) => ({ ...a, kind: 'annotation', status: 'source', key: `a${i}`, note: a.note || a.location }));
    const marks = placeMarks(text, [...items, ...annotations]);
    // Paragraph by paragraph, a Markdown heading shown as a heading; the marks keep their offsets.
    const re = /\n\s*\n/g;
    let start = 0;
    const paragraphs = [];
    for (let m; (m = re.exec(text)); start = m.index + m[0].length) paragraphs.push([start, m.index]);
    paragraphs.push([start, text.length]);
    for (let [from, to] of paragraphs) {
      if (!text.slice(from, to).trim()) continue;
      const heading = /^#{1,6}\s+/.exec(text.slice(from, to));
      if (heading) from += heading[0].length;
      const block = h('p', { class: heading ? 'heading' : false });
      let at = from;
      for (const m of marks) {
        if (m.end <= from || m.start >= to) continue;
        const s = Math.max(m.start, from);
        const e = Math.min(m.end, to);
        if (s > at) block.append(text.slice(at, s));
        block.append(h('mark', { class: `q ${m.kind} st-${m.status}`, id: `mark-${m.key}`, tabindex: '-1',
          title: `${STATUS_WORDS[m.status] || m.resource || ''}${m.note ? ': ' + m.note : ''}` }, text.slice(s, e)));
        at = e;
      }
      if (at < to) block.append(text.slice(at, to));
      el.append(block);
    }
    this.placed = new Set(marks.map((m) => m.key));
  }

  jump(key) {
    const mark = this.root.querySelector(`#mark-${key}`);
    if (!mark) return;
    mark.scrollIntoView({ block: 'center', behavior: 'smooth' });
    mark.focus({ preventScroll: true });
    mark.classList.add('flash');
    setTimeout(() => mark.classList.remove('flash'), 1500);
  }

  renderResults() {
    const box = this.root.querySelector('#scripture-results');
    clear(box);
    box.append(h('h3', {}, 'Scripture'));
    const items = this.scriptureItems();
    if (!items.length) box.append(h('p', { class: 'muted' }, this.scripture ? 'No references to check.' : 'Not checked.'));
    box.append(h('ul', { class: 'results' }, items.map((r) => h('li', { class: `result st-${r.status}` },
      h('div', { class: 'result-head' },
        h('span', { class: `badge st-${r.status}` }, STATUS_WORDS[r.status] || r.status),
        h('strong', {}, r.ref),
        r.status === 'ok' || r.status === 'mismatch' ? h('span', { class: 'score' }, sameAsKjv(r.score)) : null),
      h('p', { class: 'note' }, r.note),
      r.status === 'mismatch' ? h('div', { class: 'compare' },
        h('p', {}, h('span', { class: 'label' }, 'You quoted: '), h('q', {}, r.quoted)),
        h('p', {}, h('span', { class: 'label' }, 'KJV: '), h('q', {}, r.kjv))) : null,
      h('div', { class: 'buttons' },
        this.placed && this.placed.has(r.key)
          ? h('button', { type: 'button', class: 'link', onclick: () => this.jump(r.key) }, `Show ${r.ref} in the text`) : null,
        r.status === 'mismatch' && r.kjv
          ? h('button', { type: 'button', class: 'primary mend', onclick: () => this.mend(r) }, 'Use the KJV wording') : null,
        r.status === 'reference' && r.kjv
          ? h('button', { type: 'button', class: 'secondary insert', onclick: () => this.insertVerse(r) }, 'Insert the verse text') : null),
    ))));

    const cbox = this.root.querySelector('#citation-results');
    clear(cbox);
    cbox.append(h('h3', {}, 'Quoted sources'));
    const citations = this.citationItems();
    if (!citations.length) cbox.append(h('p', { class: 'muted' }, 'No attributed quotations to check.'));
    cbox.append(h('ul', { class: 'results' }, citations.map((r) => h('li', { class: `result st-${r.status}` },
      h('div', { class: 'result-head' },
        h('span', { class: `badge st-${r.status}` }, STATUS_WORDS[r.status] || r.status),
        h('strong', {}, r.attribution)),
      h('p', { class: 'note' }, r.note),
      this.placed && this.placed.has(r.key)
        ? h('button', { type: 'button', class: 'link', onclick: () => this.jump(r.key) }, 'Show it in the text') : null))));
  }

  renderRail() {
    const rail = this.root.querySelector('#rail');
    if (!rail) return;
    clear(rail);
    const resources = this.project.resources || [];
    rail.append(h('h3', {}, 'Resources used'));
    if (!resources.length) {
      rail.append(h('p', { class: 'muted' }, 'Composed from your study and Scripture alone.'));
      return;
    }
    // The source matcher finds a source's own words without a model; a provider finds its ideas too.
    const traceable = this.deepAvailable || this.matcherAvailable;
    // Said once the library summary has told what this program holds, so no stale line shows first.
    if (this.tracingKnown) rail.append(h('p', { class: 'muted', id: 'rail-how' },
      this.deepAvailable ? 'Pick a source to mark where it shaped the text.'
        : this.matcherAvailable ? 'Pick a source to mark where your text uses its own words. With your own AI provider (Deep Think), the places where its ideas shaped the text are marked too.'
          : 'Marking where each source shaped the text needs your own AI provider (Deep Think).'));
    rail.append(h('ul', { class: 'rail-list' }, resources.map((label) => h('li', {},
      h('button', { type: 'button', class: 'resource', 'aria-pressed': label === this.activeResource ? 'true' : 'false',
        disabled: !traceable, onclick: () => this.showResource(label) }, label),
      h('button', { type: 'button', class: 'link small open-source', 'aria-label': `Open ${label} in the Library`, onclick: () => openSource(label) }, 'Open')))));
    const note = h('p', { class: 'muted', id: 'rail-note', 'aria-live': 'polite' });
    if (this.activeResource) {
      const n = (this.annotations || []).filter((a) => a.resource === this.activeResource).length;
      note.append(n ? `${n} ${n === 1 ? 'spot draws' : 'spots draw'} on ${this.activeResource}.` : `No spot was traced to ${this.activeResource}.`);
    }
    rail.append(note);
  }

  async showResource(label) {
    const p = this.project;
    if (this.activeResource === label) {
      this.activeResource = '';
    } else {
      this.activeResource = label;
      if (!this.annotations) {
        try {
          const answer = await postJson('/api/annotate', {
            text: p.manuscript, type: p.type, topic: (p.socratic.answers.passage || '').trim(), title: p.session?.title || '',
          });
          this.annotations = answer.annotations || [];
        } catch {
          this.annotations = null;
          toast('The sources could not be traced right now.');
          this.activeResource = '';
        }
      }
    }
    this.renderText();
    this.renderRail();
    const first = this.root.querySelector('mark.annotation');
    if (first) first.scrollIntoView({ block: 'center' });
  }

  change(next, message) {
    const p = this.project;
    this.undo.push(p.manuscript);
    setManuscript(next, 'mend');
    this.annotations = null;
    changed('manuscript');
    toast(message);
    return this.run();
  }

  mend(r) {
    const text = this.project.manuscript;
    const at = text.indexOf(r.quoted);
    if (at < 0) return;
    return this.change(text.slice(0, at) + r.kjv + text.slice(at + r.quoted.length), `${r.ref} now reads as the KJV.`);
  }

  insertVerse(r) {
    const text = this.project.manuscript;
    const at = text.indexOf(r.anchor);
    if (at < 0) return;
    const end = at + r.anchor.length;
    return this.change(`${text.slice(0, end)} ("${r.kjv}")${text.slice(end)}`, `The text of ${r.ref} was added.`);
  }

  undoLast() {
    if (!this.undo.length) return;
    this.project.manuscript = this.undo.pop();
    this.annotations = null;
    changed('manuscript');
    toast('The last change was undone.');
    return this.run();
  }
}
