// The guided study: five stages of questions, live checks, the mentor's follow-ups, the gate.
import { getJson, postJson } from './api.js';
import { h, clear, debounce } from './dom.js';
import { store, changed, FIELD_LABELS, STAGE_LABELS } from './state.js';

const LABEL_TO_ID = Object.fromEntries(Object.entries(FIELD_LABELS).map(([id, label]) => [label, id]));

// The answer a blocker sentence concerns, read from the service's own wording; null for a
// sentence about the stage as a whole ("two questions are still blank").
export function blockerField(sentence) {
  const patterns = [
    /: one question is still blank - (.+)\.$/,
    /: say a little more about (.+) - at least \d+ words\.$/,
    /^[^:]+: (.+) needs (?:at least|your own words)/,
  ];
  for (const re of patterns) {
    const m = re.exec(sentence);
    if (m && LABEL_TO_ID[m[1]]) return LABEL_TO_ID[m[1]];
  }
  return null;
}

function blockerStage(sentence) {
  const label = sentence.split(':')[0];
  return Object.keys(STAGE_LABELS).find((id) => STAGE_LABELS[id] === label) || null;
}

const WRITING_NOTES = {
  too_short: 'Keep going: this needs at least 120 characters in your own words.',
  needs_own_words: 'This reads like filler. Write a few real sentences about what you found.',
};

export class Study {
  constructor(root, { onCompose }) {
    this.root = root;
    this.onCompose = onCompose;
    this.stages = null;
    this.gate = { ok: false, blockers: [], writing: {} };
    this.followups = {};
    this.validate = debounce(() => this.runValidate(), 350);
  }

  get project() {
    return store.project;
  }

  async load() {
    const area = this.project.type;
    if (!this.stages || this.stagesArea !== area) {
      const answer = await getJson('/api/socratic/questions', { area });
      this.stages = Object.entries(answer.stages).map(([id, questions]) => ({ id, questions }));
      this.stagesArea = area;
    }
    this.render();
    await this.runValidate();
  }

  async runValidate() {
    const p = this.project;
    if (!p) return;
    try {
      this.gate = await postJson('/api/socratic/validate', { area: p.type, socratic: p.socratic });
    } catch {
      return;
    }
    this.renderChecks();
  }

  stageIndex() {
    const i = this.project.stage | 0;
    return Math.min(Math.max(i, 0), this.stages.length - 1);
  }

  goStage(i, focusId) {
    this.project.stage = i;
    changed('stage');
    this.render();
    const target = focusId ? this.root.querySelector(`#answer-${focusId}`) : this.root.querySelector('h2');
    if (target) target.focus();
  }

  render() {
    const p = this.project;
    const index = this.stageIndex();
    const stage = this.stages[index];
    clear(this.root);

    const stepper = h(
      'ol',
      { class: 'stepper', 'aria-label': 'Stages of the study' },
      this.stages.map((s, i) =>
        h(
          'li',
          {},
          h(
            'button',
            {
              type: 'button',
              class: 'stage-tab',
              'aria-current': i === index ? 'step' : false,
              dataset: { stage: s.id },
              onclick: () => this.goStage(i),
            },
            h('span', { class: 'stage-num', 'aria-hidden': 'true' }, String(i + 1)),
            h('span', { class: 'stage-name' }, STAGE_LABELS[s.id] || s.id),
            h('span', { class: 'stage-state visually-hidden' }, ''),
          ),
        ),
      ),
    );

    const questions = stage.questions.map((q) => {
      const id = `answer-${q.id}`;
      const area = h('textarea', {
        id,
        name: q.id,
        rows: q.kind === 'write' ? 7 : 3,
        class: q.kind === 'write' ? 'answer write' : 'answer',
        'aria-describedby': `notes-${q.id}`,
        spellcheck: 'true',
      });
      area.value = p.socratic.answers[q.id] || '';
      area.addEventListener('input', () => {
        p.socratic.answers[q.id] = area.value;
        changed('answers');
        this.validate();
        this.updateCount(q.id, area.value);
      });
      return h(
        'div',
        { class: `question kind-${q.kind}`, dataset: { id: q.id } },
        h('label', { for: id, class: 'question-text' }, q.q),
        q.kind === 'write' ? h('p', { class: 'hint' }, 'In your own words: the compose keeps them word for word.') : null,
        area,
        h(
          'div',
          { class: 'answer-foot' },
          h('div', { id: `notes-${q.id}`, class: 'notes', 'aria-live': 'polite' }),
          q.kind === 'write' ? h('span', { class: 'count', id: `count-${q.id}` }) : null,
        ),
      );
    });

    const mentor = h('section', { class: 'mentor', 'aria-labelledby': 'mentor-title' },
      h('h3', { id: 'mentor-title' }, 'Mentor'),
      h('p', { class: 'muted' }, 'Ask for questions that push your own thinking further. The mentor never answers for you.'),
      h('button', { type: 'button', class: 'secondary', id: 'ask-mentor', onclick: () => this.askMentor(stage.id) },
        'Ask follow-up questions'),
      h('div', { id: 'followups', 'aria-live': 'polite' }),
    );

    const gate = h('section', { class: 'gate', id: 'gate', 'aria-labelledby': 'gate-title' },
      h('h3', { id: 'gate-title' }, 'Ready to compose?'),
      h('div', { id: 'gate-status', 'aria-live': 'polite' }),
      h('button', { type: 'button', id: 'to-compose', class: 'primary', disabled: true, onclick: () => this.onCompose() },
        'Compose from my study'),
    );

    const nav = h('div', { class: 'stage-nav' },
      index > 0 ? h('button', { type: 'button', class: 'secondary', onclick: () => this.goStage(index - 1) },
        `Back: ${STAGE_LABELS[this.stages[index - 1].id]}`) : h('span'),
      index < this.stages.length - 1
        ? h('button', { type: 'button', class: 'primary', id: 'next-stage', onclick: () => this.goStage(index + 1) },
          `Next: ${STAGE_LABELS[this.stages[index + 1].id]}`)
        : h('span'),
    );

    this.root.append(
      h('div', { class: 'study' },
        h('div', { class: 'study-main' },
          stepper,
          h('h2', { tabindex: '-1', id: 'stage-title' }, `${index + 1}. ${STAGE_LABELS[stage.id] || stage.id}`),
          h('form', { class: 'questions', onsubmit: (e) => e.preventDefault() }, questions),
          nav,
        ),
        h('aside', { class: 'study-side', 'aria-label': 'Mentor and compose gate' }, gate, mentor),
      ),
    );
    for (const q of stage.questions) this.updateCount(q.id, p.socratic.answers[q.id] || '');
    this.renderFollowups(stage.id);
    this.renderChecks();
  }

