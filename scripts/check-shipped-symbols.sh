#!/usr/bin/env bash
# Fails when a shipped ELF file holds a symbol that only tests may use: fault injection and
# the hooks tests reach into exist only in a tree built with its tests, never in the
# package. Reads the dynamic symbols and, where a file still has them, the static ones.
# Usage: check-shipped-symbols.sh PACKAGE.deb | FOLDER
set -euo pipefail
what=${1:?usage: check-shipped-symbols.sh PACKAGE.deb | FOLDER}
# Demangled names; one alternative a line.
test_only=(
  'platform::(InjectFault|ClearFaults|CountCalls|CallCount|Faulted)\('
  'platform::(InjectRegistryFault|RegInjectFault|AnyRegistryFault|FindRegistryFault)\('
  'quarantine::SetBeforeFixHook\('
  'platform::(SetCommandLine|SetModuleFileName|ServiceRequests|ClearServiceRequests|TerminatedTasks)\('
  'platform::(ProcessTable::|SetProcessTable\(|CurrentProcessTable\(|MakeFixtureProcessProvider\()'
)
pattern=$(IFS='|'; echo "${test_only[*]}")

work=
trap '[[ -z $work ]] || rm -rf "$work"' EXIT
if [[ -f $what ]]; then
  work=$(mktemp -d)
  dpkg-deb -x "$what" "$work"
  root=$work
else
  root=$what
fi

found=0
files=0
while IFS= read -r -d '' file; do
  [[ $(od -An -tx1 -N4 "$file" | tr -d ' \n') == 7f454c46 ]] || continue
  files=$((files + 1))
  hits=$( { nm -DC --defined-only "$file" 2>/dev/null; nm -C --defined-only "$file" 2>/dev/null; } |
    grep -E "$pattern" | sed 's/^[0-9a-f]* [A-Za-z] //' | sort -u) || true
  if [[ -n $hits ]]; then
    echo "check-shipped-symbols.sh: ${file#"$root"/} holds test symbols:" >&2
    sed 's/^/  /' <<<"$hits" >&2
    found=1
  fi
done < <(find "$root" -type f -print0)
((files > 0)) || { echo "check-shipped-symbols.sh: no ELF file in $what" >&2; exit 1; }
((found == 0)) || exit 1
echo "check-shipped-symbols.sh: no test symbol in $files ELF files"
