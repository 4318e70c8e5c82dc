// The study desk: one page, one screen at a time, the project autosaved as the writer works.
import { getJson, setDeepThink } from './api.js';
import { h, clear, icon, toast, debounce } from './dom.js';
import { store, onChange, loadPrefs, savePrefs, openProject, archiveAndStartOver, reopenArchived, AREAS, TEXT_SIZES } from './state.js';
import { Study } from './study.js';
import { Compose } from './compose.js';
import { Check } from './check.js';
import { Refine } from './refine.js';
import { Deliver } from './deliver.js';
import { Plan } from './plan.js';
import { Research } from './research.js';
import { Library } from './library.js';
import { Series } from './series.js';
import { Pieces } from './pieces.js';
import { Settings } from './settings.js';
import { PassagePane } from './passage.js';

const phone = document.body.dataset.layout === 'phone';
// The screens, in the order of the navigation. view: makes the screen's object on its root;
// enter: the method that shows it (render when not said); tool: beside the journey, needing no open
// project; phone: on the phone page too; passage: the passage pane stands beside it (not on the phone).
const SCREEN_TABLE = [
  { id: 'home', label: 'Home', view: (root) => ({ root, render: renderHome }), phone: true },
  { id: 'plan', label: 'Plan', view: (root) => new Plan(root), phone: false },
  { id: 'study', label: 'Study', view: (root) => new Study(root, { onCompose: () => show('compose') }), enter: 'load', phone: true, passage: true },
  { id: 'compose', label: 'Compose', phone: true,
    view: (root) => new Compose(root, { onCheck: phone ? null : () => show('check'), onStudy: () => show('study'), preachHere: phone }), passage: true },
  { id: 'check', label: 'Check', view: (root) => new Check(root), enter: 'open', phone: false, passage: true },
  { id: 'refine', label: 'Refine', view: (root) => new Refine(root), phone: false, passage: true },
  { id: 'deliver', label: 'Deliver', view: (root) => new Deliver(root), phone: false },
  { id: 'research', label: 'Research', view: (root) => new Research(root), tool: true, phone: false },
  { id: 'library', label: 'Library', view: (root) => new Library(root), tool: true, phone: false },
  { id: 'series', label: 'Series', view: (root) => new Series(root), tool: true, phone: false },
  { id: 'pieces', label: 'Pieces', view: (root) => new Pieces(root), tool: true, phone: false },
  { id: 'settings', label: 'Settings', view: (root) => new Settings(root), tool: true, phone: false },
];
const SCREENS = SCREEN_TABLE.filter((s) => !phone || s.phone);
const screen = (id) => SCREENS.find((s) => s.id === id);
const isTool = (id) => !!screen(id)?.tool;
// A screen of the journey a project can be reopened at.
const isJourney = (id) => id !== 'home' && !!screen(id) && !isTool(id);

const ICONS = {
  sun: 'M12 7a5 5 0 1 0 0 10 5 5 0 0 0 0-10zm0-5v3m0 14v3M2 12h3m14 0h3M4.9 4.9 7 7m10 10 2.1 2.1M4.9 19.1 7 17m10-10 2.1-2.1',
  moon: 'M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z',
};

const main = document.getElementById('main');
const views = {};
// Each screen's own section (a screen with the passage pane draws into a part of it).
const frames = {};
const panes = {};
let current = '';

