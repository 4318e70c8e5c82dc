// Deliver: save into the library, Word documents, slides, and the pulpit view.
import { postJson, postForFile, HttpError } from './api.js';
import { h, clear, download, toast } from './dom.js';
import { store, changed, savePrefs, manuscriptTitle, FIELD_LABELS } from './state.js';
import { plainWords } from './plain.js';

// The two looks of the Word document: for reading at a desk, or for the pulpit.
const LAYOUTS = [
  ['reading', 'Reading (12 pt)'],
  ['pulpit', 'Pulpit (16 pt, notes margin)'],
];

export class Deliver {
  constructor(root) {
    this.root = root;
    this.slides = null;
  }

  get project() {
    return store.project;
  }

  // The title as the first part of a download's name, by the service's rules for the Word file's:
  // \ / : * ? " < > | become "-", full stops and blanks at the end go.
  fileStem() {
    return this.title().replace(/[\\/:*?"<>|]/g, '-').replace(/[.\s]+$/u, '').trim() || 'ORVANT';
  }

  title() {
    const p = this.project;
    return (p.session?.title || manuscriptTitle(p.manuscript) || 'Sermon').trim();
  }

  render() {
    const p = this.project;
    clear(this.root);
    const title = h('input', { id: 'deliver-title', type: 'text', value: this.title() });
    title.addEventListener('input', () => {
      p.session = { ...(p.session || {}), title: title.value };
      changed('title');
    });
    const chosen = store.prefs.docxLayout === 'pulpit' ? 'pulpit' : 'reading';
    const layout = h('select', { id: 'docx-layout', onchange: () => savePrefs({ docxLayout: layout.value }) },
      LAYOUTS.map(([v, l]) => h('option', { value: v, selected: v === chosen }, l)));
    this.root.append(
      h('div', { class: 'deliver' },
        h('h2', { tabindex: '-1', id: 'deliver-title-h' }, 'Deliver'),
        h('div', { class: 'field' }, h('label', { for: 'deliver-title' }, 'Title'), title),
        h('div', { class: 'cards' },
          h('section', { class: 'panel' },
            h('h3', {}, 'Keep it'),
            h('p', { class: 'muted' }, 'Save the manuscript into your library, in the Sermons folder.'),
            h('button', { type: 'button', class: 'primary', id: 'save', onclick: () => this.save() }, 'Save to the library'),
            h('p', { id: 'save-status', 'aria-live': 'polite' }),
            h('p', { class: 'muted' }, 'Or export the study and the manuscript together as a new note in the ORVANT exports folder; an export never replaces an earlier one.'),
            h('button', { type: 'button', class: 'secondary', id: 'export-vault', onclick: () => this.exportVault() }, 'Export into the library'),
            h('div', { id: 'export-status', 'aria-live': 'polite' })),
          h('section', { class: 'panel' },
            h('h3', {}, 'Word'),
            h('div', { class: 'field' }, h('label', { for: 'docx-layout' }, 'Layout'), layout),
            h('button', { type: 'button', class: 'secondary', id: 'docx', onclick: () => this.docx() }, 'Download the manuscript'),
            h('button', { type: 'button', class: 'secondary', id: 'docx-all', onclick: () => this.docxAll() }, 'Download the study and manuscript')),
          h('section', { class: 'panel' },
            h('h3', {}, 'Preach it'),
            h('p', { class: 'muted' }, 'Large type, dark, nothing else on screen. Page Up and Page Down or a clicker turn the page.'),
            h('a', { class: 'button primary', id: 'pulpit', href: `/pulpit?area=${encodeURIComponent(p.type)}` }, 'Open the pulpit view')),
          h('section', { class: 'panel slides-card' },
            h('h3', {}, 'Slides'),
            h('button', { type: 'button', class: 'secondary', id: 'slides', onclick: () => this.makeSlides() }, 'Make slides'),
            h('div', { id: 'slides-out', 'aria-live': 'polite' })),
        ),
      ),
    );
    this.renderSlides();
  }

  async save() {
    const p = this.project;
    const status = this.root.querySelector('#save-status');
    status.textContent = 'Saving…';
    try {
      const answer = await postJson('/api/save', { title: this.title(), text: p.manuscript, type: p.type });
      status.textContent = `Saved to ${answer.saved}`;
      p.savedTo = answer.saved;
      changed('saved');
    } catch {
      status.textContent = 'The piece could not be saved. Your work is still here; try again.';
    }
  }

  async file(path, body, kind = 'docx') {
    try {
      const { blob, name } = await postForFile(path, body);
      download(blob, name || `${this.fileStem()}.${kind}`);
      toast(`Downloaded ${name}`);
    } catch {
      toast(kind === 'pptx' ? 'The presentation could not be made right now.' : 'The Word document could not be made right now.');
    }
  }

  // The chosen layout and the writer's own name (Settings), for the document's look and its author.
  look() {
    const select = this.root.querySelector('#docx-layout');
    return { layout: select ? select.value : 'reading', author: (store.prefs.authorName || '').trim() };
  }

  docx() {
    return this.file('/api/export-docx', { title: this.title(), text: this.project.manuscript, ...this.look() });
  }

  // The study answers and the manuscript, as the parts of a pipeline export.
  parts() {
    const p = this.project;
    const study = Object.entries(FIELD_LABELS)
      .filter(([id]) => (p.socratic.answers[id] || '').trim())
      .map(([id, label]) => `## ${label[0].toUpperCase()}${label.slice(1)}\n\n${p.socratic.answers[id].trim()}`)
      .join('\n\n');
    return [{ name: 'Study', body: study }, { name: 'Manuscript', body: p.manuscript }];
  }

  docxAll() {
    return this.file('/api/export-docx-all', { title: this.title(), parts: this.parts(), ...this.look() });
  }

  async exportVault() {
    const out = clear(this.root.querySelector('#export-status'));
    const button = this.root.querySelector('#export-vault');
    button.disabled = true;
    out.append(h('p', { class: 'muted' }, 'Exporting…'));
    try {
      const answer = await postJson('/api/export-vault', { title: this.title(), type: this.project.type, parts: this.parts() });
      clear(out).append(h('p', { class: 'good', id: 'export-done' }, 'Exported as ', h('strong', {}, answer.name)),
        // Where on this computer, only when asked.
        h('details', { class: 'muted small', id: 'export-where' }, h('summary', {}, 'Where on this computer?'),
          h('p', { id: 'export-path' }, 'Written to ', h('code', { class: 'path' }, answer.saved))));
    } catch (e) {
      // The service's own words: a JSON error when it gives one, else the text of its answer.
      const said = e instanceof HttpError ? (typeof e.body === 'string' ? e.body.trim() : e.body?.error) : '';
      clear(out).append(h('p', { class: 'error-text', id: 'export-error' }, 'Not exported. ', said ? `The service said: ${plainWords(said)}` : 'The service could not be reached; try again.'));
    }
    button.disabled = false;
  }

  async makeSlides() {
    const out = this.root.querySelector('#slides-out');
    const button = this.root.querySelector('#slides');
    out.textContent = 'Making the slides…';
    button.disabled = true;
    try {
      this.slides = await postJson('/api/slides', { title: this.title(), text: this.project.manuscript, translation: 'KJV' });
      // The preview shows the slides as the presentation file breaks them (or as they came, failing that).
      if (this.slides.slides && this.slides.slides.length) {
        this.slides.pages = await postJson('/api/slides-pages', { title: this.title(), slides: this.slides.slides })
          .then((answer) => answer.slides, () => null);
      }
    } catch {
      this.slides = { error: 'The slides could not be made right now.', slides: [] };
    }
    button.disabled = false;
    this.renderSlides();
  }

  renderSlides() {
    const out = this.root.querySelector('#slides-out');
    if (!out || !this.slides) return;
    clear(out);
    const s = this.slides;
    if (s.error) out.append(h('p', { class: 'error-text' }, s.error));
    if (!s.slides || !s.slides.length) {
      if (!s.error) out.append(h('p', { class: 'muted' }, 'No slides came back; try again.'));
      return;
    }
    const pages = s.pages || s.slides;
    out.append(
      h('ol', { class: 'slide-list', 'aria-label': 'Slides' }, pages.map((slide) => h('li', { class: `slide t-${slide.type}${slide.continued ? ' continued' : ''}` },
        slide.heading ? h('p', { class: 'slide-heading' }, slide.heading) : null,
        (slide.lines || []).map((l) => h('p', {}, l)),
        slide.ref ? h('p', { class: 'slide-ref' }, slide.ref) : null))),
      h('div', { class: 'buttons' },
        h('button', { type: 'button', class: 'primary', id: 'pptx',
          onclick: () => this.file('/api/slides-pptx', { title: this.title(), slides: s.slides }, 'pptx') },
        'Download the presentation (.pptx)'),
        h('button', { type: 'button', class: 'secondary', id: 'propresenter',
          onclick: () => download(new Blob([s.propresenter || ''], { type: 'text/plain' }), `${this.fileStem()} - ProPresenter.txt`) },
        'Download for ProPresenter'),
        h('button', { type: 'button', class: 'secondary', id: 'outline',
          onclick: () => download(new Blob([s.outline || ''], { type: 'text/plain' }), `${this.fileStem()} - outline.txt`) },
        'Download the outline')),
    );
  }
}
