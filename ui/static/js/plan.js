// Planning: a pasted brief, five directions, the outline as a thought map, suggestions, merging
// points by drag (or by keyboard) with undo, the strategy, and the craft critique.
import { postJson, postStream, HttpError } from './api.js';
import { h, clear, append, toast } from './dom.js';
import { store, changed } from './state.js';
import { renderFootnoted } from './footnotes.js';
import { StepList } from './steps.js';

const clean = (points) =>
  (Array.isArray(points) ? points : [])
    .map((p) => (typeof p === 'string' ? { text: p, subs: [] } : p))
    .filter((p) => p && String(p.text ?? '').trim())
    .map((p) => ({ text: String(p.text).trim(), subs: (Array.isArray(p.subs) ? p.subs : []).map(String).filter((s) => s.trim()) }));

const refusal = (e) => (e instanceof HttpError && e.body && e.body.error) || 'The service could not be reached; try again.';

export class Plan {
  constructor(root) {
    this.root = root;
    this.angles = null;
    this.suggestions = null;
    this.undo = [];
    this.picked = null; // the point picked up for a keyboard merge: {kind, i, j}
    this.streams = {};
  }

  get p() {
    return store.project;
  }

  get plan() {
    const p = this.p;
    p.plan = p.plan && typeof p.plan === 'object' ? p.plan : {};
    p.plan.points = clean(p.plan.points);
    return p.plan;
  }

  topic() {
    return (this.p.socratic.answers.passage || '').trim();
  }

  save(what = 'plan') {
    changed(what);
  }

