// Types of the sheetstream package (src/index.js).

/** A workbook: bytes, a path in Node, or a Blob or File in the browser. */
export type Source = Uint8Array | ArrayBuffer | ArrayBufferView | string | URL | Blob;

export interface ReadOptions {
  /** The record's file; by default the path, a File's name, or null for bytes. */
  name?: string;
  /** False: the properties alone, as `sheetstream -p`. */
  sheetText?: boolean;
  /** Read a file whose head does not name the workbook namespace, as `--force`. */
  force?: boolean;
  /** Fail where a damaged spot would be read past, as `--strict`. */
  strict?: boolean;
  /** A path that cannot seek (a pipe) is read into memory first; without this it fails. */
  copy?: boolean;
  /** Called as the reader goes, at most once a MiB, and at the end. */
  onProgress?: (bytesRead: number, totalBytes: number) => void;
}

export interface CellOptions extends ReadOptions {
  /** Ends the stream: the next step throws the signal's reason. */
  signal?: AbortSignal;
  /** Cells handed over per read of the filter (default 1024). */
  cellsPerRead?: number;
  /** Each cell as {sheet, text} rather than its text. */
  withSheet?: boolean;
}

export interface Property {
  name: string;
  id: number;
  named: boolean;
  type: "string" | "integer" | "float" | "boolean" | "datetime";
  value: string | number | boolean | null;
  /** Date-times only: the value exactly as the filter sent it. */
  day_number?: number;
  /** True when the filter never closed the property. */
  incomplete?: true;
}

export interface Sheet {
  name: string | null;
  cells: string[];
  /** Each field code as "[field]". */
  headers_footers: string[];
}

/** A damaged spot the reader read past, placed as a failure is. */
export interface Recovery {
  reason: string;
  offset: number;
  line: number;
  column: number;
}

/** How many damaged spots were read past, and the first of them. */
export interface Recoveries {
  count: number;
  first: Recovery[];
}

export interface ErrorRecord {
  kind: string;
  exit_code: number;
  message: string;
  reason?: string;
  offset?: number;
  line?: number;
  column?: number;
}

/** The record `sheetstream --json` prints. */
export interface WorkbookRecord {
  file: string | null;
  properties: Property[];
  /** Absent when read with sheetText false. */
  sheets?: Sheet[];
  /** Present only when the reader read past damaged spots (never with strict). */
  recoveries?: Recoveries;
  /** A document that failed: what was read before, and this. */
  error?: ErrorRecord;
}

export interface Cell {
  sheet: string | null;
  text: string;
}

export declare class SheetstreamError extends Error {
  readonly file: string | null;
  readonly kind: string;
  readonly exitCode: number;
  readonly reason: string | null;
  readonly offset: number | null;
  readonly line: number | null;
  readonly column: number | null;
  /** The damaged spots read past before the failure; count 0 when none. */
  readonly recoveries: Recoveries;
}

/** The cells, and once they are over the damaged spots read past. */
export interface CellIterator<T> extends AsyncIterableIterator<T> {
  /** null until the stream has ended; then count 0 when there were none. */
  readonly recoveries: Recoveries | null;
}

export declare const DEFAULT_CELLS_PER_READ: number;
/** The recoveries of a document that read past nothing. */
export declare const NO_RECOVERIES: Readonly<Recoveries>;

/** The `--json` record; throws a SheetstreamError only for a source it cannot open. */
export declare function read(source: Source, options?: ReadOptions): Promise<WorkbookRecord>;

/** The `--jsonl` line with its newline, and the exit code the CLI gives the document. */
export declare function readJsonl(source: Source, options?: ReadOptions): Promise<{ line: string; exitCode: number }>;

/** The cells in order; a failure throws a SheetstreamError after the cells read before it. */
export declare function iterCells(source: Source, options: CellOptions & { withSheet: true }): CellIterator<Cell>;
export declare function iterCells(source: Source, options?: CellOptions): CellIterator<string>;
