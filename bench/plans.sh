#!/bin/bash
# Compares the server's plans of two builds of the command line: for each shape, a dry run
# without a journal and a run that keeps one, each on a fresh copy through the server on
# 127.0.0.1:3050, with --plans. Every statement the first build printed must come, in the same
# order and with the same plan, in what the second prints; statements only the second prepares
# (catalog reads, say) are listed apart. Texts of statements are compared by their first 100
# characters, as --plans prints them; the journal's paths are left out.
#
#   bench/plans.sh --before BUILD --after BUILD [--shape NAME]... [--work DIR]
#
# Shapes as run.sh has them; standard, dirty and spread by default. Needs ISC_PASSWORD.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
work=/tmp/rfd-plans
shapes=()
before= after=
while (($#)); do
    case $1 in
        --before) before=$2; shift 2 ;;
        --after) after=$2; shift 2 ;;
        --shape) shapes+=("$2"); shift 2 ;;
        --work) work=$2; shift 2 ;;
        -h|--help) sed -n '2,11p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "plans.sh: opção desconhecida $1" >&2; exit 2 ;;
    esac
done
[[ -n $before && -n $after ]] || { echo "plans.sh: --before e --after são obrigatórios" >&2; exit 2; }
((${#shapes[@]})) || shapes=(standard dirty spread)
me=plans.sh
# shellcheck source=common.sh
. "$here/common.sh"

mkdir -p "$work"
chmod 777 "$work"
status=0
for shape in "${shapes[@]}"; do
    db=$work/$shape.fdb
    # shellcheck disable=SC2046
    "$here/generate.sh" --force $(shape_options "$shape") "$db" >/dev/null
    chmod 666 "$db"
    for build in before after; do
        program=${!build}/cli/remover-fornecedores
        for mode in dry journal; do
            copy=$work/$shape-$build-$mode.fdb
            cp "$db" "$copy"
            chmod 666 "$copy"
            args=(--database "127.0.0.1/3050:$copy" --quiet --plans)
            if [[ $mode == dry ]]; then
                args+=(--dry-run)
            else
                rm -f "$work/$shape-$build.sqlite"
                args+=(--journal "$work/$shape-$build.sqlite")
            fi
            "$program" "${args[@]}" >/dev/null 2>"$work/$shape-$build-$mode.err"
            rm -f "$copy"
        done
    done
    for mode in dry journal; do
        python3 - "$work/$shape-before-$mode.err" "$work/$shape-after-$mode.err" "$shape $mode" <<'EOF' || status=1
import sys

def plans(path):
    """(statement's start, its plan) for each 'Plano de' the file holds, in order."""
    lines = open(path, encoding='utf-8', errors='replace').read().split('\n')
    found, i = [], 0
    while i < len(lines):
        if lines[i].startswith('Plano de '):
            sql = lines[i][len('Plano de '):]
            plan = []
            i += 1
            # The server's plan: a blank line, then a line per statement, each 'PLAN ...'.
            while i < len(lines) and (lines[i] == '' or lines[i].startswith('PLAN')):
                plan.append(lines[i])
                i += 1
            found.append((sql, '\n'.join(plan)))
        else:
            i += 1
    return found

before, after, name = plans(sys.argv[1]), plans(sys.argv[2]), sys.argv[3]
j, extra, missing = 0, [], []
for sql, plan in before:
    k = j
    while k < len(after) and after[k] != (sql, plan):
        k += 1
    if k == len(after):
        missing.append(sql)
        continue
    extra += [s for s, _ in after[j:k]]
    j = k + 1
extra += [s for s, _ in after[j:]]
print(f'{name}: {len(before)} planos antes, {len(after)} depois; {len(before) - len(missing)} iguais,'
      f' {len(missing)} diferentes ou ausentes, {len(extra)} novos')
for s in missing:
    print('  diferente ou ausente:', s)
for s in extra:
    print('  novo:', s)
sys.exit(1 if missing else 0)
EOF
    done
done
exit "$status"