  render() {
    const plan = this.plan;
    const p = this.p;
    clear(this.root);
    const field = (id, label, value, onInput, { multi = false, hint } = {}) => {
      const input = multi
        ? h('textarea', { id, rows: 2 }, value || '')
        : h('input', { id, type: 'text', value: value || '' });
      input.addEventListener('input', () => onInput(input.value));
      return h('div', { class: 'field' }, h('label', { for: id }, label), hint ? h('p', { class: 'hint' }, hint) : null, input);
    };
    this.root.append(
      h('div', { class: 'plan' },
        h('h2', { tabindex: '-1' }, 'Plan'),
        h('p', { class: 'muted lead' }, 'Shape the piece before you write: paste what you have, pick a direction, build the outline, then think through the strategy.'),
        h('section', { class: 'panel', 'aria-labelledby': 'brief-h' },
          h('h3', { id: 'brief-h' }, 'Start from a brief'),
          h('div', { class: 'field' },
            h('label', { for: 'brief' }, 'Paste a passage, a topic, or a whole brief'),
            h('textarea', { id: 'brief', rows: 5, class: 'answer' }, plan.brief || '')),
          h('div', { class: 'buttons' },
            h('button', { type: 'button', class: 'primary', id: 'parse-brief', onclick: () => this.parseBrief() }, 'Read the brief'),
            h('span', { id: 'brief-status', class: 'muted', 'aria-live': 'polite' }))),
        h('section', { class: 'panel', 'aria-labelledby': 'project-h' },
          h('h3', { id: 'project-h' }, 'The piece'),
          h('div', { class: 'two-col' },
            field('plan-passage', 'Passage or topic', p.socratic.answers.passage, (v) => {
              p.socratic.answers.passage = v;
              this.save();
            }),
            field('plan-title', 'Working title', p.session?.title, (v) => {
              p.session = { ...(p.session || {}), title: v };
              this.save();
            })),
          field('plan-idea', 'Big idea', plan.bigIdea, (v) => {
            plan.bigIdea = v;
            this.save();
          }, { multi: true }),
          field('plan-takeaway', 'Where it lands', plan.takeaway, (v) => {
            plan.takeaway = v;
            this.save();
          }, { multi: true })),
        h('section', { class: 'panel', 'aria-labelledby': 'angles-h' },
          h('h3', { id: 'angles-h' }, 'Directions'),
          h('p', { class: 'muted' }, 'Five different ways into the passage, from your library. Pick one, or write your own points below.'),
          h('div', { class: 'buttons' },
            h('button', { type: 'button', class: 'secondary', id: 'find-angles', onclick: () => this.findAngles() }, 'Find five directions')),
          h('ol', { class: 'steps', id: 'angles-steps', 'aria-label': 'Progress' }),
          h('div', { id: 'angles-out', 'aria-live': 'polite' })),
        h('section', { class: 'panel', 'aria-labelledby': 'outline-h' },
          h('h3', { id: 'outline-h' }, 'Outline'),
          h('p', { class: 'muted' }, 'Drag a point by its handle to move it, or onto another point to merge the two; from the keyboard, use its Move and Merge buttons. Edit changes a point in place.'),
          h('div', { class: 'buttons' },
            h('button', { type: 'button', class: 'secondary', id: 'build-outline', onclick: () => this.buildOutline() }, 'Build the outline'),
            h('button', { type: 'button', class: 'secondary', id: 'suggest', onclick: () => this.suggest() }, 'Suggest additions'),
            h('button', { type: 'button', class: 'secondary', id: 'undo-merge', disabled: !this.undo.length, onclick: () => this.undoMerge() }, 'Undo'),
            h('span', { id: 'outline-status', class: 'muted', 'aria-live': 'polite' })),
          h('div', { id: 'thought-map' }),
          h('form', { class: 'add-point', onsubmit: (e) => {
            e.preventDefault();
            const input = this.root.querySelector('#new-point');
            if (!input.value.trim()) return;
            plan.points.push({ text: input.value.trim(), subs: [] });
            input.value = '';
            this.save();
            this.renderMap();
          } },
          h('label', { for: 'new-point' }, 'Add your own main point'),
          h('input', { id: 'new-point', type: 'text' }),
          h('button', { type: 'submit', class: 'secondary' }, 'Add')),
          h('div', { id: 'suggest-out', 'aria-live': 'polite' })),
        h('section', { class: 'panel', 'aria-labelledby': 'strategy-h' },
          h('h3', { id: 'strategy-h' }, 'Strategy'),
          h('p', { class: 'muted' }, 'A short plan for preaching it: the governing image, the move of each point, where it lands. Commentaries it drew on appear as footnotes.'),
          field('plan-tone', 'Tone (optional)', plan.tone, (v) => {
            plan.tone = v;
            this.save();
          }),
          field('plan-notes', 'Your own notes (optional)', plan.notes, (v) => {
            plan.notes = v;
            this.save();
          }, { multi: true }),
          h('div', { class: 'buttons' },
            h('label', { class: 'switch', for: 'plan-quotes' },
              h('input', { type: 'checkbox', id: 'plan-quotes', checked: !!plan.quotes, onchange: (e) => {
                plan.quotes = e.target.checked;
                this.save();
              } }), h('span', {}, 'Prioritize Quotes')),
            h('button', { type: 'button', class: 'primary', id: 'deepthink', onclick: () => this.deepthink() }, 'Think through the strategy'),
            h('button', { type: 'button', class: 'secondary', id: 'deepthink-stop', hidden: true, onclick: () => this.streams.deepthink?.abort() }, 'Stop')),
          h('ol', { class: 'steps', id: 'strategy-steps', 'aria-label': 'Progress' }),
          h('div', { id: 'strategy-out', class: 'manuscript strategy' })),
        h('section', { class: 'panel', 'aria-labelledby': 'critique-h' },
          h('h3', { id: 'critique-h' }, 'Craft critique'),
          h('p', { class: 'muted' }, 'Scores a written draft against the marks of good preaching.'),
          h('button', { type: 'button', class: 'secondary', id: 'critique', onclick: () => this.critique() }, 'Critique the draft'),
          h('div', { id: 'critique-out', 'aria-live': 'polite' })),
      ),
    );
    this.renderAngles();
    this.renderMap();
    this.renderSuggestions();
    if (plan.strategy) this.showStrategy(plan.strategy, true);
  }

