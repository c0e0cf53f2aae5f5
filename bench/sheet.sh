#!/bin/bash
# Times the review sheet through the Firebird server on 127.0.0.1:3050, on the bench's shapes,
# without and with indexes on the supplier columns:
#
#   write      remover-fornecedores --normalize --write-groups PLANILHA --plans (whole process)
#   normalize  remover-fornecedores --normalize --quiet --timings (the merge, attach to commit)
#   sheet      remover-fornecedores --groups PLANILHA --quiet --timings, with the sheet written
#              above, given back unchanged: the same groups as the normalised run
#
# and checks that the two runs leave the same rows. Then the sheet's writing against the size of
# the register alone (--register N: registers of N suppliers and few other rows), with its plans.
#
#   bench/sheet.sh [--shape NAME]... [--variants none,refs] [--repeat N] [--register N]...
#                  [--build DIR] [--work DIR] [--keep]
#
# Shapes as in run.sh (standard and dirty unless named). Every run starts on a fresh copy, N
# times (5), and the median is reported. --keep leaves each shape's database in WORK
# (SHAPE.fdb, with the indexes of the last variant) and takes one found there, as generated,
# instead of generating it again. Needs ISC_PASSWORD.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build-bench
work=/tmp/rfd-bench
repeat=5
shapes=()
registers=()
variants=(none refs)
keep=0
while (($#)); do
    case $1 in
        --shape) shapes+=("$2"); shift 2 ;;
        --register) registers+=("$2"); shift 2 ;;
        --variants) IFS=, read -r -a variants <<<"$2"; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "sheet.sh: opção desconhecida $1" >&2; exit 2 ;;
    esac
done
((${#shapes[@]} || ${#registers[@]})) || shapes=(standard dirty)
me=sheet.sh
# shellcheck source=common.sh
. "$here/common.sh"
prepare_bench
journals=$work/diarios
export XDG_DATA_HOME=$journals
sheet=$work/planilha.csv
plans=$work/sheet-plans.txt
: >"$plans"

# Writes the sheet of a fresh copy of $base; prints the whole process's wall time. With a label,
# its plans go to $plans under it.
write_sheet() { # [label]
    timed_on_copy write "$cli" --database "127.0.0.1/3050:$copy" --normalize --write-groups "$sheet" --plans
    if (($#)); then
        { echo "== $1"; grep -v '^Planilha gravada' "$out.write.err"; } >>"$plans"
    fi
}

# The merge time the command line reports for a run on a fresh copy.
merged() { # label args...
    local label=$1
    shift
    rm -rf -- "$journals"
    timed_on_copy "$label" "$cli" --database "127.0.0.1/3050:$copy" --quiet --timings "$@" >/dev/null
    sed -n 's/^Fusão (conexão a gravação): \([0-9.]*\) s$/\1/p' "$out.$label.err"
}

status=0
if ((${#shapes[@]})); then
    echo "| forma | índices | grupos | removidos | planilha: gravar (processo) | normalizada: fusão | planilha: fusão | planilha / normalizada |"
    echo "|---|---|---|---|---|---|---|---|"
fi
for shape in "${shapes[@]}"; do
    case $shape in
        standard) options="--suppliers 22000 --groups 1000 --removed 2000 --rows 1100000" ;;
        dirty) options="--suppliers 50000 --groups 12500 --removed 25000 --rows 1100000" ;;
        mature) options="--suppliers 200000 --groups 10 --removed 20 --rows 11000000" ;;
        large) options="--suppliers 1000000 --groups 10000 --removed 20000 --rows 20000000" ;;
        *) echo "sheet.sh: forma desconhecida $shape" >&2; exit 2 ;;
    esac
    base=$work/$shape.fdb copy=$work/$shape.copy.fdb out=$work/$shape.out
    if ((!keep)) || [[ ! -e $base ]]; then
        # shellcheck disable=SC2086
        "$here/generate.sh" $options --force "$base" >/dev/null
    fi
    chmod 666 "$base"
    for variant in "${variants[@]}"; do
        [[ $variant == refs ]] && isql_local "$base" -i "$here/indexes.sql"
        writes=() normalized=() fromSheet=()
        for ((i = 1; i <= repeat; i++)); do
            if ((i == 1)); then
                writes+=("$(write_sheet "$shape / $variant")")
            else
                writes+=("$(write_sheet)")
            fi
            # The two runs take turns at going first, so that neither always follows the other.
            if ((i % 2 == 0)); then
                fromSheet+=("$(merged sheet --groups "$sheet")")
                normalized+=("$(merged normalize --normalize)")
                continue
            fi
            normalized+=("$(merged normalize --normalize)")
            ((i == 1)) && "$here/dump.sh" "$copy" >"$out.normalize.dump"
            fromSheet+=("$(merged sheet --groups "$sheet")")
            if ((i == 1)); then
                "$here/dump.sh" "$copy" >"$out.sheet.dump"
                cmp -s -- "$out.normalize.dump" "$out.sheet.dump" || {
                    echo "$me: $shape/$variant: a planilha e a execução normalizada deixaram linhas diferentes" >&2
                    status=1
                }
            fi
        done
        groups=$(sed -n 's/^Grupos tirados da planilha [^:]*: //p' "$out.sheet.err")
        removed=$(sed -n 's/^Fornecedores removidos: //p' "$out.sheet.err")
        echo "$me: $shape/$variant: normalizada ${normalized[*]}; planilha ${fromSheet[*]}" >&2
        tn=$(median "${normalized[@]}") ts=$(median "${fromSheet[@]}")
        echo "| $shape | $variant | $groups | ${removed:--} | $(median "${writes[@]}") s | $tn s | $ts s | **$(ratio "$ts" "$tn")** |"
    done
    rm -f -- "$copy"
    ((keep)) || rm -f -- "$base"
done

# The register alone: N suppliers, one group in a hundred, few other rows. Suggestions: the
# sheet's rows beyond the run's groups.
if ((${#registers[@]})); then
    echo
    echo "| fornecedores | grupos | linhas da planilha | gravar (processo) | por 100.000 fornecedores |"
    echo "|---|---|---|---|---|"
fi
for n in "${registers[@]}"; do
    base=$work/register.fdb copy=$work/register.copy.fdb out=$work/register.out
    "$here/generate.sh" --suppliers "$n" --groups $((n / 100)) --removed $((n / 100)) --rows 1000 --force "$base" >/dev/null
    chmod 666 "$base"
    writes=()
    for ((i = 1; i <= repeat; i++)); do
        if ((i == 1)); then
            writes+=("$(write_sheet "cadastro de $n")")
        else
            writes+=("$(write_sheet)")
        fi
    done
    tw=$(median "${writes[@]}")
    lines=$(($(wc -l <"$sheet") - 1))
    echo "| $n | $((n / 100)) | $lines | $tw s | $(awk -v t="$tw" -v n="$n" 'BEGIN { printf "%.3f s", t * 100000 / n }') |"
    rm -f -- "$base" "$copy"
done
rm -rf -- "$journals"
echo
echo "Planos: $plans"
exit "$status"
