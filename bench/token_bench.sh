#!/usr/bin/env bash
# The token command's start-up benchmark: a release build of the program, the
# floor and the benchmark driver, then the comparison (see token_bench.cpp).
# Debian's awscli is the peer of the AWS path; it is installed here, for the
# benchmark only, and its column is skipped when it cannot be installed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x /usr/bin/aws ]; then
  echo "token bench: installing Debian's awscli (benchmark peer only)" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends awscli >/dev/null ||
    echo "token bench: awscli could not be installed; its column is skipped" >&2
fi

GENERATOR=()
command -v ninja >/dev/null 2>&1 && GENERATOR=(-G Ninja)
cmake -S . -B build/bench "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=ON -DORVANE_WERROR=OFF >/dev/null
cmake --build build/bench -j "${JOBS:-2}" --target kubectl-orvane token_bench token_floor
build/bench/bench/token_bench build/bench/kubectl-orvane build/bench/bench/token_floor "${RUNS:-200}"
