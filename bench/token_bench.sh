#!/usr/bin/env bash
# The token command's start-up benchmark: a release build of the program, the
# floor and the benchmark driver, then the comparison (see token_bench.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

GENERATOR=()
command -v ninja >/dev/null 2>&1 && GENERATOR=(-G Ninja)
cmake -S . -B build/bench "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j "${JOBS:-2}" --target kubectl-orvane kubectl-orvane-full token_bench token_floor
build/bench/bench/token_bench build/bench/kubectl-orvane build/bench/bench/token_floor "${RUNS:-200}"
