// The project being written and the page preferences, both kept by the service.
import { getJson, postJson, setDeepThink } from './api.js';
import { debounce } from './dom.js';

export const AREAS = [
  { id: 'sermon', label: 'Sermon', blurb: 'A message to preach, from your study of the passage.' },
  { id: 'lesson', label: 'Lesson', blurb: 'A Bible-study lesson to teach a class or group.' },
  { id: 'devotional', label: 'Devotional', blurb: 'A short reading for one sitting.' },
];

// The service's names for each answer, as its blocker sentences use them.
export const FIELD_LABELS = {
  passage: 'the passage',
  audience: 'your audience',
  occasion: 'the occasion',
  stands_out: 'what stands out to you',
  meaning: 'what the passage is saying',
  context: 'what is happening around the passage',
  applies: 'how it applies to your people',
  resistance: 'where your people may struggle',
  main_point: 'your main point',
  my_story: 'your story',
};

export const STAGE_LABELS = {
  foundation: 'Foundation',
  observation: 'Observation',
  interpretation: 'Interpretation',
  application: 'Application',
  your_words: 'Your Words',
};

export const LENGTHS = [
  { value: '', label: 'The usual length for this kind of piece' },
  { value: 'full manuscript', label: 'Full manuscript (2400 to 3200 words)' },
  { value: 'short (devotional)', label: 'Short (600 to 900 words)' },
  { value: 'outline only', label: 'Outline only (350 to 700 words)' },
];

export function newProject(area) {
  return {
    type: area,
    topic: '',
    session: { title: '' },
    socratic: { area, answers: {} },
    stage: 0,
    screen: 'study',
    length: '',
    manuscript: '',
    ended: '',
    resources: [],
    coverage: [],
    fidelity: null,
  };
}

export const store = {
  project: null,
  prefs: {},
  listeners: new Set(),
  saveState: 'idle',
};

export function onChange(fn) {
  store.listeners.add(fn);
  return () => store.listeners.delete(fn);
}

function notify(what) {
  store.listeners.forEach((fn) => fn(what));
}

// The title the manuscript opens with (its first line, without Markdown marks).
export function manuscriptTitle(text) {
  const first = String(text || '')
    .split('\n')
    .map((l) => l.trim())
    .find((l) => l);
  if (!first) return '';
  return first.replace(/^#+\s*/, '').replace(/^[*_]+|[*_]+$/g, '').trim().slice(0, 160);
}

const autosave = debounce(async () => {
  const p = store.project;
  if (!p) return;
  p.topic = (p.socratic.answers.passage || '').trim();
  p.session = { ...(p.session || {}), title: p.session?.title || manuscriptTitle(p.manuscript) };
  store.saveState = 'saving';
  notify('saving');
  try {
    await postJson('/api/state', { area: p.type, snapshot: p });
    store.saveState = 'saved';
  } catch {
    store.saveState = 'failed';
  }
  notify('saved');
}, 700);

export function changed(what, { save = true } = {}) {
  if (save) autosave();
  notify(what);
}

export function saveNow() {
  autosave.flush();
}

export async function openProject(area) {
  let snapshot = null;
  try {
    snapshot = (await getJson('/api/state', { area })).snapshot;
  } catch {
    snapshot = null;
  }
  const fresh = newProject(area);
  store.project = snapshot && typeof snapshot === 'object' ? { ...fresh, ...snapshot, type: area } : fresh;
  store.project.socratic = { area, answers: { ...(store.project.socratic?.answers || {}) } };
  await savePrefs({ lastArea: area });
  notify('project');
  return store.project;
}

export function startOver(area) {
  store.project = newProject(area);
  changed('project');
}

export async function loadPrefs() {
  try {
    const prefs = await getJson('/api/prefs');
    store.prefs = prefs && typeof prefs === 'object' && !Array.isArray(prefs) ? prefs : {};
  } catch {
    store.prefs = {};
  }
  applyPrefs();
  return store.prefs;
}

export async function savePrefs(change) {
  Object.assign(store.prefs, change);
  applyPrefs();
  try {
    await postJson('/api/prefs', change);
  } catch {
    /* the page keeps working with its own copy */
  }
}

export const TEXT_SIZES = { small: '93.75%', normal: '106.25%', large: '118.75%', larger: '131.25%' };

export function applyPrefs(root = document.documentElement, fallbackTheme = 'light') {
  const theme = store.prefs.theme || fallbackTheme;
  root.dataset.theme = theme === 'system' ? systemTheme() : theme;
  root.style.fontSize = TEXT_SIZES[store.prefs.textSize] || TEXT_SIZES.normal;
  setDeepThink(!!store.prefs.deepThink);
}

function systemTheme() {
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

// A text's code points: the service counts positions that way.
export function cpSlice(text, start, end) {
  return Array.from(text).slice(start, end).join('');
}
