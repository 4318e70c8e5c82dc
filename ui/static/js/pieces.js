// Saved pieces: the list with a search, one piece opened for reading, and the sermon library
// across the user's own folders, which this build may not include.
import { getJson, postJson, HttpError } from './api.js';
import { h, clear, toast, confirmDialog } from './dom.js';
import { archiveAndStartOver, areaOfPiece, AREAS } from './state.js';

export class Pieces {
  constructor(root) {
    this.root = root;
    this.built = false;
    this.all = [];
    this.library = null;
  }

  render() {
    if (!this.built) {
      this.built = true;
      const search = h('input', { id: 'pieces-search', type: 'search', oninput: () => this.list() });
      this.root.append(h('div', { class: 'pieces' },
        h('h2', { tabindex: '-1' }, 'Saved pieces'),
        h('div', { class: 'field' }, h('label', { for: 'pieces-search' }, 'Search by title or kind'), search),
        h('div', { id: 'pieces-undo', class: 'undo-bar', role: 'status', 'aria-live': 'polite' }),
        h('div', { class: 'pieces-grid' },
          h('ul', { id: 'pieces-list', class: 'plain-list', 'aria-label': 'Saved pieces' }),
          h('div', { id: 'piece-reader' })),
        h('section', { class: 'panel', 'aria-labelledby': 'sermon-lib-h' },
          h('h3', { id: 'sermon-lib-h' }, 'Sermons in your other folders'),
          h('p', { class: 'muted small' }, 'Your library’s Sermons folder and the folders named in Settings: Word, PDF, Markdown and text files.'),
          h('div', { class: 'field' }, h('label', { for: 'sermon-lib-search' }, 'Search by title, folder or passage'),
            h('input', { id: 'sermon-lib-search', type: 'search', oninput: () => this.listLibrary() })),
          h('p', { id: 'sermon-lib', 'aria-live': 'polite' }),
          h('div', { class: 'pieces-grid' },
            h('ul', { id: 'sermon-lib-list', class: 'plain-list', 'aria-label': 'Sermons in your folders' }),
            h('div', { id: 'sermon-lib-reader' })))));
    }
    this.load();
  }

  async load() {
    try {
      this.all = await getJson('/api/sermons');
    } catch {
      this.all = null;
    }
    this.list();
    const note = this.root.querySelector('#sermon-lib');
    try {
      this.library = await getJson('/api/sermon-library');
      note.className = 'muted';
      note.textContent = `${this.library.length} ${this.library.length === 1 ? 'sermon' : 'sermons'} found in your folders.`;
    } catch (e) {
      this.library = [];
      // The series editor's parts may be missing from this build: that is an answer, not a fault.
      const said = e instanceof HttpError && e.body?.error;
      note.className = 'muted';
      note.textContent = said && /unavailable/.test(said)
        ? `Not available in this build (the service says: ${said}). Pieces saved from ORVANT PRO are listed above.`
        : `The sermon library could not be read${said ? `: ${said}` : '.'}`;
    }
    this.listLibrary();
  }

  listLibrary() {
    const ul = clear(this.root.querySelector('#sermon-lib-list'));
    const q = this.root.querySelector('#sermon-lib-search').value.trim().toLowerCase();
    const shown = (this.library || []).filter((e) => !q || `${e.title} ${e.where} ${(e.refs || []).join(' ')}`.toLowerCase().includes(q));
    for (const e of shown.slice(0, 200)) {
      ul.append(h('li', { class: 'lib-entry' }, h('button', { type: 'button', class: 'link', onclick: () => this.openEntry(e) }, e.title || 'Untitled'),
        h('span', { class: 'muted small' }, ` ${e.where}${(e.refs || []).length ? ` · ${e.refs.slice(0, 3).join('; ')}` : ''}`)));
    }
    if (this.library && this.library.length && !shown.length) ul.append(h('li', { class: 'muted' }, 'Nothing matches.'));
  }

  async openEntry(entry) {
    const reader = clear(this.root.querySelector('#sermon-lib-reader'));
    try {
      const [piece, { renderMarkdown }] = await Promise.all([postJson('/api/sermon-text', { id: entry.id }), import('./markdown.js')]);
      const title = h('h4', { tabindex: '-1' }, piece.title || entry.title);
      reader.append(h('article', { class: 'panel reading', 'aria-label': piece.title || entry.title }, title,
        h('p', { class: 'muted small' }, [entry.where, (piece.refs || []).join('; ')].filter(Boolean).join(' · ')),
        h('div', { class: 'manuscript' }, renderMarkdown(String(piece.text || '')))));
      title.focus();
    } catch (e) {
      reader.append(h('p', { class: 'error-text' }, (e instanceof HttpError && e.body?.error) || 'That sermon could not be opened.'));
    }
  }

