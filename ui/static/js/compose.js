// The compose: the manuscript streams in with its steps, and the quality notes close it.
import { postStream, HttpError } from './api.js';
import { h, clear, toast } from './dom.js';
import { store, changed, saveNow, LENGTHS, cpSlice, setManuscript, keepDraft, bringBackDraft, DRAFT_HOW } from './state.js';
import { StepList } from './steps.js';

// Appends streamed text at most once a frame, one block per paragraph, so that a long stream
// only ever lays out its last paragraph and never blocks the page.
export class StreamSink {
  constructor(container, start = '') {
    this.container = container;
    this.node = null;
    this.pending = start;
    this.frame = 0;
    this.flush();
  }
  add(text) {
    this.pending += text;
    if (!this.frame) this.frame = requestAnimationFrame(() => this.flush());
  }
  flush() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    const parts = this.pending.split(/(?<=\n\n)/);
    this.pending = '';
    for (const part of parts) {
      if (!this.node) {
        this.node = document.createTextNode('');
        this.container.append(h('div', { class: 'stream-block' }, this.node));
      }
      this.node.appendData(part);
      if (part.endsWith('\n\n')) this.node = null;
    }
  }
}

// Renders Markdown a few paragraphs per frame in place of the plain text, so a long manuscript
// never blocks the page: each frame lays out only the paragraphs it changed.
export async function renderProgressively(el, text, isCurrent) {
  const { renderMarkdown } = await import('./markdown.js');
  const blocks = text.split(/\n\s*\n/);
  const out = document.createElement('div');
  out.className = 'rendered';
  if (!isCurrent()) return;
  el.prepend(out);
  let covered = 0;
  for (let i = 0; i < blocks.length; i += 40) {
    if (!isCurrent()) return;
    const batch = blocks.slice(i, i + 40).join('\n\n');
    out.append(renderMarkdown(batch));
    covered += batch.length;
    // Drop the plain paragraphs that the rendered ones now stand for.
    while (out.nextSibling && covered > 0) {
      covered -= out.nextSibling.textContent.length;
      out.nextSibling.remove();
    }
    if (i + 40 < blocks.length) await new Promise((r) => requestAnimationFrame(r));
  }
  while (out.nextSibling) out.nextSibling.remove();
}

function whenText(when) {
  const d = new Date(when);
  return when && !Number.isNaN(d.getTime()) ? d.toLocaleString([], { dateStyle: 'medium', timeStyle: 'short' }) : 'earlier';
}

function words(text) {
  return String(text || '').split(/\s+/).filter(Boolean).length;
}

export class Compose {
  // preachHere: the phone page, which has no Deliver screen, links to the pulpit view itself.
  constructor(root, { onCheck, onStudy, preachHere = false }) {
    this.root = root;
    this.onCheck = onCheck;
    this.preachHere = preachHere;
    this.onStudy = onStudy;
    this.controller = null;
    this.steps = new StepList(() => this.root.querySelector('#steps'));
    this.error = '';
    this.blockers = [];
  }

  get project() {
    return store.project;
  }

