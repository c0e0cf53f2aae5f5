#!/bin/bash
# Times each table's repoint both ways on the same rows, to see whether the run's choice between
# index lookups and one pass picks the faster one, and to measure what its figures stand on.
# Each shape is generated with the refs indexes (an index on each referencing table's supplier
# column); then, on fresh copies in turns, the core's run (rfd_bench_merge --way lookups, then
# --way pass, through the server on 127.0.0.1:3050) with every table forced one way.
#
#   bench/ways.sh [--shape NAME]... [--repeat N] [--build DIR] [--work DIR]
#
# Shapes as run.sh's (standard by default). For each table: the rows and data pages the server
# holds (fbstat), the figures the run chose on (its estimate of rows and pages, the records
# looked up, the rows and pages they reach, both costs), the way it would choose, and the
# medians of N (3) runs each way. Needs ISC_PASSWORD for the server.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build-bench
work=/tmp/rfd-ways
repeat=3
shapes=()
while (($#)); do
    case $1 in
        --shape) shapes+=("$2"); shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "ways.sh: opção desconhecida $1" >&2; exit 2 ;;
    esac
done
((${#shapes[@]})) || shapes=(standard)
me=ways.sh
# shellcheck source=common.sh
. "$here/common.sh"
prepare_bench
tables="COMPRAS ITECOMPRAS PEDCOMPRA ITEPEDCOMPRA FORCOTCOMPRA ITECOTCOMPRA ESTOQUE PAGAR"

# The figures of one table's choice, from the run's "Caminho de" line, as
# VALUES REACHED ROWS TOUCHED PAGES CACHE LOOKUPS PASS (costs in seconds).
figures() { # file table
    sed -n "s/^Caminho de $2\.[A-Z_]*: [^(]*(imposto; //p" "$1" | sed -E \
        -e 's/ valores procurados alcançariam cerca de / /' -e 's/ de (entre [0-9]+ e )?/ /' \
        -e 's/ linhas, em / /' -e 's/ de / /' -e 's/ páginas de dados; cache do servidor: / /' \
        -e 's/ páginas; custo estimado: consultas / /' -e 's/ s, passada / /' -e 's/ s\)$//'
}

echo "| forma | tabela | linhas | páginas de dados | valores | estimativa: linhas, páginas | alcançadas: linhas, páginas | custo estimado: consultas, passada | escolha | consultas | passada | mais rápida |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for shape in "${shapes[@]}"; do
    base=$work/$shape.fdb
    copy=$work/$shape.copy.fdb
    out=$work/$shape.out
    # shellcheck disable=SC2046
    "$here/generate.sh" $(shape_options "$shape") --force "$base" >/dev/null
    chmod 666 "$base"
    add_indexes "$base" refs
    fbstat -d "$base" >"$out.stat"
    declare -A lookups_of=() pass_of=() total=()
    for ((i = 1; i <= repeat; i++)); do
        for way in lookups pass; do
            timed_on_copy "$way" "$tool" --way "$way" "127.0.0.1/3050:$copy" >/dev/null
            for t in $tables; do
                v=$(sed -n "s/^  Atualizando $t: \([0-9.]*\) s$/\1/p" "$out.$way.err")
                if [[ $way == lookups ]]; then lookups_of[$t]+=" $v"; else pass_of[$t]+=" $v"; fi
            done
            total[$way]+=" $(sed -n 's/^Fusão (conexão a gravação): \([0-9.]*\) s$/\1/p' "$out.$way.err")"
        done
    done
    for t in $tables; do
        rows=$(isql_local "$base" <<<"set heading off; select count(*) from $t;" | tr -d ' \n')
        # fbstat: the table's line "NAME (id)", then "Primary pointer page: ..., Index root page: ...",
        # then "Total formats: ...", then "Data pages: N, data page slots: ...".
        pages=$(awk -v t="$t" '$1 == t && $2 ~ /^\(/ { f = 1 } f && /Data pages:/ { sub(/.*Data pages: /, ""); sub(/,.*/, ""); print; exit }' "$out.stat")
        read -r values reached erows touched epages _ lc pc < <(figures "$out.lookups.err" "$t")
        choice=$(awk -v a="$lc" -v b="$pc" 'BEGIN { print (a < b) ? "consultas" : "passada" }')
        # shellcheck disable=SC2086
        ml=$(median ${lookups_of[$t]}) mp=$(median ${pass_of[$t]})
        faster=$(awk -v a="$ml" -v b="$mp" 'BEGIN { print (a < b) ? "consultas" : "passada" }')
        echo "| $shape | $t | $rows | $pages | $values | $erows, $epages | $reached, $touched | $lc s, $pc s | $choice | $ml s | $mp s | $faster |"
    done
    # shellcheck disable=SC2086
    echo "| $shape | (fusão inteira) | | | | | | | | $(median ${total[lookups]}) s | $(median ${total[pass]}) s | |"
    unset lookups_of pass_of total
    rm -f -- "$base" "$copy"
done
