#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures lumo send/serve over loopback against socat and nc moving the same file between the same two folders:
# one file (1 GiB by default) in a folder under /dev/shm (or the temporary folder), each way of copying run in
# turn, rounds interleaved, the receiver and the sender pinned to two cores of their own; prints the median of the
# rounds in MB/s and each lumo row's ratio to socat. Nothing leaves loopback; every server ends by itself.
# Usage: scripts/transferSpeed.sh [lumo program, default build/default/tools/lumo] [MiB, default 1024] [rounds, 3]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
lumo_require transfer
lumo=$(realpath "${1:-build/default/tools/lumo}")
mib=${2:-1024}
rounds=${3:-3}
for program in socat nc taskset; do
    command -v "$program" >/dev/null || { echo "transferSpeed: $program is missing" >&2; exit 1; }
done
[ -x "$lumo" ] || { echo "transferSpeed: no lumo program at $lumo (build it first)" >&2; exit 1; }

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/lumo-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/from" "$work/to"
head -c $((mib << 20)) /dev/urandom >"$work/from/file"
"$lumo" keygen "$work/secret" >/dev/null
receiverCpu=2
senderCpu=3
port=$((20000 + RANDOM % 20000))

# Waits (at most 10 s) until something listens on the TCP or UDP port.
waitForPort() {
    local kind=$1 tries=0
    until ss -Hln"$kind" "sport = :$port" | grep -q .; do
        tries=$((tries + 1))
        [ "$tries" -lt 1000 ] || { echo "transferSpeed: nothing listens on $port" >&2; return 1; }
        sleep 0.01
    done
}

# One copy with the named method; prints the seconds from the sender's start to the receiver's end.
copyOnce() {
    local method=$1 receiver start
    rm -f "$work/to/file"
    port=$((port + 1))
    case $method in
    socat)
        taskset -c $receiverCpu socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "CREATE:$work/to/file" &
        receiver=$!
        waitForPort t
        start=$(date +%s.%N)
        taskset -c $senderCpu socat -u "OPEN:$work/from/file" "TCP:127.0.0.1:$port"
        ;;
    nc)
        taskset -c $receiverCpu nc -l 127.0.0.1 "$port" >"$work/to/file" &
        receiver=$!
        waitForPort t
        start=$(date +%s.%N)
        taskset -c $senderCpu nc -N 127.0.0.1 "$port" <"$work/from/file"
        ;;
    lumo-tcp | lumo-tcp-secret | lumo-udp)
        local protocol=tcp secret=()
        [ "$method" = lumo-udp ] && protocol=udp
        [ "$method" = lumo-tcp-secret ] && secret=(--secret-file "$work/secret")
        taskset -c $receiverCpu "$lumo" serve --port "$port" --protocol $protocol --dir "$work/to" --count 1 \
            --idle 20 "${secret[@]}" >/dev/null &
        receiver=$!
        waitForPort "$([ $protocol = udp ] && echo u || echo t)"
        start=$(date +%s.%N)
        taskset -c $senderCpu "$lumo" send --protocol $protocol "${secret[@]}" 127.0.0.1 "$port" "$work/from/file" \
            >/dev/null
        ;;
    esac
    wait "$receiver"
    local end
    end=$(date +%s.%N)
    cmp -s "$work/from/file" "$work/to/file" || { echo "transferSpeed: $method delivered a different file" >&2; exit 1; }
    echo "$end - $start" | bc -l
}

methods=(socat nc lumo-tcp lumo-tcp-secret lumo-udp)
declare -A times
for ((round = 1; round <= rounds; round++)); do
    for method in "${methods[@]}"; do
        times[$method]+="$(copyOnce "$method") "
    done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
socatSeconds=$(echo "${times[socat]}" | median)
printf '%s MiB over loopback, median of %s rounds (seconds: every round)\n' "$mib" "$rounds"
for method in "${methods[@]}"; do
    seconds=$(echo "${times[$method]}" | median)
    rate=$(echo "$mib * 1048576 / $seconds / 1000000" | bc -l)
    ratio=$(echo "$socatSeconds / $seconds" | bc -l)
    printf '%-16s %7.0f MB/s  %5.2fx socat  (%s)\n' "$method" "$rate" "$ratio" "${times[$method]% }"
done
