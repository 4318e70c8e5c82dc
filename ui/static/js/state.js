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
    drafts: [],
  };
}

// How a manuscript came to be, as the list of earlier drafts names it.
export const DRAFT_HOW = {
  compose: 'Written',
  continue: 'Continued',
  stopped: 'Stopped part way',
  refine: 'Refined',
  mend: 'Scripture mended',
  hand: 'Edited by hand',
  story: 'Your story put back',
  piece: 'Opened from a saved piece',
  restored: 'Brought back',
};
// At least ten earlier drafts are kept with each project; more costs the autosave little.
export const DRAFTS_KEPT = 20;

// Sets a text aside as an earlier draft of the project (newest first), unless it is blank or the
// newest one already.
export function keepDraft(text, how, when = new Date().toISOString()) {
  const p = store.project;
  if (!p || !String(text || '').trim()) return;
  p.drafts = Array.isArray(p.drafts) ? p.drafts : [];
  if (p.drafts[0]?.text === text) return;
  p.drafts.unshift({ text, when, how: how || 'compose' });
  p.drafts.length = Math.min(p.drafts.length, DRAFTS_KEPT);
}

// Replaces the manuscript; the one it replaces stays among the drafts. Hand edits of one sitting
// are one draft: only the text before the first keystroke is set aside.
export function setManuscript(text, how) {
  const p = store.project;
  if (!p) return;
  if (text !== p.manuscript && !(how === 'hand' && p.madeBy === 'hand')) keepDraft(p.manuscript, p.madeBy, p.madeAt);
  p.manuscript = text;
  p.madeBy = how;
  p.madeAt = new Date().toISOString();
}

// Brings an earlier draft back as the manuscript; the manuscript it replaces becomes a draft.
export function bringBackDraft(index) {
  const p = store.project;
  const draft = p?.drafts?.[index];
  if (!draft) return false;
  p.drafts.splice(index, 1);
  keepDraft(p.manuscript, p.madeBy, p.madeAt);
  p.manuscript = draft.text;
  p.madeBy = 'restored';
  p.madeAt = new Date().toISOString();
  p.undoRewrite = false;
  // The notes on the text that was showing do not speak of this one; a stopped draft can be continued.
  p.fidelity = null;
  p.coverage = [];
  p.resources = [];
  p.ended = draft.how === 'stopped' ? 'early' : 'done';
  changed('manuscript');
  return true;
}

// Whether a project holds anything the writer would miss.
export function hasWork(p) {
  if (!p) return false;
  const answers = Object.values(p.socratic?.answers || {});
  return answers.some((a) => String(a || '').trim()) || !!String(p.manuscript || '').trim() || !!(p.drafts && p.drafts.length);
}

// The area a saved piece reopens in: the teaching kinds open as a lesson.
export function areaOfPiece(type) {
  if (type === 'devotional') return 'devotional';
  if (type === 'lesson' || type === 'notes' || type === 'handout') return 'lesson';
  return 'sermon';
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
  // The working title follows the manuscript's first line until the pastor gives one by hand.
  const session = p.session || {};
  const derived = manuscriptTitle(p.manuscript);
  const byHand = !!session.title && session.title !== session.autoTitle;
  p.session = byHand ? session : { ...session, title: derived || session.title || '', autoTitle: derived || session.autoTitle || '' };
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
  return autosave.flush();
}

// Drops a save still waiting, so it cannot write back a project that was just put away.
export function cancelSave() {
  autosave.cancel();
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
  if (!Array.isArray(store.project.drafts)) store.project.drafts = [];
  await savePrefs({ lastArea: area });
  notify('project');
  return store.project;
}

export function startOver(area, from = {}) {
  store.project = { ...newProject(area), ...from };
  changed('project');
}

// Puts the current project of an area into the archive (Your projects) and starts an empty one.
// A project without any work is simply replaced. Resolves whether anything was archived.
export async function archiveAndStartOver(area, from = {}) {
  if (store.project?.type === area) await saveNow();
  let archived = false;
  let current = store.project?.type === area ? store.project : null;
  if (!current) {
    try {
      current = (await getJson('/api/state', { area })).snapshot;
    } catch {
      current = null;
    }
  }
  if (hasWork(current)) {
    const r = await postJson('/api/project-archive', { area });
    archived = !!(r && r.ok);
    if (!archived) throw new Error('not archived');
  }
  cancelSave();
  startOver(area, from);
  await saveNow();
  await savePrefs({ lastArea: area });
  return archived;
}

// Makes an archived project current again (the service archives the current one of its area first).
export async function reopenArchived(id, area) {
  if (store.project && store.project.type === area) await saveNow();
  // An empty project in its place is not worth a line under Your projects.
  let current = null;
  try {
    current = (await getJson('/api/state', { area })).snapshot;
  } catch {
    current = null;
  }
  if (current && !hasWork(current)) {
    const put = await postJson('/api/project-archive', { area });
    if (put && put.ok) await postJson('/api/project-delete', { id: put.id });
  }
  const r = await postJson('/api/project-restore', { id });
  if (!r || !r.ok) throw new Error('not restored');
  cancelSave();
  const kind = r.snapshot?.type || area || 'sermon';
  return openProject(AREAS.some((a) => a.id === kind) ? kind : 'sermon');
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

// Until the pastor picks a theme, the page follows the system's light or dark setting, also when it
// changes while the page is open.
export function applyPrefs(root = document.documentElement, fallbackTheme = 'system') {
  const theme = store.prefs.theme || fallbackTheme;
  root.dataset.theme = theme === 'system' ? systemTheme() : theme;
  root.style.fontSize = TEXT_SIZES[store.prefs.textSize] || TEXT_SIZES.normal;
  setDeepThink(!!store.prefs.deepThink);
}

function systemTheme() {
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

if (typeof window !== 'undefined' && window.matchMedia) {
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener?.('change', () => {
    if ((store.prefs.theme || 'system') !== 'system' || document.body?.classList.contains('pulpit-page')) return;
    applyPrefs();
    document.dispatchEvent(new CustomEvent('orvant:theme'));
  });
}

// A text's code points: the service counts positions that way.
export function cpSlice(text, start, end) {
  return Array.from(text).slice(start, end).join('');
}
