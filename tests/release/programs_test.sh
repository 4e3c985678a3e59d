#!/usr/bin/env bash
# The release programs need nothing at run time but glibc, and no glibc newer
# than 2.34 (Ubuntu 22.04, Debian 12, RHEL 9, Fedora 35 and later); the front
# program not even that, being linked whole. Nor do they export the OpenSSL
# linked into them, which must never meet the OpenSSL of the system's libcurl
# that the full program loads on its first request.
#
#   programs_test.sh BUILD_DIR
#
# BUILD_DIR holds a release build for amd64 or arm64 (cross-built: the
# programs are read, never run).
set -euo pipefail

build=$(realpath "$1")
elf_program=$(dirname "$0")/../../scripts/elf-program
machine=$("$elf_program" machine)
newest_allowed=2.34
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for program in "$build/kubectl-orvane" "$build/libexec/kubectl-orvane/kubectl-orvane"; do
  [ -x "$program" ] || { fail "no program at $program"; continue; }
  name=${program#"$build/"}

  arch=$("$elf_program" arch "$program")
  # The front program is linked whole (-static-pie): it names no library and
  # needs no symbol of any, so it runs on any glibc and loads nothing.
  if [ "$name" = kubectl-orvane ]; then
    needed=$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
    [ -z "$needed" ] || fail "$name ($arch) is not linked whole: it needs $(echo $needed)"
    undefined=$(objdump -T "$program" | grep -c '\*UND\*' || true)
    [ "$undefined" = 0 ] || fail "$name ($arch) takes $undefined symbols from shared libraries"
    continue
  fi

  # The dynamic loader, the vDSO and glibc's own libraries only: all that ldd
  # loads for a program of this machine's architecture; the libraries named
  # in the program (objdump -p) for another's, whose loader cannot run here.
  if [ "$arch" = "$machine" ]; then
    libraries=$(ldd "$program" | awk '{print $1}') || fail "$name: ldd failed"
  else
    libraries=$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
    [ -n "$libraries" ] || fail "$name ($arch): objdump -p shows no shared libraries"
  fi
  others=$(grep -vE '^(linux-vdso\.so\.1|linux-gate\.so\.1|(/lib.*/)?ld-linux[-a-z0-9_.]*\.so\.[0-9]+|libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1)$' <<<"$libraries" || true)
  [ -z "$others" ] || fail "$name needs libraries besides glibc: $(echo $others)"

  symbols=$(objdump -T "$program")
  newest=$(grep -oE '\bGLIBC_[0-9]+(\.[0-9]+)+\b' <<<"$symbols" | sed 's/^GLIBC_//' | sort -uV | tail -n 1)
  [ -n "$newest" ] || fail "$name: objdump -T shows no glibc symbol versions"
  if [ -n "$newest" ] && [ "$(printf '%s\n%s\n' "$newest" "$newest_allowed" | sort -V | tail -n 1)" != "$newest_allowed" ]; then
    fail "$name needs GLIBC_$newest, newer than $newest_allowed: $(grep -E "GLIBC_$newest\b" <<<"$symbols" | awk '{print $NF}' | tr '\n' ' ')"
  fi

  # Defined dynamic symbols (not *UND*) of OpenSSL's families.
  exported=$(awk '$0 !~ /\*UND\*/ {print $NF}' <<<"$symbols" |
    grep -E '^(SSL|SSL_CTX|CRYPTO|EVP|X509|OPENSSL|OSSL|BIO|ERR|RAND|PEM|ASN1|BN|EC|RSA)_' || true)
  [ -z "$exported" ] || fail "$name exports OpenSSL symbols: $(echo "$exported" | head -n 5 | tr '\n' ' ')"
done

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "release programs ($arch): the front linked whole; the full program glibc only, GLIBC_${newest_allowed} at most, no OpenSSL exported"
