#!/bin/bash
# Times the merge on databases of several shapes, each in three index variants, through the
# Firebird server on 127.0.0.1:3050, with forced writes as the generated database has them:
#
#   product   the core's run without its journal (rfd_bench_merge 127.0.0.1/3050:COPY), and on
#             a copy of its own each time the whole command line: remover-fornecedores
#             --database ... --quiet --timings --plans, which keeps a journal (bench/journal.sh
#             times the journal on its own)
#   window    handwritten-window.sql through isql-fb (a window finds each record's survivor;
#             on the large shape without indexes only)
#   join      handwritten-join.sql (a join against the grouped FORNECEDOR; not on the large
#             shape)
#   block     handwritten-block.sql (a PSQL loop repointing by index; indexed variants only,
#             and not on the dirty, large and spread shapes)
#   merge     handwritten-merge.sql (one MERGE per table, a hash join of the table against the
#             records that go and their survivors), timed statement by statement too
#   floor     what no merge can avoid: one FORNECEDOR scan and, per table, a count that reaches
#             exactly the rows that change by the run's own path (index probes where the
#             product's --plans say it goes by lookups, else a scan)
#
# and checks that product, window, join, block and merge leave the same rows.
#
#   bench/run.sh [--shape NAME]... [--variants none,refs,key] [--repeat N] [--build DIR]
#                [--work DIR] [--keep]
#
# Shapes: standard (22,000 suppliers, 1,000 groups, 1.1 M rows) and dirty (50,000 suppliers,
# 25,000 of them to remove, 1.1 M rows) by default; spread (the standard register, ITECOMPRAS
# 500,000 rows of 100 bytes more, about five times the server's page cache, each supplier's
# rows spread over it) and spread-few (the same with 100 records to remove), mature (200,000
# suppliers, 10 groups, 11 M rows) and large (1,000,000 suppliers, 10,000 groups, 20 M rows)
# only when named.
# Variants: none; refs (an index on each referencing table's supplier column); key (those and
# one on FORNECEDOR (CNPJ_CNPF, NOME, IE_RG); named alone, it still has refs). Every method
# runs on a fresh copy, N times (5), and the median is reported. Needs ISC_PASSWORD for the
# server.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build-bench
work=/tmp/rfd-bench
repeat=5
shapes=()
variants=(none refs key)
keep=0
while (($#)); do
    case $1 in
        --shape) shapes+=("$2"); shift 2 ;;
        --variants) IFS=, read -r -a variants <<<"$2"; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,35p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "run.sh: opção desconhecida $1" >&2; exit 2 ;;
    esac
