// Series planner (weeks, passages, titles, each week's image) and the illustration bank
// (search, add, tag, record a use, see where each was used), both kept by the study store.
import { getJson, postJson, uploadFile, HttpError } from './api.js';
import { h, clear, toast, confirmDialog } from './dom.js';

const refusal = (e) => (e instanceof HttpError && e.body && e.body.error) || 'The service could not be reached; try again.';
// Without the series loader the service says so; that is how this setup is, not a failure.
const UNAVAILABLE = 'series loader unavailable';
const tags = (text) => String(text || '').split(',').map((t) => t.trim()).filter(Boolean);

export class Series {
  constructor(root) {
    this.root = root;
    this.built = false;
    this.series = [];
    this.editing = null;
  }

  render() {
    if (!this.built) this.build();
    this.loadSeries();
    this.search();
  }

  build() {
    this.built = true;
    this.root.append(h('div', { class: 'series' },
      h('h2', { tabindex: '-1' }, 'Series and illustrations'),
      h('div', { class: 'cards wide' },
        h('section', { class: 'panel', 'aria-labelledby': 'series-h' },
          h('h3', { id: 'series-h' }, 'Series'),
          h('ul', { id: 'series-list', class: 'plain-list' }),
          h('button', { type: 'button', class: 'secondary', id: 'series-new', onclick: () => this.edit({ title: '', passage: '', weeks: [{ n: 1, topic: '', title: '', governingImage: '' }] }) }, 'Plan a new series'),
          h('div', { id: 'series-editor' }),
          h('div', { id: 'series-helpers' })),
        h('section', { class: 'panel', 'aria-labelledby': 'ill-h' },
          h('h3', { id: 'ill-h' }, 'Illustration bank'),
          h('form', { class: 'inline-form', role: 'search', onsubmit: (e) => {
            e.preventDefault();
            this.search();
          } },
          h('label', { for: 'ill-q' }, 'Search stories and images'),
          h('input', { id: 'ill-q', type: 'search' }),
          h('button', { type: 'submit', class: 'secondary' }, 'Search')),
          h('ul', { id: 'ill-list', class: 'illustrations', 'aria-live': 'polite' }),
          h('details', { class: 'add-ill' }, h('summary', {}, 'Add an illustration'),
            h('form', { id: 'ill-form', onsubmit: (e) => {
              e.preventDefault();
              this.addIllustration();
            } },
            h('div', { class: 'field' }, h('label', { for: 'ill-title' }, 'Title'), h('input', { id: 'ill-title', type: 'text', required: true })),
            h('div', { class: 'field' }, h('label', { for: 'ill-text' }, 'The story or image'), h('textarea', { id: 'ill-text', rows: 3 })),
            h('div', { class: 'two-col' },
              h('div', { class: 'field' }, h('label', { for: 'ill-tags' }, 'Tags, separated by commas'), h('input', { id: 'ill-tags', type: 'text' })),
              h('div', { class: 'field' }, h('label', { for: 'ill-refs' }, 'Scripture, separated by commas'), h('input', { id: 'ill-refs', type: 'text' }))),
            h('div', { class: 'field' }, h('label', { for: 'ill-source' }, 'Source'), h('input', { id: 'ill-source', type: 'text' })),
            h('button', { type: 'submit', class: 'primary' }, 'Add to the bank')))))));
  }

  async loadSeries() {
    const ul = clear(this.root.querySelector('#series-list'));
    try {
      this.series = await getJson('/api/series');
    } catch (e) {
      return ul.append(h('li', { class: 'error-text' }, refusal(e)));
    }
    if (!this.series.length) ul.append(h('li', { class: 'muted' }, 'No series yet.'));
    for (const s of this.series) {
      ul.append(h('li', {}, h('button', { type: 'button', class: 'link', onclick: () => this.edit(structuredClone(s)) }, s.title || 'Untitled series'),
        h('span', { class: 'muted' }, ` ${s.passage || ''} · ${(s.weeks || []).length} weeks`)));
    }
  }