  render() {
    const p = this.project;
    clear(this.root);
    const length = h('select', { id: 'length', onchange: () => { p.length = length.value; changed('length'); } },
      LENGTHS.map((l) => h('option', { value: l.value, selected: (p.length || '') === l.value }, l.label)));
    const streaming = !!this.controller;
    this.root.append(
      h('div', { class: 'compose' },
        h('div', { class: 'compose-main' },
          h('h2', { tabindex: '-1', id: 'compose-title' }, 'Compose'),
          p.piece ? h('p', { class: 'muted from-piece', id: 'from-piece' },
            `Opened from your saved piece “${p.piece.title}”${p.piece.created ? `, saved ${p.piece.created}` : ''}.`) : null,
          h('div', { class: 'compose-controls' },
            h('div', { class: 'field' }, h('label', { for: 'length' }, 'Length'), length),
            h('div', { class: 'buttons' },
              h('button', { type: 'button', class: this.canContinue() ? 'secondary' : 'primary', id: 'generate', disabled: streaming,
                onclick: () => this.generate() },
                p.manuscript ? 'Write it again' : 'Write the manuscript'),
              h('button', { type: 'button', class: 'secondary', id: 'stop', hidden: !streaming, onclick: () => this.stop() }, 'Stop'),
              h('button', { type: 'button', class: 'primary', id: 'continue', hidden: streaming || !this.canContinue(),
                onclick: () => this.continue() }, 'Continue writing'),
              h('button', { type: 'button', class: 'secondary', id: 'undo-rewrite', hidden: streaming || !this.canUndo(),
                onclick: () => this.undoRewrite() }, 'Undo'),
              this.preachHere ? h('a', { class: 'button secondary', id: 'to-pulpit', hidden: !p.manuscript || streaming,
                href: `/pulpit?area=${encodeURIComponent(p.type)}` }, 'Preach from this phone') : null,
            ),
          ),
          h('ol', { class: 'steps', id: 'steps', 'aria-label': 'Progress', 'aria-live': 'polite' }),
          h('div', { id: 'compose-error', role: 'alert' }),
          h('article', { class: 'manuscript', id: 'manuscript', 'aria-label': 'Manuscript', tabindex: '0',
            'aria-busy': streaming ? 'true' : 'false' }),
        ),
        h('aside', { class: 'compose-side', 'aria-label': 'Quality of the draft' },
          h('section', { id: 'fidelity', class: 'panel', 'aria-live': 'polite' }),
          h('section', { id: 'coverage', class: 'panel' }),
          h('section', { id: 'resources', class: 'panel' }),
          h('section', { id: 'drafts', class: 'panel', 'aria-labelledby': 'drafts-h' }),
          h('button', { type: 'button', class: 'primary', id: 'to-check', hidden: !p.manuscript || streaming || !this.onCheck,
            onclick: () => this.onCheck() }, 'Check the Scripture'),
        ),
      ),
    );
    this.steps.render();
    this.renderError();
    if (!streaming) this.renderManuscript();
    this.renderQuality();
  }

  canUndo() {
    const p = this.project;
    return !!p.undoRewrite && !!(p.drafts && p.drafts.length);
  }

  // Undo after a rewrite: the draft it replaced comes back, and the rewrite waits among the drafts.
  undoRewrite() {
    if (!bringBackDraft(0)) return;
    this.error = '';
    this.render();
    toast('The earlier draft is back. The rewrite is kept under Earlier drafts.');
  }

  bringBack(index) {
    if (!bringBackDraft(index)) return;
    this.error = '';
    this.render();
    this.root.querySelector('#compose-title').focus();
    toast('That draft is the manuscript again. The one it replaced is kept under Earlier drafts.');
  }

  renderDrafts() {
    const box = this.root.querySelector('#drafts');
    if (!box) return;
    clear(box);
    const drafts = this.project.drafts || [];
    box.hidden = !drafts.length;
    if (!drafts.length) return;
    const reader = h('div', { id: 'draft-reader' });
    box.append(h('h3', { id: 'drafts-h' }, 'Earlier drafts'),
      h('ul', { class: 'rail-list drafts-list' }, drafts.map((d, i) => h('li', { class: 'draft' },
        h('span', { class: 'draft-how' }, DRAFT_HOW[d.how] || 'Written'),
        h('span', { class: 'muted' }, ` ${whenText(d.when)}, ${words(d.text)} words`),
        h('span', { class: 'buttons' },
          h('button', { type: 'button', class: 'link look-draft', 'aria-controls': 'draft-reader', onclick: () => {
            clear(reader).append(h('p', { class: 'muted' }, `${DRAFT_HOW[d.how] || 'Written'}, ${whenText(d.when)}`),
              h('div', { class: 'draft-text', tabindex: '0', 'aria-label': 'The earlier draft' }, d.text));
            reader.querySelector('.draft-text').focus();
          } }, 'Look'),
          h('button', { type: 'button', class: 'link bring-back', disabled: !!this.controller, onclick: () => this.bringBack(i) }, 'Bring back'))))),
      reader);
  }

  canContinue() {
    const p = this.project;
    return !!p.manuscript.trim() && (p.ended === 'early' || p.ended === 'truncated');
  }