  status(id, text) {
    const el = this.root.querySelector(`#${id}`);
    if (el) el.textContent = text;
  }

  async parseBrief() {
    const text = this.root.querySelector('#brief').value;
    const plan = this.plan;
    plan.brief = text;
    if (!text.trim()) return this.status('brief-status', 'Paste something first.');
    this.status('brief-status', 'Reading…');
    let brief;
    try {
      brief = await postJson('/api/parse-brief', { text });
    } catch (e) {
      return this.status('brief-status', refusal(e));
    }
    const p = this.p;
    if (brief.passage) p.socratic.answers.passage = String(brief.passage);
    if (brief.title) p.session = { ...(p.session || {}), title: String(brief.title) };
    if (brief.bigIdea) plan.bigIdea = String(brief.bigIdea);
    if (brief.takeaway) plan.takeaway = String(brief.takeaway);
    const points = clean(brief.points);
    if (points.length) plan.points = points;
    this.save();
    this.render();
    this.status('brief-status', brief.error ? `Only the passage was taken: ${brief.error}` : points.length
      ? `Taken: the passage, ${points.length} points${brief.title ? ' and the title' : ''}.` : 'Taken: the passage.');
  }

  // Runs one event stream with its step list; returns false when it was refused or failed to start.
  async stream(name, path, body, onEvent, stepsId) {
    const steps = stepsId ? new StepList(this.root.querySelector(`#${stepsId}`)) : null;
    steps?.reset();
    const control = new AbortController();
    this.streams[name]?.abort();
    this.streams[name] = control;
    try {
      await postStream(path, body, (event, value) => {
        if (steps && !steps.handle(event, value) && event === 'done') steps.finish(!!(value && value.ok));
        onEvent(event, value);
      }, control.signal);
      return true;
    } catch (e) {
      onEvent('error', refusal(e));
      return false;
    } finally {
      if (this.streams[name] === control) delete this.streams[name];
    }
  }

  async findAngles() {
    const button = this.root.querySelector('#find-angles');
    button.disabled = true;
    this.angles = { loading: true, options: [] };
    this.renderAngles();
    await this.stream('angles', '/api/angles', { topic: this.topic(), type: this.p.type }, (event, value) => {
      if (event === 'options') this.angles = { options: Array.isArray(value.options) ? value.options : [], error: value.error };
      else if (event === 'error') this.angles = { options: [], error: typeof value === 'string' ? value : value?.error };
    }, 'angles-steps');
    if (this.angles.loading) this.angles = { options: [] };
    button.disabled = false;
    this.renderAngles();
  }

  renderAngles() {
    const out = this.root.querySelector('#angles-out');
    if (!out || !this.angles) return;
    clear(out);
    const a = this.angles;
    if (a.loading) return out.append(h('p', { class: 'muted' }, 'Reading your library for directions…'));
    if (a.error) out.append(h('p', { class: 'error-text' }, a.error));
    if (!a.options.length) {
      if (!a.error) out.append(h('p', { class: 'muted' }, 'No directions came back this time; try again, or write your own points.'));
      return;
    }
    out.append(h('ul', { class: 'angle-cards' }, a.options.map((o, i) => h('li', { class: 'angle-card' },
      h('h4', {}, String(o.title || `Direction ${i + 1}`)),
      o.bigIdea ? h('p', { class: 'big-idea' }, String(o.bigIdea)) : null,
      h('ol', {}, clean(o.points).map((pt) => h('li', {}, pt.text))),
      h('button', { type: 'button', class: 'secondary', onclick: () => this.useAngle(o) }, 'Use this direction',
        h('span', { class: 'visually-hidden' }, `: ${o.title || i + 1}`))))));
  }