  // fresh: another series is opened, so what the helpers found for the last one goes.
  edit(s, { fresh = true } = {}) {
    this.editing = s;
    s.weeks = Array.isArray(s.weeks) ? s.weeks : [];
    if (fresh || !this.root.querySelector('.series-help')) this.helpers();
    const box = clear(this.root.querySelector('#series-editor'));
    const input = (id, label, value, set) => {
      const el = h('input', { id, type: 'text', value: value || '' });
      el.addEventListener('input', () => set(el.value));
      return h('div', { class: 'field' }, h('label', { for: id }, label), el);
    };
    const weeks = h('ol', { class: 'weeks' }, s.weeks.map((w, k) => h('li', { class: 'week' },
      h('p', { class: 'week-n' }, `Week ${k + 1}`),
      input(`week-${k}-topic`, 'Passage', w.topic, (v) => (w.topic = v)),
      input(`week-${k}-title`, 'Title', w.title, (v) => (w.title = v)),
      input(`week-${k}-image`, 'The week’s image', w.governingImage, (v) => (w.governingImage = v)),
      w.fromSermon ? h('p', { class: 'muted small' }, `From an earlier sermon: ${w.fromSermon}`) : null,
      h('button', { type: 'button', class: 'link small', id: `week-${k}-earlier`, 'aria-expanded': 'false', onclick: (e) => this.pickEarlier(k, e.currentTarget) }, 'Take an earlier sermon…'),
      h('div', { id: `week-${k}-picker` }))));
    box.append(h('form', { class: 'series-form', onsubmit: (e) => {
      e.preventDefault();
      this.saveSeries();
    } },
    h('h4', {}, s.id ? 'Edit the series' : 'New series'),
    input('series-title', 'Series title', s.title, (v) => (s.title = v)),
    input('series-passage', 'Passage or book', s.passage, (v) => (s.passage = v)),
    weeks,
    h('div', { class: 'buttons' },
      h('button', { type: 'button', class: 'secondary', id: 'series-add-week', onclick: () => {
        s.weeks.push({ n: s.weeks.length + 1, topic: '', title: '', governingImage: '' });
        this.edit(s, { fresh: false });
        this.root.querySelector(`#week-${s.weeks.length - 1}-topic`).focus();
      } }, 'Add a week'),
      h('button', { type: 'submit', class: 'primary', id: 'series-save' }, 'Save the series'),
      s.id ? h('button', { type: 'button', class: 'link quiet', onclick: () => this.deleteSeries(s.id) }, 'Delete') : null),
    h('p', { id: 'series-usage', class: 'muted' })));
    if (s.id) this.usage(s.id);
  }

  async usage(id) {
    try {
      const u = await getJson('/api/series-usage', { id });
      const el = this.root.querySelector('#series-usage');
      const n = (list, one, many) => `${(list || []).length} ${(list || []).length === 1 ? one : many}`;
      if (el) el.textContent = `Used so far: ${n(u.images, 'image', 'images')}, ${n(u.illustrations, 'illustration', 'illustrations')}, ${n(u.passages, 'passage', 'passages')}.`;
    } catch {
      /* the usage line is extra */
    }
  }

  async saveSeries() {
    const s = this.editing;
    s.weeks.forEach((w, k) => (w.n = k + 1));
    try {
      this.editing = await postJson('/api/series', { series: s });
      toast('Series saved');
    } catch (e) {
      return toast(refusal(e));
    }
    await this.loadSeries();
    this.edit(this.editing, { fresh: false });
  }

  // A week filled from a plan or an uploaded sermon; the week's fields are shown at once.
  addWeek(week) {
    const s = this.editing;
    s.weeks.push({ n: s.weeks.length + 1, topic: week.topic || '', title: week.title || '', governingImage: week.governingImage || '' });
    this.edit(s, { fresh: false });
    toast(`Added as week ${s.weeks.length}`);
  }

