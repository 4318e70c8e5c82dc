// Refine: the writer selects a passage, says what to change, and accepts or discards the revision.
import { postStream, HttpError } from './api.js';
import { h, clear, toast } from './dom.js';
import { store, changed, setManuscript } from './state.js';
import { StreamSink } from './compose.js';
import { alignParagraphs, wordDiff, combine } from './compare.js';

export class Refine {
  constructor(root) {
    this.root = root;
    this.revision = null;
    this.controller = null;
  }

  get project() {
    return store.project;
  }

  render() {
    const p = this.project;
    clear(this.root);
    const editor = h('textarea', { id: 'refine-text', class: 'manuscript-editor', rows: 18, spellcheck: 'true' });
    editor.value = p.manuscript;
    editor.addEventListener('input', () => {
      setManuscript(editor.value, 'hand');
      changed('manuscript');
    });
    const feedback = h('textarea', { id: 'refine-feedback', rows: 3 });
    this.root.append(
      h('div', { class: 'refine' },
        h('h2', { tabindex: '-1', id: 'refine-title' }, 'Refine'),
        h('p', { class: 'muted' }, 'Select the passage to change (or nothing, for the whole manuscript), then say what to change.'),
        h('label', { for: 'refine-text' }, 'Manuscript'),
        editor,
        h('label', { for: 'refine-feedback' }, 'What should change?'),
        feedback,
        h('div', { class: 'buttons' },
          h('button', { type: 'button', class: 'primary', id: 'refine-go', onclick: () => this.revise() }, 'Revise'),
          h('button', { type: 'button', class: 'secondary', id: 'refine-stop', hidden: true, onclick: () => this.controller?.abort() }, 'Stop')),
        h('div', { id: 'refine-error', role: 'alert' }),
        h('section', { class: 'panel critique', 'aria-labelledby': 'refine-critique-h' },
          h('h3', { id: 'refine-critique-h' }, 'Craft critique'),
          h('p', { class: 'muted' }, 'A preaching teacher’s marks on this draft: each criterion scored from 1 to 5, why, and what to change. A fix is one click from a revision.'),
          h('div', { class: 'buttons' },
            h('button', { type: 'button', class: 'secondary', id: 'refine-critique-go', onclick: () => this.critique() }, 'Score this draft')),
          h('p', { id: 'refine-critique-progress', class: 'muted', 'aria-live': 'polite' }),
          h('div', { id: 'refine-critique-out' })),
        h('section', { class: 'panel revision', id: 'revision', hidden: true, 'aria-live': 'polite' },
          h('h3', {}, 'Revision'),
          h('p', { class: 'muted small', id: 'revision-legend', hidden: true },
            'Words taken out are struck through; new words are underlined. Choose paragraph by paragraph, or take the whole.'),
          h('div', { class: 'manuscript', id: 'revision-text' }),
          h('div', { class: 'buttons', id: 'revision-buttons', hidden: true },
            h('button', { type: 'button', class: 'primary', id: 'refine-accept', onclick: () => this.accept() }, 'Accept all'),
            h('button', { type: 'button', class: 'secondary', id: 'refine-accept-chosen', onclick: () => this.accept({ chosen: true }) }, 'Accept the ticked paragraphs'),
            h('button', { type: 'button', class: 'secondary', id: 'refine-discard', onclick: () => this.discard() }, 'Keep mine'))),
      ),
    );
  }

  async revise() {
    const p = this.project;
    const editor = this.root.querySelector('#refine-text');
    const feedback = this.root.querySelector('#refine-feedback').value.trim();
    const error = this.root.querySelector('#refine-error');
    clear(error);
    let start = editor.selectionStart;
    let end = editor.selectionEnd;
    if (start === end) {
      start = 0;
      end = editor.value.length;
    }
    const current = editor.value.slice(start, end);
    const whole = start === 0 && end === editor.value.length;
    this.revision = { start, end, text: '' };
    const panel = this.root.querySelector('#revision');
    const out = this.root.querySelector('#revision-text');
    clear(out);
    panel.hidden = false;
    this.root.querySelector('#revision-buttons').hidden = true;
    this.root.querySelector('#revision-legend').hidden = true;
    const sink = new StreamSink(out);
    this.controller = new AbortController();
    this.root.querySelector('#refine-stop').hidden = false;
    this.root.querySelector('#refine-go').disabled = true;
    let ok = false;
    let failure = '';
    try {
      await postStream('/api/refine', {
        kind: whole ? 'manuscript' : 'passage of the manuscript',
        current, feedback, type: p.type, topic: (p.socratic.answers.passage || '').trim(), socratic: p.socratic,
      }, (name, data) => {
        if (name === 'token' && typeof data === 'string') {
          this.revision.text += data;
          sink.add(data);
        } else if (name === 'error') failure = (data && data.error) || '';
        else if (name === 'done') ok = !!(data && data.ok);
      }, this.controller.signal);
    } catch (e) {
      if (e instanceof HttpError && e.status === 403) {
        error.append(h('p', {}, 'Refining rewrites the piece, so the study must be complete first:'),
          h('ul', { class: 'blockers' }, ((e.body && e.body.blockers) || []).map((b) => h('li', {}, b))));
      } else {
        failure = 'The revision could not be made right now.';
      }
    }
    sink.flush();
    this.controller = null;
    this.root.querySelector('#refine-stop').hidden = true;
    this.root.querySelector('#refine-go').disabled = false;
    if (!ok) {
      if (failure) error.append(h('p', { class: 'error-text' }, failure));
      else if (this.revision.text.startsWith('[')) error.append(h('p', { class: 'error-text' }, 'Select a passage (or leave it whole) and say what should change.'));
      panel.hidden = true;
      this.revision = null;
      return;
    }
    this.revision.old = current;
    this.showComparison();
  }

