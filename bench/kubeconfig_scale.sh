#!/usr/bin/env bash
# Kubeconfigs and login configurations of N clusters, users and contexts, for
# N = 10, 1,000, 10,000 and 50,000 (override with SIZES="..."): the time and
# peak memory of one AWS `login` writing into the kubeconfig, side by side in
# one run with `kubectl config set-credentials` on a copy of the same file; of
# a `token` that reads the kubeconfig (its ID token has expired, and the
# user's entry holds the live tokens another process refreshed while this one
# waited for the lock, so no provider is asked); and of `listclusters` over a
# login configuration of N clusters. Each figure is the median of ROUNDS runs
# (default 3), alternating ours and kubectl's.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${PROGRAM:-build/bench/kubectl-orvane}
kubectl=${KUBECTL:-build/peers/kubectl/kubectl}
rounds=${ROUNDS:-3}
sizes=${SIZES:-"10 1000 10000 50000"}
[ -x "$program" ] || { echo "kubeconfig_scale: build $program first" >&2; exit 1; }
[ -x "$kubectl" ] || { echo "kubeconfig_scale: no kubectl at $kubectl (scripts/install-deps unpacks it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The kubeconfig: N clusters with a CA, N contexts, N users with an AWS exec
# entry each. The login configuration: N AWS clusters.
generate() {
  python3 - "$1" "$work" <<'PY'
import base64, json, sys
n, work = int(sys.argv[1]), sys.argv[2]
def jwt(exp):
    part = lambda value: base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()
    return part({"alg": "RS256"}) + "." + part({"sub": "bench", "exp": exp}) + "." + part("sig")
open(f"{work}/expired-id-token", "w").write(jwt(1000000000))
ca = "Q" * 80
out = ["apiVersion: v1", "kind: Config", "preferences: {}", "current-context: ctx-0", "clusters:"]
for i in range(n):
    out += [f"- name: cluster-{i}", "  cluster:", f"    server: https://api-{i}.example.com:6443",
            f"    certificate-authority-data: {ca}"]
out.append("contexts:")
for i in range(n):
    out += [f"- name: ctx-{i}", "  context:", f"    cluster: cluster-{i}", f"    user: user-{i}",
            f"    namespace: ns-{i}"]
out.append("users:")
for i in range(n):
    out += [f"- name: user-{i}", "  user:", "    exec:", "      apiVersion: client.authentication.k8s.io/v1beta1",
            "      command: kubectl-orvane", "      args:", "      - token", f"      - --cluster=cluster-{i}",
            "      - --aws-sts-region=eu-west-1", "      - --type=aws", "      interactiveMode: IfAvailable",
            "      provideClusterInfo: false"]
out += ["- name: oidc-user", "  user:", "    auth-provider:", "      name: oidc", "      config:",
        "        client-id: kubectl", "        client-secret: secret",
        "        idp-issuer-url: http://127.0.0.1:1", f"        id-token: {jwt(4000000000)}",
        "        refresh-token: refreshed-elsewhere"]
open(f"{work}/kubeconfig", "w").write("\n".join(out) + "\n")
docs = []
for i in range(n):
    docs.append("apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n"
                f"  name: login-{i}\n  server: https://127.0.0.1:6443\n  authentication:\n"
                "  - {name: iam, aws: {region: eu-west-1}}")
open(f"{work}/login-config.yaml", "w").write("\n---\n".join(docs) + "\n")
open(f"{work}/one-cluster.yaml", "w").write(docs[0] + "\n")
PY
}

# Runs "$@" once with KUBECONFIG set to $1 (shifted off); prints "SECONDS KB":
# the wall time to the microsecond (time(1) gives hundredths only) and the
# peak resident memory.
measure() {
  local config=$1
  shift
  local timing=$work/timing start end
  start=$EPOCHREALTIME
  if ! KUBECONFIG=$config AWS_ACCESS_KEY_ID=AKIDBENCH AWS_SECRET_ACCESS_KEY=bench-secret \
    AWS_CONFIG_FILE=$work/none AWS_SHARED_CREDENTIALS_FILE=$work/none AWS_EC2_METADATA_DISABLED=true \
    HOME=$work/home /usr/bin/time -f "%M" -o "$timing" "$@" >/dev/null 2>"$work/stderr"; then
    echo "kubeconfig_scale: failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v m="$(cat "$timing")" 'BEGIN {printf "%.6f %d\n", e - s, m}'
}

# The median of the "SECONDS KB" lines on standard input: "MS MB".
median() {
  sort -n | awk '{t[NR]=$1; m[NR]=$2} END {i=int((NR+1)/2); printf "%.1f %.0f", t[i]*1000, m[i]/1024}'
}

mkdir -p "$work/home"
printf "%-7s %9s | %-19s %-19s %-11s | %-17s | %-17s\n" N "file MB" "login (AWS)" "kubectl set-cred" \
  "ratio t/mem" "token (reads it)" "listclusters"
for n in $sizes; do
  generate "$n"
  ours=() theirs=() token=() list=()
  for ((round = 0; round < rounds; round++)); do
    cp "$work/kubeconfig" "$work/ours"
    cp "$work/kubeconfig" "$work/theirs"
    ours+=("$(measure "$work/ours" "$program" login --cluster login-0 --login-config "$work/one-cluster.yaml")")
    theirs+=("$(measure "$work/theirs" "$kubectl" config set-credentials "bench-$round" --token=t)")
    token+=("$(measure "$work/theirs" "$program" token --type=oidc "--id-token=$(cat "$work/expired-id-token")" \
      --client-id=kubectl --client-secret=secret --idp-issuer-url=http://127.0.0.1:1 --refresh-token=spent \
      --user=oidc-user "--kubeconfig-path=$work/theirs")")
    list+=("$(measure "$work/ours" "$program" listclusters --login-config "$work/login-config.yaml")")
  done
  read -r ourMs ourMb <<<"$(printf '%s\n' "${ours[@]}" | median)"
  read -r theirMs theirMb <<<"$(printf '%s\n' "${theirs[@]}" | median)"
  read -r tokenMs tokenMb <<<"$(printf '%s\n' "${token[@]}" | median)"
  read -r listMs listMb <<<"$(printf '%s\n' "${list[@]}" | median)"
  size=$(awk -v b="$(stat -c %s "$work/kubeconfig")" 'BEGIN {printf "%.1f", b/1048576}')
  ratio=$(awk -v a="$ourMs" -v b="$theirMs" -v c="$ourMb" -v d="$theirMb" \
    'BEGIN {printf "%.2f/%.2f", (b ? a/b : 0), (d ? c/d : 0)}')
  printf "%-7s %9s | %8s ms %5s MB %8s ms %5s MB %-11s | %7s ms %5s MB | %7s ms %5s MB\n" "$n" "$size" \
    "$ourMs" "$ourMb" "$theirMs" "$theirMb" "$ratio" "$tokenMs" "$tokenMb" "$listMs" "$listMb"
done
