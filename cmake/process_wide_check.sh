#!/bin/sh
# Fails when a symbol that one of the platform's shared libraries defines is defined again in
# another image of the suite: such a copy holds process-wide state (a window table, a queue, a
# server watch) of its own, which the rest of the process never sees.
# Usage: process_wide_check.sh STAMP --platform LIB... --images IMAGE...
set -eu
export LC_ALL=C
stamp=$1; shift
[ "$1" = --platform ] && shift
platform=""
while [ $# -gt 0 ] && [ "$1" != --images ]; do platform="$platform $1"; shift; done
[ $# -gt 0 ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the platform's libraries define and export (functions and data; weak and unique symbols,
# which the dynamic linker merges, are not copies, nor are the linker's own section marks).
for lib in $platform; do
  nm -D --defined-only --format=posix "$lib" |
    awk -v lib="$(basename "$lib")" '$2 ~ /^[TDB]$/ && $1 !~ /^(_init|_fini|_end|_edata|__bss_start)$/ { print $1, lib }'
done | sort -k1,1 > "$work/platform"

# Every definition in the other images, hidden and local ones included.
for image in "$@"; do
  case " $platform " in *" $image "*) continue ;; esac
  nm --defined-only --format=posix "$image" 2>/dev/null |
    awk -v image="$(basename "$image")" '$2 ~ /^[TtDdBb]$/ { print $1, image }'
done | sort -k1,1 > "$work/images"

join "$work/platform" "$work/images" > "$work/copies" || true
if [ -s "$work/copies" ]; then
  echo "process-wide platform code is defined again outside its shared library (symbol, library, copy):" >&2
  c++filt < "$work/copies" | head -n 40 >&2
  exit 1
fi
touch "$stamp"
