#!/bin/sh
# Runs the build's image checks over scratch images made here: each kind of fault must fail its
# check, and clean images must pass.
# Usage: image_checks_test.sh SOURCE_DIR CXX WORK_DIR
set -u
src=$1; cxx=$2; work=$3
rm -rf "$work"; mkdir -p "$work/inc/platform/win" "$work/lib" "$work/bin"
cd "$work" || exit 2
wide="$src/cmake/process_wide_check.sh"
runpath="$src/cmake/runpath_check.sh"
failures=0

# expect pass|fail DESCRIPTION TEXT-IN-ERROR COMMAND...
expect() {
  want=$1; what=$2; text=$3; shift 3
  if "$@" > out.txt 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ] || { [ -n "$text" ] && ! grep -q -- "$text" out.txt; }; then
    echo "FAILED: $what: expected $want${text:+ with \"$text\"}, got $got:"; cat out.txt
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

build() { "$cxx" -std=c++20 -fPIC -O1 -I inc "$@" || exit 2; }

# A platform library with process-wide state and a header whose inline function keeps a static.
cat > inc/platform/win/state.h <<'H'
#pragma once
namespace quenbar::win {
int& counter();
inline int& hits() { static int n = 0; return n; }
}
H
cat > platform.cpp <<'C'
#include "platform/win/state.h"
namespace quenbar::win { int& counter() { static int c = 0; return c; } }
C
build -shared -fvisibility=default platform.cpp -o lib/libplatform_win.so
# A library using it properly, and a program.
echo '#include "platform/win/state.h"
int useCounter() { return quenbar::win::counter(); }' > user.cpp
build -shared -fvisibility=hidden user.cpp -Llib -lplatform_win -Wl,-rpath,'$ORIGIN' -o lib/libuser.so
echo '#include "platform/win/state.h"
int main() { return quenbar::win::counter(); }' > main.cpp
build main.cpp -Llib -lplatform_win -Wl,-rpath,'$ORIGIN/../lib' -o bin/clean
expect pass "clean images" "" "$wide" stamp --platform lib/libplatform_win.so --images lib/libuser.so bin/clean
expect pass "clean RUNPATHs" "" "$runpath" stamp lib/libplatform_win.so lib/libuser.so bin/clean

# A program with a copy of the platform compiled in, then stripped: its tables show nothing.
build platform.cpp main.cpp -o bin/copy
expect fail "a copy of the platform" "counter" "$wide" stamp --platform lib/libplatform_win.so --images bin/copy
strip --strip-all bin/copy
expect fail "a stripped image with a copy" "no symbol table" "$wide" stamp --platform lib/libplatform_win.so --images bin/copy
expect fail "a file that is no image" "cannot read" "$wide" stamp --platform lib/libplatform_win.so --images main.cpp

# The header's inline static compiled hidden into two libraries: one counter each.
echo '#include "platform/win/state.h"
int a() { return ++quenbar::win::hits(); }' > a.cpp
echo '#include "platform/win/state.h"
int b() { return ++quenbar::win::hits(); }' > b.cpp
build -shared -fvisibility=hidden a.cpp -o lib/liba.so
build -shared -fvisibility=hidden b.cpp -o lib/libb.so
expect fail "an inline static in two libraries" "hits()::n" "$wide" stamp --platform lib/libplatform_win.so --images lib/liba.so lib/libb.so
# Exported (the platform's headers push default visibility), the loader merges it: no copy.
build -shared -fvisibility=default a.cpp -o lib/liba.so
build -shared -fvisibility=default b.cpp -o lib/libb.so
expect pass "an exported inline static" "" "$wide" stamp --platform lib/libplatform_win.so --images lib/liba.so lib/libb.so

# The headers themselves.
mkdir -p headers/win
cat > headers/win/good.h <<'H'
#pragma once
#include <mutex>
namespace quenbar::win {
inline constexpr int kLimit = 3;
inline constexpr const char* kName = "x";
struct Table { static Table load(int n); static constexpr int kSize = 4; static int count; };
inline int twice(int n) { static constexpr int kFactor = 2; const char* s = "{ static int fake; }"; return n * kFactor + (s != nullptr); }
}
H
cat > headers/win/test_helper_test.h <<'H'
inline int& testOnly() { static int n = 0; return n; }
H
expect pass "headers without state" "" "$wide" stamp --headers headers --platform lib/libplatform_win.so --images lib/libuser.so
for case in 'inline int gCount = 0;' 'inline std::mutex gLock;' \
            'inline int& hits() { static int n = 0; return n; }' \
            'inline int& hits()
{
  static int n = 0;
  return n;
}' \
            'struct S { int f() const { static const char* last = nullptr; return last != nullptr; } };' \
            'inline int first() { static char const* last = nullptr; return last != nullptr; }' \
            'struct S { static inline int count = 0; };' \
            'template <class T> T& one() { thread_local T value{}; return value; }'; do
  printf '#pragma once\nnamespace quenbar::win {\n%s\n}\n' "$case" > headers/win/bad.h
  expect fail "a header with state: $(echo "$case" | head -n 1)" "bad.h" \
    "$wide" stamp --headers headers --platform lib/libplatform_win.so --images lib/libuser.so
done
rm headers/win/bad.h

# RUNPATHs with an entry that depends on the working folder.
for bad in '$ORIGIN/../lib:' ':$ORIGIN/../lib' '$ORIGIN/../lib::/usr/lib' 'lib' '$ORIGIN/../lib:../lib'; do
  build main.cpp -Llib -lplatform_win -Wl,--enable-new-dtags -Wl,-rpath,"$bad" -o bin/bad
  expect fail "RUNPATH [$bad]" "bin/bad" "$runpath" stamp bin/bad
done
build main.cpp -Llib -lplatform_win -Wl,--disable-new-dtags -Wl,-rpath,'$ORIGIN/../lib:' -o bin/bad
expect fail "RPATH with an empty entry" "RPATH" "$runpath" stamp bin/bad
build main.cpp -Llib -lplatform_win -Wl,-rpath,'$ORIGIN/../lib:/opt/x/lib:${ORIGIN}' -o bin/good
expect pass "absolute and \$ORIGIN entries" "" "$runpath" stamp bin/good
expect fail "a file that is no image" "cannot read" "$runpath" stamp main.cpp

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
