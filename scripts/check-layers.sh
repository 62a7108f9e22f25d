#!/usr/bin/env bash
# Checks that the folders form layers: a folder includes headers and links libraries only of the
# folders below it (and its own); the media tool uses only platform, global and formats.
# formats sits below global: the file formats need only the platform layer, and global includes
# their facts (block size, data file table, master record, row record) for the shared state.
# Within the whole tree no files include each other, directly or round a longer loop: a unit
# (name.h with its name.cpp) that includes another must not be reached back from it.
# Exit 0 when every arrow points down and no loop is found, 1 with one line per offending
# include, link or loop otherwise.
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
# Include loops between units, over every source folder (tests, tools and benchmarks too): the
# edges "unit includes unit", then the strongly connected parts of that graph (Tarjan); each part
# of more than one unit is a loop.
loops=$(
    for folder in "${layers[@]}" tools bench tests demo; do
        [ -d "$folder" ] || continue
        find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
            xargs -0 -r grep -HE '^\s*#\s*include "[A-Za-z0-9_./-]+\.h"' || true
    done | sed -E 's/^([^:]*)\.(h|cpp):.*#\s*include "([^"]*)\.h".*/\1 \3/' | sort -u |
        awk '
        $1 != $2 { n[$1]++; adj[$1, n[$1]] = $2; nodes[$1] = 1; nodes[$2] = 1 }
        function visit(v,    i, w, part, size) {
            order[v] = low[v] = ++counter
            stack[++top] = v; onstack[v] = 1
            for (i = 1; i <= n[v]; i++) {
                w = adj[v, i]
                if (!(w in order)) { visit(w); if (low[w] < low[v]) low[v] = low[w] }
                else if (onstack[w] && order[w] < low[v]) low[v] = order[w]
            }
            if (low[v] == order[v]) {
                part = ""; size = 0
                do { w = stack[top--]; onstack[w] = 0; part = w (part == "" ? "" : " ") part; size++ } while (w != v)
                if (size > 1) print "include loop: " part
            }
        }
        END { for (v in nodes) if (!(v in order)) visit(v) }'
)
if [ -n "$loops" ]; then
    echo "$loops"
    bad=1
fi
if ((bad)); then
    exit 1
fi
echo "layers: every include and link points down, and no files include each other"
