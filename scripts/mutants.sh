#!/usr/bin/env bash
# Seeds each fault kept in tests/mutants/ into a copy of the sources, one at a time, rebuilds the
# copy, runs the tests the fault names and prints whether they caught it. The working tree is never
# changed: the copy lives in build-mutants/src and is built in build-mutants/build (with ccache
# when it is installed); each test run's output is kept in build-mutants/logs/NAME.log.
#
#   scripts/mutants.sh             every fault
#   scripts/mutants.sh WORD...     only the faults whose file names contain one of the words
#
# A fault file (NAME.fault) holds "#" comment lines saying what the fault is, then:
#   file: SOURCE           the source file to change, relative to the repository root
#   build: TARGET...       the build targets that hold the tests to run
#   tests: REGEX           the CTest tests to run (ctest -R)
#   find: TEXT             an exact piece of that file, found exactly once ...
#   replace: TEXT          ... and what it becomes (may be empty); more pairs may follow
# A "find:" text that is missing, or found more than once, stops the script: a fault that no
# longer fits the code must be mended, never counted as caught.
#
# Exit status: 0 when every fault was caught, 1 when one was not, 2 on a usage or set-up error.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
faults="$here/tests/mutants"
work="$here/build-mutants"
src="$work/src"
build="$work/build"
logs="$work/logs"
jobs=${MUTANTS_JOBS:-2}

export QT_QPA_PLATFORM=offscreen
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$src"
fi

die() { echo "mutants: $*" >&2; exit 2; }

# ---- the faults to run ----
selected=()
for f in "$faults"/*.fault; do
  [ -e "$f" ] || die "no fault files in $faults"
  if [ $# -eq 0 ]; then selected+=("$f"); continue; fi
  for word in "$@"; do
    case "$(basename "$f")" in *"$word"*) selected+=("$f"); break ;; esac
  done
done
[ ${#selected[@]} -gt 0 ] || die "no fault file name contains: $*"

# field FAULT KEY: the value of the first "KEY:" line
field() { sed -n "s/^$2: \{0,1\}//p" "$1" | head -n 1; }

# Checks the form of every selected fault before anything is built.
for f in "${selected[@]}"; do
  name=$(basename "$f" .fault)
  for key in file build tests; do
    [ -n "$(field "$f" "$key")" ] || die "$name: no \"$key:\" line"
  done
  [ -f "$here/$(field "$f" file)" ] || die "$name: no file $(field "$f" file)"
  finds=$(grep -c '^find:' "$f" || true)
  replaces=$(grep -c '^replace:' "$f" || true)
  [ "$finds" -ge 1 ] && [ "$finds" = "$replaces" ] || die "$name: needs pairs of \"find:\" and \"replace:\" lines"
done

# apply FAULT: changes the copy of its source file; fails when a "find:" text is not there once.
apply() {
  FAULT="$1" TARGET="$src/$(field "$1" file)" perl -e '
    use strict;
    open(my $in, "<", $ENV{FAULT}) or die "cannot read $ENV{FAULT}\n";
    my (@finds, @replaces);
    while (my $line = <$in>) {
      chomp $line;
      if ($line =~ /^find: ?(.*)$/) { push @finds, $1 }
      elsif ($line =~ /^replace: ?(.*)$/) { push @replaces, $1 }
    }
    local $/;
    open(my $src, "<", $ENV{TARGET}) or die "cannot read $ENV{TARGET}\n";
    my $text = <$src>;
    close $src;
    for my $i (0 .. $#finds) {
      my ($find, $count, $at) = ($finds[$i], 0, -1);
      for (my $p = index($text, $find); $p >= 0; $p = index($text, $find, $p + 1)) { $count++; $at = $p }
      if ($count != 1) {
        print STDERR "\"$find\" found $count times in $ENV{TARGET}, must be once\n";
        exit 3;
      }
      substr($text, $at, length $find) = $replaces[$i];
    }
    open(my $out, ">", $ENV{TARGET}) or die "cannot write $ENV{TARGET}\n";
    print $out $text;
    close $out;
  '
}

# ---- a copy of the sources: what git tracks, and new files git does not ignore ----
# Refreshed in place: files keep their times, so a later run rebuilds only what changed since.
mkdir -p "$src" "$logs"
(cd "$here" && git ls-files -z -c -o --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$src"
# A run that was killed with a fault seeded: the file is back, but older than what was built from it.
if [ -f "$work/seeded" ]; then
  touch "$src/$(cat "$work/seeded")"
  rm -f "$work/seeded"
fi
# No optimisation and no debug information: the faults rebuild fastest that way.
[ -f "$build/build.ninja" ] || cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None >/dev/null

targets=()
regexes=()
for f in "${selected[@]}"; do
  read -r -a t <<<"$(field "$f" build)"
  targets+=("${t[@]}")
  regexes+=("$(field "$f" tests)")
done
all_tests=$(IFS='|'; echo "${regexes[*]}")
mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)

# The tests must pass without any fault, or nothing can be said about the faults.
echo "mutants: building and running the chosen tests without a fault"
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$logs/baseline-build.log" 2>&1 \
  || die "the sources do not build, see $logs/baseline-build.log"
ctest --test-dir "$build" -R "$all_tests" -j "$jobs" --timeout 60 >"$logs/baseline.log" 2>&1 \
  || die "tests fail without any fault, see $logs/baseline.log"

caught=0
missed=()
seeded=""
restore_seeded() {
  if [ -n "$seeded" ]; then
    # Written anew rather than moved back, so the next build sees it changed and rebuilds it.
    cat "$work/original" >"$src/$seeded"
    rm -f "$work/original" "$work/seeded"
    seeded=""
  fi
}
trap restore_seeded EXIT

for f in "${selected[@]}"; do
  name=$(basename "$f" .fault)
  seeded=$(field "$f" file)
  cp "$src/$seeded" "$work/original"
  echo "$seeded" >"$work/seeded"
  if ! apply "$f" 2>"$logs/$name.log"; then
    restore_seeded
    echo "mutants: $name no longer fits the code:" >&2
    cat "$logs/$name.log" >&2
    exit 2
  fi
  read -r -a t <<<"$(field "$f" build)"
  if ! cmake --build "$build" -j "$jobs" --target "${t[@]}" >>"$logs/$name.log" 2>&1; then
    result="not built"
  elif ctest --test-dir "$build" -R "$(field "$f" tests)" -j "$jobs" --timeout 60 --output-on-failure \
       >>"$logs/$name.log" 2>&1; then
    result="NOT CAUGHT"
  else
    result="caught"
  fi
  restore_seeded
  if [ "$result" = caught ]; then
    caught=$((caught + 1))
    printf '  caught      %s\n' "$name"
  else
    missed+=("$name")
    printf '  %-11s %s   (see %s)\n' "$result" "$name" "$logs/$name.log"
  fi
done

# Leave the copy built as it is in the sources.
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$logs/rebuild.log" 2>&1 || true
echo "mutants: $caught of ${#selected[@]} faults caught"
if [ ${#missed[@]} -gt 0 ]; then
  echo "mutants: not caught: ${missed[*]}"
  exit 1
fi