  renderManuscript() {
    const el = this.root.querySelector('#manuscript');
    clear(el);
    const text = this.project.manuscript;
    if (!text) {
      el.append(h('p', { class: 'muted placeholder' }, 'The manuscript will appear here as it is written.'));
      return;
    }
    // The plain text shows at once; the Markdown follows (its renderer loads on first use).
    if (!el.querySelector('.stream-block')) new StreamSink(el, text).flush();
    renderProgressively(el, text, () => el.isConnected && this.project.manuscript === text);
  }

  renderError() {
    const box = this.root.querySelector('#compose-error');
    if (!box) return;
    clear(box);
    if (this.error) box.append(h('p', { class: 'error-text' }, this.error));
    if (this.blockers.length) {
      box.append(h('p', {}, 'Your study still needs:'),
        h('ul', { class: 'blockers' }, this.blockers.map((b) => h('li', {}, b))),
        h('button', { type: 'button', class: 'secondary', onclick: () => this.onStudy() }, 'Back to the study'));
    }
  }

  renderQuality() {
    const p = this.project;
    const fidelity = this.root.querySelector('#fidelity');
    const coverage = this.root.querySelector('#coverage');
    const resources = this.root.querySelector('#resources');
    clear(fidelity);
    clear(coverage);
    clear(resources);
    const f = p.fidelity;
    if (f) {
      fidelity.append(h('h3', {}, 'Your own words'));
      // Said of the manuscript as it is now, not as it was when the compose ended.
      const point = (p.socratic.answers.main_point || '').trim();
      const pointThere = !point || p.manuscript.includes(point);
      if (!pointThere) fidelity.append(h('p', { class: 'warn', id: 'main-point-missing' }, 'Your main point is not in the manuscript word for word.'));
      else if (f.main_point_restored) fidelity.append(h('p', {}, 'Your main point was missing from the draft, so it was put back word for word.'));
      if (f.story_drift) {
        fidelity.append(h('p', {}, 'Your story was retold rather than quoted.'));
        if (f.missing && f.missing.length)
          fidelity.append(h('p', { class: 'muted' }, `Details that did not survive: ${f.missing.join(', ')}.`));
        if (f.span_text && p.manuscript.includes(f.span_text) && (p.socratic.answers.my_story || '').trim()) {
          fidelity.append(h('blockquote', { class: 'span-preview' }, f.span_text),
            h('button', { type: 'button', class: 'primary', id: 'swap-story', onclick: () => this.swapStory() },
              'Use my exact words here'));
        }
      }
      if (f.swapped) fidelity.append(h('p', { class: 'good' }, 'Your story now stands in your own words.'));
    }
    if (p.coverage && p.coverage.length) {
      coverage.append(h('h3', {}, 'Not yet drawn on'),
        h('p', { class: 'muted' }, 'These answers did not reach the draft:'),
        h('ul', {}, p.coverage.map((c) => h('li', {}, c.label))));
    }
    if (p.ended === 'done' || (p.resources && p.resources.length)) {
      resources.append(h('h3', {}, 'Resources used'));
      if (p.resources && p.resources.length) resources.append(h('ul', { class: 'rail-list' }, p.resources.map((r) => h('li', {}, r))));
      else resources.append(h('p', { class: 'muted' }, 'Composed from your study and Scripture alone.'));
    }
    this.renderDrafts();
  }

  // The span was found in the text as it stood when the stream closed; the text may have been
  // changed since, so the retold paragraph is looked up again by its words.
  swapStory() {
    const p = this.project;
    const at = p.fidelity && p.fidelity.span_text ? p.manuscript.indexOf(p.fidelity.span_text) : -1;
    if (at < 0) return;
    const story = p.socratic.answers.my_story.trim();
    setManuscript(p.manuscript.slice(0, at) + story + p.manuscript.slice(at + p.fidelity.span_text.length), 'story');
    p.fidelity = { ...p.fidelity, story_drift: false, story_span: null, missing: [], swapped: true };
    changed('manuscript');
    this.render();
    toast('Your story now stands in your own words.');
  }

  stop() {
    if (this.controller) this.controller.abort();
  }

  request() {
    const p = this.project;
    return { type: p.type, socratic: p.socratic, length: p.length || undefined, title: p.session?.title || '' };
  }

