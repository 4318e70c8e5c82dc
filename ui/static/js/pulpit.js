// The pulpit view: the manuscript in large type, paged by keyboard, clicker or touch.
import { getJson } from './api.js';
import { h } from './dom.js';
import { store, loadPrefs } from './state.js';

const page = document.getElementById('main');
const started = Date.now();

function two(n) {
  return String(n).padStart(2, '0');
}

function tick() {
  const now = new Date();
  document.getElementById('clock').textContent = `${two(now.getHours())}:${two(now.getMinutes())}`;
  const s = Math.floor((Date.now() - started) / 1000);
  document.getElementById('elapsed').textContent = `${Math.floor(s / 60)}:${two(s % 60)}`;
}

function turn(direction) {
  window.scrollBy({ top: direction * window.innerHeight * 0.8, behavior: 'smooth' });
}

document.addEventListener('keydown', (e) => {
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
  const area = new URLSearchParams(location.search).get('area') || store.prefs.lastArea || 'sermon';
  let text = '';
  try {
    const { snapshot } = await getJson('/api/state', { area });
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
