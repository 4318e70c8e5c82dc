// The passage pane: the foundation answer's passage beside the study and the manuscript, in the KJV
// with the WEB a click away, a word's Strong's entry on a click, the cross-references and the
// commentaries one tab away.
import { getJson } from './api.js';
import { h, clear, toast } from './dom.js';
import { store, savePrefs } from './state.js';

const TABS = [['text', 'Text'], ['crossrefs', 'Cross-references'], ['commentaries', 'Commentaries']];
let uid = 0;

// Word pieces of a plain verse: words become buttons, the rest stays text.
function plainWords(text) {
  return String(text).split(/([\p{L}\p{N}'’]+)/u).filter((s) => s).map((t) => ({ t, word: /[\p{L}\p{N}]/u.test(t) }));
}

export function openNote(path, heading = '') {
  document.dispatchEvent(new CustomEvent('orvant:open-note', { detail: { path, heading } }));
}

// Opens the note a source label names ("Commentary: John Gill on John 3"); says so when there is none.
export async function openSource(label) {
  let found;
  try {
    found = await getJson('/api/library-source', { label });
  } catch {
    toast(`"${label}" has no note of its own in your library.`);
    return;
  }
  document.dispatchEvent(new CustomEvent('orvant:open-note', { detail: found }));
}

// A source name as a link to its note.
export function sourceLink(label) {
  return h('button', { type: 'button', class: 'link source-link', title: 'Open it in the Library', onclick: () => openSource(label) }, label);
}

export class PassagePane {
  // screen: whose pane it is; hiding it is remembered for that screen.
  constructor(root, { screen = '' } = {}) {
    this.root = root;
    this.screen = screen;
    this.id = `passage-${++uid}`;
    this.asked = null;
    this.data = null;
    this.tab = 'text';
    this.translation = 'KJV';
    this.word = null;
  }

  // Shows the passage the project's foundation answer names, fetched again only when it changed.
  async refresh() {
    const text = (store.project?.socratic?.answers?.passage || '').trim();
    if (text === this.asked && this.data) return this.render();
    this.asked = text;
    this.word = null;
    if (!text) {
      this.data = { reference: null };
      return this.render();
    }
    try {
      const data = await getJson('/api/passage', { text });
      if (this.asked !== text) return;
      this.data = data;
    } catch {
      this.data = { failed: true };
    }
    this.render();
  }

  get hidden() {
    return !!(store.prefs.passageHidden || {})[this.screen];
  }

  // Hidden, the pane is a slim strip with one button, and the screen beside it has the width.
  async toggle() {
    await savePrefs({ passageHidden: { ...(store.prefs.passageHidden || {}), [this.screen]: !this.hidden } });
    this.render();
    this.root.querySelector('.pane-toggle')?.focus();
  }

  render() {
    const d = this.data || {};
    const id = this.id;
    const hidden = this.hidden;
    clear(this.root);
    this.root.classList.toggle('collapsed', hidden);
    this.root.parentElement?.classList.toggle('passage-hidden', hidden);
    const toggle = h('button', {
      type: 'button', class: `pane-toggle ${hidden ? 'secondary' : 'link small'}`, 'aria-expanded': hidden ? 'false' : 'true',
      'aria-controls': `${id}-body`, onclick: () => this.toggle(),
    }, hidden ? `Show the passage${d.reference ? ` (${d.reference})` : ''}` : 'Hide');
    if (hidden) {
      this.root.removeAttribute('aria-labelledby');
      this.root.setAttribute('aria-label', 'The passage');
      this.root.append(toggle, h('div', { id: `${id}-body`, hidden: true }));
      return;
    }
    this.root.removeAttribute('aria-label');
    this.root.setAttribute('aria-labelledby', `${id}-h`);
    toggle.setAttribute('aria-label', 'Hide the passage');
    const head = h('div', { class: 'pane-head' }, h('h3', { id: `${id}-h` }, d.reference ? d.reference : 'The passage'), toggle);
    const body = h('div', { id: `${id}-body` });
    this.root.append(head, body);
    this.renderBody(body, d);
  }

  renderBody(root, d) {
    const id = this.id;
    if (d.failed) {
      root.append(h('p', { class: 'muted' }, 'The passage could not be shown right now.'));
      return;
    }
    if (!d.reference) {
      root.append(h('p', { class: 'muted pane-none' },
        'Your foundation answer names no passage yet. Name one there, such as "John 3:16-21" or "Psalm 23", and its text appears here.'));
      return;
    }
    const tabs = h('div', { class: 'pane-tabs', role: 'tablist', 'aria-label': 'Passage views' },
      TABS.map(([key, label]) => h('button', {
        type: 'button', role: 'tab', id: `${id}-tab-${key}`, class: 'pane-tab', 'aria-selected': this.tab === key ? 'true' : 'false',
        'aria-controls': `${id}-panel`, tabindex: this.tab === key ? '0' : '-1', dataset: { tab: key },
        onclick: () => this.show(key),
        onkeydown: (e) => this.tabKeys(e),
      }, label)));
    const panel = h('div', { class: 'pane-panel', role: 'tabpanel', id: `${id}-panel`, 'aria-labelledby': `${id}-tab-${this.tab}` });
    root.append(tabs, panel);
    if (this.tab === 'text') this.renderText(panel);
    else if (this.tab === 'crossrefs') this.renderCrossrefs(panel);
    else this.renderCommentaries(panel);
  }

  tabKeys(e) {
    const keys = TABS.map(([k]) => k);
    const at = keys.indexOf(this.tab);
    let next = null;
    if (e.key === 'ArrowRight') next = keys[(at + 1) % keys.length];
    else if (e.key === 'ArrowLeft') next = keys[(at + keys.length - 1) % keys.length];
    else if (e.key === 'Home') next = keys[0];
    else if (e.key === 'End') next = keys[keys.length - 1];
    if (!next) return;
    e.preventDefault();
    this.show(next);
  }

  // The tabs are drawn afresh: the chosen one keeps the focus a click or a key gave it.
  show(tab) {
    const hadFocus = this.root.contains(document.activeElement) && document.activeElement.getAttribute('role') === 'tab';
    this.tab = tab;
    this.render();
    if (hadFocus) this.root.querySelector(`#${this.id}-tab-${tab}`)?.focus();
  }

  renderText(panel) {
    const d = this.data;
    if (!d.verses || !d.verses.length) {
      panel.append(h('p', { class: 'muted' }, `Your library has no King James text of ${d.reference}. Add the KJV chapter notes in the Library to see it here.`));
      return;
    }
    const web = this.translation === 'WEB' && d.web;
    panel.append(h('div', { class: 'pane-translations', role: 'group', 'aria-label': 'Translation' },
      ['KJV', 'WEB'].map((t) => h('button', {
        type: 'button', class: 'small', 'aria-pressed': (web ? 'WEB' : 'KJV') === t ? 'true' : 'false', id: `${this.id}-${t.toLowerCase()}`,
        disabled: t === 'WEB' && !d.web, title: t === 'WEB' && !d.web ? 'Your library has no WEB text of this passage.' : null,
        onclick: () => {
          this.translation = t;
          this.render();
        },
      }, t))));
    const verses = h('div', { class: 'pane-verses', lang: 'en' });
    for (const v of d.verses) {
      const line = h('p', { class: 'verse', dataset: { verse: v.n } }, h('sup', { class: 'verse-num' }, String(v.n)), ' ');
      if (web) {
        line.append(v.web ?? h('span', { class: 'muted' }, '(not in the WEB)'));
      } else {
        const words = v.words || plainWords(v.kjv).map(({ t, word }) => (word ? { t, word: true } : { t }));
        for (const w of words) {
          const isWord = w.s || w.word || /[\p{L}\p{N}]/u.test(w.t);
          if (!isWord) {
            line.append(w.t);
            continue;
          }
          line.append(h('button', {
            type: 'button', class: `word${w.s ? ' tagged' : ''}`, dataset: w.s ? { strongs: w.s.join(' ') } : {},
            'aria-pressed': this.word && this.word.verse === v.n && this.word.t === w.t ? 'true' : 'false',
            onclick: () => this.lookUp(v.n, w),
          }, w.t));
        }
      }
      verses.append(line);
    }
    panel.append(verses);
    panel.append(h('p', { class: 'muted small pane-hint' }, d.strongs
      ? 'Click a word for its Strong\'s entry.'
      : 'Click a word to look it up in your lexicons.'));
    const study = h('div', { class: 'word-study', id: `${this.id}-study`, 'aria-live': 'polite' });
    panel.append(study);
    if (this.word) this.renderStudy(study);
    if (d.note) {
      panel.append(h('p', {}, h('button', { type: 'button', class: 'link', onclick: () => openNote(d.note) },
        `Open ${d.book} ${d.chapter} in the Library`)));
    }
  }

  async lookUp(verse, w) {
    this.word = { verse, t: w.t, s: w.s || null, entries: null };
    const current = this.word;
    this.render();
    try {
      const answer = w.s
        ? { entries: (await Promise.all(w.s.map((key) => getJson('/api/strongs', { key })))).flatMap((a) => a.entries || []) }
        : await getJson('/api/strongs', { word: w.t, book: this.data.book || '' });
      if (this.word !== current) return;
      current.entries = answer.entries || [];
    } catch {
      current.entries = [];
      current.failed = true;
    }
    const study = this.root.querySelector(`#${this.id}-study`);
    if (study) this.renderStudy(study);
  }

  renderStudy(box) {
    const w = this.word;
    clear(box);
    if (!w.entries) {
      box.append(h('p', { class: 'muted' }, `Looking up "${w.t}"…`));
      return;
    }
    if (w.failed) {
      box.append(h('p', { class: 'muted' }, 'The lexicons could not be read right now.'));
      return;
    }
    box.append(h('h4', {}, w.s ? `"${w.t}": Strong's ${w.s.join(', ')}` : `"${w.t}" in your lexicons`));
    if (!w.entries.length) {
      box.append(h('p', { class: 'muted' }, w.s
        ? `Your library's Strong's dictionaries have no entry ${w.s.join(', ')}.`
        : `Your lexicons have no entry rendered "${w.t}".`));
      return;
    }
    for (const e of w.entries) {
      box.append(h('article', { class: 'strongs-entry', dataset: { key: e.key } },
        h('p', { class: 'strongs-head' }, h('strong', {}, e.key), ' ', h('span', { lang: e.key.startsWith('H') ? 'he' : 'el' }, e.lemma || ''),
          e.translit ? h('span', { class: 'muted' }, ` (${e.translit})`) : null),
        e.def ? h('p', {}, e.def) : null,
        e.kjv ? h('p', { class: 'muted small' }, `In the KJV: ${e.kjv}`) : null,
        e.lexicon ? h('p', { class: 'small' }, e.lexicon) : null));
    }
  }

  renderCrossrefs(panel) {
    const d = this.data;
    if (!d.crossrefs) {
      panel.append(h('p', { class: 'muted' }, `Your library has no cross-references for ${d.book} ${d.chapter}.`));
      return;
    }
    const lines = d.crossrefs.split('\n').filter((l) => l.trim() && !/^## /.test(l));
    panel.append(h('ul', { class: 'crossrefs' }, lines.map((l) => h('li', {}, l.replace(/^[-*]\s*/, '')))));
  }

  async renderCommentaries(panel) {
    const d = this.data;
    if (!d.commentaries || !d.commentaries.length) {
      panel.append(h('p', { class: 'muted' }, `Your library has no commentary on ${d.book} ${d.chapter} yet.`));
      return;
    }
    const { renderMarkdown } = await import('./markdown.js');
    for (const c of d.commentaries) {
      panel.append(h('details', { class: 'commentary' },
        h('summary', {}, c.commentator),
        h('div', { class: 'commentary-text' }, renderMarkdown(c.section.replace(/^##[^\n]*\n/, '')))));
    }
  }
}