  useAngle(o) {
    const plan = this.plan;
    const p = this.p;
    if (o.title) p.session = { ...(p.session || {}), title: String(o.title) };
    if (o.bigIdea) plan.bigIdea = String(o.bigIdea);
    plan.points = clean(o.points);
    plan.angle = String(o.title || '');
    this.undo = [];
    this.save();
    this.render();
    toast(`Using “${o.title || 'this direction'}”`);
    this.root.querySelector('#outline-h').scrollIntoView({ block: 'start' });
  }

  async buildOutline() {
    const plan = this.plan;
    const button = this.root.querySelector('#build-outline');
    button.disabled = true;
    let received = 0;
    let result = null;
    let expected = 0;
    this.status('outline-status', 'Building the outline…');
    await this.stream('outline', '/api/outline', {
      topic: this.topic(), type: this.p.type, points: plan.points.map((pt) => pt.text),
      title: this.p.session?.title || '', idea: plan.bigIdea || '',
    }, (event, value) => {
      if (event === 'start') expected = value.expected;
      else if (event === 'token') {
        received += String(value).length;
        this.status('outline-status', `Building ${expected} main points… (${received} characters so far)`);
      } else if (event === 'result') result = value;
      else if (event === 'error') result = { points: [], error: value };
    });
    button.disabled = false;
    const points = clean(result?.points);
    if (points.length) {
      this.undo.push(plan.points);
      plan.points = points;
      this.save();
      this.renderMap();
    }
    this.status('outline-status', result?.error ? result.error : points.length ? `The outline has ${points.length} main points.` : 'No outline came back; try again.');
    this.updateUndo();
  }

  updateUndo() {
    const undo = this.root.querySelector('#undo-merge');
    if (undo) undo.disabled = !this.undo.length;
  }

