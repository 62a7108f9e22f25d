#!/usr/bin/env bash
# The media tool's Debian package (cpack -G DEB) installs with dpkg from the package file alone on
# a fresh Debian 12 system, and the installed tool builds, checks and writes the image of the demo
# medium there as the build tree does. The system is the medium tests' kept one, seen through an
# overlay of a private mount namespace, so that it stays as it was.
#   debian-package.sh BUILD-DIR HOSTLIST
set -euo pipefail
build=$1 hostlist=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${TALVO_IN_NAMESPACE:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "debian-package: needs root (dpkg in a Debian system, mounts); skipped" >&2
        exit 77
    fi
    root=$("$here/debian-root.sh" bookworm "$hostlist")
    work=$(mktemp -d "${TMPDIR:-/tmp}/talvo-deb-XXXXXX")
    trap 'rm -rf --one-file-system "$work"' EXIT
    started=$(date +%s%N)
    (cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
    package=$(echo "$work"/package/talvo-medium_*_amd64.deb)
    [ -f "$package" ] || { echo "debian-package: cpack made no package" >&2; exit 1; }
    echo "debian-package: $(basename "$package") made in $((($(date +%s%N) - started) / 1000000)) ms"
    TALVO_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$build" "$hostlist" "$root" "$work" "$package"
    # The kept system is the same after the run as before it.
    [ ! -e "$root/usr/bin/talvo-medium" ] || { echo "debian-package: the kept system was changed" >&2; exit 1; }
    exit 0
fi

root=$3 work=$4 package=$5
r=$work/root
# The changes go to a tmpfs: an overlay cannot keep them on another overlay (a container's disk).
mkdir -p "$r" "$work/changes"
mount -t tmpfs -o mode=755 tmpfs "$work/changes"
mkdir "$work/changes/upper" "$work/changes/work"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/changes/upper,workdir=$work/changes/work" "$r"
mount --bind /dev "$r/dev"
mount -t proc proc "$r/proc"
mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"

# Nothing of the tool is there before; dpkg takes the package file alone (no archive, no network),
# so any dependency the system lacks fails the installation.
! chroot "$r" sh -c 'command -v talvo-medium' >/dev/null
cp "$package" "$r/tmp/"
chroot "$r" dpkg --install "/tmp/$(basename "$package")" >/dev/null
chroot "$r" dpkg-query --show --showformat='${Status}\n' talvo-medium | grep -qx 'install ok installed'
chroot "$r" talvo-medium --version | grep -qx "talvo-medium [0-9.]*"

# A maker (the user anna, not root) builds the demo medium from its manifest, checks it, writes its
# image and checks that: with the installed tool and the runtime it brings alone.
maker=$r/home/anna/maker
mkdir -p "$maker"
cp -a "$build/demo/work/medium.txt" "$build/demo/work/package" "$build/demo/work/files" "$maker/"
chown -R 1000:1000 "$maker"
as_anna() { chroot --userspec=1000:1000 "$r" /usr/bin/env -i HOME=/home/anna PATH=/usr/bin:/bin LANG=C.UTF-8 \
    sh -c 'cd /home/anna/maker && "$@"' maker "$@"; }
as_anna talvo-medium medium build medium.txt TALVO >/dev/null
as_anna talvo-medium medium check TALVO >/dev/null
as_anna talvo-medium medium image TALVO TALVO.iso >/dev/null
as_anna talvo-medium medium check TALVO.iso >/dev/null
# The same medium and the same image as the build tree's (both made without SOURCE_DATE_EPOCH).
diff -r "$build/demo/medium" "$maker/TALVO"
cmp "$build/demo/TALVO.iso" "$maker/TALVO.iso"
echo "debian-package: installed with dpkg on Debian 12; the installed tool built the same medium and image"
