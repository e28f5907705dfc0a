#!/bin/sh
# The shipped-symbol check on small libraries: a clean one passes; one that defines every
# test-only function and hook, as a tree built with its tests would, is refused, and the
# report names the file and each of them; a folder with no ELF file fails too.
# Usage: check_shipped_symbols_test.sh CHECKER
set -eu
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/clean" "$work/hooked" "$work/empty"
printf 'namespace platform { int Exported(int a) { return a + 1; } }\n' > "$work/clean.cpp"
# One line a hook (or a class's hooks): the names the report must give, then the definitions.
cat > "$work/hooks" <<'HOOKS'
platform::Faulted|namespace platform { bool Faulted(std::string_view, std::string_view) { return true; } }
platform::SetCommandLine|namespace platform { void SetCommandLine(std::string_view) {} }
platform::SetModuleFileName|namespace platform { void SetModuleFileName(std::string_view) {} }
platform::ServiceRequests|namespace platform { struct ServiceRequest { std::string operation; }; std::vector<ServiceRequest> ServiceRequests() { return {}; } }
platform::ClearServiceRequests|namespace platform { void ClearServiceRequests() {} }
platform::RecordServiceRequest|namespace platform { void RecordServiceRequest(std::string_view, std::string_view, unsigned) {} }
platform::RecordTerminatedTask|namespace platform { void RecordTerminatedTask(std::string_view) {} }
platform::TerminatedTasks|namespace platform { std::vector<std::string> TerminatedTasks() { return {}; } }
platform::StartDebugOutputCapture|namespace platform { void StartDebugOutputCapture() {} }
platform::StopDebugOutputCapture|namespace platform { std::vector<std::string> StopDebugOutputCapture() { return {}; } }
platform::CapturedOutput|namespace platform { bool CapturedOutput(std::string_view) { return true; } }
qdtis::TisDriver::Addresses qdtis::TisDriver::AddressOf qdtis::TisDriver::State qdtis::TisDriver::OutstandingBuffers qdtis::TisDriver::PendingEvents|namespace qdtis { struct TisDriver { int Addresses(); unsigned long AddressOf(unsigned long); unsigned State(unsigned long); unsigned OutstandingBuffers(); unsigned PendingEvents(); }; int TisDriver::Addresses() { return 0; } unsigned long TisDriver::AddressOf(unsigned long) { return 0; } unsigned TisDriver::State(unsigned long) { return 0; } unsigned TisDriver::OutstandingBuffers() { return 0; } unsigned TisDriver::PendingEvents() { return 0; } }
qdtis::TisEventBuffer::WatchdogDueMs qdtis::TisEventBuffer::WatchdogExpired|namespace qdtis { struct TisEventBuffer { long WatchdogDueMs(); bool WatchdogExpired(); }; long TisEventBuffer::WatchdogDueMs() { return 0; } bool TisEventBuffer::WatchdogExpired() { return 0; } }
qdtis::TisProbe::Addresses|namespace qdtis { struct TisProbe { static int Addresses(int&); }; int TisProbe::Addresses(int&) { return 0; } }
qdapifsm::ApFanotifySource::MarkCount|namespace qdapifsm { struct ApFanotifySource { int MarkCount() const; }; int ApFanotifySource::MarkCount() const { return 0; } }
qdapifsm::testing::FanotifyMarkCount|namespace qdapifsm::testing { int FanotifyMarkCount() { return 0; } }
quarantine::SetBeforeFixHook|namespace quarantine { void SetBeforeFixHook(void (*)(const char*)) {} }
HOOKS
{ printf '#include <string>\n#include <string_view>\n#include <vector>\n'; cut -d'|' -f2- "$work/hooks"; } > "$work/hooked.cpp"
c++ -std=c++17 -shared -fPIC -o "$work/clean/libclean.so" "$work/clean.cpp"
c++ -std=c++17 -shared -fPIC -o "$work/hooked/libhooked.so" "$work/hooked.cpp"
cp "$work/clean/libclean.so" "$work/hooked/"
echo text > "$work/empty/notes.txt"

fail() { echo "check_shipped_symbols_test: $*" >&2; exit 1; }
"$checker" "$work/clean" > /dev/null 2>&1 || fail "a clean library was refused"
if "$checker" "$work/hooked" > /dev/null 2> "$work/report"; then fail "a library with test hooks passed"; fi
grep -q 'libhooked.so holds test symbols' "$work/report" || fail "the report does not name the file: $(cat "$work/report")"
if grep -q libclean "$work/report"; then fail "the clean library was named"; fi
cut -d'|' -f1 "$work/hooks" | tr ' ' '\n' | while read -r name; do
  grep -qE "^ +$name(\[abi:[a-z0-9]+\])?\(" "$work/report" || fail "the report does not name $name: $(cat "$work/report")"
done
if "$checker" "$work/empty" > /dev/null 2>&1; then fail "a folder without ELF files passed"; fi
echo "check_shipped_symbols_test: ok"
