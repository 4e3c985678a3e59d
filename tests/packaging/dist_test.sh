#!/usr/bin/env bash
# scripts/dist packs the program into its release archive and writes a krew
# manifest that matches it:
#
#   dist_test.sh PROGRAM SOURCE_DIR
set -euo pipefail

program=$(realpath "$1")
source_dir=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What the archive must be called, worked out independently of the script.
version_output=$("$program" version)
version=${version_output%%$'\n'*}
version=${version#Current Version: }
case "$(uname -m)" in
  x86_64) arch=amd64 ;;
  aarch64) arch=arm64 ;;
  *) echo "FAIL: no release archive for $(uname -m)" >&2; exit 1 ;;
esac
archive_name=kubectl-orvane_${version}_linux_${arch}.tar.gz

"$source_dir/scripts/dist" "$program" "$work/out" >"$work/dist.log" 2>&1 ||
  { cat "$work/dist.log" >&2; echo "FAIL: scripts/dist failed" >&2; exit 1; }
archive=$work/out/$archive_name
[ -f "$archive" ] || { echo "FAIL: no $archive_name in $(ls "$work/out")" >&2; exit 1; }

# --- the archive: exactly these files, the same bytes, executable where needed --
listing=$(tar -tzf "$archive" | sort | tr '\n' ' ')
[ "$listing" = "README.md kubectl-orvane kubectl_complete-orvane libexec/kubectl-orvane/kubectl-orvane " ] ||
  fail "archive holds: $listing"
mkdir "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
for pair in "kubectl-orvane:$program" "kubectl_complete-orvane:$source_dir/plugins/kubectl_complete-orvane" \
  "README.md:$source_dir/README.md" \
  "libexec/kubectl-orvane/kubectl-orvane:$(dirname "$program")/libexec/kubectl-orvane/kubectl-orvane"; do
  cmp -s "$work/unpacked/${pair%%:*}" "${pair#*:}" || fail "${pair%%:*} in the archive differs from ${pair#*:}"
done
for executable in kubectl-orvane kubectl_complete-orvane libexec/kubectl-orvane/kubectl-orvane; do
  [ -x "$work/unpacked/$executable" ] || fail "$executable is not executable in the archive"
done
owners=$(tar -tvzf "$archive" | awk '{print $2}' | sort -u | tr '\n' ' ')
[ "$owners" = "0/0 " ] || fail "archive entries are owned by $owners, want 0/0"

# --- the checksum file --------------------------------------------------------
sum=$(sha256sum "$archive" | cut -d' ' -f1)
(cd "$work/out" && sha256sum --check --status "$archive_name.sha256") || fail "$archive_name.sha256 does not match"

# --- the manifest ---------------------------------------------------------------
python3 - "$work/out/orvane.yaml" "$version" "$arch" "$sum" "$archive_name" "$work/unpacked" <<'PY' || fail "manifest"
import os, re, sys, yaml

path, version, arch, digest, archive_name, unpacked = sys.argv[1:]
problems = []
def check(ok, text):
    if not ok:
        problems.append(text)

with open(path) as f:
    text = f.read()
check(not re.search(r"@[A-Z0-9_]+@", text), "placeholders left: %s" % re.findall(r"@[A-Z0-9_]+@", text))
doc = yaml.safe_load(text)
check(doc.get("apiVersion") == "krew.googlecontainertools.github.com/v1alpha2", "apiVersion %r" % doc.get("apiVersion"))
check(doc.get("kind") == "Plugin", "kind %r" % doc.get("kind"))
check(doc.get("metadata", {}).get("name") == "orvane", "metadata.name %r" % doc.get("metadata"))
spec = doc.get("spec", {})
check(spec.get("version") == version, "version %r, the program says %r" % (spec.get("version"), version))
check(re.fullmatch(r"v\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?", str(spec.get("version"))), "version is not v + semver")
short = spec.get("shortDescription", "")
check(short and "\n" not in short and "\r" not in short, "shortDescription %r" % short)
check(spec.get("description"), "no description")
check(str(spec.get("homepage", "")).startswith("https://"), "homepage %r" % spec.get("homepage"))
platforms = spec.get("platforms") or []
check(len(platforms) == 1, "%d platforms, want only the one packed (%s)" % (len(platforms), arch))
for p in platforms:
    labels = (p.get("selector") or {}).get("matchLabels") or {}
    check(labels == {"os": "linux", "arch": arch}, "selector %r" % p.get("selector"))
    check(p.get("sha256") == digest, "sha256 %r, archive has %s" % (p.get("sha256"), digest))
    check(re.fullmatch(r"[a-f0-9]{64}", str(p.get("sha256"))), "sha256 is not 64 lower-case hex digits")
    check(str(p.get("uri", "")).endswith("/releases/download/%s/%s" % (version, archive_name)), "uri %r" % p.get("uri"))
    files = p.get("files") or []
    check(files, "no files")
    installed = set()
    for op in files:
        src, dst = op.get("from"), op.get("to")
        check(src and os.path.exists(os.path.join(unpacked, src)), "files.from %r is not in the archive" % src)
        check(dst and os.path.normpath(dst) == dst, "files.to %r is not a clean path" % dst)
        installed.add(os.path.basename(src) if dst == "." else dst)
    check(p.get("bin") in installed, "bin %r is not among the installed files %s" % (p.get("bin"), sorted(installed)))
for problem in problems:
    print("manifest: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# --- reproducible: a second run gives the same bytes ----------------------------
"$source_dir/scripts/dist" "$program" "$work/again" >/dev/null 2>&1 || fail "second scripts/dist run failed"
cmp -s "$archive" "$work/again/$archive_name" || fail "a second run gives a different archive"
cmp -s "$work/out/orvane.yaml" "$work/again/orvane.yaml" || fail "a second run gives a different manifest"

# --- packed beside the other architecture's archive: one manifest for both ------
# The arm64 release is cross-built and packed into the same directory as the
# amd64 one; the manifest then lists both, each with its own archive's checksum.
case "$arch" in
  amd64) other=arm64 ;;
  arm64) other=amd64 ;;
esac
other_archive_name=kubectl-orvane_${version}_linux_${other}.tar.gz
mkdir "$work/both"
echo "the $other archive" | gzip >"$work/both/$other_archive_name"
"$source_dir/scripts/dist" "$program" "$work/both" >/dev/null 2>&1 || fail "scripts/dist beside an $other archive failed"
python3 - "$work/both/orvane.yaml" "$arch:$sum" "$other:$(sha256sum "$work/both/$other_archive_name" | cut -d' ' -f1)" <<'PY' ||
import sys, yaml
spec = yaml.safe_load(open(sys.argv[1]))["spec"]
listed = {p["selector"]["matchLabels"]["arch"]: p["sha256"] for p in spec["platforms"]}
wanted = dict(pair.split(":") for pair in sys.argv[2:])
sys.exit(0 if listed == wanted else "platforms %r, want %r" % (listed, wanted))
PY
  fail "the manifest beside an $other archive"

# --- a file that is not a program is refused, and nothing is written ----------
if "$source_dir/scripts/dist" "$source_dir/plugins/kubectl_complete-orvane" "$work/refused" >/dev/null 2>&1; then
  fail "scripts/dist accepted a shell script as the program"
fi
[ ! -e "$work/refused/orvane.yaml" ] || fail "a refused run wrote a manifest"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "release archive and krew manifest: ok"
