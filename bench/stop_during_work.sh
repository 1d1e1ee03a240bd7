#!/usr/bin/env bash
# SIGTERM to the real server in the middle of long work, each kind several
# times, the server pinned to two cores: how long the program takes to end
# after the signal, what each client of the work was answered, and what the
# log and the next start say. The kinds:
#   add      an add of ADD_FILES small WAV files beside ADD_SONGS songs
#   save     /api/flush of SAVE_SONGS songs (a change waiting), the stop 1.6 s in
#   mix      a mix seeded by MIX_SEEDS songs of MIX_SONGS, size MIX_SONGS, the stop 3 s in
#   refresh  a refresh of REFRESH_SONGS songs whose files are gone, the stop 0.8-2 s in
#   hangup   that long mix, its client gone after 3 s: the process's processor
#            time and memory while it goes on, against the whole mix
#
#   bench/stop_during_work.sh BUILD_DIR [RUNS] [KINDS...]
# Set QW_PINNED_CORES (default 0,1) and LOAD (busy loops on those cores, default 0).
set -u
build=${1:?usage: stop_during_work.sh BUILD_DIR [RUNS] [KINDS...]}
runs=${2:-10}
shift $(( $# >= 2 ? 2 : 1 ))
kinds=${*:-add save mix refresh hangup}
cores=${QW_PINNED_CORES:-0,1}
load=${LOAD:-0}
ADD_SONGS=${ADD_SONGS:-100000}; ADD_FILES=${ADD_FILES:-20000}
SAVE_SONGS=${SAVE_SONGS:-1000000}
MIX_SONGS=${MIX_SONGS:-40000}; MIX_SEEDS=${MIX_SEEDS:-2000}
REFRESH_SONGS=${REFRESH_SONGS:-100000}

server=$(realpath "$build/TervolaServer")
maker=$(realpath "$build/bench/save_load_bench")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d /tmp/stop_during_work.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT
port=$((20000 + RANDOM % 10000))

for ((k = 0; k < load; ++k)); do taskset -c "$cores" sh -c 'while :; do :; done' & done

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }

# A home with the library given, and an installation folder.
fresh_home() {
    rm -rf "$scratch/home" "$scratch/install"
    mkdir -p "$scratch/home/.Quillwater" "$scratch/install/server"
    cp "$source_dir/server/web/index.html" "$scratch/install/server/"
    printf '[server]\nproxy=1\nhost=127.0.0.1\nproxyport=1\n[services]\nport=%d\ntivo=0\nupnp=0\n' "$port" \
        > "$scratch/home/.Quillwater/qwx.ini"
    cp "$1" "$scratch/home/.Quillwater/default.qwlib"
}

start_server() {
    HOME="$scratch/home" taskset -c "$cores" "$server" -home "$scratch/install" start \
        > "$scratch/out.txt" 2> "$scratch/err.txt" &
    pid=$!
    for ((i = 0; i < 600; ++i)); do
        grep -q "^port=$port" "$scratch/home/.Quillwater/server.lock" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the server did not start" >&2; cat "$scratch/err.txt" >&2; exit 1
}

url() { echo "http://127.0.0.1:$port$1"; }

# Signals the server and waits for its end: the seconds it took.
stop_and_time() {
    local signalled; signalled=$(now)
    kill -TERM "$pid"
    wait "$pid"; status=$?
    ended=$(since "$signalled")
}

# A client's answer: its status line, or "cut" when it got none.
answer_of() { local line; line=$(head -1 "$1" 2>/dev/null | tr -d '\r'); echo "${line:-cut, no reply}"; }

report() {
    local kind=$1 run=$2 answers=$3
    local notes=""
    [[ -e "$scratch/home/.Quillwater/default.qwlib-saving" ]] && notes+=" partial save left;"
    [[ -e "$scratch/home/.Quillwater/server.lock" ]] && notes+=" home lock left;"
    grep -q "work still running at the end" "$scratch/err.txt" && notes+=" work still running at the end;"
    printf '%-8s run %2d: exit %d after %6.2f s (load %s); %s;%s\n' "$kind" "$run" "$status" "$ended" \
        "$(cut -d' ' -f1 /proc/loadavg)" "$answers" "$notes"
}

library() {  # songs [seeds]
    local file="$scratch/lib-$1-${2:-0}.qwlib"
    [[ -e "$file" ]] || "$maker" --make "$1" "$file" ${2:+"$2"} >/dev/null || exit 1
    echo "$file"
}

a_song() { curl -s "$(url "/api/songs?results=1")" | sed -n 2p; }

run_add() {
    local lib; lib=$(library "$ADD_SONGS")
    if [[ ! -d "$scratch/arriving" ]]; then
        mkdir -p "$scratch/arriving"
        sox -n -r 8000 -c 1 "$scratch/one.wav" synth 0.05 sine 440 2>/dev/null
        for ((f = 0; f < ADD_FILES; ++f)); do
            cp "$scratch/one.wav" "$scratch/arriving/f$f.wav"
            printf '%d' "$f" >> "$scratch/arriving/f$f.wav"
        done
    fi
    for ((r = 1; r <= runs; ++r)); do
        fresh_home "$lib"; start_server
        curl -s -o /dev/null "$(url "/server/add?root=$scratch/arriving")"
        until curl -s "$(url /server)" | grep -q "Adding tracks"; do sleep 0.05; done
        sleep "0.$((RANDOM % 9 + 1))"
        curl -s -o "$scratch/page.txt" "$(url /server)" &
        stop_and_time; wait
        report add "$r" "the page: $(answer_of "$scratch/page.txt"); log: $(grep -o 'The add was cut short[^:]*' \
            "$scratch/home/.Quillwater/log.txt" | head -1)"
    done
}

run_save() {
    local lib; lib=$(library "$SAVE_SONGS")
    for ((r = 1; r <= runs; ++r)); do
        fresh_home "$lib"; start_server
        local song; song=$(a_song)
        curl -s -o /dev/null "$(url "/api/setSongField?key=mood&value=bright&song=$(printf %s "$song" | jq -sRr @uri)")"
        curl -s -i "$(url /api/flush)" > "$scratch/flush.txt" &
        local client=$!
        sleep 1.6
        stop_and_time; wait "$client"
        report save "$r" "the flush client: $(answer_of "$scratch/flush.txt")"
        HOME="$scratch/home" "$server" -home "$scratch/install" stop >/dev/null 2>&1
    done
}

run_mix() {
    local lib; lib=$(library "$MIX_SONGS" "$MIX_SEEDS")
    for ((r = 1; r <= runs; ++r)); do
        fresh_home "$lib"; start_server
        curl -s -i "$(url "/api/mix?playlist=Seeds&size=$MIX_SONGS")" > "$scratch/mix.txt" &
        local client=$!
        sleep 3
        stop_and_time; wait "$client"
        report mix "$r" "the mix client: $(answer_of "$scratch/mix.txt")"
    done
}

run_refresh() {
    local lib; lib=$(library "$REFRESH_SONGS")
    for ((r = 1; r <= runs; ++r)); do
        fresh_home "$lib"; start_server
        curl -s -o /dev/null "$(url /server/refresh)"
        sleep "$(echo "0.8 + $((RANDOM % 13)) / 10" | bc)"
        stop_and_time
        report refresh "$r" "log: $(tail -3 "$scratch/home/.Quillwater/log.txt" | tr '\n' ' ' | cut -c1-240)"
    done
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mb() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$1/status"; }

run_hangup() {
    local lib; lib=$(library "$MIX_SONGS" "$MIX_SEEDS")
    fresh_home "$lib"; start_server
    local before; before=$(cpu_ticks "$pid")
    local t; t=$(now)
    curl -s -o /dev/null "$(url "/api/mix?playlist=Seeds&size=$MIX_SONGS")"
    printf 'hangup  the whole mix: %.1f s, %d ticks of processor time\n' "$(since "$t")" $(( $(cpu_ticks "$pid") - before ))
    for ((r = 1; r <= runs; ++r)); do
        before=$(cpu_ticks "$pid")
        timeout 3 curl -s -o /dev/null "$(url "/api/mix?playlist=Seeds&size=$MIX_SONGS")"
        local gone; gone=$(cpu_ticks "$pid")
        local peak; peak=$(rss_mb "$pid")
        local quiet=0 last=$gone
        for ((i = 0; i < 300 && quiet < 5; ++i)); do
            sleep 0.1; local at; at=$(cpu_ticks "$pid")
            (( at == last )) && quiet=$((quiet + 1)) || quiet=0
            last=$at
            local m; m=$(rss_mb "$pid"); (( m > peak )) && peak=$m
        done
        printf 'hangup  run %2d: %d ticks before the hang-up, %d after it; memory %d MB at most, %d MB after (load %s)\n' \
            "$r" $((gone - before)) $((last - gone)) "$peak" "$(rss_mb "$pid")" "$(cut -d' ' -f1 /proc/loadavg)"
    done
    stop_and_time
}

for kind in $kinds; do "run_$kind"; done
