// The Worker the package starts on a page's main thread: it runs each call
// where FileReaderSync can read a Blob synchronously, and posts back the
// result, the progress and, for iterCells, one chunk of cells at a time.
import * as core from "./core.js";

const streams = new Map();

function post(call, message) {
  self.postMessage({ call, ...message });
}

function failed(call, error) {
  if (error instanceof core.SheetstreamError) {
    const record = {
      kind: error.kind,
      exit_code: error.exitCode,
      message: error.message,
      reason: error.reason,
      offset: error.offset,
      line: error.line,
      column: error.column,
    };
    post(call, { type: "error", failure: { file: error.file, record, recoveries: error.recoveries } });
  } else {
    post(call, { type: "error", name: error.name, message: String(error.message) });
  }
}

function withProgress(call, options) {
  if (!options.progress) return options;
  return { ...options, onProgress: (bytesRead, totalBytes) => post(call, { type: "progress", bytesRead, totalBytes }) };
}

function nextChunk(call) {
  const reader = streams.get(call);
  if (!reader) return;
  try {
    const cells = reader.next();
    if (cells === null) {
      streams.delete(call);
      post(call, { type: "end", recoveries: reader.recoveries });
    } else {
      post(call, { type: "cells", cells });
    }
  } catch (error) {
    streams.delete(call);
    failed(call, error);
  }
}

self.onmessage = async ({ data }) => {
  const { call, operation, source } = data;
  try {
    if (operation === "more") return nextChunk(call);
    if (operation === "stop") {
      const reader = streams.get(call);
      if (reader) reader.close();
      streams.delete(call);
      return;
    }
    await core.loadModule();
    const options = withProgress(call, data.options);
    const opened = core.openSource(source, options);
    if (operation === "iterCells") {
      streams.set(call, new core.CellReader(opened, options));
      return nextChunk(call);
    }
    if (operation === "read" && opened.failure) throw core.openFailure(opened, options);
    const answer = core.jsonlSync(opened, options);
    post(call, { type: "result", result: operation === "read" ? JSON.parse(answer.line) : answer });
  } catch (error) {
    failed(call, error);
  }
};