  // A week takes an earlier sermon from the user's folders: its passage and title.
  async pickEarlier(k, button) {
    const box = clear(this.root.querySelector(`#week-${k}-picker`));
    if (button.getAttribute('aria-expanded') === 'true') {
      button.setAttribute('aria-expanded', 'false');
      return;
    }
    button.setAttribute('aria-expanded', 'true');
    let entries;
    try {
      entries = await getJson('/api/sermon-library');
    } catch (e) {
      return this.said(box, 'Earlier sermons', refusal(e));
    }
    const list = h('ul', { class: 'plain-list earlier-list', 'aria-label': 'Earlier sermons' });
    const search = h('input', { id: `week-${k}-earlier-q`, type: 'search', oninput: () => show() });
    const show = () => {
      clear(list);
      const q = search.value.trim().toLowerCase();
      const found = entries.filter((e) => !q || `${e.title} ${e.where} ${(e.refs || []).join(' ')}`.toLowerCase().includes(q)).slice(0, 30);
      if (!found.length) list.append(h('li', { class: 'muted' }, entries.length ? 'Nothing matches.' : 'No sermons in your folders yet.'));
      for (const entry of found) {
        list.append(h('li', {}, h('button', { type: 'button', class: 'link', onclick: () => this.takeEarlier(k, entry) }, entry.title || 'Untitled'),
          h('span', { class: 'muted small' }, ` ${entry.where}${(entry.refs || []).length ? ` · ${entry.refs[0]}` : ''}`)));
      }
    };
    box.append(h('div', { class: 'earlier-picker' },
      h('label', { for: `week-${k}-earlier-q` }, 'Search your earlier sermons'), search, list));
    show();
    search.focus();
  }

  async takeEarlier(k, entry) {
    let piece;
    try {
      piece = await postJson('/api/sermon-text', { id: entry.id });
    } catch (e) {
      return this.said(clear(this.root.querySelector(`#week-${k}-picker`)), 'Taking an earlier sermon', refusal(e));
    }
    const w = this.editing.weeks[k];
    const refs = Array.isArray(piece.refs) ? piece.refs : entry.refs || [];
    if (refs.length) w.topic = refs[0];
    w.title = piece.title || entry.title || w.title;
    w.fromSermon = `${w.title} (${entry.where})`;
    this.edit(this.editing, { fresh: false });
    this.root.querySelector(`#week-${k}-title`).focus();
    toast(`Week ${k + 1} takes “${w.title}”`);
  }

  // The series editor's two helpers: an earlier sermon brought in from this computer, and
  // companion sermons suggested to complete the arc.
  helpers() {
    const box = clear(this.root.querySelector('#series-helpers'));
    const picker = h('input', { type: 'file', id: 'series-upload-input', accept: '.docx,.pdf,.txt,.md', class: 'visually-hidden',
      onchange: () => {
        if (picker.files[0]) this.bringIn(picker.files[0]);
        picker.value = '';
      } });
    const count = h('input', { id: 'series-suggest-count', type: 'number', min: '1', max: '8', value: '3' });
    box.append(h('section', { class: 'series-help', 'aria-labelledby': 'series-help-h' },
      h('h4', { id: 'series-help-h' }, 'Help with this series'),
      h('div', { class: 'buttons' }, picker,
        h('label', { for: 'series-upload-input', class: 'button secondary' }, 'Bring in a sermon from this computer…')),
      h('div', { id: 'series-upload-out', 'aria-live': 'polite' }),
      h('form', { class: 'inline-form', onsubmit: (e) => {
        e.preventDefault();
        this.suggest(count.value);
      } },
      h('label', { for: 'series-suggest-count' }, 'Companion sermons'), count,
      h('button', { type: 'submit', class: 'secondary', id: 'series-suggest' }, 'Suggest')),
      h('div', { id: 'series-suggest-out', 'aria-live': 'polite' })));
  }

  // The service's answer as information when the loader is missing, as an error otherwise.
  said(out, what, error) {
    if (error === UNAVAILABLE) {
      out.append(h('p', { class: 'notice' }, `${what} is not available in this setup. The service says: ${error}.`));
    } else {
      out.append(h('p', { class: 'error-text' }, error || 'The service could not be reached; try again.'));
    }
  }

  async bringIn(file) {
    const out = clear(this.root.querySelector('#series-upload-out'));
    out.append(h('p', { class: 'muted' }, `Reading ${file.name}…`));
    let answer;
    try {
      answer = await uploadFile('/api/series-upload', file);
    } catch (e) {
      return this.said(clear(out), 'Bringing in a sermon', e.message);
    }
    clear(out);
    const r = answer.body || {};
    if (answer.status !== 200 || r.error) return this.said(out, 'Bringing in a sermon', r.error || `The service answered ${answer.status}.`);
    const refs = Array.isArray(r.refs) ? r.refs : [];
    const text = String(r.text || '');
    out.append(h('div', { class: 'brought-in' },
      h('p', {}, h('strong', {}, r.title || file.name), refs.length ? h('span', { class: 'muted' }, ` ${refs.join('; ')}`) : null),
      h('p', { class: 'muted small' }, text.length > 300 ? `${text.slice(0, 300)}…` : text),
      h('button', { type: 'button', class: 'secondary small', onclick: () => this.addWeek({ topic: refs[0], title: r.title }) }, 'Add as a week')));
  }

