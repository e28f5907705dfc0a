#!/usr/bin/env bash
# Fails when a shipped ELF file holds a symbol that only tests may use: fault injection and
# the hooks tests reach into exist only in a tree built with its tests, never in the
# package. Reads the dynamic symbols and, where a file still has them, the static ones.
# Usage: check-shipped-symbols.sh PACKAGE.deb | FOLDER
set -euo pipefail
what=${1:?usage: check-shipped-symbols.sh PACKAGE.deb | FOLDER}
# A function's name ends at its argument list, or at the ABI tag its return type may add
# (a function returning std::string demangles as name[abi:cxx11](...)).
call='(\[abi:[a-z0-9]+\])?\('
# Demangled names; one alternative a line.
test_only=(
  "platform::(InjectFault|ClearFaults|CountCalls|CallCount|Faulted)$call"
  "platform::(InjectRegistryFault|RegInjectFault|AnyRegistryFault|FindRegistryFault)$call"
  "quarantine::SetBeforeFixHook$call"
  "platform::(SetCommandLine|SetModuleFileName|ServiceRequests|ClearServiceRequests|TerminatedTasks)$call"
  "platform::(RecordServiceRequest|RecordTerminatedTask)$call"
  "platform::(ProcessTable::|SetProcessTable$call|CurrentProcessTable$call|MakeFixtureProcessProvider$call)"
  "platform::(StartDebugOutputCapture|StopDebugOutputCapture|CapturedOutput)$call"
  "qdtis::TisDriver::(Addresses|AddressOf|State|OutstandingBuffers|PendingEvents)$call"
  "qdtis::TisEventBuffer::(WatchdogDueMs|WatchdogExpired)$call"
  "qdtis::TisProbe::"
  "(ApFanotifySource::MarkCount|FanotifyMarkCount)$call"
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
