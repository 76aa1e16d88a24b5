// sheetstream: the text and properties of SpreadsheetML 2003 workbooks, read
// by the same filter and host core as the sheetstream command, compiled to
// WebAssembly. What comes out is what `sheetstream --json` and `--jsonl`
// print, byte for byte.
//
// The reader pulls the source's bytes synchronously as it goes, so memory
// stays constant however large the file: in Node from a file descriptor, in
// a Web Worker through FileReaderSync. On a page's main thread, where
// neither exists, every call runs in a Worker of the package's own.
import * as core from "./core.js";

export { SheetstreamError, DEFAULT_CELLS_PER_READ, NO_RECOVERIES } from "./core.js";

const onMainThread =
  typeof window === "object" && typeof document === "object" && typeof FileReaderSync === "undefined";

async function ready() {
  await core.nodeFileSystem();
  await core.loadModule();
}

// A Blob where nothing reads one synchronously (Node): its bytes, when
// {copy: true} allows holding them; otherwise openSource refuses it.
async function readable(source, options) {
  if (options.copy && typeof Blob !== "undefined" && source instanceof Blob && typeof FileReaderSync === "undefined") {
    const name = core.nameOf(source, options);
    return { source: new Uint8Array(await source.arrayBuffer()), options: { ...options, name } };
  }
  return { source, options };
}

function abortError(signal) {
  if (signal.reason !== undefined) return signal.reason;
  const error = new Error("the operation was aborted");
  error.name = "AbortError";
  return error;
}

/**
 * The record `sheetstream --json` prints for the document, as an object:
 * file, properties, sheets, recoveries when the reader read past damaged
 * spots, and error for a document that failed ({strict: true}: a damaged
 * spot fails it). Throws a SheetstreamError only for a source it cannot
 * open.
 */
export async function read(source, options = {}) {
  if (onMainThread) return viaWorker("read", source, options);
  await ready();
  ({ source, options } = await readable(source, options));
  const opened = core.openSource(source, options);
  if (opened.failure) throw core.openFailure(opened, options);
  return JSON.parse(core.jsonlSync(opened, options).line);
}

/**
 * The document's `sheetstream --jsonl` line, with its newline, written by
 * the CLI's own renderer, and the exit code the CLI gives the document.
 * Never throws for the document: a path that cannot be opened gives the
 * CLI's error line.
 */
export async function readJsonl(source, options = {}) {
  if (onMainThread) return viaWorker("readJsonl", source, options);
  await ready();
  ({ source, options } = await readable(source, options));
  return core.jsonlSync(core.openSource(source, options), options);
}

/**
 * The document's cells in order, read a chunk at a time: strings, or
 * {sheet, text} with {withSheet: true}. A failure throws a SheetstreamError
 * (kind, line, column, reason, recoveries) after the cells read before it.
 * Once the cells are over, the iterator's recoveries is the damaged spots
 * read past ({count, first}; null before then); {strict: true} fails at
 * the first instead.
 */
export function iterCells(source, options = {}) {
  if (onMainThread) return cellsViaWorker(source, options);
  return new CellIterator(source, options);
}

// An async iterator of its own rather than an async generator: a generator
// takes several turns of the microtask queue per cell, which on a stream of
// short cells costs as much as reading them.
class CellIterator {
  constructor(source, options) {
    this.source = source;
    this.options = options;
    this.reader = null;
    this.done = false;
  }

  [Symbol.asyncIterator]() {
    return this;
  }

  get recoveries() {
    return this.reader === null ? null : this.reader.recoveries;
  }

  next() {
    if (this.done) return Promise.resolve({ value: undefined, done: true });
    if (this.reader === null) return this.start();
    const cell = this.reader.take();
    if (cell !== undefined) return Promise.resolve({ value: cell, done: false });
    return this.refill();
  }

  async start() {
    try {
      const signal = this.options.signal;
      if (signal && signal.aborted) throw abortError(signal);
      await ready();
      const { source, options } = await readable(this.source, this.options);
      this.reader = new core.CellReader(core.openSource(source, options), options);
    } catch (error) {
      this.finish();
      throw error;
    }
    return this.refill();
  }

  refill() {
    try {
      for (;;) {
        const signal = this.options.signal;
        if (signal && signal.aborted) throw abortError(signal);
        if (!this.reader.load()) {
          this.finish();
          return Promise.resolve({ value: undefined, done: true });
        }
        const cell = this.reader.take();
        if (cell !== undefined) return Promise.resolve({ value: cell, done: false });
      }
    } catch (error) {
      this.finish();
      return Promise.reject(error);
    }
  }

  // Leaving a for await loop early: the block is freed, the source closed.
  return() {
    this.finish();
    return Promise.resolve({ value: undefined, done: true });
  }

  finish() {
    this.done = true;
    if (this.reader !== null) this.reader.close();
  }
}

// The main thread's side: one Worker, made on first use, that runs the
// calls above where FileReaderSync exists.

let worker = null;
let nextCall = 1;
const calls = new Map();

function theWorker() {
  if (worker === null) {
    worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
    worker.onmessage = ({ data }) => {
      const call = calls.get(data.call);
      if (call) call(data);
    };
  }
  return worker;
}

function transferable(options) {
  const { signal: _signal, onProgress, ...rest } = options;
  return { ...rest, progress: Boolean(onProgress) };
}

function failureOf(data) {
  if (data.failure) return new core.SheetstreamError(data.failure.file, data.failure.record, data.failure.recoveries);
  const error = new Error(data.message);
  error.name = data.name || "Error";
  return error;
}

function viaWorker(operation, source, options) {
  return new Promise((resolve, reject) => {
    const call = nextCall++;
    calls.set(call, (data) => {
      if (data.type === "progress") {
        options.onProgress(data.bytesRead, data.totalBytes);
        return;
      }
      calls.delete(call);
      if (data.type === "error") reject(failureOf(data));
      else resolve(data.result);
    });
    theWorker().postMessage({ call, operation, source, options: transferable(options) });
  });
}

// The worker's cells with the recoveries its end brings, as CellIterator
// has them.
function cellsViaWorker(source, options) {
  const state = { recoveries: null };
  const cells = workerCells(source, options, state);
  return {
    [Symbol.asyncIterator]() {
      return this;
    },
    get recoveries() {
      return state.recoveries;
    },
    next: () => cells.next(),
    return: (value) => cells.return(value),
    throw: (error) => cells.throw(error),
  };
}

async function* workerCells(source, options, state) {
  const call = nextCall++;
  let wake = null;
  const arrived = [];
  calls.set(call, (data) => {
    if (data.type === "progress") {
      options.onProgress(data.bytesRead, data.totalBytes);
      return;
    }
    arrived.push(data);
    if (wake) wake();
  });
  const target = theWorker();
  target.postMessage({ call, operation: "iterCells", source, options: transferable(options) });
  const signal = options.signal;
  try {
    for (;;) {
      while (arrived.length === 0) await new Promise((resolve) => (wake = resolve));
      wake = null;
      const data = arrived.shift();
      if (data.type === "error") {
        const error = failureOf(data);
        if (error instanceof core.SheetstreamError) state.recoveries = error.recoveries;
        throw error;
      }
      if (data.type === "end") {
        state.recoveries = data.recoveries;
        return;
      }
      yield* data.cells;
      if (signal && signal.aborted) throw abortError(signal);
      // One chunk at a time, so the worker holds no more than that.
      target.postMessage({ call, operation: "more" });
    }
  } finally {
    calls.delete(call);
    target.postMessage({ call, operation: "stop" });
  }
}
