#!/usr/bin/env bash
# Runs a command inside a private network namespace that has only `lo`, with routes for multicast
# and broadcast on it so LAN discovery works inside: scripts/netns.sh COMMAND [ARGS...]
# As root it uses `ip netns`; as an ordinary user an unprivileged user and network namespace
# (`unshare -rn`), where the kernel allows them. Nothing run inside can reach beyond loopback.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: netns.sh COMMAND [ARGS...]" >&2; exit 2; }

setup_lo='ip link set lo up && ip route add 224.0.0.0/4 dev lo && ip route add 255.255.255.255/32 dev lo'

mode=${SAMBLOR_NETNS_MODE:-}
if [ -z "$mode" ]; then
  if [ "$(id -u)" -eq 0 ] && ip netns list >/dev/null 2>&1; then
    mode=ip
  else
    mode=unshare
  fi
fi

case $mode in
  ip)
    NS=samblor-ns-$$-$RANDOM
    cleanup() { ip netns del "$NS" 2>/dev/null || true; }
    trap cleanup EXIT
    ip netns add "$NS"
    ip netns exec "$NS" sh -c "$setup_lo"
    # Not exec: the trap removes the namespace afterwards.
    set +e
    ip netns exec "$NS" "$@"
    rc=$?
    set -e
    exit $rc
    ;;
  unshare)
    if ! unshare -rn true 2>/dev/null; then
      cat >&2 <<'MSG'
netns.sh: cannot make a private network namespace. Run as root, or allow unprivileged user
namespaces (Debian: sysctl kernel.unprivileged_userns_clone=1; also user.max_user_namespaces > 0).
MSG
      exit 1
    fi
    # Inside, the caller is root of its own user namespace only: it may set up its own `lo`.
    exec unshare -rn sh -c "$setup_lo"' && exec "$@"' netns "$@"
    ;;
  *)
    echo "netns.sh: unknown SAMBLOR_NETNS_MODE '$mode' (ip or unshare)" >&2
    exit 2
    ;;
esac
