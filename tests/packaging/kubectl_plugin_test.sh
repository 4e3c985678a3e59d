#!/usr/bin/env bash
# kubectl finds the installed plugin and completes its command lines through the
# completion helper:
#
#   kubectl_plugin_test.sh PROGRAM SOURCE_DIR
#
# A temporary HOME holds a login configuration with two clusters at the default
# path; PATH is a temporary bin directory (the program and the helper, as
# `make install` lays them out) followed by /usr/bin. The checks through kubectl
# run with each kubectl that tests/support/kubectl-binaries lists (the upstream
# one the project installs, and the machine's own one where there is one).
set -euo pipefail

program=$(realpath "$1")
source_dir=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin" "$work/home/.config/brovia/orvane" "$work/lonely" "$work/beside"
ln -s "$program" "$bin/kubectl-orvane"
install -m 0755 "$source_dir/plugins/kubectl_complete-orvane" "$bin/kubectl_complete-orvane"
# A helper with no program beside it, to show it falls back to the one on PATH.
install -m 0755 "$source_dir/plugins/kubectl_complete-orvane" "$work/lonely/kubectl_complete-orvane"
# A helper with a stand-in program beside it, which must win over the one on PATH.
install -m 0755 "$source_dir/plugins/kubectl_complete-orvane" "$work/beside/kubectl_complete-orvane"
printf '#!/bin/sh\necho "beside $*"\necho :4\n' >"$work/beside/kubectl-orvane"
chmod 0755 "$work/beside/kubectl-orvane"

cluster() {
  cat <<DOC
apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: $1
  server: https://$1.example:6443
  preferredAuthentication: sso
  authentication:
  - name: sso
    oidc:
      clientID: $1-client
      issuerURI: https://issuer.example
      kubectlRedirectURI: http://localhost:8000/callback
DOC
}
{
  cluster alpha
  printf -- '---\n'
  cluster beta
} >"$work/home/.config/brovia/orvane/kubectl-orvane-config.yaml"

failures=0
kubectl_name=""
fail() {
  echo "FAIL${kubectl_name:+ ($kubectl_name kubectl)}: $*" >&2
  failures=$((failures + 1))
}

# Runs a command in the test's own environment: only HOME, PATH and the
# sanitizer settings of the caller.
isolated() {
  env -i HOME="$work/home" PATH="$bin:/usr/bin" \
    ${ASAN_OPTIONS+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS+UBSAN_OPTIONS="$UBSAN_OPTIONS"} "$@"
}

# The candidate values (the text before a tab) of a completion answer, one a
# line, and its directive line.
values() { { grep -v '^:' <<<"$1" || true; } | cut -f1; }
directive() { { grep '^:' <<<"$1" || true; } | tail -n1; }

kubectls=$("$source_dir/tests/support/kubectl-binaries")
while read -r kubectl_name kubectl <&3; do
  if [ ! -x "$kubectl" ]; then
    fail "$kubectl cannot be run: scripts/install-deps installs it"
    continue
  fi
  # --- kubectl plugin list ---------------------------------------------------
  if listing=$(isolated "$kubectl" plugin list 2>"$work/stderr"); then
    grep -qxF "$bin/kubectl-orvane" <<<"$listing" ||
      fail "kubectl plugin list does not name $bin/kubectl-orvane: $listing"
    if grep -q 'kubectl-orvane' "$work/stderr"; then
      fail "kubectl plugin list warns about the plugin: $(cat "$work/stderr")"
    fi
  else
    fail "kubectl plugin list failed: $(cat "$work/stderr")"
  fi

  # --- completion through kubectl --------------------------------------------
  # name | words after `kubectl __complete` | wanted values (space-separated) | wanted directive
  cases=(
    "cluster flag, empty word|orvane login --cluster |alpha beta|:4"
    "cluster flag, partial word|orvane login --cluster b|beta|:4"
    "cluster flag with = (the shell keeps the prefix)|orvane login --cluster=a|alpha|:4"
    "commands of the plugin|orvane |completion create-login-config help listclusters login logout version whoami|:4"
    "login's flag names|orvane login --cl|--cluster|:4"
  )
  for entry in "${cases[@]}"; do
    IFS='|' read -r name line want_values want_directive <<<"$entry"
    read -r -a words <<<"$line"
    # The word being completed is the last field, possibly empty.
    [[ "$line" == *" " ]] && words+=("")
    if answer=$(isolated "$kubectl" __complete "${words[@]}" 2>/dev/null); then
      got_values=$(values "$answer" | tr '\n' ' ' | sed 's/ $//')
      [ "$got_values" = "$want_values" ] || fail "$name: candidates '$got_values', want '$want_values'"
      [ "$(directive "$answer")" = "$want_directive" ] ||
        fail "$name: directive '$(directive "$answer")', want '$want_directive'"
    else
      fail "$name: kubectl __complete failed"
    fi
  done
done 3<<<"$kubectls"
kubectl_name=""

# The helper alone, with the program found on PATH rather than beside it.
if answer=$(isolated "$work/lonely/kubectl_complete-orvane" login --cluster "" 2>/dev/null); then
  [ "$(values "$answer" | tr '\n' ' ')" = "alpha beta " ] ||
    fail "helper without a program beside it: candidates $(values "$answer" | tr '\n' ' ')"
else
  fail "helper without a program beside it failed"
fi

answer=$(isolated "$work/beside/kubectl_complete-orvane" login --cluster "" 2>/dev/null || true)
[ "$(values "$answer")" = "beside __complete login --cluster " ] ||
  fail "helper with a program beside it: answer '$answer', want the program beside it to answer"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "kubectl plugin list and completion through kubectl ($(cut -d" " -f1 <<<"$kubectls" | paste -sd" ")): ok"
