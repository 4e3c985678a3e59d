#!/bin/sh
# `make demo` and `make demo-central` end to end, headless: each scene of
# demo/run.js against the built program must sign in, show the signed-in user
# in kubectl's answer, have the forged token refused, remove its temporary
# directory and leave no process behind. It runs in a session of its own, and
# every process it starts inherits a mark in its environment, so that also
# the ones that leave the session (Chromium) are found afterwards. Each scene
# runs once with each kubectl that tests/support/kubectl-binaries lists.
#
# Usage: demo_test.sh DIR-OF-kubectl-orvane
set -u

bin_dir=${1:?usage: demo_test.sh DIR-OF-kubectl-orvane}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
kubectl_name=""
scene=""

fail() {
  echo "FAIL ($scene scene, $kubectl_name kubectl): $*"
  failures=$((failures + 1))
}

# One headless run of the demo's $scene with $kubectl, the kubectl named $kubectl_name.
# The demo picks the machine's kubectl when there is one, else the upstream
# one; it is told which to use only when the wanted one is not that one.
run_demo() {
  mark="orvane-demo-test-$$-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
  override=""
  [ "$kubectl_name" = machine ] || [ -z "$machine" ] || override=1
  # The session's id is the pid of the shell that setsid starts (it is the
  # session leader, whether or not setsid had to fork first).
  setsid --wait sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$work/sid" \
    env -u DISPLAY -u WAYLAND_DISPLAY ORVANE_DEMO_HEADLESS=1 ORVANE_DEMO_BIN_DIR="$bin_dir" \
    ${override:+"ORVANE_DEMO_KUBECTL=$kubectl"} \
    ORVANE_DEMO_TEST_MARK="$mark" node "$source_dir/demo/run.js" "$scene" >"$work/out" 2>&1
  status=$?
  sid=$(cat "$work/sid")
  cat "$work/out"

  [ "$status" -eq 0 ] || fail "the demo exited with status $status"
  grep -qxF "==> Using kubectl $kubectl" "$work/out" || fail "the demo did not say it uses $kubectl"
  case $scene in
    oidc)
      user='demo(@example\.test)?'
      refusal='bad signature'
      ;;
    central)
      # The stand-in identity service signs everyone in as alice.
      user=alice
      refusal='token not issued, or revoked'
      grep -Eq '^==> Running: kubectl orvane login --server 127\.0\.0\.1:[0-9]+ --login-config-cert ' "$work/out" ||
        fail "the demo did not log in with --server and the CA"
      grep -Eq 'the cluster entry "demo" names the API server https://127\.0\.0\.1:443 ' "$work/out" ||
        fail "the login did not write the cluster entry derived from --server"
      ;;
  esac
  grep -Eq "^ +Username +$user\$" "$work/out" || fail "kubectl auth whoami did not show the signed-in user"
  grep -Eq "accepted token of $user for POST /apis/authentication\\.k8s\\.io/v1/selfsubjectreviews" \
    "$work/out" || fail "the API server did not log the accepted token"
  grep -q "refused GET /version: $refusal" "$work/out" || fail "the API server did not refuse the forged token"

  demo_dir=$(sed -n 's/^==> Working in \([^ ]*\) .*/\1/p' "$work/out")
  [ -n "$demo_dir" ] || fail "the demo did not name its directory"
  [ -n "$demo_dir" ] && [ -e "$demo_dir" ] && fail "the demo left $demo_dir behind"

  # Zombies have ended; they only wait to be reaped by whoever adopted them.
  left=$(ps -o pid=,stat=,args= -s "$sid" | awk '$2 !~ /^Z/')
  [ -z "$left" ] || fail "processes of the demo's session still run: $left"
  for environ in /proc/[0-9]*/environ; do
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "ORVANE_DEMO_TEST_MARK=$mark"; then
      pid=${environ#/proc/}
      pid=${pid%/environ}
      fail "process $pid started by the demo still runs: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    fi
  done
}

kubectls=$("$source_dir/tests/support/kubectl-binaries")
machine=$(echo "$kubectls" | sed -n 's/^machine //p')
while read -r kubectl_name kubectl <&3; do
  for scene in oidc central; do
    if [ -x "$kubectl" ]; then
      run_demo
    else
      fail "$kubectl cannot be run: scripts/install-deps installs it"
    fi
  done
done 3<<LIST
$kubectls
LIST

if [ "$failures" -eq 0 ]; then
  echo "demo test passed"
else
  exit 1
fi
