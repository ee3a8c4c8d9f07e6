# Sourced by the demo's line-box steps, which set $work (their folder) and $sim_pid and end
# linebox-sim at exit. linebox_sim_start serves one simulated box in $work/sim (point
# QV_LINEBOX_SIM there) with its line audio on: commands go on descriptor 3, answers come on 4.
# sim COMMAND... sends each command and ends the step on an answer that is not "ok...".
sim() {
    local c
    for c in "$@"; do
        echo "$c" >&3
        read -r -t 10 reply <&4
        [[ "$reply" == ok* ]] || { echo "linebox-sim: $c: $reply" >&2; exit 1; }
    done
}
linebox_sim_start() {
    mkfifo "$work/sim.in" "$work/sim.out"
    "$QV_BIN/linebox-sim" "$work/sim" <"$work/sim.in" >"$work/sim.out" & sim_pid=$!
    exec 3>"$work/sim.in" 4<"$work/sim.out"
    read -r -t 10 ready <&4
    sim audio
}
# Once the library captures the box's line (tlink-demo's events in $work/events.txt otherwise).
linebox_wait_capturing() {
    for _ in $(seq 500); do
        echo capturing >&3; read -r -t 10 reply <&4
        [ "$reply" = "ok capturing 1" ] && return 0
        sleep 0.01
    done
    echo "the library never captured the line" >&2; cat "$work/events.txt" >&2; exit 1
}
