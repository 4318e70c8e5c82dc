// The research workbench: an overview of anything from the library, printable, a conversation
// about it, the raw brief for export, and the commentators drawn on.
import { getJson, postJson, postStream, HttpError } from './api.js';
import { h, clear, download, toast } from './dom.js';
import { StepList } from './steps.js';
import { sourceLink } from './passage.js';
const markdown = () => import('./markdown.js');

const KINDS = [
  ['auto', 'Anything'], ['verse', 'A verse'], ['passage', 'A passage'], ['chapter', 'A chapter'], ['book', 'A book'],
  ['person', 'A person or name'], ['place', 'A place or object'], ['topic', 'A topic'], ['word', 'A word'],
];

const refusal = (e) => (e instanceof HttpError && e.body && e.body.error) || 'The service could not be reached; try again.';

export class Research {
  constructor(root) {
    this.root = root;
    this.doc = '';
    this.query = '';
    this.history = [];
    this.control = null;
    this.built = false;
  }

  render() {
    if (this.built) return this.loadCommentators();
    this.built = true;
    const kind = h('select', { id: 'research-kind' }, KINDS.map(([v, l]) => h('option', { value: v }, l)));
    this.root.append(
      h('div', { class: 'research' },
        h('h2', { tabindex: '-1' }, 'Research'),
        h('form', { class: 'research-form', onsubmit: (e) => {
          e.preventDefault();
          this.run();
        } },
        h('div', { class: 'field grow' }, h('label', { for: 'research-query' }, 'A verse, book, person, place or word'),
          h('input', { id: 'research-query', type: 'text', placeholder: 'John 3:16, Nicodemus, agape…' })),
        h('div', { class: 'field' }, h('label', { for: 'research-kind' }, 'It is'), kind),
        h('div', { class: 'buttons' },
          h('button', { type: 'submit', class: 'primary', id: 'research-go' }, 'Research'),
          h('button', { type: 'button', class: 'secondary', id: 'research-stop', hidden: true, onclick: () => this.control?.abort() }, 'Stop'))),
        h('ol', { class: 'steps', id: 'research-steps', 'aria-label': 'Progress' }),
        h('div', { class: 'research-grid' },
          h('div', {},
            h('article', { id: 'research-doc', class: 'manuscript research-doc', 'aria-live': 'off' },
              h('p', { class: 'muted placeholder' }, 'The overview and everything your library holds on it appear here, ready to print.')),
            h('p', { id: 'research-error', class: 'error-text', hidden: true }),
            h('div', { class: 'buttons no-print' },
              h('button', { type: 'button', class: 'secondary', id: 'research-print', disabled: true, onclick: () => window.print() }, 'Print'),
              h('button', { type: 'button', class: 'secondary', id: 'research-raw', onclick: () => this.raw() }, 'Download the raw brief')),
            h('section', { class: 'panel conversation no-print', 'aria-labelledby': 'ask-h' },
              h('h3', { id: 'ask-h' }, 'Ask about it'),
              h('ol', { id: 'ask-turns', class: 'turns', 'aria-live': 'polite' }),
              h('form', { class: 'ask-form', onsubmit: (e) => {
                e.preventDefault();
                this.ask();
              } },
              h('label', { for: 'ask-question' }, 'Your question'),
              h('textarea', { id: 'ask-question', rows: 2 }),
              h('div', { class: 'buttons' }, h('button', { type: 'submit', class: 'primary', id: 'ask-go' }, 'Ask'))))),
          h('aside', { class: 'research-side no-print', 'aria-label': 'Sources' },
            h('section', { class: 'panel' }, h('h3', {}, 'Sources used'), h('ul', { id: 'research-used', class: 'plain-list small' },
              h('li', { class: 'muted' }, 'None yet.'))),
            h('section', { class: 'panel' }, h('h3', { id: 'commentators-h' }, 'Commentators drawn on'),
              h('p', { class: 'muted small' }, 'In the order the research prefers them.'),
              h('ol', { id: 'commentators', class: 'commentators', 'aria-labelledby': 'commentators-h' })))),
      ),
    );
    this.loadCommentators();
  }

