# fish completion for kelvo

# The REPO given so far: the first word after the subcommand that is neither
# an option nor the value of --model, --file, --color or --remove.
function __kelvo_repo
    set -l words (commandline -opc)
    set -l subcommand_seen 0
    set -l value_next 0
    set -l options_done 0
    for word in $words[2..-1]
        if test $value_next = 1
            set value_next 0
        else if test $options_done = 0; and contains -- $word --model --file --color --remove
            set value_next 1
        else if test $options_done = 0; and test "$word" = --
            set options_done 1
        else if test $options_done = 0; and string match -q -- '-*' $word
            continue
        else if test $subcommand_seen = 0
            set subcommand_seen 1
        else
            string replace -r -- '^~(?=/|$)' $HOME $word
            return 0
        end
    end
    return 1
end

# The files `kelvo files REPO` offers, one per line after its repository and
# branch lines. Nothing when no REPO is given yet or it is not a repository.
function __kelvo_offered_files
    set -l repo (__kelvo_repo); or return
    set -l listing (command kelvo files -- $repo 2>/dev/null); or return
    set -l in_header 1
    for line in $listing
        if test $in_header = 1
            string match -q -- 'ブランチ: *' $line; and set in_header 0
        else
            printf '%s\n' $line
        end
    end
end

function __kelvo_repo_missing
    not __kelvo_repo >/dev/null
end

set -l subcommands files models ask propose worktrees help
complete -c kelvo -f
complete -c kelvo -s h -l help -d 'Print this help message and exit'
complete -c kelvo -n "not __fish_seen_subcommand_from $subcommands" -a files -d 選択できる追跡済みファイルを表示
complete -c kelvo -n "not __fish_seen_subcommand_from $subcommands" -a models -d 利用できるローカルモデルを表示
complete -c kelvo -n "not __fish_seen_subcommand_from $subcommands" -a ask -d ローカルモデルに質問し、回答を届いたそばから表示
complete -c kelvo -n "not __fish_seen_subcommand_from $subcommands" -a propose -d 選択ファイルの変更案を作成し、承認後に独立したworktreeへ反映
complete -c kelvo -n "not __fish_seen_subcommand_from $subcommands" -a worktrees -d 承認で作ったworktreeの一覧と削除
complete -c kelvo -n "not __fish_seen_subcommand_from $subcommands" -a help -d 'Print this message or the help of the given subcommand(s)'
complete -c kelvo -n '__fish_seen_subcommand_from help' -a 'files models ask propose worktrees'

complete -c kelvo -n '__fish_seen_subcommand_from files propose worktrees; and __kelvo_repo_missing' -a '(__fish_complete_directories)'
# Model names need the access code (`kelvo models` asks for it), so --model
# only takes a value here and never asks the gateway.
complete -c kelvo -n '__fish_seen_subcommand_from ask propose' -l model -x
complete -c kelvo -n '__fish_seen_subcommand_from propose' -l file -x -a '(__kelvo_offered_files)'
complete -c kelvo -n '__fish_seen_subcommand_from propose' -l revise -d 反映しないとき修正を依頼
complete -c kelvo -n '__fish_seen_subcommand_from propose' -l color -x -a 'auto always never' -d 差分の色分け
complete -c kelvo -n '__fish_seen_subcommand_from propose' -l pick -d 変更のまとまりごとに含めるかを尋ねる
complete -c kelvo -n '__fish_seen_subcommand_from files' -s z -d パスだけをNULバイト区切りで表示
complete -c kelvo -n '__fish_seen_subcommand_from worktrees' -l remove -x -a '(__fish_complete_directories)' -d このworktreeを削除
complete -c kelvo -n '__fish_seen_subcommand_from worktrees' -l remove-unchanged -d 未変更のworktreeをすべて削除
complete -c kelvo -n '__fish_seen_subcommand_from worktrees' -l force -d 変更ありのworktreeも削除
