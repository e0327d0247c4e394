// The file filter of one repository, for lists of any length: the paths that contain the filter text,
// ignoring letter case, in the order received, at most FILE_LIST_LIMIT shown and the rest counted.
//
// A keystroke answers at once with the first rows; on a long list, counting the rest (and the paths
// a longer text will narrow) goes on in later slices, so no key waits for a scan of every
// path. A list of up to SCAN_AT_ONCE candidates is always answered whole at once. Each answer made
// whole is kept while the text only grows, so typing narrows the last answer and deleting back
// returns an answer already made.

import { FILE_LIST_LIMIT } from "./change";

// Candidates checked at once before the answer may be left to finish later.
export const SCAN_AT_ONCE = 20_000;
// Longest stretch, in milliseconds, of checking at once or in one later slice.
const SLICE_MS = 4;

export interface FilterAnswer {
  shown: string[];
  // How many matches lie beyond the shown ones; meaningful once `complete`.
  rest: number;
  // False while matches are still being counted: `shown` may still grow (up to the limit) and `rest`
  // is not yet known.
  complete: boolean;
}

interface Narrowed {
  needle: string;
  indices: Uint32Array;
}

// The scan of one filter text: the candidates still to check are `source[next..]` (every path from
// `next` on when `source` is null).
interface Scan {
  needle: string;
  source: Uint32Array | null;
  next: number;
  found: Uint32Array;
  count: number;
}

const now = () => performance.now();

export class FileFilter {
  // Each path lowercased on first use, so that opening a long list costs no pass over it.
  private readonly lower: (string | undefined)[];
  // Each entry's needle is contained in the next one's, so each entry's matches include the next's.
  private readonly narrowing: Narrowed[] = [];
  private scan: Scan | null = null;

  constructor(
    private readonly files: readonly string[],
    private readonly limit = FILE_LIST_LIMIT,
  ) {
    this.lower = new Array<string | undefined>(files.length);
  }

  // The answer for `filter`, made whole at once unless the list is long.
  query(filter: string): FilterAnswer {
    const needle = filter.trim().toLowerCase();
    const files = this.files;
    if (needle === "") {
      this.narrowing.length = 0;
      this.scan = null;
      return { shown: files.slice(0, this.limit), rest: Math.max(0, files.length - this.limit), complete: true };
    }
    const narrowing = this.narrowing;
    while (narrowing.length > 0 && !needle.includes(narrowing[narrowing.length - 1]!.needle)) narrowing.pop();
    const last = narrowing[narrowing.length - 1];
    if (last?.needle === needle) {
      this.scan = null;
      return this.answerOf(last.indices, last.indices.length, true);
    }
    this.scan = this.scanFor(needle, last);
    const candidates = this.remaining(this.scan);
    return candidates <= SCAN_AT_ONCE ? this.advance(Infinity, false) : this.advance(SLICE_MS, true);
  }

  // True while the last query's answer is not yet whole.
  get pending(): boolean {
    return this.scan !== null;
  }

  // Checks more candidates of the last query for about a slice; answers where it stands.
  proceed(): FilterAnswer {
    return this.advance(SLICE_MS, false);
  }

  // A new scan for `needle`. When the unfinished scan's text is contained in `needle`, its matches so
  // far and its unchecked candidates are all that can match, and the new scan checks only those.
  private scanFor(needle: string, narrowed: Narrowed | undefined): Scan {
    const previous = this.scan;
    let source: Uint32Array | null = narrowed?.indices ?? null;
    if (previous !== null && needle.includes(previous.needle) && this.remaining(previous) + previous.count <
        (source?.length ?? this.files.length)) {
      const rest = this.remaining(previous);
      const joined = new Uint32Array(previous.count + rest);
      joined.set(previous.found.subarray(0, previous.count));
      if (previous.source !== null) {
        joined.set(previous.source.subarray(previous.next), previous.count);
      } else {
        for (let k = 0; k < rest; k++) joined[previous.count + k] = previous.next + k;
      }
      source = joined;
    }
    return { needle, source, next: 0, found: new Uint32Array(source?.length ?? this.files.length), count: 0 };
  }

  private remaining(scan: Scan): number {
    return (scan.source?.length ?? this.files.length) - scan.next;
  }

  // Checks candidates until all are checked, or until `budget` milliseconds have passed, or, when
  // `rowsSuffice`, as soon as the first rows are found: the rows found so far are drawn.
  private advance(budget: number, rowsSuffice: boolean): FilterAnswer {
    const scan = this.scan;
    if (scan === null) {
      // Nothing left to count: the last answer made whole.
      const last = this.narrowing[this.narrowing.length - 1];
      if (last !== undefined) return this.answerOf(last.indices, last.indices.length, true);
      const files = this.files;
      return { shown: files.slice(0, this.limit), rest: Math.max(0, files.length - this.limit), complete: true };
    }
    const { needle, source, found } = scan;
    const end = source?.length ?? this.files.length;
    const lower = this.lower;
    const files = this.files;
    const start = now();
    let k = scan.next;
    let count = scan.count;
    while (k < end) {
      const stop = Math.min(end, k + 1024);
      for (; k < stop; k++) {
        const i = source === null ? k : source[k]!;
        let path = lower[i];
        if (path === undefined) path = lower[i] = files[i]!.toLowerCase();
        if (path.includes(needle)) found[count++] = i;
      }
      if (k < end) {
        const spent = now() - start;
        if (spent >= budget || (rowsSuffice && count >= this.limit)) break;
      }
    }
    scan.next = k;
    scan.count = count;
    if (k < end) return this.answerOf(found, count, false);
    const indices = found.slice(0, count);
    this.narrowing.push({ needle, indices });
    this.scan = null;
    return this.answerOf(indices, count, true);
  }

  private answerOf(indices: Uint32Array, count: number, complete: boolean): FilterAnswer {
    const shown: string[] = [];
    for (let k = 0; k < count && k < this.limit; k++) shown.push(this.files[indices[k]!]!);
    return { shown, rest: count - shown.length, complete };
  }
}
