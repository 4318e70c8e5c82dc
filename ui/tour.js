// The first-run tour: a few words on the way through, shown once.
import { getJson, postJson } from '/static/js/api.js';
import { h } from '/static/js/dom.js';

const STEPS = [
  ['Welcome to ORVANT PRO', 'Choose what you are preparing: a sermon, a lesson or a devotional. Your work saves itself as you go.'],
  ['Plan, then study', 'Paste a brief or a passage in Plan and shape the outline. Then answer the questions of the five stages in your own words: the compose opens when your study is complete.'],
  ['Then write, check and deliver', 'The manuscript is written from your answers. Check every quotation against the KJV, refine it, save it, and preach it from the pulpit view. Research, Library, Series and Settings sit beside the journey; this tour waits under Settings, Help.'],
];

// again: shown from Help whatever the preferences say.
async function tour(again = false) {
  if (document.querySelector('dialog.tour')) return;
  if (!again) {
    let prefs = {};
    try {
      prefs = await getJson('/api/prefs');
    } catch {
      return;
    }
    if (prefs.tourDone) return;
  }
  let step = 0;
  const title = h('h2', { id: 'tour-title' });
  const text = h('p', { id: 'tour-text' });
  const next = h('button', { type: 'button', class: 'primary', id: 'tour-next' });
  const skip = h('button', { type: 'button', class: 'secondary', id: 'tour-skip' }, 'Skip the tour');
  const dialog = h('dialog', { class: 'tour', 'aria-labelledby': 'tour-title', 'aria-describedby': 'tour-text' },
    title, text, h('div', { class: 'buttons' }, skip, next));
  const finish = () => {
    dialog.close();
    dialog.remove();
    postJson('/api/prefs', { tourDone: true }).catch(() => {});
  };
  const showStep = () => {
    title.textContent = STEPS[step][0];
    text.textContent = STEPS[step][1];
    next.textContent = step === STEPS.length - 1 ? 'Begin' : 'Next';
  };
  next.addEventListener('click', () => {
    if (step === STEPS.length - 1) finish();
    else {
      step += 1;
      showStep();
    }
  });
  skip.addEventListener('click', finish);
  dialog.addEventListener('cancel', finish);
  showStep();
  document.body.append(dialog);
  dialog.showModal();
  next.focus();
}

if (document.body.dataset.ready) tour();
else document.addEventListener('orvant:ready', () => tour(), { once: true });
document.addEventListener('orvant:tour', () => tour(true));
