// The package's engine: the WebAssembly module (the filter, the utility
// library, the host core and the CLI's renderers, built from the C++ tree)
// and the sources it pulls its bytes from. Everything here is synchronous
// and runs where the source can be read synchronously: Node, or a Web
// Worker (FileReaderSync). index.js gives the async API on top, and on a
// page's main thread hands the work to a Worker of its own.
import createModule from "../dist/sheetstream.mjs";

// Flags of ss_jsonl and ss_cells_open (js/native/module.cpp).
const NAMED = 1;
const SHEET_TEXT = 2;
const FORCE = 4;
const STRICT = 8;

// Cells handed over per read by iterCells, as the Python binding's: enough
// that resuming costs little; the chunk stays in the module's memory until
// its cells are taken (see CellReader), so its size is not what JavaScript
// holds.
export const DEFAULT_CELLS_PER_READ = 1024;

// Cell text is decoded at most this many UTF-16 units at a time.
const DECODE_RUN_UNITS = 4096;

// onProgress is called at most once per this many bytes, and at the end.
const PROGRESS_STEP = 1 << 20;

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder("utf-8", { ignoreBOM: true });
// A cell may begin with U+FEFF: it is text, not a byte order mark.
const fromUtf16 = new TextDecoder("utf-16le", { ignoreBOM: true });

let modulePromise = null;
let moduleInstance = null;
const sources = new Map();
let nextSourceId = 1;