  list() {
    const ul = clear(this.root.querySelector('#pieces-list'));
    if (this.all === null) return ul.append(h('li', { class: 'muted' }, 'The list of saved pieces is not available.'));
    const q = this.root.querySelector('#pieces-search').value.trim().toLowerCase();
    const shown = this.all.filter((p) => !q || `${p.title} ${p.type}`.toLowerCase().includes(q));
    if (!shown.length) return ul.append(h('li', { class: 'muted' }, this.all.length ? 'Nothing matches.' : 'Pieces you save appear here.'));
    for (const p of shown) {
      ul.append(h('li', {}, h('button', { type: 'button', class: 'link', onclick: () => this.open(p.id) }, p.title),
        h('span', { class: 'muted' }, ` ${p.type}${p.created ? `, ${p.created}` : ''}`)));
    }
  }

  async open(id) {
    const reader = clear(this.root.querySelector('#piece-reader'));
    try {
      const [piece, { renderMarkdown }] = await Promise.all([getJson('/api/sermon', { id }), import('./markdown.js')]);
      const title = h('h3', { tabindex: '-1' }, piece.title);
      const area = areaOfPiece(piece.type);
      const label = AREAS.find((a) => a.id === area).label.toLowerCase();
      reader.append(h('article', { class: 'panel reading', 'aria-label': piece.title }, title,
        h('p', { class: 'muted' }, `${piece.type}${piece.created ? `, ${piece.created}` : ''}`),
        h('div', { class: 'buttons' },
          h('button', { type: 'button', class: 'primary', id: 'piece-to-desk', onclick: () => this.toDesk(id, piece, area) },
            `Open as a new ${label}`),
          h('button', { type: 'button', class: 'secondary danger', id: 'piece-delete', onclick: () => this.remove(id, piece) }, 'Delete')),
        h('div', { class: 'manuscript' }, renderMarkdown(piece.text))));
      title.focus();
    } catch (e) {
      reader.append(h('p', { class: 'error-text' }, (e instanceof HttpError && e.body?.error) || 'That piece could not be opened.'));
    }
  }

  // The piece becomes the manuscript of a new project of its kind; the project it replaces is
  // kept under Your projects.
  async toDesk(id, piece, area) {
    const from = {
      topic: '',
      session: { title: piece.title },
      manuscript: piece.text,
      madeBy: 'piece',
      ended: '',
      piece: { id, title: piece.title, created: piece.created },
      screen: 'compose',
    };
    let archived = false;
    try {
      archived = await archiveAndStartOver(area, from);
    } catch {
      return toast('The current project could not be put away, so the piece was not opened.');
    }
    document.dispatchEvent(new CustomEvent('orvant:show', { detail: 'compose' }));
    toast(archived ? `“${piece.title}” is open. Your earlier project is kept under Your projects.` : `“${piece.title}” is open.`);
  }

  async remove(id, piece) {
    const yes = await confirmDialog({
      id: 'piece-delete-ask', title: `Delete “${piece.title}”?`,
      text: 'It goes to the trash folder beside your saved pieces; you can undo this straight after.',
      yes: 'Delete', no: 'Keep it',
    });
    if (!yes) return;
    let trash;
    try {
      ({ trash } = await postJson('/api/sermon-delete', { id }));
    } catch (e) {
      return toast((e instanceof HttpError && e.body?.error) || 'The piece was not deleted.');
    }
    clear(this.root.querySelector('#piece-reader'));
    const bar = clear(this.root.querySelector('#pieces-undo'));
    const undo = h('button', { type: 'button', class: 'secondary small', id: 'piece-undo', onclick: async () => {
      try {
        await postJson('/api/sermon-restore', { id, trash });
      } catch (e) {
        return toast((e instanceof HttpError && e.body?.error) || 'The piece could not be put back.');
      }
      clear(bar).append(h('span', {}, `“${piece.title}” is back.`));
      await this.load();
    } }, 'Undo');
    bar.append(h('span', {}, `“${piece.title}” was moved to the trash. `), undo);
    await this.load();
    undo.focus();
  }
}
