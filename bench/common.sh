# Sourced by the bench's scripts. `me` names the script in its messages; `build` and `work` are
# set by the caller.

# The server's password, the command line to time, the working folder (open to the server).
prepare_bench() {
    [[ -n ${ISC_PASSWORD:-} ]] || { echo "$me: defina ISC_PASSWORD (senha do SYSDBA no servidor)" >&2; exit 2; }
    export ISC_USER=SYSDBA ISC_PASSWORD
    cli=$build/cli/remover-fornecedores
    [[ -x $cli ]] || { echo "$me: falta $cli (compile antes)" >&2; exit 1; }
    tool=$build/bench/rfd_bench_merge
    [[ -x $tool ]] || { echo "$me: falta $tool (compile antes)" >&2; exit 1; }
    mkdir -p -- "$work"
    chmod 777 "$work"
}

# The options near.sh and journal.sh share; `help` is the range of the caller's lines that
# document it. Sets variants, repeat, build and work.
parse_options() { # help args...
    local help=$1
    shift
    while (($#)); do
        case $1 in
            --variants) IFS=, read -r -a variants <<<"$2"; shift 2 ;;
            --repeat) repeat=$2; shift 2 ;;
            --build) build=$2; shift 2 ;;
            --work) work=$2; shift 2 ;;
            -h|--help) sed -n "${help}p" "$0"; exit 0 ;;
            *) echo "$me: opção desconhecida $1" >&2; exit 2 ;;
        esac
    done
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
isql_local() { isql-fb -q -bail -user SYSDBA "$@"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Runs a command on a fresh copy of $base; prints the wall time. Output goes to $out.*
timed_on_copy() { # label command...
    local label=$1 start end
    shift
    cp -- "$base" "$copy"
    chmod 666 "$copy"
    start=$EPOCHREALTIME
    if ! "$@" >"$out.$label" 2>"$out.$label.err"; then
        echo "$me: falhou ($label): $*" >&2
        cat -- "$out.$label.err" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    seconds "$start" "$end"
}

# generate.sh's options for each shape run.sh and ways.sh know.
shape_options() {
    case $1 in
        standard) echo "--suppliers 22000 --groups 1000 --removed 2000 --rows 1100000" ;;
        dirty) echo "--suppliers 50000 --groups 12500 --removed 25000 --rows 1100000" ;;
        spread) echo "--suppliers 22000 --groups 1000 --removed 2000 --rows 880000 --item-rows 500000 --item-text 100" ;;
        spread-few) echo "--suppliers 22000 --groups 50 --removed 100 --rows 880000 --item-rows 500000 --item-text 100" ;;
        mature) echo "--suppliers 200000 --groups 10 --removed 20 --rows 11000000" ;;
        large) echo "--suppliers 1000000 --groups 10000 --removed 20000 --rows 20000000" ;;
        *) echo "$me: forma desconhecida $1" >&2; exit 2 ;;
    esac
}

isql_server() { local db=$1; shift; isql-fb -q -bail "127.0.0.1:$db" "$@"; }

add_indexes() { # database variant
    case $2 in
        refs)
            isql_local "$1" -i "$here/indexes.sql"
            ;;
        key)
            isql_local "$1" <<'EOF'
create index IX_FORNECEDOR_CHAVE on FORNECEDOR (CNPJ_CNPF, NOME, IE_RG);
commit;
EOF
            ;;
    esac
}