async function moduleBytes() {
  const url = new URL("../dist/sheetstream.wasm", import.meta.url);
  if (url.protocol === "file:" && typeof process === "object" && process.versions && process.versions.node) {
    const { readFile } = await import("node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`sheetstream: cannot load ${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

// The module, instantiated once per thread; the bytes are handed over, so
// its loader never fetches a path (which fails under Node).
export function loadModule() {
  if (modulePromise === null) {
    modulePromise = moduleBytes()
      .then((wasmBinary) => createModule({ wasmBinary }))
      .then((instance) => {
        instance.ssRead = (id, pointer, size) => sources.get(id).read(instance, pointer, size);
        instance.ssSeek = (id, offset) => sources.get(id).seek(offset);
        moduleInstance = instance;
        return instance;
      });
  }
  return modulePromise;
}

// What a document that read past no damaged spot carries as recoveries.
export const NO_RECOVERIES = Object.freeze({ count: 0, first: Object.freeze([]) });

// An error the package raises for a document that failed, or for a source
// it cannot open: kind and exitCode as the CLI has them; line, column,
// reason and offset where the reader placed the fault; recoveries, the
// damaged spots read past before it, as the record's (count 0 when none).
export class SheetstreamError extends Error {
  constructor(file, record, recoveries = NO_RECOVERIES) {
    super(record.message);
    this.name = "SheetstreamError";
    this.file = file;
    this.kind = record.kind;
    this.exitCode = record.exit_code;
    this.reason = record.reason ?? null;
    this.offset = record.offset ?? null;
    this.line = record.line ?? null;
    this.column = record.column ?? null;
    this.recoveries = recoveries ?? NO_RECOVERIES;
  }
}

// Sources. Each reads into the module's memory at a position of its own,
// and seeks anywhere: the reader goes back to the head when it resumes.

class BytesSource {
  constructor(bytes) {
    this.bytes = bytes;
    this.size = bytes.length;
    this.position = 0;
  }
  read(instance, pointer, size) {
    const count = Math.min(size, this.size - this.position);
    if (count <= 0) return 0;
    instance.HEAPU8.set(this.bytes.subarray(this.position, this.position + count), pointer);
    this.position += count;
    return count;
  }
  seek(offset) {
    if (offset > this.size) return -1;
    this.position = offset;
    return 0;
  }
  close() {}
}

class FileDescriptorSource {
  constructor(fs, fd, size) {
    this.fs = fs;
    this.fd = fd;
    this.size = size;
    this.position = 0;
  }
  read(instance, pointer, size) {
    try {
      const count = this.fs.readSync(this.fd, instance.HEAPU8, pointer, Math.min(size, 1 << 24), this.position);
      this.position += count;
      return count;
    } catch {
      return -1;
    }
  }
  seek(offset) {
    this.position = offset;
    return 0;
  }
  close() {
    this.fs.closeSync(this.fd);
  }
}

// FileReaderSync costs about as much per call as it does per megabyte, and
// the reader asks for its buffer's worth at a time: the blob is read a
// larger slice ahead, which is all this source holds.
const BLOB_SLICE_BYTES = 4 << 20;

class BlobSource {
  constructor(blob) {
    this.blob = blob;
    this.size = blob.size;
    this.position = 0;
    this.reader = new FileReaderSync();
    this.slice = new Uint8Array(0);
    this.sliceStart = 0;
  }
  read(instance, pointer, size) {
    if (this.position >= this.size) return 0;
    let offset = this.position - this.sliceStart;
    if (offset < 0 || offset >= this.slice.length) {
      try {
        const end = Math.min(this.size, this.position + BLOB_SLICE_BYTES);
        this.slice = new Uint8Array(this.reader.readAsArrayBuffer(this.blob.slice(this.position, end)));
      } catch {
        return -1;
      }
      this.sliceStart = this.position;
      offset = 0;
      if (this.slice.length === 0) return 0;
    }
    const count = Math.min(size, this.slice.length - offset);
    instance.HEAPU8.set(this.slice.subarray(offset, offset + count), pointer);
    this.position += count;
    return count;
  }
  seek(offset) {
    this.position = offset;
    return 0;
  }
  close() {
    this.slice = new Uint8Array(0);
  }
}

// Counts the furthest byte read for onProgress; the reader reads the head
// again when it resumes, so the furthest offset is the progress.
class Progress {
  constructor(source, onProgress) {
    this.source = source;
    this.size = source.size;
    this.onProgress = onProgress;
    this.furthest = 0;
    this.reported = -PROGRESS_STEP;
  }
  read(instance, pointer, size) {
    const count = this.source.read(instance, pointer, size);
    if (count > 0 && this.source.position > this.furthest) {
      this.furthest = this.source.position;
      if (this.furthest - this.reported >= PROGRESS_STEP) this.report();
    }
    return count;
  }
  seek(offset) {
    return this.source.seek(offset);
  }
  report() {
    this.reported = this.furthest;
    this.onProgress(this.furthest, this.size);
  }
  close() {
    this.source.close();
  }
}

let nodeFs = null;
export async function nodeFileSystem() {
  if (nodeFs === null && typeof process === "object" && process.versions && process.versions.node) {
    nodeFs = await import("node:fs");
  }
  return nodeFs;
}

// Why a path could not be opened, as Node's error code (and its message,
// which the module words only for a code it has no errno for).
function openError(error) {
  return { code: String(error.code ?? ""), message: String(error.message ?? error) };
}

function isBlob(source) {
  return typeof Blob !== "undefined" && source instanceof Blob;
}

// The name a source's record carries: the path, a File's name, or null for
// bytes and blobs unless one is given.
export function nameOf(source, options = {}) {
  if (options.name !== undefined && options.name !== null) return String(options.name);
  if (typeof source === "string") return source;
  if (source instanceof URL) return source.pathname;
  if (typeof File !== "undefined" && source instanceof File) return source.name;
  return null;
}

// Opens a source for the module: {source, name} or {failure, name}, the
// failure being why a path cannot be opened (see failureLine). A path to
// something that cannot seek (a pipe) is copied into memory only when
// {copy: true} says so; otherwise it fails as unreadable.
export function openSource(source, options = {}) {
  const name = nameOf(source, options);
  let opened;
  if (source instanceof Uint8Array) {
    opened = new BytesSource(source);
  } else if (source instanceof ArrayBuffer) {
    opened = new BytesSource(new Uint8Array(source));
  } else if (ArrayBuffer.isView(source)) {
    opened = new BytesSource(new Uint8Array(source.buffer, source.byteOffset, source.byteLength));
  } else if (isBlob(source)) {
    if (typeof FileReaderSync === "undefined") {
      throw new TypeError("sheetstream: a Blob is read synchronously only in a Worker; elsewhere {copy: true} reads it into memory");
    }
    opened = new BlobSource(source);
  } else if (typeof source === "string" || source instanceof URL) {
    const fs = nodeFs;
    if (fs === null) throw new TypeError("sheetstream: a path is a source only in Node");
    let fd;
    try {
      fd = fs.openSync(source, "r");
    } catch (error) {
      return { failure: openError(error), name };
    }
    try {
      const info = fs.fstatSync(fd);
      if (info.isDirectory()) {
        fs.closeSync(fd);
        return { failure: openError({ code: "EISDIR" }), name };
      }
      if (info.isFile()) {
        opened = new FileDescriptorSource(fs, fd, info.size);
      } else if (options.copy) {
        const chunks = [];
        const buffer = new Uint8Array(1 << 20);
        for (;;) {
          const count = fs.readSync(fd, buffer, 0, buffer.length, null);
          if (count === 0) break;
          chunks.push(buffer.slice(0, count));
        }
        fs.closeSync(fd);
        opened = new BytesSource(Buffer.concat(chunks));
      } else {
        fs.closeSync(fd);
        return {
          failure: {
            code: "ESPIPE",
            message: "not seekable: the reader goes back to the head when it resumes ({copy: true} reads it into memory first)",
          },
          name,
        };
      }
    } catch (error) {
      fs.closeSync(fd);
      return { failure: openError(error), name };
    }
  } else {
    throw new TypeError("sheetstream: a source is a Uint8Array, an ArrayBuffer, a path in Node, or a Blob in a Worker");
  }
  if (options.onProgress) opened = new Progress(opened, options.onProgress);
  return { source: opened, name };
}

function register(source) {
  const id = nextSourceId++;
  sources.set(id, source);
  return id;
}

function flagsOf(options, named) {
  let flags = named ? NAMED : 0;
  if (options.sheetText !== false) flags |= SHEET_TEXT;
  if (options.force) flags |= FORCE;
  if (options.strict) flags |= STRICT;
  return flags;
}

// Copies a string into the module as UTF-8; answers [pointer, bytes].
function withUtf8(instance, text, use) {
  const bytes = utf8.encode(text);
  const pointer = instance._malloc(Math.max(1, bytes.length));
  try {
    instance.HEAPU8.set(bytes, pointer);
    return use(pointer, bytes.length);
  } finally {
    instance._free(pointer);
  }
}

function takeAnswer(instance) {
  const pointer = instance._ss_answer_text();
  const bytes = instance._ss_answer_bytes();
  const text = fromUtf8.decode(instance.HEAPU8.subarray(pointer, pointer + bytes));
  const exitCode = instance._ss_answer_exit_code();
  instance._ss_answer_clear();
  return { text, exitCode };
}

// The CLI's --jsonl line and exit code of a source that could not be
// opened, worded by the module from the failure's code.
function failureLine(opened, options) {
  const instance = moduleInstance;
  const { code, message } = opened.failure;
  withUtf8(instance, opened.name ?? "-", (namePointer, nameBytes) =>
    withUtf8(instance, code, (codePointer, codeBytes) =>
      withUtf8(instance, message, (messagePointer, messageBytes) =>
        instance._ss_open_failure(
          namePointer,
          nameBytes,
          flagsOf(options, true),
          codePointer,
          codeBytes,
          messagePointer,
          messageBytes,
        ),
      ),
    ),
  );
  const { text, exitCode } = takeAnswer(instance);
  return { line: text, exitCode };
}

// The error a source that could not be opened raises.
export function openFailure(opened, options = {}) {
  return new SheetstreamError(opened.name, JSON.parse(failureLine(opened, options).line).error);
}

// The document's --jsonl line and exit code, from an opened source.
export function jsonlSync(opened, options = {}) {
  const instance = moduleInstance;
  const name = opened.name;
  if (opened.failure) return failureLine(opened, options);
  const id = register(opened.source);
  try {
    withUtf8(instance, name ?? "", (namePointer, nameBytes) =>
      instance._ss_jsonl(id, opened.source.size, namePointer, nameBytes, flagsOf(options, name !== null)),
    );
  } finally {
    sources.delete(id);
    if (opened.source.report) opened.source.report();
    opened.source.close();
  }
  const { text, exitCode } = takeAnswer(instance);
  return { line: text, exitCode };
}

// One document's cells a read at a time. load() reads the next chunk and
// answers false at the end; take() hands out its cells one by one (strings,
// or {sheet, text} with withSheet), undefined once the chunk is used up; a
// failure throws a SheetstreamError from load() once the cells before it
// have been taken; recoveries is null until the document is over. next()
// is the two together: the chunk's cells as an array.
//
// Cells are decoded from the module's memory as they are taken, a run of
// cells at a time: what is alive between two cells is one run's string and
// the lengths, however long the chunk, so little outlives V8's young
// generation, which otherwise grows over a long stream and takes the peak
// with it.
export class CellReader {
  constructor(opened, options = {}) {
    this.instance = moduleInstance;
    this.name = opened.name;
    this.withSheet = Boolean(options.withSheet);
    this.sheet = null;
    this.stream = 0;
    this.source = null;
    this.lengths = null;
    this.count = 0;
    this.index = 0;
    this.unitsPointer = 0;
    this.run = "";
    this.runAt = 0;
    this.runEnd = 0;
    this.runUnits = 0;
    // The damaged spots read past, once the document is over.
    this.recoveries = null;
    if (opened.failure) {
      this.failure = openFailure(opened, options);
      return;
    }
    this.failure = null;
    this.source = opened.source;
    this.id = register(this.source);
    const cellsPerRead = Math.max(1, Math.min(options.cellsPerRead ?? DEFAULT_CELLS_PER_READ, 0xffffffff));
    this.stream = this.instance._ss_cells_open(this.id, this.source.size, cellsPerRead, flagsOf(options, true));
  }

  load() {
    if (this.failure) {
      const failure = this.failure;
      this.failure = null;
      this.recoveries = NO_RECOVERIES;
      this.close();
      throw failure;
    }
    this.count = this.index = 0;
    if (this.stream === 0) return false;
    const instance = this.instance;
    const stream = this.stream;
    if (instance._ss_cells_next(stream) === 0) {
      instance._ss_cells_end(stream);
      const end = JSON.parse(takeAnswer(instance).text);
      this.recoveries = end.recoveries ?? NO_RECOVERIES;
      this.close();
      if (end.error) throw new SheetstreamError(this.name, end.error, this.recoveries);
      return false;
    }
    this.count = instance._ss_cells_count(stream);
    const lengthsAt = instance._ss_cells_lengths(stream) >>> 2;
    this.lengths = instance.HEAPU32.slice(lengthsAt, lengthsAt + this.count);
    this.unitsPointer = instance._ss_cells_units(stream);
    this.runEnd = 0;
    return true;
  }

  take() {
    for (;;) {
      if (this.index >= this.count) return undefined;
      if (this.index >= this.runEnd) this.decodeRun();
      const entry = this.lengths[this.index++];
      const length = entry & 0x7fffffff;
      const text = this.run.substring(this.runAt, this.runAt + length);
      this.runAt += length;
      if (entry & 0x80000000) {
        this.sheet = text;
        continue;
      }
      return this.withSheet ? { sheet: this.sheet, text } : text;
    }
  }

  // The cells from the current one on whose units fit in one run (at least
  // one cell), decoded into one string.
  decodeRun() {
    const lengths = this.lengths;
    let last = this.index;
    let units = 0;
    while (last < this.count && (last === this.index || units + (lengths[last] & 0x7fffffff) <= DECODE_RUN_UNITS)) {
      units += lengths[last] & 0x7fffffff;
      ++last;
    }
    if (this.index === 0) this.runUnits = 0;
    const start = this.unitsPointer + 2 * this.runUnits;
    this.run = units === 0 ? "" : fromUtf16.decode(this.instance.HEAPU8.subarray(start, start + 2 * units));
    this.runUnits += units;
    this.runAt = 0;
    this.runEnd = last;
  }

  next() {
    if (!this.load()) return null;
    const cells = [];
    for (let cell = this.take(); cell !== undefined; cell = this.take()) cells.push(cell);
    return cells;
  }

  close() {
    this.count = this.index = 0;
    this.run = "";
    if (this.stream !== 0) {
      this.instance._ss_cells_close(this.stream);
      this.stream = 0;
    }
    if (this.source !== null) {
      sources.delete(this.id);
      if (this.source.report) this.source.report();
      this.source.close();
      this.source = null;
    }
  }
}