  async loadCommentators() {
    const list = this.root.querySelector('#commentators');
    let all;
    try {
      all = await getJson('/api/commentaries');
    } catch {
      clear(list).append(h('li', { class: 'muted' }, 'The list of commentators is not available.'));
      return;
    }
    clear(list);
    if (!all.length) list.append(h('li', { class: 'muted' }, 'No commentaries in the library yet.'));
    for (const c of all) {
      const uploaded = c.series === 'Uploaded resource';
      list.append(h('li', {}, h('span', { class: 'name' }, c.name),
        uploaded ? h('span', { class: 'badge uploaded' }, 'Uploaded') : c.series ? h('span', { class: 'muted small' }, ` ${c.series}`) : null));
    }
  }

  async run() {
    const query = this.root.querySelector('#research-query').value.trim();
    if (!query) return;
    const kind = this.root.querySelector('#research-kind').value;
    const doc = this.root.querySelector('#research-doc');
    const steps = new StepList(this.root.querySelector('#research-steps'));
    steps.reset();
    const used = this.root.querySelector('#research-used');
    const errorEl = this.root.querySelector('#research-error');
    const go = this.root.querySelector('#research-go');
    const stop = this.root.querySelector('#research-stop');
    errorEl.hidden = true;
    this.query = query;
    this.doc = '';
    this.history = [];
    clear(this.root.querySelector('#ask-turns'));
    clear(doc);
    const live = h('div', { class: 'streaming' });
    doc.append(live);
    go.disabled = true;
    stop.hidden = false;
    this.root.querySelector('#research-print').disabled = true;
    this.control = new AbortController();
    let ok = false;
    let pending = false;
    try {
      const r = await postStream('/api/research', { query, kind }, (event, value) => {
        if (steps.handle(event, value)) {
          // the progress list keeps itself
        } else if (event === 'resources') {
          clear(used).append(...(Array.isArray(value) && value.length ? value.map((l) => sourceLink(String(l))) : ['Nothing in the library on this.']).map((l) => h('li', {}, l)));
        } else if (event === 'token') {
          this.doc += value;
          if (!pending) {
            pending = true;
            requestAnimationFrame(() => {
              pending = false;
              live.textContent = this.doc;
            });
          }
        } else if (event === 'error') {
          errorEl.textContent = typeof value === 'string' ? value : value?.error || String(value);
          errorEl.hidden = false;
        } else if (event === 'done') ok = !!(value && value.ok);
      }, this.control.signal);
      if (r.aborted) toast('Stopped');
    } catch (e) {
      errorEl.textContent = refusal(e);
      errorEl.hidden = false;
    }
    steps.finish(ok);
    go.disabled = false;
    stop.hidden = true;
    const { renderMarkdown } = await markdown();
    clear(doc);
    if (this.doc.trim()) doc.append(renderMarkdown(this.doc));
    this.root.querySelector('#research-print').disabled = !this.doc.trim();
  }

  async ask() {
    const box = this.root.querySelector('#ask-question');
    const question = box.value.trim();
    if (!question) return;
    const turns = this.root.querySelector('#ask-turns');
    const button = this.root.querySelector('#ask-go');
    box.value = '';
    button.disabled = true;
    turns.append(h('li', { class: 'turn user' }, h('span', { class: 'who' }, 'You'), h('p', {}, question)));
    const answer = h('div', { class: 'answer-text' });
    const turn = h('li', { class: 'turn assistant' }, h('span', { class: 'who' }, 'Answer'), answer);
    turns.append(turn);
    let text = '';
    let error = '';
    try {
      await postStream('/api/ask', { topic: this.query, question, context: this.doc, history: this.history }, (event, value) => {
        if (event === 'token') {
          text += value;
          answer.textContent = text;
        } else if (event === 'error') error = typeof value === 'string' ? value : value?.error || String(value);
      });
    } catch (e) {
      error = refusal(e);
    }
    const { renderMarkdown } = await markdown();
    clear(answer);
    if (text.trim()) answer.append(renderMarkdown(text));
    if (error) answer.append(h('p', { class: 'error-text' }, error));
    if (text.trim()) this.history.push({ role: 'user', content: question }, { role: 'assistant', content: text });
    button.disabled = false;
    box.focus();
  }

  async raw() {
    const topic = this.root.querySelector('#research-query').value.trim() || this.query;
    if (!topic) return toast('Type what to research first.');
    try {
      const r = await postJson('/api/research-raw', { topic });
      if (r.error) return toast(r.error);
      download(new Blob([r.markdown || ''], { type: 'text/markdown' }), `Research - ${topic.replace(/[\\/:*?"<>|]/g, '-')}.md`);
    } catch (e) {
      toast(refusal(e));
    }
  }
}