  async suggest(count) {
    const out = clear(this.root.querySelector('#series-suggest-out'));
    const go = this.root.querySelector('#series-suggest');
    go.disabled = true;
    out.append(h('p', { class: 'muted' }, 'Asking for companion sermons…'));
    let r;
    try {
      r = await postJson('/api/series-suggest', { series: this.editing, count: Number(count) || 3 });
    } catch (e) {
      r = e instanceof HttpError && e.body && typeof e.body === 'object' ? e.body : { plans: [], error: e.message };
    }
    go.disabled = false;
    clear(out);
    const plans = Array.isArray(r.plans) ? r.plans : [];
    if (!plans.length) return this.said(out, 'Suggesting companion sermons', r.error || 'No plans came back; try again.');
    const addAll = h('button', { type: 'button', class: 'primary small', id: 'series-add-all', onclick: () => {
      for (const p of plans) this.editing.weeks.push({ n: this.editing.weeks.length + 1, topic: p.passage || '', title: p.title || '', governingImage: p.governingImage || '' });
      this.edit(this.editing, { fresh: false });
      addAll.disabled = true;
      for (const b of this.root.querySelectorAll('.plan-card button')) {
        b.disabled = true;
        b.textContent = 'Added';
      }
      toast(`${plans.length} ${plans.length === 1 ? 'week' : 'weeks'} added`);
    } }, `Add all ${plans.length} as weeks`);
    out.append(h('div', { class: 'buttons' }, addAll));
    out.append(h('ol', { class: 'plans', 'aria-label': 'Suggested sermons' }, plans.map((p) => {
      const add = h('button', { type: 'button', class: 'secondary small', onclick: () => {
        this.addWeek({ topic: p.passage, title: p.title, governingImage: p.governingImage });
        add.disabled = true;
        add.textContent = 'Added';
      } }, 'Add as a week');
      return h('li', { class: 'plan-card' },
        h('h5', {}, p.week ? `Week ${p.week}: ` : '', p.title || 'Untitled'),
        h('p', { class: 'muted' }, [p.passage, p.governingImage].filter(Boolean).join(' · ')),
        p.thesis ? h('p', {}, p.thesis) : null,
        Array.isArray(p.outline) && p.outline.length ? h('ol', { class: 'small' }, p.outline.map((o) => h('li', {}, o))) : null,
        p.why ? h('p', { class: 'small' }, h('em', {}, p.why)) : null,
        add);
    })));
  }

  async deleteSeries(id) {
    await postJson('/api/series-delete', { id }).catch(() => {});
    clear(this.root.querySelector('#series-editor'));
    this.loadSeries();
  }

  async search() {
    const ul = clear(this.root.querySelector('#ill-list'));
    let found;
    try {
      found = await getJson('/api/illustrations', { q: this.root.querySelector('#ill-q').value.trim() });
    } catch (e) {
      return ul.append(h('li', { class: 'error-text' }, refusal(e)));
    }
    if (!found.length) ul.append(h('li', { class: 'muted' }, 'No illustrations found.'));
    for (const item of found) ul.append(this.card(item));
  }

