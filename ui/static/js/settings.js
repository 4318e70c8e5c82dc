// Settings: the Deep Think provider (the key is sent, never shown back), preferences, updates, help.
import { getJson, postJson, HttpError } from './api.js';
import { h, clear, toast } from './dom.js';
import { store, savePrefs, TEXT_SIZES } from './state.js';

const PRESETS = [
  ['openai', 'OpenAI'],
  ['anthropic', 'Anthropic'],
  ['custom', 'Another provider (chat-completions format)'],
];

const refusal = (e) => (e instanceof HttpError && e.body && e.body.error) || 'The service could not be reached; try again.';

export class Settings {
  constructor(root) {
    this.root = root;
    this.built = false;
  }

  render() {
    if (!this.built) this.build();
    this.loadProvider();
    // The one place the model is named.
    getJson('/api/library').then((lib) => {
      const el = this.root.querySelector('#writing-model');
      if (el && lib && lib.model) el.textContent = `The writing model: ${lib.model}.`;
    }).catch(() => {});
    this.loadFolders();
  }

  // The folders as saved here, else as the service reads them now (less the library's own).
  async loadFolders() {
    const area = this.root.querySelector('#sermon-folders');
    if (typeof store.prefs.sermonFolders === 'string') {
      area.value = store.prefs.sermonFolders;
      return;
    }
    try {
      const r = await getJson('/api/history', { q: '' });
      if (Array.isArray(r.folders) && typeof store.prefs.sermonFolders !== 'string') area.value = r.folders.slice(1).join('\n');
    } catch {
      /* the field stays empty */
    }
  }

  async saveFolders() {
    const status = this.root.querySelector('#sermon-folders-status');
    const folders = this.root.querySelector('#sermon-folders').value.split('\n').map((f) => f.trim()).filter(Boolean);
    status.className = 'muted';
    status.textContent = 'Saving…';
    try {
      await savePrefs({ sermonFolders: folders.join('\n') });
      const entries = await getJson('/api/sermon-library');
      status.className = 'good';
      status.textContent = `Saved. ${entries.length} ${entries.length === 1 ? 'sermon' : 'sermons'} found in your folders.`;
    } catch (e) {
      status.className = 'error-text';
      status.textContent = refusal(e);
    }
  }