  renderMap() {
    const map = this.root.querySelector('#thought-map');
    if (!map) return;
    clear(map);
    const points = this.plan.points;
    if (!points.length) return map.append(h('p', { class: 'muted' }, 'No points yet: build the outline, use a direction, or add your own.'));
    const picked = this.picked;
    const count = (kind, i) => (kind === 'main' ? points.length : points[i].subs.length);
    const node = (kind, i, j, text) => {
      const at = kind === 'main' ? i : j;
      const editing = this.editing && this.editing.kind === kind && this.editing.i === i && this.editing.j === (j ?? null);
      if (editing) return this.editor(kind, i, j, text);
      const isPicked = picked && picked.kind === kind && picked.i === i && picked.j === j;
      const target = picked && !isPicked && picked.kind === kind && (kind === 'main' || picked.i === i);
      const label = kind === 'main' ? `point ${i + 1}` : `sub-point ${i + 1}.${j + 1}`;
      const el = h('div', {
        class: `map-node ${kind}${isPicked ? ' picked' : ''}`, draggable: 'true',
        dataset: { kind, i: String(i), j: String(j ?? -1) },
      },
      h('span', { class: 'map-handle', draggable: 'true', title: 'Drag to move', 'aria-hidden': 'true',
        ondragstart: (e) => {
          e.stopPropagation();
          e.dataTransfer.setData('application/x-orvant-move', JSON.stringify({ kind, i, j }));
          e.dataTransfer.setData('text/plain', '');
          e.dataTransfer.effectAllowed = 'move';
          el.classList.add('dragging');
        } }, '⠿'),
      h('span', { class: 'map-text' }, text),
      h('span', { class: 'map-actions' },
        h('button', { type: 'button', class: 'link small move-up', disabled: at === 0, onclick: () => this.move(kind, i, j, -1) }, '↑',
          h('span', { class: 'visually-hidden' }, ` Move ${label} up`)),
        h('button', { type: 'button', class: 'link small move-down', disabled: at === count(kind, i) - 1, onclick: () => this.move(kind, i, j, 1) }, '↓',
          h('span', { class: 'visually-hidden' }, ` Move ${label} down`)),
        h('button', { type: 'button', class: 'link small edit-point', onclick: () => this.edit({ kind, i, j: j ?? null }) }, 'Edit',
          h('span', { class: 'visually-hidden' }, ` ${label}`)),
        kind === 'main' ? h('button', { type: 'button', class: 'link small add-sub', onclick: () => this.edit({ kind: 'sub', i, j: points[i].subs.length, fresh: true }) }, 'Sub-point',
          h('span', { class: 'visually-hidden' }, ` for ${label}`)) : null,
        target
          ? h('button', { type: 'button', class: 'secondary small merge-here', onclick: () => this.mergeKeyboard(kind, i, j) }, 'Merge here',
            h('span', { class: 'visually-hidden' }, ` into ${label}`))
          : h('button', { type: 'button', class: 'link small merge-pick', 'aria-pressed': isPicked ? 'true' : 'false',
            onclick: () => this.pick(isPicked ? null : { kind, i, j }) }, isPicked ? 'Cancel merge' : 'Merge…',
          h('span', { class: 'visually-hidden' }, ` ${label}`)),
        h('button', { type: 'button', class: 'link quiet small', onclick: () => this.remove(kind, i, j) }, 'Remove',
          h('span', { class: 'visually-hidden' }, ` ${label}`))));
      el.addEventListener('dragstart', (e) => {
        e.stopPropagation();
        e.dataTransfer.setData('text/plain', JSON.stringify({ kind, i, j }));
        e.dataTransfer.effectAllowed = 'move';
        el.classList.add('dragging');
      });
      el.addEventListener('dragend', () => el.classList.remove('dragging'));
      el.addEventListener('dragover', (e) => {
        e.preventDefault();
        e.stopPropagation();
        el.classList.add('drop-target');
      });
      el.addEventListener('dragleave', () => el.classList.remove('drop-target'));
      el.addEventListener('drop', (e) => {
        e.preventDefault();
        e.stopPropagation();
        el.classList.remove('drop-target');
        const moving = e.dataTransfer.getData('application/x-orvant-move');
        let from;
        try {
          from = JSON.parse(moving || e.dataTransfer.getData('text/plain'));
        } catch {
          return;
        }
        // A point moved by its handle takes the place of the one it is dropped on.
        if (moving) this.moveTo(from, { kind, i, j });
        else this.merge(from, { kind, i, j });
      });
      return el;
    };
    if (picked) map.append(h('p', { class: 'merge-hint', role: 'status' }, 'Choose the point to merge it with, or press Escape.'));
    map.append(
      h('ol', { class: 'thought-map', 'aria-label': 'Outline' }, points.map((pt, i) => h('li', { class: 'map-point' },
        node('main', i, null, pt.text),
        pt.subs.length || (this.editing?.fresh && this.editing.i === i)
          ? h('ul', { class: 'map-subs' }, pt.subs.map((s, j) => h('li', {}, node('sub', i, j, s))),
            this.editing?.fresh && this.editing.i === i ? h('li', {}, this.editor('sub', i, pt.subs.length, '')) : null)
          : null))));
    this.root.querySelector('#thought-map .point-editor input')?.focus();
  }

