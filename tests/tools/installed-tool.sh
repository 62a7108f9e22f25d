#!/bin/sh
# cmake --install puts the media tool and the runtime it carries under a prefix; the installed
# tool then builds a medium on its own, with the same runtime as the build tree's.
#   installed-tool.sh BUILD-DIR
set -eu
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/talvo-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
"$prefix/usr/bin/talvo-medium" --version | grep -qx "talvo-medium [0-9.]*"
[ -x "$prefix/usr/lib/talvo-medium/runtime/bin/setup" ]
# The demo medium's manifest names no runtime: the installed tool takes its own.
"$prefix/usr/bin/talvo-medium" medium build "$build/demo/work/medium.txt" "$prefix/medium" >/dev/null
diff -r "$build/demo/medium" "$prefix/medium"
echo "installed tool and runtime: the same medium as the build tree's"
