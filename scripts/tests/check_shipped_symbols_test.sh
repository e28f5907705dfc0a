#!/bin/sh
# The shipped-symbol check on two small libraries: one holding an injecting function, as a
# library built with its tests does, and one without; a folder with no ELF file fails too.
# Usage: check_shipped_symbols_test.sh CHECKER
set -eu
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/clean" "$work/hooked" "$work/empty"
printf 'namespace platform { int Exported(int a) { return a + 1; } }\n' > "$work/clean.cpp"
printf '#include <string_view>\nnamespace platform { bool Faulted(std::string_view, std::string_view) { return true; } }\n' \
  > "$work/hooked.cpp"
c++ -shared -fPIC -o "$work/clean/libclean.so" "$work/clean.cpp"
c++ -shared -fPIC -o "$work/hooked/libhooked.so" "$work/hooked.cpp"
cp "$work/clean/libclean.so" "$work/hooked/"
echo text > "$work/empty/notes.txt"

fail() { echo "check_shipped_symbols_test: $*" >&2; exit 1; }
"$checker" "$work/clean" > /dev/null 2>&1 || fail "a clean library was refused"
if "$checker" "$work/hooked" > /dev/null 2> "$work/report"; then fail "a library with a fault hook passed"; fi
grep -q 'libhooked.so holds test symbols' "$work/report" || fail "the report does not name the file: $(cat "$work/report")"
grep -q 'platform::Faulted(' "$work/report" || fail "the report does not name the symbol: $(cat "$work/report")"
if grep -q libclean "$work/report"; then fail "the clean library was named"; fi
if "$checker" "$work/empty" > /dev/null 2>&1; then fail "a folder without ELF files passed"; fi
echo "check_shipped_symbols_test: ok"