function header() {
  const firstTool = SCREENS.find((s) => s.tool)?.id;
  const nav = h('nav', { 'aria-label': 'Screens' }, h('ul', {}, SCREENS.map(({ id, label }) =>
    h('li', { class: id === firstTool ? 'nav-gap' : null }, h('button', { type: 'button', class: 'nav', dataset: { screen: id }, onclick: () => show(id) }, label)))));
  const size = h('select', { id: 'text-size', onchange: () => savePrefs({ textSize: size.value }) },
    Object.keys(TEXT_SIZES).map((k) => h('option', { value: k, selected: (store.prefs.textSize || 'normal') === k },
      k[0].toUpperCase() + k.slice(1))));
  const dark = () => document.documentElement.dataset.theme === 'dark';
  const theme = h('button', { type: 'button', class: 'icon-button', id: 'theme', 'aria-pressed': dark() ? 'true' : 'false',
    'aria-label': 'Dark theme', onclick: () => {
      savePrefs({ theme: dark() ? 'light' : 'dark' });
      theme.setAttribute('aria-pressed', dark() ? 'true' : 'false');
      clear(theme).append(icon(dark() ? ICONS.sun : ICONS.moon));
    } }, icon(dark() ? ICONS.sun : ICONS.moon));
  // The system's setting changed while no theme is picked: the button shows what is on screen.
  document.addEventListener('orvant:theme', () => {
    theme.setAttribute('aria-pressed', dark() ? 'true' : 'false');
    clear(theme).append(icon(dark() ? ICONS.sun : ICONS.moon));
  });
  const deep = h('input', { type: 'checkbox', id: 'deep', role: 'switch', checked: !!store.prefs.deepThink,
    onchange: () => savePrefs({ deepThink: deep.checked }) });
  // Deep Think needs the user's own provider; without one the switch stays off and says why.
  const checkDeep = () => getJson('/api/library').then((lib) => {
    if (lib && lib.deep) {
      deep.disabled = false;
      deep.closest('label').title = 'Send this work to your own AI provider';
      return;
    }
    deep.checked = false;
    deep.disabled = true;
    setDeepThink(false);
    deep.closest('label').title = 'Deep Think needs your own AI provider, set up in Settings.';
  }).catch(() => {});
  checkDeep();
  // A provider saved in Settings makes the switch usable at once.
  document.addEventListener('orvant:provider', checkDeep);
  const bar = h('header', { class: 'topbar' },
    h('a', { class: 'brand', href: '/splash' }, h('span', { class: 'brand-mark', 'aria-hidden': 'true' }, 'O'), 'ORVANT PRO'),
    nav,
    h('div', { class: 'tools' },
      h('span', { id: 'save-state', class: 'muted', 'aria-live': 'polite' }),
      h('label', { class: 'switch', for: 'deep', title: 'Send this work to your own AI provider' }, deep, h('span', {}, 'Deep Think')),
      h('label', { class: 'visually-hidden', for: 'text-size' }, 'Text size'), size,
      theme));
  // The bar wraps to two rows at many widths and text sizes: what sticks below it keeps clear of it.
  if (window.ResizeObserver) {
    new ResizeObserver(() => document.documentElement.style.setProperty('--topbar-h', `${bar.offsetHeight}px`)).observe(bar);
  }
  return bar;
}

function updateNav() {
  for (const b of document.querySelectorAll('button.nav')) {
    const id = b.dataset.screen;
    b.toggleAttribute('aria-current', id === current);
    if (id === current) b.setAttribute('aria-current', 'page');
    b.disabled = id !== 'home' && !isTool(id) && !store.project;
  }
}

function updateSaveState() {
  const el = document.getElementById('save-state');
  if (!el) return;
  el.textContent = { saving: 'Saving…', saved: 'Saved', failed: 'Not saved' }[store.saveState] || '';
}

async function show(id) {
  if (id !== 'home' && !isTool(id) && !store.project) id = 'home';
  current = id;
  if (store.project && id !== 'home' && !isTool(id)) {
    store.project.screen = id;
  }
  updateNav();
  for (const [name, frame] of Object.entries(frames)) frame.hidden = name !== id;
  const view = views[id];
  await view[screen(id).enter || 'render']();
  panes[id]?.refresh();
  const heading = view.root.querySelector('h2');
  if (heading && document.activeElement === document.body) heading.focus({ preventScroll: true });
  window.scrollTo(0, 0);
  if (store.project && !isTool(id)) savePrefs({ lastScreen: id });
}

function when(saved) {
  if (!saved) return '';
  const d = new Date(saved);
  return Number.isNaN(d.getTime()) ? saved : d.toLocaleString([], { dateStyle: 'medium', timeStyle: 'short' });
}

async function begin(area) {
  await openProject(area);
  const at = store.project.screen;
  await show(isJourney(at) ? at : 'study');
}