  // One point as a text field: Enter keeps the words, Escape leaves the point as it was.
  editor(kind, i, j, text) {
    const label = kind === 'main' ? `Point ${i + 1}` : this.editing?.fresh ? `New sub-point of point ${i + 1}` : `Sub-point ${i + 1}.${j + 1}`;
    const id = `edit-${kind}-${i}-${j ?? 'm'}`;
    const input = h('input', { type: 'text', id, value: text, onkeydown: (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        this.finishEdit(input.value);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        this.finishEdit(null);
      }
    } });
    return h('div', { class: `map-node ${kind} point-editor` },
      h('label', { class: 'visually-hidden', for: id }, label), input,
      h('span', { class: 'map-actions' },
        h('button', { type: 'button', class: 'secondary small save-point', onclick: () => this.finishEdit(input.value) }, 'Save'),
        h('button', { type: 'button', class: 'link small', onclick: () => this.finishEdit(null) }, 'Cancel')));
  }

  edit(which) {
    this.editing = which;
    this.picked = null;
    this.renderMap();
  }

  // Keeps the edited words (null: leaves the point as it was); an emptied point is not kept.
  finishEdit(value) {
    const e = this.editing;
    this.editing = null;
    const points = this.plan.points;
    const text = value == null ? null : value.trim();
    if (e && text !== null) {
      this.undo.push(structuredClone(points));
      if (e.kind === 'main') {
        if (text) points[e.i].text = text;
      } else if (e.fresh) {
        if (text) points[e.i].subs.push(text);
      } else if (text) {
        points[e.i].subs[e.j] = text;
      } else {
        points[e.i].subs.splice(e.j, 1);
      }
      this.save();
      this.updateUndo();
    }
    this.renderMap();
    const focus = e && (e.kind === 'main' || e.fresh ? `.map-node.main[data-i="${e.i}"] .edit-point` : `.map-node.sub[data-i="${e.i}"][data-j="${e.j}"] .edit-point`);
    if (focus) this.root.querySelector(`#thought-map ${focus}`)?.focus();
  }

  // One step up (-1) or down (1) among its neighbours; sub-points stay under their point.
  move(kind, i, j, step) {
    const to = kind === 'main' ? { kind, i: i + step, j: null } : { kind, i, j: j + step };
    this.moveTo({ kind, i, j: j ?? null }, to);
    const sel = kind === 'main' ? `.map-node.main[data-i="${to.i}"]` : `.map-node.sub[data-i="${i}"][data-j="${to.j}"]`;
    const button = this.root.querySelector(`#thought-map ${sel} ${step < 0 ? '.move-up' : '.move-down'}`);
    (button && !button.disabled ? button : this.root.querySelector(`#thought-map ${sel} .edit-point`))?.focus();
  }

  moveTo(from, to) {
    const points = this.plan.points;
    if (from.kind !== to.kind) return toast('A point moves among points, a sub-point among the sub-points of its point.');
    if (from.kind === 'sub' && from.i !== to.i) return toast('Sub-points move within the same main point.');
    const list = from.kind === 'main' ? points : points[from.i].subs;
    const a = from.kind === 'main' ? from.i : from.j;
    const b = from.kind === 'main' ? to.i : to.j;
    if (a === b || b < 0 || b >= list.length) return;
    this.undo.push(structuredClone(points));
    const [item] = list.splice(a, 1);
    list.splice(b, 0, item);
    this.save();
    this.renderMap();
    this.updateUndo();
    this.status('outline-status', from.kind === 'main' ? `Point moved to place ${b + 1}.` : `Sub-point moved to place ${b + 1}.`);
  }

  pick(which) {
    this.picked = which;
    this.renderMap();
    const sel = which ? '.merge-here' : '.merge-pick';
    this.root.querySelector(`#thought-map ${sel}`)?.focus();
    if (which && !this.escape) {
      this.escape = (e) => {
        if (e.key === 'Escape' && this.picked) this.pick(null);
      };
      this.root.addEventListener('keydown', this.escape);
    }
  }

  mergeKeyboard(kind, i, j) {
    const from = this.picked;
    this.picked = null;
    this.merge(from, { kind, i, j });
  }

  remove(kind, i, j) {
    const plan = this.plan;
    this.undo.push(structuredClone(plan.points));
    if (kind === 'main') plan.points.splice(i, 1);
    else plan.points[i].subs.splice(j, 1);
    this.save();
    this.renderMap();
    this.updateUndo();
  }

  // Merges `from` into `to`: two main points, or two sub-points of the same point.
  async merge(from, to) {
    if (!from || from.kind !== to.kind || (from.i === to.i && from.j === to.j)) return this.renderMap();
    if (from.kind === 'sub' && from.i !== to.i) {
      toast('Sub-points merge within the same main point.');
      return this.renderMap();
    }
    const plan = this.plan;
    const before = structuredClone(plan.points);
    const pointOf = (w) => (w.kind === 'main' ? plan.points[w.i] : { text: plan.points[w.i].subs[w.j], subs: [] });
    this.status('outline-status', 'Merging…');
    let merged;
    try {
      merged = await postJson('/api/merge-points', { type: this.p.type, topic: this.topic(), a: pointOf(to), b: pointOf(from), kind: from.kind });
    } catch (e) {
      this.status('outline-status', refusal(e));
      return this.renderMap();
    }
    const text = String(merged.text || '').trim();
    if (from.kind === 'main') {
      plan.points[to.i] = { text: text || plan.points[to.i].text, subs: (merged.subs || []).map(String) };
      plan.points.splice(from.i, 1);
    } else {
      const subs = plan.points[to.i].subs;
      subs[to.j] = text || subs[to.j];
      subs.splice(from.j, 1);
    }
    this.undo.push(before);
    this.save();
    this.renderMap();
    this.updateUndo();
    this.status('outline-status', `Merged into “${text}”. Undo merge puts both back.`);
    this.root.querySelector('#undo-merge').focus();
  }

  undoMerge() {
    if (!this.undo.length) return;
    this.plan.points = this.undo.pop();
    this.save();
    this.renderMap();
    this.updateUndo();
    this.status('outline-status', 'Put back as it was.');
  }

  async suggest() {
    const button = this.root.querySelector('#suggest');
    button.disabled = true;
    this.suggestions = { loading: true };
    this.renderSuggestions();
    try {
      this.suggestions = await postJson('/api/suggest', { topic: this.topic(), type: this.p.type, points: this.plan.points });
    } catch (e) {
      this.suggestions = { error: refusal(e) };
    }
    button.disabled = false;
    this.renderSuggestions();
  }

  renderSuggestions() {
    const out = this.root.querySelector('#suggest-out');
    if (!out || !this.suggestions) return;
    clear(out);
    const s = this.suggestions;
    if (s.loading) return out.append(h('p', { class: 'muted' }, 'Looking for what would strengthen the outline…'));
    const mains = Array.isArray(s.newMainPoints) ? s.newMainPoints : [];
    const more = Array.isArray(s.moreSubs) ? s.moreSubs : [];
    const fit = (item) => h('span', { class: `badge fit fit-${Number(item.fit) >= 7 ? 'high' : Number(item.fit) >= 4 ? 'mid' : 'low'}` }, `fit ${Number(item.fit) || '?'}/10`);
    out.append(h('h4', {}, 'Suggestions'));
    if (s.error) out.append(h('p', { class: 'error-text' }, s.error));
    if (!mains.length && !more.some((m) => (m.subs || []).length)) {
      if (!s.error) out.append(h('p', { class: 'muted' }, this.plan.points.length
        ? 'Nothing to add: the outline already covers it.'
        : 'Suggestions build on an outline: add a point or two first, or build the outline.'));
      return;
    }
    const plan = this.plan;
    out.append(h('ul', { class: 'suggestions' },
      mains.map((m, k) => h('li', { class: 'suggestion' },
        h('div', { class: 'suggestion-head' }, fit(m), h('strong', {}, `New point: ${m.text}`)),
        m.why ? h('p', { class: 'muted why' }, String(m.why)) : null,
        (m.subs || []).length ? h('ul', {}, m.subs.map((sub) => h('li', {}, String(sub.text ?? sub)))) : null,
        h('button', { type: 'button', class: 'secondary small', onclick: () => {
          plan.points.push({ text: String(m.text), subs: (m.subs || []).map((sub) => String(sub.text ?? sub)) });
          mains.splice(k, 1);
          this.accepted();
        } }, 'Add this point'))),
      more.flatMap((group) => (group.subs || []).map((sub, k) => {
        const target = plan.points[Number(group.point) - 1];
        if (!target) return null;
        return h('li', { class: 'suggestion' },
          h('div', { class: 'suggestion-head' }, fit(sub), h('strong', {}, `Under “${target.text}”: ${sub.text}`)),
          sub.why ? h('p', { class: 'muted why' }, String(sub.why)) : null,
          h('button', { type: 'button', class: 'secondary small', onclick: () => {
            target.subs.push(String(sub.text));
            group.subs.splice(k, 1);
            this.accepted();
          } }, 'Add this sub-point'));
      }))));
  }

  accepted() {
    this.save();
    this.renderMap();
    this.renderSuggestions();
    toast('Added to the outline');
  }

  outlineText() {
    return this.plan.points.map((pt, i) => [`${i + 1}. ${pt.text}`, ...pt.subs.map((s) => `   - ${s}`)].join('\n')).join('\n');
  }

  async deepthink() {
    const plan = this.plan;
    const out = this.root.querySelector('#strategy-out');
    const button = this.root.querySelector('#deepthink');
    const stop = this.root.querySelector('#deepthink-stop');
    button.disabled = true;
    stop.hidden = false;
    let text = '';
    let error = '';
    clear(out);
    const live = h('div', { class: 'streaming' });
    out.append(live);
    await this.stream('deepthink', '/api/deepthink', {
      topic: this.topic(), type: this.p.type, idea: plan.bigIdea || '', outline: this.outlineText(),
      takeaway: plan.takeaway || '', tone: plan.tone || '', notes: plan.notes || '', quotes: !!plan.quotes,
    }, (event, value) => {
      if (event === 'token') {
        text += value;
        live.textContent = text;
      } else if (event === 'error') error = typeof value === 'string' ? value : value?.error || String(value);
    }, 'strategy-steps');
    button.disabled = false;
    stop.hidden = true;
    if (text.trim()) {
      plan.strategy = text;
      this.save();
    }
    await this.showStrategy(text, !error);
    if (error) out.append(h('p', { class: 'error-text' }, error));
  }

  async showStrategy(text, whole) {
    const out = this.root.querySelector('#strategy-out');
    clear(out);
    if (!text.trim()) return;
    const { renderMarkdown } = await import('./markdown.js');
    clear(out);
    out.append(renderFootnoted(text, renderMarkdown, 'strategy'));
    if (!whole) out.append(h('p', { class: 'muted' }, 'The strategy stopped early.'));
  }

  async critique() {
    const out = this.root.querySelector('#critique-out');
    clear(out).append(h('p', { class: 'muted' }, 'Scoring…'));
    let result = null;
    await this.stream('critique', '/api/critique', { type: this.p.type, title: this.p.session?.title || '', text: this.p.manuscript || '' }, (event, value) => {
      if (event === 'result') result = value;
      else if (event === 'error') result = { error: typeof value === 'string' ? value : value?.error };
    });
    clear(out);
    if (!result || result.error) {
      const unavailable = result && result.error === 'critique module unavailable';
      out.append(h('p', { class: unavailable ? 'notice' : 'error-text', id: 'critique-result' },
        unavailable ? 'The craft critique is not part of this program, so nothing was scored. The service says: ' : '',
        result ? result.error : 'No critique came back.'));
      return;
    }
    append(out, [h('p', { id: 'critique-result' }, `Overall ${result.overall}`),
      h('ul', {}, (result.criteria || []).map((c) => h('li', {}, `${c.name ?? c.id ?? ''}: ${c.score ?? ''}`))),
      (result.topFixes || []).length ? h('ol', {}, result.topFixes.map((f) => h('li', {}, typeof f === 'string' ? f : JSON.stringify(f)))) : null]);
  }
}
