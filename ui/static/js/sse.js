// A reader of server-sent-event frames: "event:" and "data:" lines, a blank line ends a frame.
// Network chunks may split a frame (or a line, or a CRLF pair) anywhere; push() keeps the rest.

export class SseReader {
  constructor() {
    this.buffer = '';
    this.event = '';
    this.data = [];
  }

  // Feeds one decoded chunk; returns the frames it completed, each {event, data} with data as text.
  push(chunk) {
    this.buffer += chunk;
    const frames = [];
    const text = this.buffer;
    const eol = /\r\n|\r|\n/g;
    let from = 0;
    // One pass over the text, cut once at the end: a chunk holding thousands of events costs
    // linear time, not a copy of the rest per line.
    for (let m; (m = eol.exec(text)); ) {
      // A lone CR at the very end may be the first half of CRLF: wait for the next chunk.
      if (m[0] === '\r' && m.index === text.length - 1) break;
      this.line(text.slice(from, m.index), frames);
      from = m.index + m[0].length;
    }
    this.buffer = text.slice(from);
    return frames;
  }

  // Ends the input: a frame without its closing blank line is still delivered.
  end() {
    const frames = [];
    if (this.buffer) this.line(this.buffer, frames);
    this.buffer = '';
    this.line('', frames);
    return frames;
  }

  line(line, frames) {
    if (line === '') {
      if (this.data.length || this.event) {
        frames.push({ event: this.event || 'message', data: this.data.join('\n') });
      }
      this.event = '';
      this.data = [];
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.event = value;
    else if (field === 'data') this.data.push(value);
  }
}

// The frame's data as JSON, or the raw text when it is not JSON.
export function frameValue(frame) {
  try {
    return JSON.parse(frame.data);
  } catch {
    return frame.data;
  }
}