function fetchHome() {
  return Promise.all([
    getJson('/api/states').catch(() => ({})),
    phone ? Promise.resolve([]) : getJson('/api/sermons').catch(() => null),
    getJson('/api/projects').catch(() => []),
  ]);
}

// "Start a new sermon": the current one goes under Your projects first, never away.
async function startNew(area) {
  try {
    if (await archiveAndStartOver(area)) toast("Last week's study is kept under Your projects");
  } catch {
    return toast('The current project could not be put away, so nothing was changed.');
  }
  await show('study');
}

async function reopen(project) {
  try {
    await reopenArchived(project.id, project.area);
  } catch {
    return toast('That project could not be opened.');
  }
  const at = store.project.screen;
  await show(isJourney(at) ? at : 'study');
}

const areaLabel = (area) => AREAS.find((a) => a.id === area)?.label || area;

// The first home page uses what was asked for while the preferences loaded.
let homeData = null;

async function renderHome() {
  const root = views.home.root;
  const data = homeData || fetchHome();
  homeData = null;
  const [states, pieces, archived] = await data;
  clear(root);
  const saved = Object.entries(states || {}).filter(([area]) => AREAS.some((a) => a.id === area));
  const earlier = (Array.isArray(archived) ? archived : []).filter((p) => AREAS.some((a) => a.id === p.area));
  root.append(
    h('div', { class: 'home' },
      h('h2', { tabindex: '-1', id: 'home-title' }, 'What are you preparing?'),
      h('ul', { class: 'areas' }, AREAS.map((a) => {
        const has = saved.find(([area]) => area === a.id);
        return h('li', {}, h('button', { type: 'button', class: 'area-card', id: `area-${a.id}`, onclick: () => begin(a.id) },
          h('span', { class: 'area-name' }, a.label),
          h('span', { class: 'area-blurb' }, a.blurb),
          has ? h('span', { class: 'area-resume' }, 'Picks up your saved work') : null));
      })),
      h('section', { class: 'panel', 'aria-labelledby': 'reopen-title' },
        h('h3', { id: 'reopen-title' }, 'Your projects'),
        saved.length
          ? h('ul', { class: 'plain-list', id: 'current-projects' }, saved.map(([area, s]) => h('li', {},
            h('button', { type: 'button', class: 'link', onclick: () => begin(area) },
              `${areaLabel(area)}: ${s.title || s.topic || 'untitled'}`),
            h('span', { class: 'muted' }, ` saved ${when(s.saved)}`),
            h('button', { type: 'button', class: 'link quiet start-new', id: `new-${area}`, onclick: () => startNew(area) },
              `Start a new ${area}`))))
          : h('p', { class: 'muted' }, 'Nothing yet. Your work saves itself as you go.'),
        earlier.length
          ? [h('h4', { id: 'earlier-title' }, 'Earlier projects'),
            h('ul', { class: 'plain-list', id: 'earlier-projects', 'aria-labelledby': 'earlier-title' }, earlier.map((p) => h('li', {},
              h('button', { type: 'button', class: 'link reopen', onclick: () => reopen(p) },
                `${areaLabel(p.area)}: ${p.title || p.topic || 'untitled'}`),
              h('span', { class: 'muted' }, ` saved ${when(p.saved)}`))))]
          : null),
      phone ? null : h('section', { class: 'panel', 'aria-labelledby': 'recent-title' },
        h('h3', { id: 'recent-title' }, 'Saved pieces'),
        pieces === null
          ? h('p', { class: 'muted' }, 'The list of saved pieces is not available.')
          : pieces.length
            ? h('ul', { class: 'plain-list' }, pieces.slice(0, 12).map((piece) => h('li', {},
              h('button', { type: 'button', class: 'link', onclick: () => readPiece(piece.id) }, piece.title),
              h('span', { class: 'muted' }, ` ${piece.type}${piece.created ? ', ' + piece.created : ''}`))))
            : h('p', { class: 'muted' }, 'Pieces you save into the library appear here.')),
      h('div', { id: 'reader' }),
    ),
  );
}