done
((${#shapes[@]})) || shapes=(standard dirty)
me=run.sh
# shellcheck source=common.sh
. "$here/common.sh"
prepare_bench
results=$work/results.md
plans=$work/plans.txt
: >"$results"
: >"$plans"

say() { echo "$*" | tee -a "$results"; }

# The floor of one database: the codes that go are read once, untimed, and written into the
# script, so that what is timed is just the scan and the counts. A table is counted by the path
# the run takes to it, as a dry run's --plans says ("Caminho de TABELA.COLUNA: consultas pelo
# índice"): by index where it goes by lookups, else by a scan.
write_floor() { # database script
    local codes n t c sum looked=() lookups
    codes=$(isql_local "$1" <<'EOF' | tr -d ' \n'
set heading off;
select CODIGO || ',' from (select CODIGO, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as S
from FORNECEDOR) where CODIGO <> S;
EOF
)
    n=$(tr -cd ',' <<<"$codes" | wc -c)
    cp -- "$1" "$copy"
    chmod 666 "$copy"
    lookups=$("$cli" --database "127.0.0.1/3050:$copy" --dry-run --quiet --plans 2>&1 >/dev/null |
        sed -n 's/^Caminho de \([A-Z_]*\)\.[A-Z_]*: consultas pelo índice.*/\1/p')
    {
        echo "set heading off;"
        echo "select count(*) from FORNECEDOR;"
        for t in COMPRAS ITECOMPRAS PEDCOMPRA ITEPEDCOMPRA FORCOTCOMPRA ITECOTCOMPRA ESTOQUE PAGAR; do
            c=FORNECEDOR
            [[ $t == PAGAR ]] && c=COD_FORNECEDOR
            if ! grep -qx "$t" <<<"$lookups"; then
                echo "select count(*) from $t;"
            elif [[ $t != ESTOQUE ]]; then # stock by name is not counted by index
                looked+=("(select count(*) from $t where $c = :c)")
            fi
        done
        if ((${#looked[@]} && n)); then
            # By index, the rows of each removed record, in batches the block's text can hold.
            sum=$(printf ' + %s' "${looked[@]}")
            echo "set term ^;"
            echo "${codes%,}" | tr ',' '\n' | split -l 2500 --filter='paste -sd, -' | while read -r batch; do
                cat <<EOF
execute block returns (N bigint) as
declare s varchar(32000) = '$batch,'; declare p integer = 1; declare q integer; declare c integer;
begin N = 0;
while (p < char_length(s)) do begin
q = position(',', s, p); c = cast(substring(s from p for q - p) as integer); p = q + 1;
N = N${sum};
end suspend; end^
EOF
            done
            echo "set term ;^"
        fi
    } >"$2"
}

# Seconds each table's statement took in a run's --timings ("  Atualizando TABELA: 0.123 s").
step_seconds() { # file table
    sed -n "s/^  Atualizando $2: \([0-9.]*\) s$/\1/p" "$1"
}

# Seconds each MERGE of a script took, from isql's echo and stats: TABELA SECONDS per line.
statement_seconds() { # file
    awk '/^merge into / { t = $3 } /Elapsed time/ && t != "" { v = $0; sub(/.*= */, "", v); sub(/ .*/, "", v); print t, v; t = "" }' "$1"
}

status=0
tables="COMPRAS ITECOMPRAS PEDCOMPRA ITEPEDCOMPRA FORCOTCOMPRA ITECOTCOMPRA ESTOQUE PAGAR"
{ printf 'set echo on;\nset stats on;\n'; cat "$here/handwritten-merge.sql"; } >"$work/merge-timed.sql"
say "# Medições"
say ""
say "Máquina: $(nproc) núcleos, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1); Firebird $(isql-fb -z -q </dev/null 2>&1 | head -1 | sed 's/.*version //')"
say "Servidor em 127.0.0.1:3050; forced writes como o banco gerado os tem; medianas de $repeat cópias novas."

for shape in "${shapes[@]}"; do
    base=$work/$shape.fdb
    copy=$work/$shape.copy.fdb
    out=$work/$shape.out
    start=$EPOCHREALTIME
    # shellcheck disable=SC2046
    "$here/generate.sh" $(shape_options "$shape") --force "$base" >/dev/null
    gen=$(seconds "$start" "$EPOCHREALTIME")
    chmod 666 "$base"
    say ""
    say "## $shape: $(shape_options "$shape")"
    say ""
    say "Gerado em $gen s, $(du -m -- "$base" | cut -f1) MB ($(isql_local "$base" <<<'set heading off; select (select count(*) from FORNECEDOR) || '"' fornecedores'"' from rdb$database;' | tr -s ' \n' ' ')); cada cópia de trabalho tem o mesmo tamanho."
    say ""
    say "| índices | produto: fusão (conexão a gravação) | bloqueio + conferência | fusão sem eles | produto: execução inteira | janela | junção | bloco | merge | piso | fusão / melhor script | execução inteira / melhor script | pico de memória |"
    say "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    tables_md=$work/$shape.tables.md
    : >"$tables_md"
    refs_added=0
    for variant in "${variants[@]}"; do
        start=$EPOCHREALTIME
        # The key variant holds the refs indexes too: named without refs, it gets them first.
        [[ $variant == key && $refs_added == 0 ]] && add_indexes "$base" refs
        [[ $variant == refs || $variant == key ]] && refs_added=1
        add_indexes "$base" "$variant"
        idx=$(seconds "$start" "$EPOCHREALTIME")
        floor=$work/$shape.$variant.floor.sql
        write_floor "$base" "$floor"
        methods=(window join merge)
        # On the large shape the join script took 1.4-2.3 times the window or merge script in
        # every variant (180 s without indexes; 310 s and 127 s with them at b15dc76), and the
        # window script with indexes 343 s and 427 s, 1.6 and 6.4 times the merge script: left
        # out there, they would add about an hour to five copies.
        if [[ $shape == large ]]; then
            methods=(merge)
            [[ $variant == none ]] && methods=(window merge)
        fi
        # Record by record through 25,000 records (20,000 on the large shape, 673 s with refs),
        # or over a table five times the cache, the block is no DBA's choice (70 s and more).
        [[ $variant == none || $shape == dirty || $shape == large || $shape == spread* ]] || methods+=(block)

        declare -A times=() core_of=() whole_of=() script_of=()
        merge=() whole=() extra=() core=() rss=()
        for ((i = 1; i <= repeat; i++)); do
            # The core's run without a journal, and the whole command line, which keeps one
            # (journal, lock, census, last look, commit), each on a fresh copy.
            timed_on_copy product "$tool" "127.0.0.1/3050:$copy" >/dev/null
            merge+=("$(sed -n 's/^Fusão (conexão a gravação): \([0-9.]*\) s$/\1/p' "$out.product.err")")
            extra+=("$(awk -F': ' '/^  (Bloqueando|Conferindo)/ { sub(/ s$/, "", $2); s += $2 } END { printf "%.3f", s }' "$out.product.err")")
            core+=("$(awk -v a="${merge[-1]}" -v b="${extra[-1]}" 'BEGIN { printf "%.3f", a - b }')")
            for t in $tables; do core_of[$t]+=" $(step_seconds "$out.product.err" "$t")"; done
            if ((i == 1)); then
                "$here/dump.sh" "$copy" >"$out.product.dump"
            fi
            rm -rf -- "$work/diarios"
            mkdir -p -- "$work/diarios"
            whole+=("$(XDG_DATA_HOME=$work/diarios timed_on_copy cli /usr/bin/time -f '%M' -o "$out.rss" "$cli" \
                --database "127.0.0.1/3050:$copy" --quiet --timings --plans)")
            rss+=("$(cat "$out.rss")")
            for t in $tables; do whole_of[$t]+=" $(step_seconds "$out.cli.err" "$t")"; done
            if ((i == 1)); then
                { echo "== $shape / $variant: produto"; grep -v '^[0-9]' "$out.cli.err"; } >>"$plans"
                ways=$(sed -n 's/^Caminho de \([A-Z_]*\)\.[A-Z_]*: \(consultas pelo índice\|uma passada pela tabela\).*/\1 \2/p' "$out.cli.err")
            fi
            for m in "${methods[@]}"; do
                if [[ $m == merge ]]; then
                    # Echoed and timed statement by statement, for the tables side by side.
                    times[$m]+=" $(timed_on_copy "$m" isql_server "$copy" -i "$work/merge-timed.sql")"
                    while read -r t v; do script_of[$t]+=" $v"; done < <(statement_seconds "$out.merge")
                else
                    times[$m]+=" $(timed_on_copy "$m" isql_server "$copy" -i "$here/handwritten-$m.sql")"
                fi
                if ((i == 1)); then
                    "$here/dump.sh" "$copy" >"$out.$m.dump"
                    if ! cmp -s -- "$out.product.dump" "$out.$m.dump"; then
                        echo "run.sh: $shape/$variant: produto e $m deixaram linhas diferentes (ver $out.*.dump)" >&2
                        status=1
                    fi
                    {
                        echo "== $shape / $variant: $m"
                        { echo "set planonly;"; cat "$here/handwritten-$m.sql"; } | isql_local "$base" 2>&1 | grep -i '^plan' || true
                    } >>"$plans"
                fi
            done
            times[floor]+=" $(timed_on_copy floor isql_server "$copy" -i "$floor")"
        done
        tm=$(median "${merge[@]}")
        row=() best=()
        for m in window join block merge; do
            if [[ -n ${times[$m]:-} ]]; then
                # shellcheck disable=SC2086
                v=$(median ${times[$m]})
                row+=("$v s")
                best+=("$v")
            else
                row+=("-")
            fi
        done
        best=$(printf '%s\n' "${best[@]}" | sort -g | head -1)
        # shellcheck disable=SC2086
        tf=$(median ${times[floor]})
        tc=$(median "${core[@]}")
        tw=$(median "${whole[@]}")
        say "| $variant (+${idx} s) | $tm s | $(median "${extra[@]}") s | $tc s | $tw s | ${row[0]} | ${row[1]} | ${row[2]} | ${row[3]} | $tf s | **$(ratio "$tm" "$best")** | **$(ratio "$tw" "$best")** | $(($(median "${rss[@]}") / 1024)) MB |"
        for t in $tables; do
            way=$(awk -v t="$t" '$1 == t { $1 = ""; sub(/^ /, ""); print }' <<<"$ways")
            # shellcheck disable=SC2086
            pc=$(median ${core_of[$t]}) pw=$(median ${whole_of[$t]}) sm=$(median ${script_of[$t]:-0})
            echo "| $variant | $t | ${way:--} | $pc s | $pw s | $sm s | $(ratio "$pc" "$sm") | $(ratio "$pw" "$sm") |" >>"$tables_md"
        done
        unset times core_of whole_of script_of
    done
    say ""
    say "Por tabela (medianas): o produto sem diário, a linha de comando com ele, e a instrução da tabela no script merge."
    say ""
    say "| índices | tabela | caminho do produto | produto: fusão | produto: execução inteira | script merge | fusão / script | execução inteira / script |"
    say "|---|---|---|---|---|---|---|---|"
    cat -- "$tables_md" | tee -a "$results"
    ((keep)) || rm -f -- "$base" "$copy"
done
say ""
say "Planos: $plans"
exit "$status"
