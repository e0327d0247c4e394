// Kelvo's worktrees of the open repository: what the list shows of each, and the confirmation a
// removal asks for. Pure; worktree-view.ts draws it and worktree-flow.ts runs the commands.

export type WorktreeState = "unchanged" | "changed" | "missing";

export interface WorktreeInfo {
  path: string;
  state: WorktreeState;
  stateText: string;
  // Seconds since 1970, or null when no time is known.
  written: number | null;
  baseShort: string;
  files: string[];
  sizeBytes: number;
  changes: string[];
  moreChanges: boolean;
  defaultBranch: string;
}

const pad = (value: number) => String(value).padStart(2, "0");

// Local time as "YYYY-MM-DD HH:MM", "-" when unknown.
export function writtenText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return "-";
  const when = new Date(seconds * 1000);
  return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())} ${pad(when.getHours())}:${pad(when.getMinutes())}`;
}

export function filesText(info: WorktreeInfo): string {
  return info.files.length === 0 ? "変更したファイル: 記録なし" : `変更したファイル: ${info.files.join(", ")}`;
}

// "a.txt, b.txt" and ", …" when more differ.
export function changesText(info: WorktreeInfo): string {
  return info.changes.join(", ") + (info.moreChanges ? ", …" : "");
}

export function worktreeCountText(count: number): string {
  return count === 0 ? "このリポジトリのKelvoのworktreeはありません" : `${count}件のworktree`;
}

// One step of a removal's confirmation: its text, the label of the button that goes on, and
// whether that button removes (`force` then says whether a changed one is thrown away).
export interface RemoveStep {
  text: string;
  confirm: string;
  removes: boolean;
  force: boolean;
}

// The steps a removal asks through: one for an unchanged or a missing worktree, two for a changed
// one, the second naming what would be lost.
export function removeSteps(info: WorktreeInfo): RemoveStep[] {
  switch (info.state) {
    case "unchanged":
      return [
        {
          text: "このworktreeを削除します。Kelvoが書いた変更のほかに失われるものはありません。",
          confirm: "削除する",
          removes: true,
          force: false,
        },
      ];
    case "missing":
      return [
        {
          text: "フォルダーは見つかりません。Gitのworktree一覧から外します。",
          confirm: "一覧から外す",
          removes: true,
          force: false,
        },
      ];
    case "changed":
      return [
        {
          text: "このworktreeにはKelvoが書いた後の変更があります。削除すると、その変更も失われます。",
          confirm: "続ける",
          removes: false,
          force: false,
        },
        {
          text: `次の変更が失われ、元に戻せません: ${changesText(info)}`,
          confirm: "変更を破棄して削除する",
          removes: true,
          force: true,
        },
      ];
  }
}