  // The old and the new wording interleaved, word by word, with a choice per changed paragraph.
  showComparison() {
    const r = this.revision;
    const out = this.root.querySelector('#revision-text');
    r.pairs = alignParagraphs(r.old, r.text);
    r.chosen = r.pairs.map(() => true);
    clear(out);
    r.pairs.forEach((pair, k) => {
      const same = pair.old === pair.new;
      const body = h('p', { class: 'change-text' }, same ? pair.old
        : wordDiff(pair.old || '', pair.new || '').map((d) => (d.op === 'same' ? d.text
          : h(d.op, { class: d.op === 'del' ? 'removed' : 'added' }, h('span', { class: 'visually-hidden' }, d.op === 'del' ? ' [taken out: ' : ' [new: '), d.text, h('span', { class: 'visually-hidden' }, '] ')))));
      const what = pair.old === null ? 'A new paragraph' : pair.new === null ? 'This paragraph is taken out' : 'Changed';
      const pick = same ? null : h('label', { class: 'switch change-pick' },
        h('input', { type: 'checkbox', checked: true, dataset: { pair: k }, onchange: (e) => {
          r.chosen[k] = e.target.checked;
          e.target.closest('.change').classList.toggle('kept', !e.target.checked);
        } }),
        h('span', {}, pair.new === null ? 'Take it out' : 'Use the new wording'));
      out.append(h('div', { class: `change${same ? ' unchanged' : ''}`, dataset: { pair: k } },
        same ? null : h('p', { class: 'change-what muted small' }, what), body, pick));
    });
    this.root.querySelector('#revision-buttons').hidden = false;
    this.root.querySelector('#revision-legend').hidden = false;
  }

  async critique() {
    const p = this.project;
    const go = this.root.querySelector('#refine-critique-go');
    const progress = this.root.querySelector('#refine-critique-progress');
    const out = clear(this.root.querySelector('#refine-critique-out'));
    go.disabled = true;
    progress.textContent = 'Scoring…';
    let result = null;
    try {
      await postStream('/api/critique', { type: p.type, title: (p.title || p.socratic.answers.passage || '').trim(), text: p.manuscript },
        (name, data) => {
          if (name === 'start' && data) progress.textContent = `Scoring against ${data.total} criteria…`;
          else if (name === 'progress' && data) progress.textContent = `Scored ${data.done} of ${data.total} criteria…`;
          else if (name === 'result') result = data;
        });
    } catch {
      result = { error: 'The critique could not be made right now.' };
    }
    go.disabled = false;
    progress.textContent = '';
    this.showCritique(out, result || { error: 'The critique could not be made right now.' });
  }

  showCritique(out, r) {
    const criteria = Array.isArray(r.criteria) ? r.criteria : [];
    if (r.error && !criteria.length) return out.append(h('p', { class: 'error-text' }, r.error));
    const fixButton = (fix, label) => h('button', { type: 'button', class: 'secondary small fix', 'aria-label': `${label}: ${fix}`,
      onclick: () => {
        this.root.querySelector('#refine-feedback').value = fix;
        const editor = this.root.querySelector('#refine-text');
        editor.setSelectionRange(0, 0);
        this.revise();
        // The revision opens below the scores, out of sight from here.
        this.root.querySelector('#revision').scrollIntoView({ block: 'start' });
      } }, label);
    const fixes = Array.isArray(r.topFixes) ? r.topFixes : [];
    out.append(
      h('p', { class: 'critique-overall' }, h('strong', {}, `Overall ${Number(r.overall || 0).toFixed(1)} of 5`)),
      fixes.length ? h('div', { class: 'top-fixes' }, h('h4', {}, 'The changes that would help most'),
        h('ol', {}, fixes.map((f) => h('li', {}, h('span', {}, f), ' ', fixButton(f, 'Revise with this'))))) : null,
      h('ul', { class: 'criteria plain-list', 'aria-label': 'Scores' }, criteria.map((c) => h('li', { class: 'criterion' },
        h('p', { class: 'criterion-head' },
          h('span', { class: 'criterion-name' }, c.name),
          h('span', { class: `score score-${c.score}`, 'aria-label': `${c.score} of 5` }, `${c.score}/5`)),
        c.why ? h('p', { class: 'small' }, c.why) : null,
        c.fix ? h('p', { class: 'small fix-line' }, h('em', {}, c.fix), ' ', fixButton(c.fix, 'Revise')) : null))));
    if (r.error) out.append(h('p', { class: 'error-text' }, r.error));
  }

  accept({ chosen = false } = {}) {
    const p = this.project;
    const r = this.revision;
    if (!r) return;
    const text = chosen && r.pairs ? combine(r.pairs, r.chosen) : r.text.trim();
    setManuscript(p.manuscript.slice(0, r.start) + text + p.manuscript.slice(r.end), 'refine');
    this.revision = null;
    changed('manuscript');
    this.render();
    toast('The revision is in the manuscript.');
  }

  discard() {
    this.revision = null;
    this.root.querySelector('#revision').hidden = true;
  }
}
