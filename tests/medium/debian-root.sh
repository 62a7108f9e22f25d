#!/usr/bin/env bash
# Prints the folder of a minimal Debian system (SUITE: bookworm, trixie) made with mmdebstrap from
# Debian's packages: minbase, the packages of the libraries a desktop always brings (HOSTLIST, one
# soname a line), what a desktop session has besides, and a user "anna" (uid 1000). No Qt.
# Made once and kept in CACHE/SUITE-HASH (HASH of the package list and of this script): built in a
# temporary folder and renamed into place only when whole, so a killed build is never taken.
set -euo pipefail
suite=$1 hostlist=$2 cache=${3:-/var/cache/talvo-roots}
if [ "$(id -u)" -ne 0 ]; then
    echo "debian-root: needs root (mmdebstrap, mounts); the medium tests are skipped" >&2
    exit 77
fi

# The Debian package of each host library, as the build machine's own Debian names it (the same
# names hold in both suites; trixie's 64-bit-time packages provide the old names).
sonames=()
while read -r soname _; do
    case $soname in '' | '#'*) ;; *) sonames+=("$soname") ;; esac
done <"$hostlist"
owners=$(dpkg -S "${sonames[@]/#/*/}" 2>/dev/null | grep -E ':amd64: /(usr/)?lib(64|/x86_64-linux-gnu)/') || true
packages=()
for soname in "${sonames[@]}"; do
    package=$(printf '%s\n' "$owners" |
        awk -v name="/$soname" 'substr($0, length($0) - length(name) + 1) == name { sub(/:.*/, ""); print; exit }')
    [ -n "$package" ] || { echo "debian-root: no Debian package holds $soname (from $hostlist)" >&2; exit 2; }
    packages+=("$package")
done
# What a desktop session has beside its libraries: a session bus, fontconfig with the one font its
# configuration pulls in, the keyboard descriptions and the C.UTF-8 locale of the C library.
packages+=(dbus fontconfig xkb-data)
list=$(printf '%s\n' "${packages[@]}" | sort -u | tr '\n' ',')
list=${list%,}

hash=$( (echo "$suite $list"; cat "${BASH_SOURCE[0]}") | sha256sum | cut -c1-16)
final=$cache/$suite-$hash
mkdir -p "$cache"
exec 9>"$cache/.$suite-$hash.lock"
flock 9
if [ ! -d "$final" ]; then
    # What a killed build left behind is never taken and goes now. The build mounts /dev, /proc
    # and /sys inside while it works: in a mount namespace of its own, so none of them outlives a
    # killed build, and the removal stays on the cache's own file system all the same.
    part=$cache/.$suite-$hash.part
    rm -rf --one-file-system "$part"
    started=$(date +%s)
    unshare --mount --propagation private mmdebstrap --quiet --variant=minbase --include="$list" \
        --customize-hook='echo "anna:x:1000:1000:Anna:/home/anna:/bin/sh" >>"$1/etc/passwd"' \
        --customize-hook='echo "anna:x:1000:" >>"$1/etc/group"' \
        --customize-hook='mkdir -p "$1/home/anna" "$1/media" && chown 1000:1000 "$1/home/anna"' \
        "$suite" "$part" http://deb.debian.org/debian >&2
    echo "debian-root: $suite made in $(($(date +%s) - started)) s ($list)" >&2
    mv -T "$part" "$final"
fi
echo "$final"
