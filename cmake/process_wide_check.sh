#!/bin/sh
# Fails when process-wide state of the platform exists more than once in a process:
#  - a symbol that one of the platform's shared libraries defines is defined again in another
#    image of the suite, in its dynamic or its full symbol table: such a copy holds process-wide
#    state (a window table, a queue, a server watch) of its own, which the rest of the process
#    never sees;
#  - a function-local static of the platform's namespaces is defined, not merged by the loader, in
#    two images of which one is a library (an inline function of a platform header compiled hidden
#    into each);
#  - a platform header holds a variable that every image including it gets a copy of: an `inline`
#    variable or a function-local static that is not constant (headers for test programs only,
#    named *test*, excepted: a test program is one image).
# An image whose tables cannot be read, or whose full symbol table is stripped, fails the check:
# what it defines cannot be seen.
# Usage: process_wide_check.sh STAMP [--headers DIR] --platform LIB... --images IMAGE...
set -eu
export LC_ALL=C
here=$(dirname "$0")
stamp=$1; shift
headers=""
if [ "$1" = --headers ]; then headers=$2; shift 2; fi
[ "$1" = --platform ] && shift
platform=""
while [ $# -gt 0 ] && [ "$1" != --images ]; do platform="$platform $1"; shift; done
[ $# -gt 0 ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Both tables of an image, one "symbol type" a line; fails on an image it cannot read.
symbols() {
  if ! readelf -S -W "$1" > "$work/sections" 2> "$work/error"; then
    echo "process-wide check: cannot read $1: $(cat "$work/error")" >&2
    return 1
  fi
  if ! grep -q ' \.symtab ' "$work/sections"; then
    echo "process-wide check: $1 has no symbol table (stripped): what it defines cannot be read" >&2
    return 1
  fi
  { nm -D --defined-only --format=posix "$1" && nm --defined-only --format=posix "$1"; } > "$work/nm" 2> "$work/error" || {
    echo "process-wide check: cannot read the symbols of $1: $(cat "$work/error")" >&2
    return 1
  }
  awk '{ print $1, $2 }' "$work/nm"
}

# What the platform's libraries define and export (functions and data; weak and unique symbols,
# which the dynamic linker merges, are not copies, nor are the linker's own section marks).
: > "$work/platform"
: > "$work/statics"
for lib in $platform; do
  if ! nm -D --defined-only --format=posix "$lib" > "$work/nm" 2> "$work/error"; then
    echo "process-wide check: cannot read the exports of $lib: $(cat "$work/error")" >&2
    failed=1
    continue
  fi
  awk -v lib="$(basename "$lib")" '$2 ~ /^[TDB]$/ && $1 !~ /^(_init|_fini|_end|_edata|__bss_start)$/ { print $1, lib }' \
    "$work/nm" >> "$work/platform"
done
sort -k1,1 -o "$work/platform" "$work/platform"
# The platform's namespaces ("quenbar::win::"), from the names it exports.
cut -d' ' -f1 "$work/platform" | c++filt | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*::[A-Za-z_][A-Za-z0-9_]*::\).*/\1/p' |
  sort -u > "$work/namespaces"

# Every definition in the other images, hidden and local ones included; the function-local statics
# (_ZZ..., writable, not unique) of every image, the platform's own included.
: > "$work/images"
for image in $platform "$@"; do
  if ! symbols "$image" > "$work/table"; then
    failed=1
    continue
  fi
  case $image in *.so | *.so.*) kind=library ;; *) kind=program ;; esac
  awk -v image="$(basename "$image")" -v kind=$kind '$1 ~ /^_ZZ/ && $1 !~ /_GLOBAL__N/ && $2 ~ /^[dDbB]$/ { print $1, image, kind }' \
    "$work/table" >> "$work/statics"
  case " $platform " in *" $image "*) continue ;; esac
  awk -v image="$(basename "$image")" '$2 ~ /^[TtDdBb]$/ { print $1, image }' "$work/table" >> "$work/images"
done
sort -u -k1,1 -k2,2 -o "$work/images" "$work/images"

join "$work/platform" "$work/images" > "$work/copies" || true
if [ -s "$work/copies" ]; then
  echo "process-wide platform code is defined again outside its shared library (symbol, library, copy):" >&2
  c++filt < "$work/copies" | head -n 40 >&2
  failed=1
fi

# A static of the platform's namespaces in two images, one of them a library.
sort -u "$work/statics" | awk '
  { n[$1]++; where[$1] = where[$1] " " $2; if ($3 == "library") lib[$1] = 1 }
  END { for (s in n) if (n[s] > 1 && lib[s]) print s where[s] }' > "$work/twice"
c++filt < "$work/twice" | while read -r line; do
  while read -r ns; do
    case $line in "$ns"*) printf '%s\n' "$line" ;; esac
  done < "$work/namespaces"
done > "$work/split"
if [ -s "$work/split" ]; then
  echo "a function-local static of the platform is defined in more than one image (static, images):" >&2
  head -n 40 "$work/split" >&2
  failed=1
fi

if [ -n "$headers" ]; then
  find "$headers" -name '*.h' ! -name '*test*' | sort > "$work/headers"
  if [ -s "$work/headers" ]; then
    # shellcheck disable=SC2046
    awk -f "$here/platform_header_check.awk" $(cat "$work/headers") > "$work/header-state"
    if [ -s "$work/header-state" ]; then
      echo "a platform header holds state that each image including it would copy:" >&2
      cat "$work/header-state" >&2
      failed=1
    fi
  fi
fi

[ "$failed" -eq 0 ] || exit 1
touch "$stamp"
