#!/usr/bin/env bash
# Starts the medium's launcher inside a minimal Debian system as a person on a desktop does, and
# waits for the installer to end. Usage:
#   run-in-root.sh ROOT WORK KIND IMAGE DISPLAY -- [LAUNCH...]
# ROOT    the system (used read-only: every folder a run writes is mounted over it)
# WORK    a folder of the test's own; WORK/home becomes the user's home folder
# KIND    iso (an ISO 9660 image, through fuseiso) or fat (a FAT32 stick image, through fusefat)
# IMAGE   the image mounted read-only at /media/anna/TALVO
# DISPLAY ":N", whose socket /tmp/.X11-unix/XN is made visible inside
# LAUNCH  how the desktop starts the launcher (default: /media/anna/TALVO/setup)
# Everything runs in a private mount and process namespace: when this script or the test that
# started it ends, every process of the run ends with it and every mount goes. A network namespace
# of its own keeps the X server's abstract socket out of reach: the client must take the socket
# file made visible inside, as on a desktop.
set -euo pipefail
if [ "${TALVO_IN_NAMESPACE:-}" != 1 ]; then
    TALVO_IN_NAMESPACE=1 exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc --net "$0" "$@"
fi
root=$1 work=$2 kind=$3 image=$4 display=$5
shift 5
[ "${1:-}" = -- ] && shift
media=/media/anna/TALVO
[ $# -gt 0 ] || set -- "$media/setup"

r=$work/root
mkdir -p "$r" "$work/home"
chown 1000:1000 "$work/home"
mount --bind "$root" "$r"
mount -o remount,bind,ro "$r"
mount --bind /dev "$r/dev"
mount -t proc proc "$r/proc"
mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
mount -t tmpfs -o mode=755 tmpfs "$r/run"
mount -t tmpfs -o mode=755 tmpfs "$r/media"
mount --bind "$work/home" "$r/home/anna"
mkdir -p "$r/run/user/1000" "$r/tmp/.X11-unix" "$r$media"
chown 1000:1000 "$r/run/user/1000"
chmod 700 "$r/run/user/1000"
socket=/tmp/.X11-unix/X${display#:}
touch "$r$socket"
mount --bind "$socket" "$r$socket"

case $kind in
# Read-only as desktops mount discs; other users may read it, as udisks allows the desktop's user.
iso) fuseiso -n "$image" "$r$media" -o ro,allow_other ;;
# As udisks mounts a stick for its user (uid, gid, showexec): owned by the user, read-write,
# folders 0755 and files 0644, without run bits. fusefat knows none of these options (nor
# shortname=, utf8, flush) and writes unreliably, so it reads the stick below and bindfs shows
# it as the desktop would; a write there fails.
fat)
    mkdir -p "$work/stick"
    fusefat -o ro "$image" "$work/stick"
    bindfs -o allow_other -u 1000 -g 1000 -p 0644,a+D "$work/stick" "$r$media"
    ;;
*) echo "run-in-root: unknown kind $kind" >&2; exit 2 ;;
esac
trap 'fusermount -u "$r$media" 2>/dev/null; fusermount -u "$work/stick" 2>/dev/null || true' EXIT

# The session of a desktop: its own session bus, its user's environment, the home folder.
status=0
chroot --userspec=1000:1000 "$r" /usr/bin/env -i HOME=/home/anna USER=anna LOGNAME=anna SHELL=/bin/sh \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$display" XDG_RUNTIME_DIR=/run/user/1000 \
    XDG_SESSION_TYPE=x11 /bin/sh -c 'cd "$HOME" && exec dbus-run-session -- "$@"' launch "$@" || status=$?
echo "run-in-root: the installer ended with status $status"
exit "$status"
