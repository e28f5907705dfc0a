#!/bin/sh
# The shipped-symbol check on small libraries: a clean one passes; one that defines every
# test-only function and hook, as a tree built with its tests would, is refused, and the
# report names the file and each of them; a folder with no ELF file fails too. A function's
# static, a variable and a thread's variable of one static library linked into two shared
# libraries, or into a program and a library, are refused, each named with both files, even
# when the two are given as two folders; two programs may each hold their own, as may a
# program and a library it does not need, and a program the object a library exports (by a
# copy relocation). A library no image needs is loaded by name: a program that loads
# libraries so (through a library it needs) and holds a copy too is refused.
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

# One static library's objects: a function's static (with its guard), a variable in a
# namespace, a thread's variable.
cat > "$work/state.cpp" <<'STATE'
#include <vector>
namespace engine { int calls; thread_local int depth; }
std::vector<int>& Lines() { static std::vector<int> lines(64); return lines; }
STATE
cat > "$work/user.cpp" <<'USER'
#include <vector>
namespace engine { extern int calls; extern thread_local int depth; }
std::vector<int>& Lines();
extern "C" __attribute__((visibility("default"))) int Use() { ++engine::calls; ++engine::depth; return static_cast<int>(Lines().size()); }
USER
# A program with its own copy that needs a library with another, and one with the only copy.
cat > "$work/main.cpp" <<'MAIN'
#include <vector>
namespace engine { extern int calls; extern thread_local int depth; }
std::vector<int>& Lines();
extern "C" int Use();
int main() { ++engine::calls; ++engine::depth; return Use() + static_cast<int>(Lines().size()) == 0; }
MAIN
c++ -std=c++17 -O2 -fPIC -fvisibility=hidden -c -o "$work/state.o" "$work/state.cpp"
ar rcs "$work/libstate.a" "$work/state.o"
mkdir "$work/twice" "$work/twice/engine" "$work/loaded" "$work/programs" "$work/apart1" "$work/apart2"
# (Copies of one library are two images all the same.)
c++ -std=c++17 -O2 -fPIC -fvisibility=hidden -shared -o "$work/twice/libone.so" "$work/user.cpp" "$work/libstate.a"
cp "$work/twice/libone.so" "$work/twice/engine/libtwo.so"
cp "$work/twice/libone.so" "$work/loaded/libuser.so"
c++ -std=c++17 -O2 -fvisibility=hidden -o "$work/loaded/program" "$work/main.cpp" "$work/libstate.a" \
  -L"$work/loaded" -luser
c++ -std=c++17 -O2 -fvisibility=hidden -o "$work/programs/first" "$work/main.cpp" "$work/user.cpp" "$work/libstate.a"
cp "$work/programs/first" "$work/programs/second"
# A library no program needs, beside a program with its own copy.
cp "$work/twice/libone.so" "$work/programs/"
cp "$work/twice/libone.so" "$work/apart1/"
cp "$work/twice/engine/libtwo.so" "$work/apart2/"
# A program that uses a library's exported variable holds it by a copy relocation: one object.
mkdir "$work/copied"
printf 'namespace engine { __attribute__((visibility("default"))) int shared = 1; }\n' > "$work/shared.cpp"
printf 'namespace engine { extern int shared; }\nint main() { return ++engine::shared; }\n' > "$work/uses.cpp"
c++ -std=c++17 -O2 -fPIC -shared -o "$work/copied/libshared.so" "$work/shared.cpp"
c++ -std=c++17 -O2 -o "$work/copied/uses" "$work/uses.cpp" -L"$work/copied" -lshared

# A program that needs a library which loads others by name, beside a library none needs.
mkdir "$work/dlopened"
printf '#include <dlfcn.h>\nextern "C" __attribute__((visibility("default"))) void* Load(const char* name) { return dlopen(name, RTLD_NOW); }\n' > "$work/loader.cpp"
cat > "$work/loads.cpp" <<'LOADS'
#include <vector>
namespace engine { extern int calls; extern thread_local int depth; }
std::vector<int>& Lines();
extern "C" void* Load(const char* name);
int main() { ++engine::calls; ++engine::depth; return Load("libone.so") == nullptr && Lines().empty(); }
LOADS
c++ -std=c++17 -O2 -fPIC -shared -o "$work/dlopened/libloader.so" "$work/loader.cpp" -ldl
c++ -std=c++17 -O2 -fvisibility=hidden -o "$work/dlopened/program" "$work/loads.cpp" "$work/libstate.a" \
  -L"$work/dlopened" -lloader
cp "$work/twice/libone.so" "$work/dlopened/"

fail() { echo "check_shipped_symbols_test: $*" >&2; exit 1; }
"$checker" "$work/clean" > /dev/null 2>&1 || fail "a clean library was refused"
if "$checker" "$work/hooked" > /dev/null 2> "$work/report"; then fail "a library with test hooks passed"; fi
grep -q 'libhooked.so holds test symbols' "$work/report" || fail "the report does not name the file: $(cat "$work/report")"
if grep -q libclean "$work/report"; then fail "the clean library was named"; fi
cut -d'|' -f1 "$work/hooks" | tr ' ' '\n' | while read -r name; do
  grep -qE "^ +$name(\[abi:[a-z0-9]+\])?\(" "$work/report" || fail "the report does not name $name: $(cat "$work/report")"
done
if "$checker" "$work/empty" > /dev/null 2>&1; then fail "a folder without ELF files passed"; fi

"$checker" "$work/programs" > /dev/null 2> "$work/report" ||
  fail "two programs' own copies, or a library they do not need, were refused: $(cat "$work/report")"
"$checker" "$work/copied" > /dev/null 2> "$work/report" || fail "a copy relocation was refused: $(cat "$work/report")"
for folders in "$work/twice" "$work/loaded" "$work/apart1 $work/apart2" "$work/dlopened"; do
  # shellcheck disable=SC2086 # one folder or two
  if "$checker" $folders > /dev/null 2> "$work/report"; then fail "two copies of one object passed in $folders"; fi
  case $folders in
    */twice) images="engine/libtwo.so and libone.so" ;;
    */loaded) images="libuser.so and program" ;;
    */dlopened) images="libone.so and program" ;;
    *) images="libone.so and libtwo.so" ;;
  esac
  for name in 'Lines()::lines' 'guard variable for Lines()::lines' 'engine::calls' 'engine::depth'; do
    grep -qF "$name is defined in $images:" "$work/report" ||
      fail "the report does not name $name in $images: $(cat "$work/report")"
  done
done
echo "check_shipped_symbols_test: ok"
