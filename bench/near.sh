#!/bin/bash
# Times the run by normalised keys and the preview of near duplicates against the exact run,
# through the Firebird server on 127.0.0.1:3050, on the standard shape plus near duplicates
# (near-duplicates.sql), without and with indexes on the supplier columns:
#
#   exact      remover-fornecedores --quiet --timings
#   normalize  remover-fornecedores --normalize --quiet --timings
#   dry run    remover-fornecedores --dry-run --quiet --timings
#   near       remover-fornecedores --near (whole process)
#
#   bench/near.sh [--variants none,refs] [--repeat N] [--build DIR] [--work DIR]
#
# Every method runs on a fresh copy, N times (3), and the median is reported. Needs ISC_PASSWORD.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build-bench
work=/tmp/rfd-bench
repeat=3
variants=(none refs)
me=near.sh
# shellcheck source=common.sh
. "$here/common.sh"
parse_options 2,14 "$@"
prepare_bench
# The runs keep their journals with the bench's files.
export XDG_DATA_HOME=$work/diarios

base=$work/near.fdb
copy=$work/near.copy.fdb
out=$work/near.out
"$here/generate.sh" --suppliers 22000 --groups 1000 --removed 2000 --rows 1100000 --force "$base" >/dev/null
isql_local "$base" -i "$here/near-duplicates.sql"
chmod 666 "$base"

# Runs the command line on a fresh copy; prints the merge time it reports ("-" for --near) and
# the whole process's wall time.
timed() { # label args...
    local label=$1 whole inner
    shift
    whole=$(timed_on_copy "$label" "$cli" --database "127.0.0.1/3050:$copy" "$@")
    inner=$(sed -n 's/^\(Fusão\|Simulação\) (conexão a [^)]*): \([0-9.]*\) s$/\2/p' "$out.$label.err")
    echo "${inner:--} $whole"
}

echo "| índices | exata: fusão | normalizada: fusão | normalizada / exata | simulação exata (processo) | --near (processo) | --near / simulação | grupos exatos | grupos normalizados |"
echo "|---|---|---|---|---|---|---|---|---|"
for variant in "${variants[@]}"; do
    [[ $variant == refs ]] && isql_local "$base" -i "$here/indexes.sql"
    exact=() normalized=() dry=() near=()
    for ((i = 1; i <= repeat; i++)); do
        read -r t _ < <(timed exact --quiet --timings); exact+=("$t")
        read -r t _ < <(timed normalize --normalize --quiet --timings); normalized+=("$t")
        read -r _ w < <(timed dry --dry-run --quiet --timings); dry+=("$w")
        read -r _ w < <(timed near --near); near+=("$w")
    done
    te=$(median "${exact[@]}") tn=$(median "${normalized[@]}") td=$(median "${dry[@]}") tr=$(median "${near[@]}")
    ge=$(sed -n 's/^Grupos de fornecedores duplicados: //p' "$out.exact.err")
    gn=$(sed -n 's/^Grupos de fornecedores duplicados: //p' "$out.normalize.err")
    echo "| $variant | $te s | $tn s | **$(ratio "$tn" "$te")** | $td s | $tr s | **$(ratio "$tr" "$td")** | $ge | $gn |"
done
rm -f -- "$base" "$copy"