  updateCount(id, value) {
    const el = this.root.querySelector(`#count-${id}`);
    if (el) el.textContent = `${value.trim().length} characters`;
  }

  renderChecks() {
    if (!this.stages) return;
    const { ok, blockers = [], writing = {} } = this.gate;
    const byField = {};
    const byStage = {};
    for (const b of blockers) {
      const field = blockerField(b);
      if (field) (byField[field] ||= []).push(b);
      else (byStage[blockerStage(b)] ||= []).push(b);
    }
    for (const notes of this.root.querySelectorAll('.notes')) {
      const id = notes.id.slice('notes-'.length);
      clear(notes);
      for (const b of byField[id] || []) notes.append(h('p', { class: 'blocker' }, b.replace(/^[^:]+: /, '')));
      const w = writing[id];
      if (w && !w.ok && WRITING_NOTES[w.reason] && !(byField[id] || []).length)
        notes.append(h('p', { class: 'quality' }, WRITING_NOTES[w.reason]));
      if (w && w.ok) notes.append(h('p', { class: 'good' }, 'In your own words.'));
    }
    for (const tab of this.root.querySelectorAll('.stage-tab')) {
      const id = tab.dataset.stage;
      const open = blockers.some((b) => blockerStage(b) === id);
      tab.classList.toggle('complete', !open);
      tab.querySelector('.stage-state').textContent = open ? ' (needs work)' : ' (complete)';
    }
    const status = this.root.querySelector('#gate-status');
    const button = this.root.querySelector('#to-compose');
    if (!status) return;
    clear(status);
    if (ok) {
      status.append(h('p', { class: 'good' }, 'Your study is complete. The compose will write from your answers.'));
    } else {
      status.append(h('p', {}, 'The compose opens when these are done:'));
      status.append(
        h('ul', { class: 'blockers' },
          blockers.map((b) => {
            const stageId = blockerStage(b);
            const i = this.stages.findIndex((s) => s.id === stageId);
            return h('li', {},
              h('button', { type: 'button', class: 'link', onclick: () => this.goStage(i < 0 ? 0 : i, blockerField(b)) }, b));
          }),
        ),
      );
    }
    button.disabled = !ok;
  }

  async askMentor(stageId) {
    const button = this.root.querySelector('#ask-mentor');
    button.disabled = true;
    button.textContent = 'Asking…';
    let answer;
    try {
      answer = await postJson('/api/socratic/followups', {
        stage: stageId,
        area: this.project.type,
        answers: this.project.socratic.answers,
      });
    } catch {
      answer = { questions: [], offline: true };
    }
    this.followups[stageId] = answer;
    button.disabled = false;
    button.textContent = 'Ask follow-up questions';
    this.renderFollowups(stageId);
  }

  renderFollowups(stageId) {
    const box = this.root.querySelector('#followups');
    if (!box) return;
    clear(box);
    const answer = this.followups[stageId];
    if (!answer) return;
    if (answer.offline) {
      box.append(h('p', { class: 'muted offline' }, 'The mentor is unavailable right now. Your answers are fine as they are; try again later.'));
    } else if (!answer.questions.length) {
      box.append(h('p', { class: 'muted' }, 'No further questions for this stage.'));
    } else {
      box.append(h('ul', { class: 'followup-list' }, answer.questions.map((q) => h('li', {}, q))));
    }
  }
}
