#!/usr/bin/env bash
# Checks that the folders form layers: a folder includes headers and links libraries only of the
# folders below it (and its own); the media tool uses only platform, global and formats.
# formats sits below global: the file formats need only the platform layer, and global includes
# their facts (block size, data file table, master record, row record) for the shared state.
# Exit 0 when every arrow points down, 1 with one line per offending include or link otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

layers=(platform formats global resources services viewer restore installer setup)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

# allowed FOLDER USED: true when FOLDER may use USED
allowed() {
    local folder=$1 used=$2
    [ "$folder" = "$used" ] && return 0
    if [ "$folder" = tools ]; then
        case $used in platform|global|formats) return 0 ;; *) return 1 ;; esac
    fi
    [ -n "${rank[$used]+x}" ] || return 1
    ((${rank[$used]} < ${rank[$folder]}))
}

bad=0
for folder in "${layers[@]}" tools; do
    # Includes: "folder/name.h"
    while IFS=: read -r file line text; do
        used=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"$text")
        if ! allowed "$folder" "$used"; then
            echo "$file:$line: $folder may not include $used ($text)"
            bad=1
        fi
    done < <(grep -nE '^\s*#\s*include "[a-z]+/' "$folder"/*.h "$folder"/*.cpp 2>/dev/null || true)
    # Links: talvo_<folder> libraries named in the folder's CMakeLists.txt
    while read -r lib; do
        used=${lib#talvo_}
        [ -n "${rank[$used]+x}" ] || { echo "$folder/CMakeLists.txt: unknown library $lib"; bad=1; continue; }
        if ! allowed "$folder" "$used"; then
            echo "$folder/CMakeLists.txt: $folder may not link $lib"
            bad=1
        fi
    done < <(sed -n '/target_link_libraries/,/)/p' "$folder/CMakeLists.txt" | grep -oE 'talvo_[a-z]+' | sort -u)
done
# Each library is named after its folder.
for folder in "${layers[@]}"; do
    for lib in $(grep -oE 'add_library\(talvo_[a-z_]+' "$folder/CMakeLists.txt" | sed 's/add_library(//'); do
        if [ "$lib" != "talvo_$folder" ]; then
            echo "$folder/CMakeLists.txt: library $lib is not named after its folder (talvo_$folder)"
            bad=1
        fi
    done
done
if ((bad)); then
    exit 1
fi
echo "layers: every include and link points down"
