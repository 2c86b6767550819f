#!/bin/sh
# Fails when an image's RUNPATH or RPATH has an entry that depends on the folder a program is
# started from: an empty one (the loader takes it for the working folder, as it does a leading,
# trailing or doubled ':') or a relative one. Entries are absolute or start with $ORIGIN.
# Usage: runpath_check.sh STAMP IMAGE...
set -eu
export LC_ALL=C
stamp=$1; shift
failed=0
for image in "$@"; do
  if ! dynamic=$(readelf -d -W "$image" 2>&1); then
    echo "runpath check: cannot read $image: $dynamic" >&2
    failed=1
    continue
  fi
  # "... (RUNPATH)  Library runpath: [a:b]" and the same for RPATH.
  printf '%s\n' "$dynamic" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*: \[\(.*\)\]$/\1 \2/p' > "$stamp.tmp"
  while read -r kind value; do
    # Split on ':' keeping empty entries; a value of its own (read gives "") is one empty entry.
    rest="$value:"
    while [ -n "$rest" ]; do
      entry=${rest%%:*}
      rest=${rest#*:}
      case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        '') echo "runpath check: $image: $kind [$value] has an empty entry (the working folder)" >&2; failed=1 ;;
        *) echo "runpath check: $image: $kind [$value] has the relative entry '$entry'" >&2; failed=1 ;;
      esac
    done
  done < "$stamp.tmp"
done
rm -f "$stamp.tmp"
[ "$failed" -eq 0 ] || exit 1
touch "$stamp"
