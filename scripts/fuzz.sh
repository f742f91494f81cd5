#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets of fuzz/ (clang with AddressSanitizer and
# UndefinedBehaviorSanitizer), replays every target's seed corpus, then fuzzes every target for
# SECONDS (default 60), several targets at once, one process each. Fails when an input crashes
# a target or breaks the property it checks; that input is left in <build>/findings/<target>/
# and belongs in fuzz/corpus/<target>/ together with its fix.
#
# Usage: scripts/fuzz.sh [SECONDS]
# FUZZ_BUILD: build directory (default build-fuzz); FUZZ_PARALLEL: targets at once (default 4).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
if [[ ! "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
    echo "usage: scripts/fuzz.sh [SECONDS]" >&2
    exit 2
fi
build="${FUZZ_BUILD:-$here/build-fuzz}"
parallel="${FUZZ_PARALLEL:-4}"

packages=(clang libfuzzer-14-dev libclang-rt-14-dev cmake ninja-build pkg-config qt6-base-dev
          libsqlite3-dev libsodium-dev libssh-dev)
"$here/scripts/install-packages.sh" "${packages[@]}" >/dev/null

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTOLVANE_FUZZ=ON -DTOLVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"
mapfile -t targets < "$build/fuzz_targets.txt"

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

echo "== fuzz: replaying the seed corpus"
shopt -s nullglob
for t in "${targets[@]}"; do
    mkdir -p "$here/fuzz/corpus/$t"
    seeds=("$here/fuzz/corpus/$t"/*)
    if ((${#seeds[@]} == 0)); then
        echo "$t: no seeds yet"
        continue
    fi
    if ! "$build/fuzz/fuzz_$t" "${seeds[@]}" >"$build/replay-$t.log" 2>&1; then
        tail -n 40 "$build/replay-$t.log"
        echo "fuzz: a seed of $t fails: see $build/replay-$t.log" >&2
        exit 1
    fi
    echo "$t: ${#seeds[@]} seeds pass"
done

# New inputs go to the first directory, so the seed corpus in the repository stays as it is.
run_target() {
    local t="$1"
    local dict=()
    [[ -f "$here/fuzz/dict/$t.dict" ]] && dict=(-dict="$here/fuzz/dict/$t.dict")
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    local rc=0
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t/" "${dict[@]}" \
        "$build/corpus/$t" "$here/fuzz/corpus/$t" >"$build/fuzz-$t.log" 2>&1 || rc=$?
    echo "$rc" >"$build/fuzz-$t.rc"
}

echo "== fuzz: ${seconds} s per target, ${parallel} at once"
running=0
for t in "${targets[@]}"; do
    if ((running >= parallel)); then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$t" &
    running=$((running + 1))
done
wait

failed=0
for t in "${targets[@]}"; do
    log="$build/fuzz-$t.log"
    rc="$(cat "$build/fuzz-$t.rc")"
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
    execs="$(sed -n 's/^stat::number_of_executed_units: //p' "$log")"
    rate="$(sed -n 's/^stat::average_exec_per_sec: //p' "$log")"
    if [[ "$rc" == 0 ]]; then
        echo "$t: ${execs:-?} runs, ${rate:-?} exec/s, $(echo "$done_line" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+')"
    else
        failed=1
        tail -n 60 "$log"
        echo "fuzz: $t found an input that fails (exit $rc); it is in $build/findings/$t/" >&2
    fi
done
exit "$failed"
