#!/usr/bin/env bash
# Starts a cluster of N nodes on this machine (default 2), from the build in
# build/ (or $BUILD_DIR), on the folder data-cluster/ under the project (or
# $TARV_CLUSTER_DIR): the name service tarvns, the coordinator with node 0's
# data server (folder node0/: the catalog device and one data disk) and a data
# server `server -l` for each other node (folder node<k>/: one data disk).
# The first start makes the installation: the cluster description, a random
# initial password of _SYSTEM in node0/system.password (mode 0600) and the
# cluster key in cluster.key (mode 0600), which every process proves to the
# others. Later starts find node0/cat.dev and start on the cluster as it
# stands, with the same N. Programs missing from the build are built first. Node k's messaging port is TARV_CLUSTER_PORT + k
# (default 47300 + k); each process writes its output to <folder>.out. The
# "shutdown" command of _SYSTEM stops the cluster; Ctrl-C stops every process
# this script started.
set -euo pipefail
cd "$(dirname "$0")/.."

nodes=${1:-2}
if ! [[ "$nodes" =~ ^[1-9][0-9]?$ ]]; then
  echo "usage: scripts/cluster.sh [number of nodes, 1 to 99]" >&2
  exit 2
fi
# The programs it runs are built first when one is missing (a clone where
# only scripts/run.sh has built lacks the name service).
for program in server vexlor tarvns tarvql; do
  if [ ! -x "${BUILD_DIR:-build}/bin/$program" ]; then
    scripts/deps.sh
    scripts/build.sh server vexlor tarvns tarvql
    break
  fi
done
build=$(cd "${BUILD_DIR:-build}" && pwd)
bin=$build/bin
top=${TARV_CLUSTER_DIR:-$PWD/data-cluster}
base=${TARV_CLUSTER_PORT:-47300}
disk_kb=400000
mkdir -p "$top/node0/log"
top=$(cd "$top" && pwd)

fresh=0
if [ ! -e "$top/node0/cat.dev" ]; then
  fresh=1
  echo "Making a new cluster of $nodes nodes in $top."
  rm -rf "$top"/node*
  for ((k = 0; k < nodes; k++)); do mkdir -p "$top/node$k/log"; done
  : > "$top/node0/.nodes"
  # node 0 holds the catalog device and one data disk; the others one data disk each
  for ((k = 0; k < nodes; k++)); do
    devs=1; [ "$k" = 0 ] && devs=2
    printf '"node%d"\n%d\n"127.0.0.1"\n4096\n%d\n65536\n"log"\n"%s"\n\n' \
      "$k" "$k" "$devs" "$bin" >> "$top/node0/.nodes"
  done
  printf '1\n"cat.dev"\n200000\n0\n0\n0\ntrue\n\n2\n"data.dev"\n%d\n0\n0\n1\nfalse\n\n' \
    "$disk_kb" > "$top/node0/.devices"
  for ((k = 1; k < nodes; k++)); do
    printf '%d\n"data.dev"\n%d\n0\n%d\n0\nfalse\n\n' $((k + 2)) "$disk_kb" "$k" >> "$top/node0/.devices"
  done
  (umask 077 && head -c 18 /dev/urandom | base64 > "$top/node0/system.password")
  echo "The initial password of _SYSTEM is in $top/node0/system.password (mode 0600)."
fi
(umask 077 && [ -s "$top/cluster.key" ] || openssl rand -hex 32 > "$top/cluster.key")
export OCOMM_KEY_FILE=$top/cluster.key

peers() {  # every node's address but node $1's
  local k out=""
  for ((k = 0; k < nodes; k++)); do
    [ "$k" = "$1" ] || out="$out${out:+,}127.0.0.1/$((base + k))"
  done
  echo "$out"
}

pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap stop EXIT
trap 'exit 130' INT TERM

# The last start's outputs go first: the waits below read these files, and
# a shell may test one before the new process's redirection empties it.
rm -f "$top/tarvns.out" "$top"/node*.out
"$bin/tarvns" -o "$top/ns" > "$top/tarvns.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$top/tarvns.out" ] && break; sleep 0.1; done
ns=$(head -1 "$top/tarvns.out")

first=()
[ "$fresh" = 1 ] && first=(-f -system_password_file system.password)
OCOMM_TCP=127.0.0.1/$base OCOMM_PEERS=$(peers 0) "$bin/server" "${first[@]}" -P \
  -data_dir "$top/node0" -cat_device cat.dev -cat_devid 1 -cat_quota 200000 -ns_addr "$ns" \
  -sm_bufpoolsize 4096 -sm_logdir log -sm_logsize 65536 -num_locals "$nodes" \
  > "$top/node0.out" 2>&1 &
coordinator=$!
pids+=($coordinator)
for _ in $(seq 120); do grep -q "waiting for\|KEL Ready" "$top/node0.out" && break; sleep 0.5; done

first=()
[ "$fresh" = 1 ] && first=(-f)
for ((k = 1; k < nodes; k++)); do
  (cd "$top/node$k" && OCOMM_TCP=127.0.0.1/$((base + k)) OCOMM_PEERS=$(peers "$k") \
     exec "$bin/server" -l -ns_addr "$ns" -node_id "$k" "${first[@]}") > "$top/node$k.out" 2>&1 &
  pids+=($!)
done

for _ in $(seq 240); do
  grep -q "KEL Ready" "$top/node0.out" && break
  kill -0 "$coordinator" 2>/dev/null || break
  sleep 0.5
done
if ! grep -q "KEL Ready" "$top/node0.out"; then
  echo "The cluster did not start; see $top/node*.out:" >&2
  tail -5 "$top/node0.out" >&2
  exit 1
fi
echo "Cluster of $nodes nodes ready. Connect with:"
echo "  TARVQL_PASSFILE=$top/node0/system.password $bin/tarvql -F $top/node0/.tarvenal.port.number -U _SYSTEM"
wait "$coordinator" || true
# the coordinator has stopped: the data servers and tarvns follow
