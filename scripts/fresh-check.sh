#!/usr/bin/env bash
# Tries the README's two commands as a newcomer would, on a fresh minimal
# Debian (debootstrap --variant=minbase): a real clone of this checkout's
# committed tree, scripts/demo.sh (its example's output checked), demo.sh
# again (it must be quick and install nothing), then scripts/test.sh. It
# reports each step's time, the packages the set-up installed and the disk
# the chroot takes. Run it as root before resolving any change to packages
# or set-up, on every release: CI's machine already has what earlier runs
# installed, so only this shows a missing package.
#
#   scripts/fresh-check.sh [--release bookworm|trixie] [--root DIR] [--keep] [--mirror URL]
#
# --release: Debian 12 (bookworm, the default) or 13 (trixie). --root: build
# the chroot in DIR, which must be empty or missing (default: a new folder
# under $TMPDIR, or /var/tmp). --keep leaves the chroot in place; by default
# it is removed at the end. The steps' logs stay under
# .cache/fresh-check/RELEASE/ either way.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=0
release=bookworm
root=""
mirror=http://deb.debian.org/debian
while (($#)); do
  case "$1" in
    --keep) keep=1 ;;
    --release) release=${2:?--release needs bookworm or trixie}; shift ;;
    --root) root=${2:?--root needs a folder}; shift ;;
    --mirror) mirror=${2:?--mirror needs a URL}; shift ;;
    -h|--help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "fresh-check: unknown argument '$1' (see --help)" >&2; exit 64 ;;
  esac
  shift
done
case "$release" in
  bookworm | trixie) ;;
  *) echo "fresh-check: --release is bookworm (Debian 12) or trixie (Debian 13), not '$release'" >&2; exit 64 ;;
esac

[ "$(id -u)" -eq 0 ] || { echo "fresh-check: run this as root (it builds a chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-check: needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "fresh-check: note: uncommitted changes are not checked; the chroot gets a clone of HEAD" >&2

logs=.cache/fresh-check/$release
mkdir -p "$logs"
if [ -n "$root" ]; then
  mkdir -p "$root"
  [ -z "$(ls -A "$root")" ] || { echo "fresh-check: $root is not empty" >&2; exit 1; }
else
  root=$(mktemp -d "${TMPDIR:-/var/tmp}/lexiren-fresh-$release.XXXXXX")
fi
root=$(cd "$root" && pwd)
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
  elapsed=$(($(date +%s) - start))
  printf 'fresh-check: %s %-12s %4d s  exit %d  (%s)\n' "$release" "$name" "$elapsed" "$status" "$logs/$name.log"
  if ((status)); then
    tail -n 30 "$logs/$name.log" >&2
    exit 1
  fi
}
fail() { echo "fresh-check: $release: $*" >&2; exit 1; }

step debootstrap debootstrap --variant=minbase "$release" "$root" "$mirror"

# A real clone, as the README has a newcomer make: what is committed, with
# its history, and nothing untracked.
git clone --quiet --no-local "$(pwd)" "$root/root/lexiren"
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
packages() { chroot "$root" dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed'; }

before=$(packages)
step demo.sh in_chroot 'bash scripts/demo.sh'
after=$(packages)
# The example's document: its three lines, read.
expected='"texts": "今天天气很好，我们去公园\n繁體中文測試資料\nHello World 2026"'
grep -qF "$expected" "$logs/demo.sh.log" || fail "demo.sh did not print the example's texts ($expected)"
step demo-again in_chroot 'bash scripts/demo.sh'
grep -q '^setup: installing' "$logs/demo-again.log" && fail "demo.sh installed packages again"
((elapsed <= 120)) || fail "demo.sh took $elapsed s the second time"
step test.sh in_chroot 'bash scripts/test.sh'
grep -E 'tests passed|tests failed' "$logs/test.sh.log" | tail -n 1
echo "fresh-check: $release: demo.sh installed $((after - before)) packages ($before before);" \
  "the chroot takes $(du -sxh "$root" | cut -f1) after the tests, $(du -sxh "$root/var/cache/apt" | cut -f1) of it package archives"
