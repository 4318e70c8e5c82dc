// Every request goes through here, so each one carries the Deep Think header.
import { SseReader, frameValue } from './sse.js';

let deepThink = false;

export function setDeepThink(on) {
  deepThink = !!on;
}

export function deepThinkOn() {
  return deepThink;
}

function headers(extra) {
  return { 'x-orvant-deep': deepThink ? '1' : '0', ...extra };
}

export class HttpError extends Error {
  constructor(status, body) {
    super((body && body.error) || `status ${status}`);
    this.status = status;
    this.body = body;
  }
}

async function answer(response) {
  let body = null;
  const type = response.headers.get('content-type') || '';
  if (type.includes('json')) body = await response.json().catch(() => null);
  else body = await response.text().catch(() => '');
  if (!response.ok) throw new HttpError(response.status, body);
  return body;
}

export async function getJson(path, query) {
  const url = query ? `${path}?${new URLSearchParams(query)}` : path;
  return answer(await fetch(url, { headers: headers() }));
}

export async function postJson(path, body) {
  return answer(
    await fetch(path, {
      method: 'POST',
      headers: headers({ 'content-type': 'application/json' }),
      body: JSON.stringify(body ?? {}),
    }),
  );
}

// A POST whose answer is a file: resolves to the Blob and the file name from Content-Disposition.
export async function postForFile(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: headers({ 'content-type': 'application/json' }),
    body: JSON.stringify(body ?? {}),
  });
  if (!response.ok) throw new HttpError(response.status, await response.json().catch(() => null));
  const disposition = response.headers.get('content-disposition') || '';
  let name = '';
  const star = /filename\*=UTF-8''([^;]+)/i.exec(disposition);
  const plain = /filename="([^"]*)"/i.exec(disposition);
  if (star) name = decodeURIComponent(star[1]);
  else if (plain) name = plain[1];
  return { blob: await response.blob(), name };
}

// POSTs and reads the event stream, calling onEvent(name, value) per frame. Resolves when the
// stream ends; rejects with HttpError when the route refuses before streaming (400, 403).
// An abort through signal resolves with {aborted: true}.
export async function postStream(path, body, onEvent, signal) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: headers({ 'content-type': 'application/json', accept: 'text/event-stream' }),
      body: JSON.stringify(body ?? {}),
      signal,
    });
  } catch (e) {
    if (signal && signal.aborted) return { aborted: true };
    throw e;
  }
  if (!response.ok) await answer(response);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const sse = new SseReader();
  // A network chunk can hold thousands of events: hand them over in slices with a pause
  // between, so the page keeps painting and answering while a fast stream arrives.
  const deliver = async (frames) => {
    for (let i = 0; i < frames.length; i += 400) {
      if (i) await new Promise((r) => setTimeout(r, 0));
      for (const f of frames.slice(i, i + 400)) onEvent(f.event, frameValue(f));
    }
  };
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      await deliver(sse.push(decoder.decode(value, { stream: true })));
    }
  } catch (e) {
    if (signal && signal.aborted) return { aborted: true };
    throw e;
  }
  await deliver(sse.push(decoder.decode()));
  await deliver(sse.end());
  return { aborted: false };
}

// Sends a file as the raw request body (the upload routes read no form encoding), reporting
// progress through onProgress(fraction); fetch cannot report upload progress, so this is XHR.
// Resolves to {status, body} whatever the status: the upload routes explain refusals in the body.
export function uploadFile(path, file, { query, onProgress } = {}) {
  const url = query ? `${path}?${new URLSearchParams(query)}` : path;
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    for (const [k, v] of Object.entries(headers({ 'x-filename': encodeURIComponent(file.name) }))) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (e) => e.lengthComputable && onProgress && onProgress(e.loaded / e.total);
    xhr.upload.onload = () => onProgress && onProgress(1);
    xhr.onload = () => {
      let body = null;
      try {
        body = JSON.parse(xhr.responseText);
      } catch {
        body = { error: xhr.responseText };
      }
      resolve({ status: xhr.status, body });
    };
    xhr.onerror = () => reject(new Error('The upload did not reach the service.'));
    xhr.send(file);
  });
}
