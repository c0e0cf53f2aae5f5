#!/bin/bash
# Times the merge three ways on copies of one generated database, without and with indexes on
# the supplier columns: the product's command line, the per-record reference and the
# hand-written script; then checks that all three leave exactly the same rows.
#
#   bench/run.sh [--build DIR] [--work DIR] [--repeat N] [--no-reference] [--only-indexes]
#                [--only-no-indexes] [--forced-writes] [generate.sh options...]
#
# Forced writes are switched off on the copies unless --forced-writes is given: with them every
# page write waits for the disk, which on a shared machine measures the disk, not the merge.
# The per-record reference without indexes takes about ten minutes at the default size.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build-bench
work=/tmp/rfd-bench
repeat=3
reference=1
modes=(0 1)
forced=0
genopts=()
while (($#)); do
    case $1 in
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --no-reference) reference=0; shift ;;
        --only-indexes) modes=(1); shift ;;
        --only-no-indexes) modes=(0); shift ;;
        --forced-writes) forced=1; shift ;;
        --indexes) echo "run.sh: os dois casos são medidos; use --only-indexes" >&2; exit 2 ;;
        --suppliers|--groups|--removed|--rows|--seed) genopts+=("$1" "$2"); shift 2 ;;
        -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "run.sh: opção desconhecida $1" >&2; exit 2 ;;
    esac
done

cli=$build/cli/remover-fornecedores
ref=$build/bench/rfd_bench_reference
[[ -x $cli ]] || { echo "run.sh: falta $cli (compile antes)" >&2; exit 1; }
((!reference)) || [[ -x $ref ]] || { echo "run.sh: falta $ref (compile com testes)" >&2; exit 1; }
mkdir -p -- "$work"
results=$work/results.txt
: >"$results"

say() { echo "$*" | tee -a "$results"; }

# Runs a command, stdout to $1, stderr to $1.err; prints the wall time in seconds.
timed() {
    local out=$1 start end
    shift
    start=$EPOCHREALTIME
    if ! "$@" >"$out" 2>"$out.err"; then
        echo "run.sh: falhou: $*" >&2
        cat -- "$out.err" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

same() { # label file file
    if cmp -s -- "$2" "$3"; then
        say "  $1: iguais"
    else
        say "  $1: DIFERENTES ($(diff -- "$2" "$3" | grep -c '^[<>]') linhas; ver $work)"
        diff -- "$2" "$3" | head -20 | tee -a "$results"
        status=1
    fi
}

status=0
say "Máquina: $(nproc) núcleos, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
say "Parâmetros: ${genopts[*]:-padrão (22000 fornecedores, 1000 grupos, 2000 a remover, 1100000 linhas)}"
say "Forced writes: $( ((forced)) && echo ligado || echo desligado)"
for idx in "${modes[@]}"; do
    if ((idx)); then tag=indices; flag=(--indexes); else tag=sem-indices; flag=(); fi
    base=$work/$tag.fdb
    say ""
    say "== $tag =="
    "$here/generate.sh" "${genopts[@]}" "${flag[@]}" --force "$base" >/dev/null
    ((forced)) || gfix -write async -user SYSDBA "$base"
    say "  banco: $(du -m -- "$base" | cut -f1) MB"
    "$here/dump.sh" "$base" >"$work/$tag.before.txt"

    product=() handwritten=()
    for ((i = 1; i <= repeat; i++)); do
        cp -- "$base" "$work/$tag.product.fdb"
        product+=("$(timed "$work/$tag.product.list" "$cli" --database "$work/$tag.product.fdb" --quiet)")
        cp -- "$base" "$work/$tag.handwritten.fdb"
        handwritten+=("$(timed "$work/$tag.handwritten.out" isql-fb -q -bail -user SYSDBA \
            "$work/$tag.handwritten.fdb" -i "$here/handwritten.sql")")
    done
    tp=$(median "${product[@]}")
    th=$(median "${handwritten[@]}")
    say "  produto (remover-fornecedores): ${product[*]} s, mediana $tp s"
    say "  script à mão (isql-fb):         ${handwritten[*]} s, mediana $th s"
    say "  produto / script: $(awk -v a="$tp" -v b="$th" 'BEGIN { printf "%.2f", a / b }')"

    "$here/dump.sh" "$work/$tag.product.fdb" >"$work/$tag.product.txt"
    "$here/dump.sh" "$work/$tag.handwritten.fdb" >"$work/$tag.handwritten.txt"
    say "  linhas alteradas pela fusão: $(diff -- "$work/$tag.before.txt" "$work/$tag.product.txt" | grep -c '^<' || true)"
    same "produto x script" "$work/$tag.product.txt" "$work/$tag.handwritten.txt"

    if ((reference)); then
        cp -- "$base" "$work/$tag.reference.fdb"
        tr=$(timed "$work/$tag.reference.list" "$ref" "$work/$tag.reference.fdb")
        say "  referência registro a registro: $tr s"
        say "  referência / produto: $(awk -v a="$tr" -v b="$tp" 'BEGIN { printf "%.0f", a / b }')"
        "$here/dump.sh" "$work/$tag.reference.fdb" >"$work/$tag.reference.txt"
        same "produto x referência" "$work/$tag.product.txt" "$work/$tag.reference.txt"
        same "lista do produto x lista da referência" "$work/$tag.product.list" "$work/$tag.reference.list"
    fi
done
exit "$status"
