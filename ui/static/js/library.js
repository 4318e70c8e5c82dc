// The library: what it holds, uploads by picker or drag, and volumes fetched from a web address.
import { getJson, postStream, uploadFile, HttpError } from './api.js';
import { h, clear, append, toast } from './dom.js';
import { LibraryBrowser } from './library_browse.js';
import { plainWords } from './plain.js';

const ACCEPT = '.epub,.pdf,.html,.htm,.xhtml,.xml,.json,.txt,.md,.zip,.gz,.tgz';

export class Library {
  constructor(root) {
    this.root = root;
    this.built = false;
  }

  render() {
    if (!this.built) this.build();
    this.summary();
  }

  build() {
    this.built = true;
    const picker = h('input', { type: 'file', id: 'upload-input', multiple: true, accept: ACCEPT, class: 'visually-hidden',
      onchange: () => {
        this.upload([...picker.files]);
        picker.value = '';
      } });
    const zone = h('div', { class: 'drop-zone', id: 'drop-zone' },
      h('p', {}, 'Drop books and commentaries here'),
      h('p', { class: 'muted small' }, 'EPUB, PDF, HTML, XML, JSON, text, and ZIP or gzip collections of them, up to 120 MB each.'),
      picker,
      h('label', { for: 'upload-input', class: 'button primary' }, 'Choose files…'));
    zone.addEventListener('dragover', (e) => {
      e.preventDefault();
      zone.classList.add('over');
    });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (e) => {
      e.preventDefault();
      zone.classList.remove('over');
      this.upload([...(e.dataTransfer?.files || [])]);
    });
    const browse = h('section', { class: 'panel', 'aria-labelledby': 'lib-browse-h' }, h('h3', { id: 'lib-browse-h' }, 'Read your library'));
    this.browser = new LibraryBrowser(browse);
    this.browser.build();
    this.root.append(h('div', { class: 'library' },
      h('h2', { tabindex: '-1' }, 'Library'),
      browse,
      h('section', { class: 'panel', 'aria-labelledby': 'lib-summary-h' },
        h('h3', { id: 'lib-summary-h' }, 'What your library holds'),
        h('dl', { class: 'facts', id: 'lib-summary' })),
      h('section', { class: 'panel', 'aria-labelledby': 'upload-h' },
        h('h3', { id: 'upload-h' }, 'Add from this computer'),
        zone,
        h('ul', { id: 'uploads', class: 'uploads', 'aria-live': 'polite' })),
      h('section', { class: 'panel', 'aria-labelledby': 'url-h' },
        h('h3', { id: 'url-h' }, 'Add from a web address'),
        h('form', { class: 'url-form', onsubmit: (e) => {
          e.preventDefault();
          this.fetchUrl();
        } },
        h('div', { class: 'field grow' }, h('label', { for: 'ingest-url' }, 'Web address of a page or an archive item'),
          h('input', { id: 'ingest-url', type: 'text', inputmode: 'url', placeholder: 'https://…' })),
        h('label', { class: 'switch', for: 'url-overwrite' }, h('input', { type: 'checkbox', id: 'url-overwrite' }), h('span', {}, 'Replace what is already there')),
        h('button', { type: 'submit', class: 'primary', id: 'ingest-url-go' }, 'Fetch')),
        h('div', { id: 'url-out', 'aria-live': 'polite' }))));
  }

  // A note opened from another screen (a source name, the passage pane).
  async openNote(path, heading) {
    if (!this.built) this.build();
    if (path) await this.browser.open(path, heading);
  }

  openStrongs(key) {
    if (!this.built) this.build();
    this.browser.openStrongs(key);
  }

  async summary() {
    const dl = this.root.querySelector('#lib-summary');
    let s;
    try {
      s = await getJson('/api/library');
    } catch {
      clear(dl).append(h('dt', {}, 'Library'), h('dd', {}, 'not available'));
      return;
    }
    clear(dl).append(
      h('dt', {}, 'Bible chapters (KJV)'), h('dd', {}, String(s.kjv ?? 0)),
      h('dt', {}, 'Commentary notes'), h('dd', {}, String(s.commentary_notes ?? 0)),
      h('dt', {}, 'Commentary series'), h('dd', {}, (s.series || []).length ? s.series.join(', ') : 'none yet'),
      h('dt', {}, 'Baptist library'), h('dd', {}, String(s.baptist ?? 0)),
      h('dt', {}, 'History and background'), h('dd', {}, String(s.history ?? 0)));
  }

  upload(files) {
    for (const file of files) this.uploadOne(file, false);
  }

  async uploadOne(file, overwrite, row) {
    const list = this.root.querySelector('#uploads');
    const bar = h('progress', { max: '1', value: '0', 'aria-label': `Uploading ${file.name}` });
    // The list is a live region: only the change of phase is spoken, not every percent.
    const state = h('span', { class: 'muted small upload-state' }, 'Sending…');
    const percent = h('span', { class: 'muted small', 'aria-hidden': 'true' });
    const body = h('div', { class: 'upload-body' }, bar, state, ' ', percent);
    if (!row) {
      row = h('li', { class: 'upload' });
      list.prepend(row);
    }
    clear(row).append(h('strong', { class: 'upload-name' }, file.name), body);
    let answer;
    try {
      answer = await uploadFile('/api/ingest', file, {
        query: overwrite ? { overwrite: '1' } : null,
        onProgress: (f) => {
          bar.value = f;
          // Once every byte is sent the service is still reading the file: say so, or a full bar looks stuck.
          const phase = f >= 1 ? 'Sent; adding it to your library…' : 'Sending…';
          if (state.textContent !== phase) state.textContent = phase;
          percent.textContent = f >= 1 ? '' : `${Math.floor(f * 100)}%`;
        },
      });
    } catch (e) {
      clear(body).append(h('p', { class: 'error-text' }, plainWords(e.message)));
      return;
    }
    clear(body);
    const r = answer.body || {};
    if (answer.status !== 200 || r.ok === false) {
      body.append(h('p', { class: 'error-text' }, r.error ? plainWords(r.error) : `The service answered ${answer.status}.`));
      return;
    }
    const written = r.written || [];
    const exists = r.exists || [];
    const skipped = r.skipped || [];
    if (written.length) {
      body.append(h('p', { class: 'good' }, `Added ${written.length === 1 ? 'one note' : `${written.length} notes`}:`),
        h('ul', { class: 'small' }, written.map((w) => h('li', {}, w.live_name || w.name,
          w.kind === 'commentary' ? h('span', { class: 'muted' }, ` (commentary, ${w.chapters} chapters)`) : null))));
    }
    if (exists.length) {
      const ask = h('div', { class: 'exists-ask', role: 'group', 'aria-label': `Already in your library: ${file.name}` },
        h('p', { class: 'warn' }, `Already in your library: ${exists.map((x) => x.stem || x.name).join(', ')}. Replace with this upload?`),
        h('div', { class: 'buttons' },
          h('button', { type: 'button', class: 'primary small', onclick: () => this.uploadOne(file, true, row) }, 'Replace'),
          h('button', { type: 'button', class: 'secondary small', onclick: () => {
            ask.replaceWith(h('p', { class: 'muted' }, 'Kept what was there.'));
          } }, 'Keep mine')));
      body.append(ask);
    }
    if (skipped.length) {
      body.append(h('p', { class: 'muted' }, 'Left out: ', skipped.map((s) => `${s.name} (${s.reason})`).join(', ')));
    }
    if (!written.length && !exists.length && !skipped.length) body.append(h('p', { class: 'muted' }, 'Nothing in it could be added.'));
    this.announceAuthors(r.authors_added);
    if (written.length) this.summary();
  }

  // Shown at the top of the uploads, or under the volumes of a web address (`out`).
  announceAuthors(names, out) {
    if (!Array.isArray(names) || !names.length) return;
    toast(`New in your library: ${names.join(', ')}`);
    const text = `New authors: ${names.join(', ')}. Research now draws on them.`;
    if (out) out.append(h('p', { class: 'notice' }, text));
    else this.root.querySelector('#uploads')?.prepend(h('li', { class: 'notice' }, text));
  }

  async fetchUrl() {
    const url = this.root.querySelector('#ingest-url').value.trim();
    const out = this.root.querySelector('#url-out');
    const go = this.root.querySelector('#ingest-url-go');
    clear(out);
    if (!url) return out.append(h('p', { class: 'error-text' }, 'Paste a web address first.'));
    go.disabled = true;
    const rows = {};
    const table = h('ol', { class: 'volumes', 'aria-label': 'Volumes' });
    const STATUS = { downloading: 'Downloading…', waiting: 'Waiting for other uploads to finish…', added: 'Added', exists: 'Already in your library', skipped: 'Nothing to add', error: 'Not added' };
    try {
      await postStream('/api/ingest-url', { url, overwrite: this.root.querySelector('#url-overwrite').checked }, (event, v) => {
        if (event === 'meta') {
          out.append(h('p', {}, h('strong', {}, v.title || url), h('span', { class: 'muted' }, ` ${v.source || ''}, ${v.total} ${v.total === 1 ? 'volume' : 'volumes'}`)), table);
        } else if (event === 'item') {
          const row = rows[v.i] || (rows[v.i] = table.appendChild(h('li', { class: 'volume' })));
          row.className = `volume st-${v.status}`;
          append(clear(row), [h('span', { class: 'name' }, v.name), ' ',
            h('span', { class: `badge ${v.status}` }, STATUS[v.status] || v.status),
            v.status === 'added' ? h('span', { class: 'muted' }, ` ${v.live_name || ''}${v.n > 1 ? `, ${v.n} notes` : ''}`) : null,
            v.error ? h('span', { class: 'error-text' }, ` ${plainWords(v.error)}`) : null]);
        } else if (event === 'done') {
          const n = (k, one, many) => `${k} ${k === 1 ? one : many}`;
          out.append(h('p', { class: 'totals' }, `Added ${n(v.added, 'note', 'notes')} (${n(v.commentaries, 'commentary', 'commentaries')}); ${v.exists} already there, ${v.skipped} skipped, ${v.errors} failed.`));
          this.announceAuthors(v.authors_added, out);
          this.summary();
        } else if (event === 'error') {
          out.append(h('p', { class: 'error-text', id: 'url-error' }, plainWords(typeof v === 'string' ? v : v?.error || String(v))));
        }
      });
    } catch (e) {
      out.append(h('p', { class: 'error-text', id: 'url-error' }, plainWords((e instanceof HttpError && e.body?.error) || e.message)));
    }
    go.disabled = false;
  }
}
