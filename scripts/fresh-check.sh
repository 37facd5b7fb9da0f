#!/usr/bin/env bash
# Tries the README's two commands as a newcomer would: on a fresh minimal
# Debian 12 (debootstrap --variant=minbase bookworm) it runs scripts/demo.sh,
# then scripts/test.sh, on this checkout's committed tree, and reports how long
# each took. Run it as root before resolving any change to packages or set-up;
# CI's machine already has what earlier runs installed, so only this shows a
# missing package.
#
#   scripts/fresh-check.sh [--keep] [--mirror URL]
#
# --keep leaves the chroot in place (its path is printed); by default it is
# removed at the end. The logs of the three steps are kept under
# .cache/fresh-check/ either way.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=0
mirror=http://deb.debian.org/debian
while (($#)); do
  case "$1" in
    --keep) keep=1 ;;
    --mirror) mirror=${2:?--mirror needs a URL}; shift ;;
    -h|--help) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "fresh-check: unknown argument '$1' (see --help)" >&2; exit 64 ;;
  esac
  shift
done

[ "$(id -u)" -eq 0 ] || { echo "fresh-check: run this as root (it builds a chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-check: needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "fresh-check: note: uncommitted changes are not checked; the chroot gets HEAD" >&2

logs=.cache/fresh-check
mkdir -p "$logs"
root=$(mktemp -d /var/tmp/lexiren-fresh.XXXXXX)
chmod 755 "$root"  # a root file system every user can enter
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if ((keep)); then
    echo "fresh-check: the chroot stays in $root"
  # Only once nothing is mounted beneath it, and never across file systems.
  elif ! grep -q " $root/" /proc/mounts; then
    rm -rf --one-file-system "$root"
  else
    echo "fresh-check: $root still has mounts; left in place" >&2
  fi
}
trap cleanup EXIT

step() { # name, then the command; prints the time taken, or the log's tail
  local name=$1 start status
  shift
  start=$(date +%s)
  if "$@" >"$logs/$name.log" 2>&1; then status=0; else status=$?; fi
  printf 'fresh-check: %-12s %4d s  exit %d  (%s)\n' "$name" $(($(date +%s) - start)) "$status" "$logs/$name.log"
  if ((status)); then
    tail -n 30 "$logs/$name.log" >&2
    exit 1
  fi
}

step debootstrap debootstrap --variant=minbase bookworm "$root" "$mirror"

mkdir -p "$root/root/lexiren"
git archive HEAD | tar -x -C "$root/root/lexiren"
cp /etc/resolv.conf "$root/etc/resolv.conf"
chroot_env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
# A network that intercepts TLS needs its certificate inside too; the
# ca-certificates package, once setup installs it, takes it into the store.
shopt -s nullglob
extra_certs=(/usr/local/share/ca-certificates/*.crt)
if ((${#extra_certs[@]})); then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp "${extra_certs[@]}" "$root/usr/local/share/ca-certificates/"
  chroot_env+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
  echo "fresh-check: copied this host's extra CA certificates into the chroot: ${extra_certs[*]}"
fi

for fs in proc sys dev dev/pts; do
  case "$fs" in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    *) mount --bind "/$fs" "$root/$fs" ;;
  esac
  mounted+=("$root/$fs")
done

in_chroot() { chroot "$root" /usr/bin/env -i "${chroot_env[@]}" bash -c "cd /root/lexiren && $1"; }
step demo.sh in_chroot 'bash scripts/demo.sh'
step test.sh in_chroot 'bash scripts/test.sh'
grep -E 'tests passed|tests failed' "$logs/test.sh.log" | tail -n 1