  build() {
    this.built = true;
    const preset = h('select', { id: 'provider-preset', onchange: () => this.presetChanged() }, PRESETS.map(([v, l]) => h('option', { value: v }, l)));
    const theme = h('select', { id: 'pref-theme', onchange: () => savePrefs({ theme: theme.value }) },
      [['light', 'Light'], ['dark', 'Dark'], ['system', 'As the system']].map(([v, l]) =>
        h('option', { value: v, selected: (store.prefs.theme || 'system') === v }, l)));
    const size = h('select', { id: 'pref-size', onchange: () => {
      savePrefs({ textSize: size.value });
      const top = document.getElementById('text-size');
      if (top) top.value = size.value;
    } }, Object.keys(TEXT_SIZES).map((k) => h('option', { value: k, selected: (store.prefs.textSize || 'normal') === k }, k[0].toUpperCase() + k.slice(1))));
    const name = h('input', { id: 'pref-name', type: 'text', autocomplete: 'name', value: store.prefs.authorName || '',
      'aria-describedby': 'pref-name-hint' });
    // Saved when the field is left, not at every key.
    name.addEventListener('change', () => savePrefs({ authorName: name.value.trim() }));
    this.root.append(h('div', { class: 'settings' },
      h('h2', { tabindex: '-1' }, 'Settings'),
      h('section', { class: 'panel', 'aria-labelledby': 'provider-h' },
        h('h3', { id: 'provider-h' }, 'Deep Think: your own AI provider'),
        h('p', { class: 'muted' }, 'With your own provider, Deep Think sends the work you choose to it. Your key is kept in the system keyring and is never shown again, here or anywhere.'),
        h('p', { id: 'provider-state', 'aria-live': 'polite' }),
        h('form', { class: 'provider-form', autocomplete: 'off', onsubmit: (e) => {
          e.preventDefault();
          this.saveProvider();
        } },
        h('div', { class: 'field' }, h('label', { for: 'provider-preset' }, 'Provider'), preset),
        h('div', { class: 'field' }, h('label', { for: 'provider-base' }, 'Base address'),
          h('p', { class: 'hint', id: 'provider-base-hint' }, 'Leave empty to use the provider’s own.'),
          h('input', { id: 'provider-base', type: 'text', inputmode: 'url', 'aria-describedby': 'provider-base-hint' })),
        h('div', { class: 'field' }, h('label', { for: 'provider-model' }, 'Model'),
          h('input', { id: 'provider-model', type: 'text' })),
        h('div', { class: 'field' }, h('label', { for: 'provider-key' }, 'API key'),
          h('p', { class: 'hint', id: 'provider-key-hint' }, 'Type it only to set or change it; a saved key is never filled in.'),
          h('input', { id: 'provider-key', type: 'password', autocomplete: 'new-password', spellcheck: 'false', 'aria-describedby': 'provider-key-hint' })),
        h('div', { class: 'buttons' },
          h('button', { type: 'submit', class: 'primary', id: 'provider-save' }, 'Save the provider'),
          h('span', { id: 'provider-status', 'aria-live': 'polite' })))),
      h('section', { class: 'panel', 'aria-labelledby': 'prefs-h' },
        h('h3', { id: 'prefs-h' }, 'Reading and writing'),
        h('div', { class: 'two-col' },
          h('div', { class: 'field' }, h('label', { for: 'pref-theme' }, 'Theme'), theme),
          h('div', { class: 'field' }, h('label', { for: 'pref-size' }, 'Text size'), size)),
        h('div', { class: 'field' }, h('label', { for: 'pref-name' }, 'Your name'),
          h('p', { class: 'hint', id: 'pref-name-hint' }, 'Written into your Word documents as their author. Leave it empty for none.'),
          name),
        h('p', { class: 'muted', id: 'writing-model' })),
      h('section', { class: 'panel', 'aria-labelledby': 'folders-h' },
        h('h3', { id: 'folders-h' }, 'Your sermon folders'),
        h('p', { class: 'muted' }, 'Folders of earlier sermons on this computer (Word, PDF, Markdown or text), one a line. The library’s own Sermons folder is always read. Folders saved here are used instead of any ORVANT was started with.'),
        h('div', { class: 'field' }, h('label', { for: 'sermon-folders' }, 'Folders'),
          h('textarea', { id: 'sermon-folders', rows: 3, spellcheck: 'false' })),
        h('div', { class: 'buttons' },
          h('button', { type: 'button', class: 'secondary', id: 'sermon-folders-save', onclick: () => this.saveFolders() }, 'Save the folders'),
          h('span', { id: 'sermon-folders-status', 'aria-live': 'polite' }))),
      h('section', { class: 'panel', 'aria-labelledby': 'updates-h' },
        h('h3', { id: 'updates-h' }, 'Updates'),
        h('div', { class: 'buttons' },
          h('button', { type: 'button', class: 'secondary', id: 'update-check', onclick: () => this.checkUpdate() }, 'Check for an update'),
          h('span', { id: 'update-status', 'aria-live': 'polite' })),
        h('div', { id: 'update-out' })),
      h('section', { class: 'panel', id: 'help', 'aria-labelledby': 'help-h' },
        h('h3', { id: 'help-h' }, 'Help'),
        h('p', { class: 'muted' }, 'The short walk through the journey from the first start.'),
        h('button', { type: 'button', class: 'secondary', id: 'show-tour', onclick: () => document.dispatchEvent(new CustomEvent('orvant:tour')) }, 'Show the tour again'))));
  }

  presetChanged() {
    const custom = this.root.querySelector('#provider-preset').value === 'custom';
    this.root.querySelector('#provider-base-hint').textContent = custom
      ? 'The address that answers /chat/completions, for example https://example.org/v1.'
      : 'Leave empty to use the provider’s own.';
  }

