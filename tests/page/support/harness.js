// kova-harness as a child process: one JSON request per line in, replies and
// events per line out. Replies are matched to calls by id.
'use strict';
const { spawn } = require('node:child_process');
const readline = require('node:readline');

class Harness {
  constructor(binary, { cwd, env, args = [] } = {}) {
    this.process = spawn(binary, args, { cwd, env, stdio: ['pipe', 'pipe', 'inherit'] });
    this.pending = new Map();
    this.nextId = 1;
    this.eventListeners = new Set();
    this.exited = new Promise((resolve) => this.process.on('exit', (code) => resolve(code)));
    readline.createInterface({ input: this.process.stdout }).on('line', (line) => this.receive(line));
    this.exited.then(() => {
      for (const settle of this.pending.values()) settle({ err: 'kova-harness ended' });
      this.pending.clear();
    });
  }

  receive(line) {
    const message = JSON.parse(line);
    if ('event' in message) {
      for (const listener of this.eventListeners) listener(message.event, message.payload);
      return;
    }
    const settle = this.pending.get(message.id);
    if (!settle) return;
    this.pending.delete(message.id);
    settle('err' in message ? { err: message.err } : { ok: message.ok });
  }

  // Resolves with {ok: value} or {err: text}; never rejects. With `bytes` the
  // call carries a raw-bytes payload instead of its arguments.
  call(cmd, args, { bytes = false } = {}) {
    const id = this.nextId++;
    const request = bytes ? { id, cmd, bytes: true } : { id, cmd, args: args === undefined ? {} : args };
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.process.stdin.write(JSON.stringify(request) + '\n');
    });
  }

  // Stops and restarts reading the harness's output. Its writes block once the
  // pipe is full, so a run that reports progress holds at its next report:
  // tests hold a run this way instead of racing it.
  holdOutput() {
    this.process.stdout.pause();
  }

  releaseOutput() {
    this.process.stdout.resume();
  }

  onEvent(listener) {
    this.eventListeners.add(listener);
    return () => this.eventListeners.delete(listener);
  }

  async close() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.stdin.end();
    return this.exited;
  }
}

module.exports = { Harness };