async function readPiece(id) {
  const reader = document.getElementById('reader');
  clear(reader);
  try {
    const [piece, { renderMarkdown }] = await Promise.all([getJson('/api/sermon', { id }), import('./markdown.js')]);
    reader.append(h('article', { class: 'panel reading', 'aria-label': piece.title },
      h('h3', {}, piece.title), h('div', { class: 'manuscript' }, renderMarkdown(piece.text))));
    reader.querySelector('article h3').setAttribute('tabindex', '-1');
    reader.querySelector('article h3').focus();
  } catch {
    reader.append(h('p', { class: 'error-text' }, 'That piece could not be opened.'));
  }
}

// Where a message asks the pastor to press Try again, a Try again button stands beside it: it does
// again what was last asked on that screen.
function offerTryAgain() {
  const lastAction = new WeakMap();
  main.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    const frame = e.target.closest('section.screen');
    if (button && frame && !button.classList.contains('try-again') && !button.classList.contains('link')) lastAction.set(frame, button);
  }, true);
  const offer = (el) => {
    if (!(el instanceof HTMLElement) || el.closest('.try-again-row') || !/press Try again/.test(el.textContent)) return;
    const said = [...el.querySelectorAll('*')].find((c) => c.children.length === 0 && /press Try again/.test(c.textContent)) || el;
    if (said.nextElementSibling?.classList.contains('try-again')) return;
    const frame = said.closest('section.screen');
    said.after(h('button', { type: 'button', class: 'secondary small try-again', onclick: (e) => {
      e.currentTarget.remove();
      // The screen may have drawn its buttons afresh since: the same button is found by its id.
      let again = frame && lastAction.get(frame);
      if (again && !again.isConnected && again.id) again = frame.querySelector(`#${CSS.escape(again.id)}`);
      if (again && again.isConnected && !again.disabled) again.click();
      else if (frame) show(frame.id.replace(/^screen-/, ''));
    } }, 'Try again'));
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType === Node.TEXT_NODE) offer(node.parentElement);
        else offer(node);
      }
    }
  }).observe(main, { childList: true, subtree: true, characterData: false });
}

async function start() {
  homeData = fetchHome();
  await loadPrefs();
  document.getElementById('shell')?.remove();
  document.body.prepend(h('a', { class: 'skip', href: '#main' }, 'Skip to the content'), header());
  for (const { id, view, passage } of SCREENS) {
    const frame = h('section', { class: `screen screen-${id}`, id: `screen-${id}`, hidden: true });
    main.append(frame);
    frames[id] = frame;
    if (passage && !phone) {
      const root = h('div', { class: 'screen-main' });
      const pane = h('aside', { class: 'passage-pane', id: `passage-${id}` });
      frame.classList.add('with-passage');
      frame.append(root, pane);
      views[id] = view(root);
      panes[id] = new PassagePane(pane, { screen: id });
    } else {
      views[id] = view(frame);
    }
  }
  if (!phone) {
    document.addEventListener('orvant:show', (e) => show(e.detail));
    // A source name or a passage opens its note in the Library.
    document.addEventListener('orvant:open-note', async (e) => {
      await show('library');
      if (e.detail.strongs) views.library.openStrongs(e.detail.strongs);
      else await views.library.openNote(e.detail.path, e.detail.heading || '');
    });
  }
  offerTryAgain();
  const refreshPane = debounce(() => panes[current]?.refresh(), 600);
  onChange((what) => {
    if (what === 'saving' || what === 'saved') updateSaveState();
    if (what === 'answers' || what === 'project') refreshPane();
  });
  const params = new URLSearchParams(location.search);
  const area = params.get('area') || (store.prefs.lastArea && !params.has('home') ? store.prefs.lastArea : '');
  if (area && AREAS.some((a) => a.id === area) && store.prefs.lastScreen && store.prefs.lastScreen !== 'home') {
    await openProject(area);
    await show(isJourney(store.project.screen) || store.project.screen === 'home' ? store.project.screen : 'study');
  } else {
    await show('home');
  }
  homeData = null;
  document.body.dataset.ready = 'true';
  document.dispatchEvent(new CustomEvent('orvant:ready'));
}

start();