  async loadProvider() {
    const state = this.root.querySelector('#provider-state');
    let p;
    try {
      p = await getJson('/api/provider');
    } catch (e) {
      state.textContent = refusal(e);
      return;
    }
    state.textContent = p.configured
      ? `Deep Think is set up${p.model ? ` with ${p.model}` : ''}. A key is stored.`
      : 'No provider yet: Deep Think is off and everything runs on this computer.';
    state.className = p.configured ? 'good' : 'muted';
    const preset = this.root.querySelector('#provider-preset');
    preset.value = PRESETS.some(([v]) => v === p.preset) ? p.preset : p.configured ? 'custom' : 'openai';
    this.root.querySelector('#provider-base').value = p.base_url || '';
    this.root.querySelector('#provider-model').value = p.model || '';
    // The key field stays empty whatever the service holds.
    this.root.querySelector('#provider-key').value = '';
    this.presetChanged();
  }

  async saveProvider() {
    const status = this.root.querySelector('#provider-status');
    const key = this.root.querySelector('#provider-key');
    const body = {
      preset: this.root.querySelector('#provider-preset').value,
      base_url: this.root.querySelector('#provider-base').value.trim(),
      model: this.root.querySelector('#provider-model').value.trim(),
    };
    if (key.value.trim()) body.api_key = key.value.trim();
    status.textContent = 'Saving…';
    status.className = 'muted';
    try {
      await postJson('/api/provider', body);
    } catch (e) {
      status.textContent = refusal(e);
      status.className = 'error-text';
      return;
    }
    key.value = '';
    await this.loadProvider();
    status.textContent = 'Saved.';
    status.className = 'good';
    document.dispatchEvent(new CustomEvent('orvant:provider'));
  }

  async checkUpdate() {
    const status = this.root.querySelector('#update-status');
    const out = clear(this.root.querySelector('#update-out'));
    status.textContent = 'Checking…';
    let r;
    try {
      r = await getJson('/api/update-check');
    } catch (e) {
      status.textContent = refusal(e);
      return;
    }
    const current = r.current ? `This is version ${r.current}.` : '';
    if (!r.update) {
      status.textContent = `No update is waiting. ${current}`.trim();
      return;
    }
    status.textContent = current;
    const u = r.update;
    out.append(h('div', { class: 'update-offer', id: 'update-offer' },
      h('p', {}, h('strong', {}, `Version ${u.version} is ready.`)),
      u.notes ? h('div', { class: 'update-notes' }, String(u.notes)) : null,
      h('button', { type: 'button', class: 'primary', id: 'update-install', onclick: () => this.confirmUpdate(u) }, 'Install the update…')));
  }

  confirmUpdate(u) {
    const dialog = h('dialog', { class: 'confirm', id: 'update-confirm', 'aria-labelledby': 'update-confirm-h', 'aria-describedby': 'update-confirm-text' },
      h('h2', { id: 'update-confirm-h' }, `Install version ${u.version}?`),
      h('p', { id: 'update-confirm-text' }, 'The program will close to update, and the installer will open it again. Your project is saved as you go; a stream still running stops.'),
      h('div', { class: 'buttons' },
        h('button', { type: 'button', class: 'secondary', id: 'update-cancel', onclick: () => done(false) }, 'Not now'),
        h('button', { type: 'button', class: 'primary', id: 'update-apply', onclick: () => done(true) }, 'Close and update')));
    const done = async (go) => {
      dialog.close();
      dialog.remove();
      const status = this.root.querySelector('#update-status');
      if (!go) {
        status.textContent = 'Not now: it will be offered again.';
        this.root.querySelector('#update-install')?.focus();
        return;
      }
      status.textContent = 'Downloading and checking the update…';
      try {
        await postJson('/api/update-apply', {});
        status.textContent = 'The program is closing to update.';
      } catch (e) {
        status.textContent = refusal(e);
      }
    };
    dialog.addEventListener('cancel', () => done(false));
    document.body.append(dialog);
    dialog.showModal();
    dialog.querySelector('#update-cancel').focus();
  }
}