  card(item) {
    const uses = Array.isArray(item.usages) ? item.usages : [];
    const li = h('li', { class: 'illustration' },
      h('h4', {}, item.title || 'Untitled'),
      item.text ? h('p', { class: 'ill-text' }, item.text) : null,
      h('p', { class: 'small ill-tags' }, (item.tags || []).map((t) => h('span', { class: 'badge tag' }, t)),
        (item.scriptureRefs || []).length ? h('span', { class: 'muted' }, ` ${item.scriptureRefs.join('; ')}`) : null),
      h('div', { class: 'ill-actions' },
        h('button', { type: 'button', class: 'secondary small edit-tags', 'aria-label': `Edit tags of ${item.title || 'this illustration'}`,
          onclick: () => this.editTags(li, item) }, 'Edit tags'),
        h('button', { type: 'button', class: 'link quiet small delete-ill', 'aria-label': `Delete ${item.title || 'this illustration'}`,
          onclick: () => this.deleteIllustration(li, item) }, 'Delete…')),
      h('details', {}, h('summary', {}, uses.length ? `Used ${uses.length} ${uses.length === 1 ? 'time' : 'times'}` : 'Not used yet'),
        uses.length ? h('ul', { class: 'small' }, uses.map((u) => h('li', {}, `${u.date}: ${u.sermon || 'a sermon'}${u.audience ? `, ${u.audience}` : ''}${u.note ? ` (${u.note})` : ''}`))) : null,
        h('form', { class: 'inline-form', onsubmit: async (e) => {
          e.preventDefault();
          const f = e.target;
          try {
            const r = await postJson('/api/illustration-usage', { id: item.id, sermon: f.sermon.value.trim(), date: f.date.value, audience: f.audience.value.trim(), note: '' });
            if (!r.ok) return toast(r.error || 'Not recorded');
            li.replaceWith(this.card({ ...item, usages: r.usages }));
            toast('Use recorded');
          } catch (err) {
            toast(refusal(err));
          }
        } },
        h('label', { for: `use-s-${item.id}` }, 'Used in'), h('input', { id: `use-s-${item.id}`, name: 'sermon', type: 'text' }),
        h('label', { for: `use-d-${item.id}` }, 'On'), h('input', { id: `use-d-${item.id}`, name: 'date', type: 'date' }),
        h('label', { for: `use-a-${item.id}` }, 'For'), h('input', { id: `use-a-${item.id}`, name: 'audience', type: 'text' }),
        h('button', { type: 'submit', class: 'secondary small' }, 'Record a use'))));
    return li;
  }

  // The tags are edited in place; the whole illustration is saved again, and the store keeps
  // its creation time and its record of uses.
  editTags(li, item) {
    const row = li.querySelector('.ill-actions');
    const input = h('input', { type: 'text', id: `tags-${item.id}`, value: (item.tags || []).join(', ') });
    const form = h('form', { class: 'inline-form tag-form', onsubmit: async (e) => {
      e.preventDefault();
      let stored;
      try {
        stored = await postJson('/api/illustrations', { item: { ...item, tags: tags(input.value) } });
      } catch (err) {
        return toast(refusal(err));
      }
      if (!stored || stored.ok === false) return toast((stored && stored.error) || 'Not saved');
      const card = this.card(stored);
      li.replaceWith(card);
      card.querySelector('.edit-tags').focus();
      toast('Tags saved');
    } },
    h('label', { for: `tags-${item.id}` }, 'Tags, separated by commas'), input,
    h('button', { type: 'submit', class: 'primary small' }, 'Save tags'),
    h('button', { type: 'button', class: 'secondary small', onclick: () => {
      form.replaceWith(row);
      row.querySelector('.edit-tags').focus();
    } }, 'Cancel'));
    row.replaceWith(form);
    input.focus();
  }

  async deleteIllustration(li, item) {
    const yes = await confirmDialog({
      id: 'ill-delete', title: `Delete “${item.title || 'Untitled'}”?`,
      text: 'It leaves the illustration bank, with its record of where it was used. This cannot be undone.',
      yes: 'Delete', no: 'Keep it',
    });
    if (!yes) return;
    try {
      const r = await postJson('/api/illustration-delete', { id: item.id });
      if (!r || r.ok === false) return toast((r && r.error) || 'Not deleted');
    } catch (e) {
      return toast(refusal(e));
    }
    const list = li.parentElement;
    li.remove();
    if (list && !list.querySelector('.illustration')) list.append(h('li', { class: 'muted' }, 'No illustrations found.'));
    this.root.querySelector('#ill-q').focus();
    toast('Deleted from the bank');
  }

  async addIllustration() {
    const v = (id) => this.root.querySelector(`#${id}`).value.trim();
    const item = { title: v('ill-title'), text: v('ill-text'), tags: tags(v('ill-tags')), scriptureRefs: tags(v('ill-refs')), source: v('ill-source') };
    try {
      await postJson('/api/illustrations', { item });
    } catch (e) {
      return toast(refusal(e));
    }
    this.root.querySelector('#ill-form').reset();
    toast('Added to the bank');
    this.search();
  }
}
