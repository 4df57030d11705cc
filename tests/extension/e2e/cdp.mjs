// A small DevTools protocol client over Chromium's debugging pipe (fd 3 in, fd 4 out),
// with flattened sessions so one connection drives pages and service workers alike.
import { EventEmitter } from 'node:events';

export class CdpPipe extends EventEmitter {
  constructor(toBrowser, fromBrowser) {
    super();
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.pending = new Map();
    this.buffer = Buffer.alloc(0);
    this.closed = false;
    fromBrowser.on('data', (chunk) => this.#receive(chunk));
    fromBrowser.on('close', () => this.#close(new Error('browser closed the debugging pipe')));
    fromBrowser.on('error', (error) => this.#close(error));
  }

  // Sends one command; `sessionId` addresses an attached target.
  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(new Error(`pipe closed before ${method}`));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.toBrowser.write(JSON.stringify(message) + '\0');
    });
  }

  // Resolves with the params of the first `method` event for which `accept` holds.
  waitForEvent(method, accept = () => true, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off(method, listener);
        reject(new Error(`no ${method} event within ${timeoutMs} ms`));
      }, timeoutMs);
      const listener = (params, sessionId) => {
        if (!accept(params, sessionId)) return;
        clearTimeout(timer);
        this.off(method, listener);
        resolve(params);
      };
      this.on(method, listener);
    });
  }

  #receive(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    let end;
    while ((end = this.buffer.indexOf(0)) >= 0) {
      const text = this.buffer.subarray(0, end).toString('utf8');
      this.buffer = this.buffer.subarray(end + 1);
      this.#dispatch(JSON.parse(text));
    }
  }

  #dispatch(message) {
    if (message.id !== undefined) {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    this.emit(message.method, message.params, message.sessionId);
  }

  #close(error) {
    if (this.closed) return;
    this.closed = true;
    for (const call of this.pending.values()) call.reject(error);
    this.pending.clear();
  }
}
