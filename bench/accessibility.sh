#!/bin/bash
# The window with and without an accessibility client: "Iniciar" on a copy of a register until
# the box of its outcome appears, under Xvfb, once as most users run it and once with the AT-SPI
# bus, its registry and a listener that reads every event (atspi-listener.py) as a screen reader
# does. Prints each time and the medians.
#
# Uso: bench/accessibility.sh [--repeat N] [--build PASTA] [--work PASTA] [BANCO.FDB]
#   BANCO.FDB   the register to copy for each run (default: WORK/dirty.fdb, generated once as the
#               dirty shape: 50,000 suppliers, 37,500 of them in 12,500 groups, 1.1 M rows)
#   --repeat N  runs of each kind (3)
# Needs xvfb, xdotool, dbus-x11, at-spi2-core and python3-pyatspi (scripts/install-deps).
set -euo pipefail

me=accessibility.sh
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
work=/tmp/rfd-bench-accessibility
repeat=3
base=
while (($#)); do
    case $1 in
        --repeat) repeat=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        -*) echo "$me: opção desconhecida $1" >&2; exit 2 ;;
        *) base=$1; shift ;;
    esac
done
program=$build/app/RemoverFornecedores
[[ -x $program ]] || { echo "$me: falta $program (compile antes)" >&2; exit 1; }
mkdir -p -- "$work/app" "$work/db"
if [[ -z $base ]]; then
    base=$work/dirty.fdb
    [[ -e $base ]] || "$root/bench/generate.sh" --suppliers 50000 --groups 12500 --removed 25000 --rows 1100000 "$base"
fi
# The program reads PLOVIK.INI beside itself: a copy of it in the working folder, and the local
# engine on a fresh copy of the register each run.
cp -- "$program" "$work/app/RemoverFornecedores"
printf '[BASE]\r\nDIR=%s/\r\nLOCAL=\r\n' "$work/db" >"$work/app/PLOVIK.INI"

pids=()
started() { pids+=("$1"); }
end_all() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -- "-${pids[i]}" 2>/dev/null || kill -- "${pids[i]}" 2>/dev/null || true
    done
    pids=()
}
trap end_all EXIT

display=:$((90 + RANDOM % 100))
setsid Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
started $!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

title="Remover Fornecedores duplicados"
box=Removerfornecedores # the application's title, which every box has

# Starts the program, clicks "Iniciar" as a person does, and prints the seconds until the box,
# wall and the program's own processor time.
one_run() { # environment...
    rm -f -- "$work/db/"*
    cp -- "$base" "$work/db/KELMORA.FDB"
    env "$@" setsid "$work/app/RemoverFornecedores" >/dev/null 2>&1 &
    local app=$! window X Y start end cpu0 cpu1
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" | head -1)
    eval "$(xdotool getwindowgeometry --shell "$window")"
    sleep 1 # the window settles; the connection is made before it appears
    xdotool mousemove $((X + 40)) $((Y + 36))
    cpu0=$(cpu_of "$app")
    start=$(date +%s.%N)
    xdotool click 1
    until xdotool search --onlyvisible --name "^$box\$" >/dev/null 2>&1; do
        sleep 0.05
        kill -0 "$app" 2>/dev/null || { echo "$me: o programa terminou antes da caixa" >&2; exit 1; }
    done
    end=$(date +%s.%N)
    cpu1=$(cpu_of "$app")
    kill -KILL "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    awk -v a="$start" -v b="$end" -v c="$cpu0" -v d="$cpu1" 'BEGIN { printf "%.2f %.2f", b - a, d - c }'
}

# Seconds of processor time (user and system) the process has used.
cpu_of() {
    awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The accessibility bus, its registry and the listener, for the runs with a client; the runs
# without one have no session bus, so the program finds no accessibility bus and reports to
# nobody. The two kinds take turns, so that what else the machine does weighs on both alike.
eval "$(dbus-launch --sh-syntax)"
started "$DBUS_SESSION_BUS_PID"
setsid /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
started $!
sleep 1
setsid /usr/bin/python3 "$root/bench/atspi-listener.py" >"$work/listener.out" 2>"$work/listener.err" &
started $!
for _ in $(seq 50); do grep -q ouvindo "$work/listener.out" 2>/dev/null && break; sleep 0.1; done

off=() on=() offcpu=() oncpu=()
for ((i = 1; i <= repeat; i++)); do
    read -r t c <<<"$(one_run -u DBUS_SESSION_BUS_ADDRESS QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0)"
    off+=("$t") offcpu+=("$c")
    echo "sem cliente de acessibilidade: $t s (processador: $c s)" >&2
    read -r t c <<<"$(one_run QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)"
    on+=("$t") oncpu+=("$c")
    echo "com cliente de acessibilidade: $t s (processador: $c s)" >&2
done

a=$(median "${off[@]}") b=$(median "${on[@]}") ac=$(median "${offcpu[@]}") bc=$(median "${oncpu[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b / a }'; }
printf '| | sem cliente | com cliente | com / sem |\n|---|---|---|---|\n'
printf '| "Iniciar" até a caixa | %s s | %s s | %s |\n' "$a" "$b" "$(ratio "$a" "$b")"
printf '| processador do programa | %s s | %s s | %s |\n' "$ac" "$bc" "$(ratio "$ac" "$bc")"
