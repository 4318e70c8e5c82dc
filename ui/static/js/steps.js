// The progress list a writing stream fills: a "step" event adds a running step (the ones before it
// are done), a "stepfail" event marks its step failed, a finished stream marks them all done.
import { h, clear } from './dom.js';

export class StepList {
  // list: the <ol> to fill, or a function that finds it (a screen that redraws makes it anew).
  constructor(list) {
    this.find = typeof list === 'function' ? list : () => list;
    this.steps = [];
  }

  reset() {
    this.steps = [];
    this.render();
  }

  // Takes one stream event; true when it was a step event.
  handle(event, value) {
    if (event === 'step' && value) {
      this.steps.forEach((s) => (s.done = true));
      this.steps.push({ id: value.id, label: value.label });
    } else if (event === 'stepfail' && value) {
      const s = this.steps.find((x) => x.id === value.id);
      if (!s) return true;
      s.failed = true;
    } else {
      return false;
    }
    this.render();
    return true;
  }

  // The stream ended: all done when it ended well, else each step keeps its state.
  finish(ok) {
    if (!ok) return;
    this.steps.forEach((s) => (s.done = true));
    this.render();
  }

  render() {
    const list = this.find();
    if (!list) return;
    clear(list);
    for (const s of this.steps) {
      const state = s.failed ? 'failed' : s.done ? 'done' : 'running';
      const said = { failed: 'did not finish', done: 'done', running: 'in progress' }[state];
      list.append(h('li', { class: `step ${state}` }, h('span', { class: 'step-mark', 'aria-hidden': 'true' }),
        s.label, h('span', { class: 'visually-hidden' }, `, ${said}`)));
    }
  }
}
