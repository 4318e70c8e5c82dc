// The pulpit view: the manuscript in large type, paged by keyboard, clicker or touch.
import { getJson } from './api.js';
import { h } from './dom.js';
import { store, loadPrefs, savePrefs } from './state.js';

const page = document.getElementById('main');
const area = new URLSearchParams(location.search).get('area') || '';
// The desk the pastor came from, reopened on the same project.
const desk = area ? `/?area=${encodeURIComponent(area)}` : '/';
document.getElementById('pulpit-back').href = desk;

// The timer: time run before the last pause, and when it last started (null while paused).
const timer = { before: 0, since: Date.now() };
const pauseButton = document.getElementById('timer-pause');

function elapsedMs() {
  return timer.before + (timer.since === null ? 0 : Date.now() - timer.since);
}

function pauseOrResume() {
  if (timer.since === null) {
    timer.since = Date.now();
  } else {
    timer.before = elapsedMs();
    timer.since = null;
  }
  const paused = timer.since === null;
  pauseButton.textContent = paused ? 'Resume' : 'Pause';
  pauseButton.setAttribute('aria-pressed', paused ? 'true' : 'false');
  document.body.classList.toggle('timer-paused', paused);
  tick();
}

function resetTimer() {
  timer.before = 0;
  timer.since = timer.since === null ? null : Date.now();
  tick();
}

// Text sizes of the manuscript, in rem; the pastor's choice is kept.
const SIZES = [1.4, 1.7, 2.1, 2.5, 3, 3.6];
// A phone starts one step smaller.
let size = window.matchMedia && window.matchMedia('(max-width: 40rem)').matches ? 1 : 2;

function applySize() {
  page.style.fontSize = `${SIZES[size]}rem`;
  document.getElementById('pulpit-smaller').disabled = size === 0;
  document.getElementById('pulpit-larger').disabled = size === SIZES.length - 1;
}

function resize(step) {
  size = Math.min(SIZES.length - 1, Math.max(0, size + step));
  applySize();
  savePrefs({ pulpitSize: size });
  // Saving applies the desk's preferences; the pulpit keeps its own theme.
  document.documentElement.dataset.theme = store.prefs.pulpitTheme || 'dark';
}

pauseButton.addEventListener('click', pauseOrResume);
document.getElementById('timer-reset').addEventListener('click', resetTimer);
document.getElementById('pulpit-smaller').addEventListener('click', () => resize(-1));
document.getElementById('pulpit-larger').addEventListener('click', () => resize(1));

function two(n) {
  return String(n).padStart(2, '0');
}

function tick() {
  const now = new Date();
  document.getElementById('clock').textContent = `${two(now.getHours())}:${two(now.getMinutes())}`;
  const s = Math.floor(elapsedMs() / 1000);
  document.getElementById('elapsed').textContent = `${Math.floor(s / 60)}:${two(s % 60)}`;
}

function turn(direction) {
  window.scrollBy({ top: direction * window.innerHeight * 0.8, behavior: 'smooth' });
}

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    location.href = desk;
    return;
  }
  // The controls keep their own keys.
  if (e.target.closest && e.target.closest('.pulpit-bar, .pulpit-clock')) return;
  const forward = ['PageDown', 'ArrowDown', 'ArrowRight', ' ', 'Enter'];
  const back = ['PageUp', 'ArrowUp', 'ArrowLeft', 'Backspace'];
  if (forward.includes(e.key) && !e.shiftKey) turn(1);
  else if (back.includes(e.key) || (e.key === ' ' && e.shiftKey)) turn(-1);
  else if (e.key === 'Home') window.scrollTo({ top: 0 });
  else if (e.key === 'End') window.scrollTo({ top: document.body.scrollHeight });
  else return;
  e.preventDefault();
});

// A tap on the lower part of the screen turns forward, on the upper part back.
page.addEventListener('click', (e) => {
  if (window.getSelection().toString()) return;
  turn(e.clientY > window.innerHeight / 2 ? 1 : -1);
});

async function start() {
  await loadPrefs();
  document.documentElement.dataset.theme = store.prefs.pulpitTheme || 'dark';
  if (Number.isInteger(store.prefs.pulpitSize) && SIZES[store.prefs.pulpitSize]) size = store.prefs.pulpitSize;
  applySize();
  const shown = area || store.prefs.lastArea || 'sermon';
  let text = '';
  try {
    const { snapshot } = await getJson('/api/state', { area: shown });
    text = (snapshot && snapshot.manuscript) || '';
  } catch {
    text = '';
  }
  if (text) page.append((await import('./markdown.js')).renderMarkdown(text));
  else page.append(h('p', {}, 'There is no manuscript to preach yet.'));
  page.focus();
  tick();
  setInterval(tick, 1000);
  document.body.dataset.ready = 'true';
}

start();
