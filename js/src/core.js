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

// The CLI's exit codes of the failures found before the module reads.
const EXIT_NOT_FOUND = 3;
const EXIT_UNREADABLE = 4;

// Cells handed over per read by iterCells: enough that resuming costs
// little, few enough that a chunk dies young. A chunk lives while its cells
// are iterated, through many young-generation collections; at 4096 cells
// a read the survivors reach the old generation and a long stream's peak
// grew by a third (92 MiB for 64 MB against 67 MiB at 256, as fast).
export const DEFAULT_CELLS_PER_READ = 256;

// Cell text is decoded at most this many UTF-16 units at a time.
const DECODE_RUN_UNITS = 16384;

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

// An error the package raises for a document that failed, or for a source
// it cannot open: kind and exitCode as the CLI has them; line, column,
// reason and offset where the reader placed the fault.
export class SheetstreamError extends Error {
  constructor(file, record) {
    super(record.message);
    this.name = "SheetstreamError";
    this.file = file;
    this.kind = record.kind;
    this.exitCode = record.exit_code;
    this.reason = record.reason ?? null;
    this.offset = record.offset ?? null;
    this.line = record.line ?? null;
    this.column = record.column ?? null;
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

function openError(error) {
  switch (error.code) {
    case "ENOENT":
    case "ENOTDIR":
      return { kind: "not-found", exit_code: EXIT_NOT_FOUND, message: "no such file" };
    case "EACCES":
      return { kind: "unreadable", exit_code: EXIT_UNREADABLE, message: "permission denied" };
    case "EISDIR":
      return { kind: "unreadable", exit_code: EXIT_UNREADABLE, message: "is a directory" };
    default:
      return { kind: "unreadable", exit_code: EXIT_UNREADABLE, message: error.message };
  }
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
// failure being the CLI's error record of a path it cannot open. A path to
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
            kind: "unreadable",
            exit_code: EXIT_UNREADABLE,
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

// The document's --jsonl line and exit code, from an opened source.
export function jsonlSync(opened, options = {}) {
  const instance = moduleInstance;
  const name = opened.name;
  if (opened.failure) {
    const { kind: _kind, exit_code: exitCode, message } = opened.failure;
    withUtf8(instance, name ?? "-", (namePointer, nameBytes) =>
      withUtf8(instance, message, (messagePointer, messageBytes) =>
        instance._ss_error_line(namePointer, nameBytes, flagsOf(options, true), exitCode, messagePointer, messageBytes),
      ),
    );
    const { text } = takeAnswer(instance);
    return { line: text, exitCode };
  }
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

// One document's cells a read at a time: next() answers an array of cells
// (strings, or {sheet, text} with withSheet), or null at the end; a failure
// throws a SheetstreamError once the cells before it have been handed out.
export class CellReader {
  constructor(opened, options = {}) {
    this.instance = moduleInstance;
    this.name = opened.name;
    this.withSheet = Boolean(options.withSheet);
    this.sheet = null;
    this.stream = 0;
    this.source = null;
    if (opened.failure) {
      this.failure = opened.failure;
      return;
    }
    this.failure = null;
    this.source = opened.source;
    this.id = register(this.source);
    const cellsPerRead = Math.max(1, Math.min(options.cellsPerRead ?? DEFAULT_CELLS_PER_READ, 0xffffffff));
    this.stream = this.instance._ss_cells_open(this.id, this.source.size, cellsPerRead, flagsOf(options, true));
  }

  next() {
    if (this.failure) {
      const failure = this.failure;
      this.failure = null;
      this.close();
      throw new SheetstreamError(this.name, failure);
    }
    if (this.stream === 0) return null;
    const instance = this.instance;
    const stream = this.stream;
    if (instance._ss_cells_next(stream) === 0) {
      const exitCode = instance._ss_cells_error(stream);
      const failure = exitCode !== 0 ? JSON.parse(takeAnswer(instance).text) : null;
      this.close();
      if (failure) throw new SheetstreamError(this.name, failure);
      return null;
    }
    const count = instance._ss_cells_count(stream);
    const unitCount = instance._ss_cells_unit_count(stream);
    const unitsPointer = instance._ss_cells_units(stream);
    const lengthsPointer = instance._ss_cells_lengths(stream) >>> 2;
    const lengths = instance.HEAPU32.slice(lengthsPointer, lengthsPointer + count);
    const heap = instance.HEAPU8;
    const cells = [];
    // The chunk's units are decoded a run of cells at a time, each run's
    // string short enough for V8's young generation: one string for the
    // whole chunk would go straight to the old one, which is collected so
    // rarely that a long stream's memory would grow.
    let first = 0;
    let runStart = 0;
    while (first < count) {
      let last = first;
      let runUnits = 0;
      while (last < count && (last === first || runUnits + (lengths[last] & 0x7fffffff) <= DECODE_RUN_UNITS)) {
        runUnits += lengths[last] & 0x7fffffff;
        ++last;
      }
      const start = unitsPointer + 2 * runStart;
      const run = runUnits === 0 ? "" : fromUtf16.decode(heap.subarray(start, start + 2 * runUnits));
      let at = 0;
      for (let i = first; i < last; ++i) {
        const length = lengths[i] & 0x7fffffff;
        const text = run.substring(at, at + length);
        at += length;
        if (lengths[i] & 0x80000000) {
          this.sheet = text;
          continue;
        }
        cells.push(this.withSheet ? { sheet: this.sheet, text } : text);
      }
      runStart += runUnits;
      first = last;
    }
    return cells;
  }

  close() {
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
