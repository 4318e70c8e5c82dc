// The start page: is the writing desk ready, what the library holds, and the way in.
import { getJson } from './api.js';
import { h, clear } from './dom.js';
import { loadPrefs } from './state.js';

const desk = document.getElementById('desk');
const retry = document.getElementById('retry');

async function checkDesk() {
  retry.hidden = true;
  desk.textContent = 'Checking the writing desk…';
  try {
    const p = await getJson('/api/preflight');
    desk.className = p.ready ? 'good' : 'warn';
    desk.textContent = p.ready ? 'The writing desk is ready.' : p.message;
    retry.hidden = !!p.ready;
  } catch {
    desk.className = 'warn';
    desk.textContent = 'The service did not answer.';
    retry.hidden = false;
  }
}

async function library() {
  const box = document.getElementById('library');
  try {
    const lib = await getJson('/api/library');
    clear(box).append(
      h('dl', { class: 'facts' },
        h('dt', {}, 'Bible chapters (KJV)'), h('dd', {}, String(lib.kjv ?? 0)),
        h('dt', {}, 'Commentary notes'), h('dd', {}, String(lib.commentary_notes ?? 0)),
        h('dt', {}, 'Commentary series'),
        h('dd', {}, lib.series && lib.series.length ? lib.series.join(', ') : 'none yet')),
    );
  } catch {
    clear(box).append(h('p', { class: 'muted' }, 'The library summary is not available.'));
  }
}

retry.addEventListener('click', checkDesk);
loadPrefs();
checkDesk();
library();