  // A rewrite leaves the manuscript as it is until the new one has arrived whole.
  async generate() {
    await this.run('/api/generate', this.request(), '', 'compose');
  }

  async continue() {
    const p = this.project;
    await this.run('/api/continue', { ...this.request(), partial: p.manuscript }, p.manuscript, 'continue');
  }

  async run(path, body, start, how) {
    const p = this.project;
    const before = p.manuscript || '';
    this.steps.reset();
    this.error = '';
    this.blockers = [];
    this.controller = new AbortController();
    this.render();
    const el = this.root.querySelector('#manuscript');
    clear(el);
    const sink = new StreamSink(el, start);
    let manuscript = start;
    let outcome = null;
    // The panels of the text that is coming; they replace the manuscript's own only with it.
    const fresh = how === 'compose';
    const next = { fidelity: fresh ? null : p.fidelity, coverage: fresh ? [] : p.coverage, resources: fresh ? [] : p.resources };
    const onEvent = (name, data) => {
      if (name === 'token' && typeof data === 'string') {
        manuscript += data;
        sink.add(data);
      } else if (this.steps.handle(name, data)) {
        // the progress list keeps itself
      } else if (name === 'error') {
        this.error = (data && data.error) || String(data);
        this.renderError();
      } else if (name === 'fidelity') {
        if (data.body) {
          manuscript = data.body;
        }
        next.fidelity = data;
      } else if (name === 'coverage') {
        next.coverage = data.missing || [];
      } else if (name === 'resources') {
        next.resources = Array.isArray(data) ? data : [];
      } else if (name === 'done') {
        outcome = data;
      }
    };
    let aborted = false;
    try {
      ({ aborted } = await postStream(path, body, onEvent, this.controller.signal));
    } catch (e) {
      if (e instanceof HttpError && e.status === 403) {
        this.blockers = (e.body && e.body.blockers) || [];
        this.error = 'The compose gate is still closed.';
      } else {
        this.error = "ORVANT can't reach its writing desk right now - your work is saved; try again in a moment.";
      }
    }
    sink.flush();
    this.controller = null;
    const whole = !!(outcome && outcome.ok) && !!manuscript.trim();
    if (whole || !before.trim()) {
      // Arrived whole, or there was nothing to keep: the new text is the manuscript.
      if (whole) this.steps.finish(true);
      setManuscript(manuscript, how);
      Object.assign(p, next);
      p.ended = whole ? (outcome.truncated ? 'truncated' : 'done') : 'early';
      p.undoRewrite = whole && !!before.trim();
      if (!whole && aborted) this.error = 'Stopped. What was written so far is kept; you can continue it.';
      if (p.fidelity && Array.isArray(p.fidelity.story_span))
        p.fidelity.span_text = cpSlice(manuscript, p.fidelity.story_span[0], p.fidelity.story_span[1]);
    } else {
      // Failed or stopped: the manuscript stays exactly as it was; what came is kept as a draft.
      if (manuscript !== before) keepDraft(manuscript, 'stopped');
      if (aborted) this.error = 'Stopped. Your manuscript is as it was; what was written is kept under Earlier drafts.';
    }
    changed('manuscript');
    saveNow();
    const streamed = el.textContent === p.manuscript;
    el.setAttribute('aria-busy', 'false');
    if (streamed) this.refresh();
    else this.render();
  }

  // After a stream: the controls and panels change, the manuscript element stays where it is, so
  // the page does not lay the whole text out again.
  refresh() {
    const p = this.project;
    const generate = this.root.querySelector('#generate');
    generate.disabled = false;
    generate.className = this.canContinue() ? 'secondary' : 'primary';
    generate.textContent = p.manuscript ? 'Write it again' : 'Write the manuscript';
    this.root.querySelector('#stop').hidden = true;
    this.root.querySelector('#continue').hidden = !this.canContinue();
    this.root.querySelector('#undo-rewrite').hidden = !this.canUndo();
    this.root.querySelector('#to-check').hidden = !p.manuscript || !this.onCheck;
    const pulpit = this.root.querySelector('#to-pulpit');
    if (pulpit) pulpit.hidden = !p.manuscript;
    this.steps.render();
    this.renderError();
    this.renderQuality();
    this.renderManuscript();
  }
}
