#!/usr/bin/env bash
# The release archive as a new user gets it, run in a minimal Debian root
# (debootstrap --variant=minbase, with nothing of ours and none of our build
# dependencies; libcurl4 is the one package added, as the program loads the
# system's libcurl for its requests):
#
#   version, --help, a token the front program answers (OIDC and AWS), a token
#   it hands to the full program (AWS named profile from a credentials file),
#   a request without libcurl (a clear message), and a full OIDC login against
#   the test OpenID provider on loopback, followed by a refresh through token.
#
#   bare_root_test.sh SOURCE_DIR BUILD_DIR ROOTS_DIR
#
# BUILD_DIR holds a release build (kubectl-orvane and libexec/); the archive is
# packed from it with scripts/dist. The root is made once in
# ROOTS_DIR/bookworm-<arch> and reused; each run unpacks into /opt/orvane and
# works in /tmp/orvane-home inside it, both removed afterwards, and mounts /proc
# for its runs only. Needs root (chroot, mount): elsewhere it is skipped with a
# line saying why. DEBIAN_MIRROR chooses the mirror debootstrap uses.
#
# A build for another architecture than this machine's (the arm64 release on
# an amd64 machine) runs under qemu's user emulation: the kernel hands the
# root's programs to qemu-<cpu>-static (binfmt_misc, registered here if it is
# not yet), ours, the root's shell and the front program's exec of the full
# program alike; debootstrap makes such a root in two stages, the second one
# run inside it.
set -euo pipefail

source_dir=$(realpath "$1")
build=$(realpath "$2")
roots=$(realpath -m "$3")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

skip() {
  echo "release test in a bare root: skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "chroot and mount need root, and this runs as $(id -un)"
chroot / /bin/true 2>/dev/null || skip "chroot is not allowed here"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/install-deps installs it)"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source_dir/scripts/dist" "$build/kubectl-orvane" "$work/dist" >"$work/dist.log" 2>&1 ||
  { cat "$work/dist.log" >&2; echo "FAIL: scripts/dist failed" >&2; exit 1; }
archive=$(grep '\.tar\.gz$' "$work/dist.log" | head -n 1)
arch=${archive##*_linux_}
arch=${arch%.tar.gz}

# --- the programs of another architecture: qemu through binfmt_misc -------------
if [ "$arch" != "$("$source_dir/scripts/elf-program" machine)" ]; then
  case "$arch" in
    amd64) cpu=x86_64 ;;
    arm64) cpu=aarch64 ;;
  esac
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/qemu-$cpu" ] || ! grep -qx enabled "$binfmt/qemu-$cpu"; then
    command -v update-binfmts >/dev/null && [ -f "/usr/share/binfmts/qemu-$cpu" ] ||
      skip "$arch programs need qemu-user-static and binfmt-support (scripts/install-deps --arm64 installs them)"
    if [ ! -e "$binfmt/register" ]; then
      mount -t binfmt_misc binfmt_misc "$binfmt" 2>"$work/binfmt.err" ||
        skip "$arch programs cannot run here: mounting binfmt_misc on $binfmt failed: $(cat "$work/binfmt.err")"
    fi
    update-binfmts --enable "qemu-$cpu" >"$work/binfmt.err" 2>&1 ||
      skip "$arch programs cannot run here: update-binfmts --enable qemu-$cpu failed: $(cat "$work/binfmt.err")"
  fi
  # Only a registration with the F flag (qemu opened when it was registered)
  # runs programs inside a root that has no qemu of its own.
  grep -q '^flags:.*F' "$binfmt/qemu-$cpu" ||
    skip "$arch programs cannot run in the root: binfmt_misc's qemu-$cpu lacks the F flag: $(grep '^flags' "$binfmt/qemu-$cpu")"
  foreign=(--foreign)
else
  foreign=()
fi

