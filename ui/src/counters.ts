// Generation counters and the busy gate: how the page tells a current answer from one that a newer
// operation has overtaken, and how it keeps two state-changing calls from running at once.

// A flow takes a token before it awaits a command and touches the page afterwards only while its
// token is still current.
export class GenerationCounter {
  private value = 0;

  // Starts a new generation and returns its token.
  begin(): number {
    this.value += 1;
    return this.value;
  }

  current(): number {
    return this.value;
  }

  // Makes every token handed out so far stale without handing out a new one.
  invalidate(): void {
    this.value += 1;
  }

  isCurrent(token: number): boolean {
    return token === this.value;
  }
}

// What a gated flow does once the gate is free again (focus, a follow-up call), or nothing.
export type AfterGate = (() => void | Promise<void>) | undefined;

// At most one gated flow holds the gate. Each acquisition gets its own token, so a late release by
// an overtaken flow cannot free the gate that a newer flow holds.
export class BusyGate {
  private lastToken = 0;
  private holder: number | null = null;

  constructor(private readonly setBusy: (busy: boolean) => void) {}

  acquire(): number {
    this.lastToken += 1;
    this.holder = this.lastToken;
    this.setBusy(true);
    return this.lastToken;
  }

  // Frees the gate if `token` holds it; answers whether it did.
  release(token: number): boolean {
    if (this.holder !== token) return false;
    this.holder = null;
    this.setBusy(false);
    return true;
  }

  // The one way a flow holds the gate: runs `flow` holding it, frees it however `flow` ends, then runs
  // what `flow` returned. An overtaken flow frees nothing, since a newer flow holds the gate by then.
  async run(flow: () => Promise<AfterGate>): Promise<void> {
    const token = this.acquire();
    let after: AfterGate;
    try {
      after = await flow();
    } finally {
      this.release(token);
    }
    if (after !== undefined) await after();
  }
}
