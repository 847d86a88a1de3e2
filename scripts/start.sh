#!/usr/bin/env bash
# Starts the built server on its data directory (data/ under the project, or
# $TARV_DATA_DIR), from the build in build/ (or $BUILD_DIR). The first start
# makes a one-node installation: the cluster description for this machine,
# a random initial password of _SYSTEM in system.password (in the clear, mode
# 0600, never printed; the run says once where it is) and a fresh catalog
# device (-f). Every later start finds the catalog device and starts on the
# catalog as it stands; a first start that ended before it was ready (the
# server's .tarvenal.unfinished is left) is made anew, its half-made catalog
# device and log removed. The server listens
# on the port it writes to .tarvenal.port.number in the data directory; the
# "shutdown" command of _SYSTEM or SIGTERM stops it in order. The buffer
# pool is 128 MB and the log up to 1 GB (on disk as it is written): one LOAD
# TABLE's transaction must fit in the log (a million rows of two INT take
# about 250 MB of it; the default log of 10 MB refuses such a load at once).
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(cd "${BUILD_DIR:-build}" && pwd)
data=${TARV_DATA_DIR:-$PWD/data}
mkdir -p "$data/log"
data=$(cd "$data" && pwd)
args=(-P -data_dir "$data" -cat_device cat.dev -cat_devid 1 -cat_quota 200000
      -ns_addr "" -sm_bufpoolsize 131072 -sm_logdir log
      -sm_logsize 1048576)
if [ -e "$data/.tarvenal.unfinished" ]; then
  echo "The installation in $data is unfinished: making it anew."
  rm -rf "$data/cat.dev" "$data/log"
  mkdir -p "$data/log"
fi
if [ ! -e "$data/cat.dev" ]; then
  echo "Making a new installation in $data."
  printf '"node0"\n0\n"127.0.0.1"\n131072\n1\n1048576\n"log"\n"%s"\n\n' "$build/bin" > "$data/.nodes"
  printf '1\n"cat.dev"\n200000\n0\n0\n0\ntrue\n\n' > "$data/.devices"
  if [ ! -e "$data/system.password" ]; then
    (umask 077 && head -c 18 /dev/urandom | base64 > "$data/system.password")
    echo "The initial password of _SYSTEM is in $data/system.password, in the clear" \
      "(mode 0600, readable by you alone); tarvql reads it through TARVQL_PASSFILE." \
      "The server keeps only a one-way hash of it and never reads the file again:" \
      "guard it like the password, or remove it and type the password instead."
  fi
  args=(-f "${args[@]}" -system_password_file system.password)
fi
exec "$build/bin/server" "${args[@]}"