# --- the root, made once -------------------------------------------------------
root=$roots/bookworm-$arch
# unmount_in DIR: unmounts what debootstrap's second stage, run in the root
# DIR, mounted there and left mounted if it was stopped.
unmount_in() {
  local mounted
  for mounted in "$1/sys" "$1/proc"; do
    if mountpoint -q "$mounted"; then umount "$mounted"; fi
  done
}
if [ ! -f "$root/.orvane-root-complete" ]; then
  echo "making the minimal Debian root $root (debootstrap, once)" >&2
  unmount_in "$root.partial"
  rm -rf "$root.partial"
  mkdir -p "$roots"
  started=$SECONDS
  # A download cut off half-way is the mirror's or the network's passing
  # fault, not the program's: debootstrap goes on from what it has fetched.
  for attempt in 1 2 3; do
    debootstrap "${foreign[@]}" --variant=minbase --arch="$arch" --include=libcurl4 bookworm "$root.partial" "$mirror" \
      >"$work/debootstrap.log" 2>&1 && break
    tail -n 20 "$work/debootstrap.log" >&2
    [ "$attempt" -lt 3 ] || { echo "FAIL: debootstrap failed three times" >&2; exit 1; }
    echo "debootstrap failed (attempt $attempt); trying again" >&2
    sleep 5
  done
  if ((${#foreign[@]})); then
    # The packages fetched are installed inside the root, its programs run
    # by qemu.
    status=0
    chroot "$root.partial" /debootstrap/debootstrap --second-stage >"$work/debootstrap.log" 2>&1 || status=$?
    unmount_in "$root.partial"
    [ "$status" -eq 0 ] ||
      { tail -n 20 "$work/debootstrap.log" >&2; echo "FAIL: debootstrap's second stage failed" >&2; exit 1; }
  fi
  rm -f "$root.partial"/var/cache/apt/archives/*.deb
  rm -rf "$root"
  mv "$root.partial" "$root"
  touch "$root/.orvane-root-complete"
  echo "debootstrap took $((SECONDS - started)) s" >&2
fi

home=/tmp/orvane-home
provider_pid=
curl_library=
cleanup() {
  if [ -n "$provider_pid" ]; then kill "$provider_pid" 2>/dev/null; wait "$provider_pid" 2>/dev/null || true; fi
  [ -n "$curl_library" ] && [ -e "$curl_library.hidden" ] && mv -f "$curl_library.hidden" "$curl_library"
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf "$root/opt/orvane" "$root$home" "$root/usr/local/bin/xdg-open" "$work"
}
trap cleanup EXIT

# What a run that was killed may have left: its /proc mount, its files.
mountpoint -q "$root/proc" && umount "$root/proc"
rm -rf "$root/opt/orvane" "$root$home"
mkdir -p "$root/opt/orvane" "$root$home"
chmod 0700 "$root$home"
tar -xzf "$archive" -C "$root/opt/orvane"
mount -t proc proc "$root/proc"

# run NAME [VAR=VALUE ...] -- ARGS...: the program in the root with a clean
# environment; its output in $work/NAME.out and .err, its status in $status.
run() {
  local name=$1
  shift
  local variables=(HOME=$home PATH=/usr/local/bin:/usr/bin:/bin KUBECONFIG=$home/kubeconfig)
  while [ "$1" != -- ]; do
    variables+=("$1")
    shift
  done
  shift
  status=0
  chroot "$root" /usr/bin/env -i "${variables[@]}" /opt/orvane/kubectl-orvane "$@" \
    >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
  if grep -q "error while loading shared libraries" "$work/$name.err"; then
    fail "$name: $(cat "$work/$name.err")"
  fi
}
expect_success() {
  local name=$1
  [ "$status" -eq 0 ] || fail "$name exited $status: $(head -c 2000 "$work/$name.err")"
}

# --- commands that need no network ---------------------------------------------
run version -- version
expect_success version
grep -q '^Current Version: v' "$work/version.out" || fail "version printed: $(cat "$work/version.out")"

run help -- --help
expect_success help
grep -q 'login' "$work/help.out" || fail "--help printed no commands: $(head -c 500 "$work/help.out")"

# An unsigned ID token good for an hour: the front program answers from it.
id_token=$(python3 -c '
import base64, json, time
part = lambda d: base64.urlsafe_b64encode(json.dumps(d).encode()).rstrip(b"=").decode()
print(part({"alg": "none", "typ": "JWT"}) + "." + part({"sub": "alice", "exp": int(time.time()) + 3600}) + ".")')
run oidc-token -- token --type=oidc "--id-token=$id_token" --client-id=kubectl --client-secret=secret \
  --idp-issuer-url=http://127.0.0.1:1 --refresh-token=refresh --user=alice
expect_success oidc-token
grep -qF "\"token\":\"$id_token\"" "$work/oidc-token.out" || fail "OIDC token answered: $(cat "$work/oidc-token.out")"

aws_token=(token --type=aws --cluster=prod --aws-sts-region=eu-west-1)
run aws-token AWS_ACCESS_KEY_ID=AKIDEXAMPLE AWS_SECRET_ACCESS_KEY=secret -- "${aws_token[@]}"
expect_success aws-token
grep -q '"token":"k8s-aws-v1\.' "$work/aws-token.out" || fail "AWS token answered: $(cat "$work/aws-token.out")"

# A named profile is the full program's: the front hands it over.
mkdir -p "$root$home/.aws"
printf '[dev]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n' >"$root$home/.aws/credentials"
run aws-profile-token AWS_PROFILE=dev -- "${aws_token[@]}"
expect_success aws-profile-token
grep -q '"token":"k8s-aws-v1\.' "$work/aws-profile-token.out" ||
  fail "AWS named-profile token answered: $(cat "$work/aws-profile-token.out")"

# --- a request without the system's libcurl --------------------------------------
curl_library=$(find "$root/usr/lib" -name libcurl.so.4 | head -n 1)
if [ -z "$curl_library" ]; then
  fail "no libcurl.so.4 in the root"
else
  mv "$curl_library" "$curl_library.hidden"
  expired_token=$(python3 -c '
import base64, json
part = lambda d: base64.urlsafe_b64encode(json.dumps(d).encode()).rstrip(b"=").decode()
print(part({"alg": "none"}) + "." + part({"sub": "alice", "exp": 1}) + ".")')
  run no-curl -- token --type=oidc "--id-token=$expired_token" --client-id=kubectl --client-secret=secret \
    --idp-issuer-url=http://127.0.0.1:1 --refresh-token=refresh --user=alice
  [ "$status" -ne 0 ] || fail "a refresh without libcurl succeeded"
  grep -q 'libcurl\.so\.4' "$work/no-curl.err" && grep -q 'libcurl4' "$work/no-curl.err" ||
    fail "without libcurl the message does not name the library and its package: $(cat "$work/no-curl.err")"
  mv "$curl_library.hidden" "$curl_library"
fi

# --- a browser login and a refresh ------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
redirect_uri=http://127.0.0.1:$port/callback
mkfifo "$work/provider.in"
REDIRECT_URIS=$redirect_uri REFRESH_LOG=$work/refresh.log node "$source_dir/tests/peers/oidc_provider.js" \
  <"$work/provider.in" >"$work/provider.out" 2>"$work/provider.err" &
provider_pid=$!
exec 3>"$work/provider.in" # the provider runs until this closes
issuer=
for _ in $(seq 300); do
  issuer=$(head -n 1 "$work/provider.out")
  [ -n "$issuer" ] && break
  sleep 0.1
done
[ -n "$issuer" ] || { cat "$work/provider.err" >&2; echo "FAIL: the OpenID provider did not start" >&2; exit 1; }

cat >"$root$home/login.yaml" <<YAML
apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: c
  server: https://127.0.0.1:1
  authentication:
  - name: sso
    oidc:
      clientID: kubectl
      clientSecret: test-secret
      issuerURI: $issuer
      kubectlRedirectURI: $redirect_uri
      enableAccessToken: true
YAML
# The desktop's opener: the root has no browser, so it hands the URL out to
# the tests' headless browser driver on this side.
cat >"$root/usr/local/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$1" >$home/browser-url.partial && mv $home/browser-url.partial $home/browser-url
SH
chmod 0755 "$root/usr/local/bin/xdg-open"

(
  run login -- login --cluster c --login-config "$home/login.yaml"
  exit "$status"
) &
login_pid=$!
for _ in $(seq 600); do
  [ -f "$root$home/browser-url" ] && break
  kill -0 "$login_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -f "$root$home/browser-url" ]; then
  CALLBACK_URL=$redirect_uri RESULT_FILE=$work/browser.json \
    node "$source_dir/tests/peers/browser_login.js" "$(cat "$root$home/browser-url")" >"$work/browser.log" 2>&1 ||
    fail "the browser login failed: $(tail -n 20 "$work/browser.log")"
else
  fail "the login never opened the browser"
fi
status=0
wait "$login_pid" || status=$?
[ "$status" -eq 0 ] || fail "login exited $status: $(cat "$work/login.err")"
grep -q "OIDC Authentication successful." "$work/login.err" || fail "login said: $(cat "$work/login.err")"

# The token command of the entry the login wrote, with its access token due
# for a refresh: it refreshes against the provider.
python3 - "$root$home/kubeconfig" "$work/token.args" <<'PY' || fail "the login wrote no exec entry"
import sys, time, yaml
config = yaml.safe_load(open(sys.argv[1]))
entry = next(u["user"]["exec"] for u in config["users"] if "exec" in u.get("user", {}))
args = [a if not a.startswith("--access-token-expiry=") else "--access-token-expiry=%d" % (time.time() + 30)
        for a in entry["args"]]
variables = ["%s=%s" % (v["name"], v["value"]) for v in entry.get("env") or []]
with open(sys.argv[2], "w") as f:
    f.write("\0".join(variables + ["--"] + args))
PY
if [ -f "$work/token.args" ]; then
  mapfile -d '' token_args <"$work/token.args"
  run refresh "${token_args[@]}"
  expect_success refresh
  grep -q '"token":"' "$work/refresh.out" || fail "the refresh answered: $(cat "$work/refresh.out")"
  [ -s "$work/refresh.log" ] || fail "the provider saw no refresh grant"
fi
exec 3>&-

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "release archive ($arch) in a bare Debian root: version, help, tokens, login and refresh: ok"
