// A scriptable stand-in for the desktop shell's bridge, injected before any page script runs. It
// records every call (command, argument count and a copy of the arguments) and answers each command
// from a script that the test sets: a result, an error, or "defer" (the call waits until the test
// settles it). Commands without a script reject like the shell's bridge does for unknown names, except
// the two that watch a generation: `chat_progress` reports figures that grow with every poll while a
// question or proposal is pending, and `cancel_chat` fails that pending call the way an aborted
// exchange does.
//
// It also keeps the revisions of a proposal the way the back end does: `preview_revision` answers from
// the task of the last first send, the files of the last preview and the previous proposal's files
// that the test hands over (`revisionFiles`), counts the rounds that a revision's `generate_proposal`
// completed, refuses a stale proposal id and refuses the sixth revision.
//
// `choose_hunks` answers, when no script is set, the way the back end does: the last proposal's diff
// cut down to the chosen hunks under a new id, and the back end's refusals of a stale id, no hunk and a
// number out of range or repeated.

// Runs in the page, so it may use nothing from outside.
function installFakeBridge() {
  const fake = {
    calls: [],
    scripts: {},
    once: {},
    pending: [],
    violations: [],
    revision: { made: 0, previews: 0, task: "", files: [], proposed: [], proposalId: null },
  };
  const REVISION_PREFIX = "revision-preview-";
  // What a call changes in the kept revision state once it succeeds.
  const tracked = (command, args) => {
    const revision = fake.revision;
    if (command === "preview_context") {
      return (result) => {
        revision.files = result?.files ?? [];
      };
    }
    if (command === "generate_proposal") {
      const revising = typeof args?.previewId === "string" && args.previewId.startsWith(REVISION_PREFIX);
      return (result) => {
        if (revising) {
          revision.made += 1;
        } else {
          revision.made = 0;
          revision.task = args?.task ?? "";
        }
        revision.proposalId = result?.id ?? null;
      };
    }
    // A choice of hunks hands out a new id for the proposal under review.
    if (command === "choose_hunks") {
      return (result) => {
        if (typeof result?.id === "string") revision.proposalId = result.id;
      };
    }
    return () => {};
  };
  // The proposal last answered (by generate_proposal or choose_hunks), for choose_hunks to cut down.
  fake.proposal = null;
  const keepProposal = (command, outcome) => {
    if ((command === "generate_proposal" || command === "choose_hunks") && outcome.result && typeof outcome.result.diff === "string") {
      fake.proposal = outcome.result;
    }
  };
  // The diff of only the hunks numbered in `chosen` (diff order, from 0), each file's headers kept
  // when one of its hunks is.
  const cutDiff = (diff, chosen) => {
    const out = [];
    let headers = [];
    let hunk = -1;
    let keep = false;
    for (const line of diff.replace(/\n$/, "").split("\n")) {
      if (line.startsWith("--- ")) {
        headers = [line];
        keep = false;
      } else if (line.startsWith("+++ ") && headers.length === 1) {
        headers.push(line);
      } else if (line.startsWith("@@ ")) {
        hunk += 1;
        keep = chosen.includes(hunk);
        if (keep) out.push(...headers.splice(0), line);
      } else if (keep) {
        out.push(line);
      }
    }
    return out.join("\n") + "\n";
  };
  const refuse = (message) => ({ error: { code: null, message } });
  const generating = (call) => call.command === "ask_question" || call.command === "generate_proposal";
  let polls = 0;
  const builtIn = {
    choose_hunks(args) {
      const proposal = fake.proposal;
      if (proposal === null || args?.id !== proposal.id) return refuse("変更案が更新されました。差分を確認し直してください");
      const hunks = args.hunks;
      if (!Array.isArray(hunks) || hunks.length === 0) return refuse("反映する変更を1つ以上選んでください");
      const total = proposal.diff.split("\n").filter((line) => line.startsWith("@@ ")).length;
      if (hunks.some((n, i) => !Number.isInteger(n) || n < 0 || n >= total || hunks.indexOf(n) !== i)) {
        return refuse("変更の番号が正しくありません");
      }
      return { result: { ...proposal, id: `${proposal.id}-${hunks.join(".")}`, diff: cutDiff(proposal.diff, hunks) } };
    },
    chat_progress() {
      if (!fake.pending.some(generating)) {
        polls = 0;
        return { result: { active: false, receivedBytes: 0, answerChars: 0, elapsedMs: 0 } };
      }
      polls += 1;
      return { result: { active: true, receivedBytes: 6300 * polls, answerChars: 512 * polls, elapsedMs: 1000 * polls } };
    },
    preview_revision(args) {
      const revision = fake.revision;
      if (revision.proposalId === null || args?.id !== revision.proposalId) {
        return { error: { code: null, message: "変更案が更新されました。差分を確認し直してください" } };
      }
      if (revision.made >= 5) return { error: { code: null, message: "修正は5回までです" } };
      revision.previews += 1;
      return {
        result: {
          id: `${REVISION_PREFIX}${revision.previews}`,
          round: revision.made + 1,
          task: revision.task,
          files: revision.files,
          proposed: revision.proposed,
          feedback: args.feedback,
        },
      };
    },
    cancel_chat() {
      const index = fake.pending.findIndex(generating);
      if (index !== -1) {
        const [call] = fake.pending.splice(index, 1);
        Promise.resolve().then(() => call.reject({ code: "client_aborted", message: "依頼を取り消しました" }));
      }
      return { result: null };
    },
  };
  const answer = (outcome, resolve, reject, succeeded = () => {}) => {
    if ("error" in outcome) {
      reject(outcome.error);
    } else {
      const result = outcome.result === undefined ? null : outcome.result;
      succeeded(result);
      resolve(result);
    }
  };
  window.__fake = fake;
  window.kelvo = {
    invoke(command, args) {
      fake.calls.push({
        command,
        argCount: arguments.length,
        args: arguments.length > 1 ? JSON.parse(JSON.stringify(args)) : undefined,
      });
      const queued = fake.once[command];
      const outcome = queued && queued.length > 0 ? queued.shift() : (fake.scripts[command] ?? (Object.hasOwn(builtIn, command) ? builtIn[command](args) : undefined));
      if (outcome !== undefined && !outcome.defer) keepProposal(command, outcome);
      const succeeded = tracked(command, args);
      return new Promise((resolve, reject) => {
        if (outcome === undefined) {
          Promise.resolve().then(() => reject(`Command ${command} not found`));
        } else if (outcome.defer) {
          fake.pending.push({ command, resolve, reject, succeeded });
        } else {
          Promise.resolve().then(() => answer(outcome, resolve, reject, succeeded));
        }
      });
    },
  };
  fake.settle = (command, outcome) => {
    const index = fake.pending.findIndex((call) => call.command === command);
    if (index === -1) throw new Error(`no pending call of ${command}`);
    const [call] = fake.pending.splice(index, 1);
    keepProposal(command, outcome);
    answer(outcome, call.resolve, call.reject, call.succeeded);
  };
  document.addEventListener("securitypolicyviolation", (event) => {
    fake.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}

// Test-side handle on the fake bridge of one page.
export class FakeBridge {
  constructor(page) {
    this.page = page;
  }

  static async install(page) {
    await page.addInitScript(installFakeBridge);
    return new FakeBridge(page);
  }

  // Every later call of `command` gets `outcome` ({ result }, { error } or { defer: true }).
  async on(command, outcome) {
    await this.page.evaluate(([c, o]) => {
      window.__fake.scripts[c] = o;
    }, [command, outcome]);
  }

  // The next call of `command` gets `outcome`; later ones fall back to `on`.
  async once(command, outcome) {
    await this.page.evaluate(([c, o]) => {
      (window.__fake.once[c] ??= []).push(o);
    }, [command, outcome]);
  }

  async settle(command, outcome) {
    await this.page.waitForFunction((c) => window.__fake.pending.some((call) => call.command === c), command);
    await this.page.evaluate(([c, o]) => window.__fake.settle(c, o), [command, outcome]);
  }

  // The calls of `command`, or all calls but the polls of a running generation (its figures and its
  // answer text so far), which run on the page's timer and so are asked for by name.
  async calls(command) {
    const calls = await this.page.evaluate(() => window.__fake.calls);
    const polled = new Set(["chat_progress", "chat_text"]);
    return calls.filter((call) => (command === undefined ? !polled.has(call.command) : call.command === command));
  }

  async clearCalls() {
    await this.page.evaluate(() => {
      window.__fake.calls.length = 0;
    });
  }

  // The previous proposal's new file contents that the next revision previews show.
  async revisionFiles(proposed) {
    await this.page.evaluate((p) => {
      window.__fake.revision.proposed = p;
    }, proposed);
  }

  // The revision state kept so far: rounds made, previews handed out, the proposal id.
  async revision() {
    return this.page.evaluate(() => ({ ...window.__fake.revision }));
  }

  async violations() {
    return this.page.evaluate(() => window.__fake.violations);
  }
}
