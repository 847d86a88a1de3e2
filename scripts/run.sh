#!/usr/bin/env bash
# Installs what is missing, builds, and runs the server on its data directory
# under the project (data/): a one-node installation made at the first run
# (catalog device, cluster description, the administrator's password file),
# started again as it stands at every later run. The server listens on the
# port it writes to data/.tarvenal.port.number; the "shutdown" command of
# _SYSTEM or SIGTERM stops it in order.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh server vexlor tarvql
data="$PWD/data"
mkdir -p "$data/log"
args=(-P -data_dir "$data" -cat_device cat.dev -cat_devid 1 -cat_quota 200000
      -ns_addr "" -sm_bufpoolsize 16384 -sm_logdir log)
if [ ! -e "$data/.tarvenal.system_password" ]; then
  printf '"node0"\n0\n"127.0.0.1"\n16384\n1\n20000\n"log"\n"%s"\n\n' "$PWD/build/bin" > "$data/.nodes"
  printf '1\n"cat.dev"\n200000\n0\n0\n0\ntrue\n\n' > "$data/.devices"
  pw="${TARV_SYSTEM_PASSWORD_FILE:-$data/system_password}"
  if [ ! -e "$pw" ]; then
    (umask 077; head -c 18 /dev/urandom | base64 > "$pw")
    echo "The administrator's initial password is in $pw (mode 0600)."
  fi
  args=(-f "${args[@]}" -system_password_file "$pw")
fi
exec build/bin/server "${args[@]}"
