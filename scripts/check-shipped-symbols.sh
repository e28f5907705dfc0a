#!/usr/bin/env bash
# Fails when a shipped ELF file holds a symbol that only tests may use: fault injection and
# the hooks tests reach into exist only in a tree built with its tests, never in the
# package. Reads the dynamic symbols and, where a file still has them, the static ones.
# Fails too when one object of static storage (a function's static, its guard, a variable
# at namespace scope or a class's static member, a thread's variable) is defined in two
# shared libraries, or in a program and a library it needs (directly or through another):
# each image then keeps a copy of its own, and what one library sets the other never sees
# (a host's engine log unknown to the libraries the engine loads). A library that no image
# needs is one loaded by name (dlopen): any program that loads libraries so, itself or
# through a library it needs, may load it. Programs may each hold their own, as may a
# program and a library it never loads. The libraries' objects are
# hidden, so only files that still have their static symbols show them: the package is
# checked as installed, before it is stripped (debian/rules), and a stripped file shows
# its exported ones alone.
# Usage: check-shipped-symbols.sh PACKAGE.deb | FOLDER ...
set -euo pipefail
(($# > 0)) || { echo "usage: check-shipped-symbols.sh PACKAGE.deb | FOLDER ..." >&2; exit 2; }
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
# Objects every image may hold a copy of, demangled; one alternative a line, with its reason.
own_copy=(
  # The toolchain's own, in every image (__tls_guard: one for each file with thread variables).
  'completed\.[0-9]+|__dso_handle|__TMC_END__|DW\.ref\..*|__tls_guard'
  # The crypto library's forwarders (platform/posix/crypto_library.cpp): each image binds its
  # own, hidden, to the one library the loader shares.
  '\(anonymous namespace\)::TheCryptoCalls\(\)::(calls|bound)|guard variable for \(anonymous namespace\)::TheCryptoCalls\(\)::bound'
)
allowed="^($(IFS='|'; echo "${own_copy[*]}"))\$"

# The objects of static storage an ELF file defines, mangled, one a line: objects and
# thread variables of a size, in its writable data (.data, .bss, their thread-local forms;
# never the data made read-only once loaded: tables of virtual functions, type records).
# A program's exported objects are left out: the loader binds every library to them (a
# library's object a program uses lands in the program, by a copy relocation).
static_objects() {
  readelf -W -S -s "$1" 2>/dev/null | awk -v kind="$2" '
    /^Symbol table .\.dynsym./ { table = "dynamic" }
    /^Symbol table .\.symtab./ { table = "static" }
    /^ *\[ *[0-9]+\] / {
      line = $0
      sub(/^ *\[ */, "", line)
      index_ = line + 0
      sub(/^[0-9]+\] +/, "", line)
      split(line, fields, " ")
      section[index_] = fields[1]
      next
    }
    $1 ~ /^[0-9]+:$/ && ($4 == "OBJECT" || $4 == "TLS") && $7 ~ /^[0-9]+$/ && $8 != "" {
      name = section[$7 + 0]
      # (readelf writes a large size in hex)
      if (($3 ~ /^0x/ || $3 + 0 > 0) && name ~ /^\.(data|bss|tdata|tbss)(\..*)?$/ && name !~ /^\.data\.rel\.ro/) {
        sub(/@.*/, "", $8)
        if (kind == "program" && table == "dynamic") exported[$8] = 1
        else if (!(kind == "program" && $8 in exported)) print $8
      }
    }' | sort -u
}

work=
trap '[[ -z $work ]] || rm -rf "$work"' EXIT
work=$(mktemp -d)
: > "$work/objects"
: > "$work/images"
roots=()
for what in "$@"; do
  if [[ -f $what ]]; then
    root=$work/${#roots[@]}
    mkdir "$root"
    dpkg-deb -x "$what" "$root"
  else
    root=${what%/}
  fi
  roots+=("$root")
done

found=0
files=0
for root in "${roots[@]}"; do
  while IFS= read -r -d '' file; do
    [[ $(od -An -tx1 -N4 "$file" | tr -d ' \n') == 7f454c46 ]] || continue
    files=$((files + 1))
    image=${file#"$root"/}
    hits=$( { nm -DC --defined-only "$file" 2>/dev/null; nm -C --defined-only "$file" 2>/dev/null; } |
      grep -E "$pattern" | sed 's/^[0-9a-f]* [A-Za-z] //' | sort -u) || true
    if [[ -n $hits ]]; then
      echo "check-shipped-symbols.sh: $image holds test symbols:" >&2
      sed 's/^/  /' <<<"$hits" >&2
      found=1
    fi
    # A program (it names the loader that starts it) or a shared library.
    kind=library
    readelf -W -l "$file" 2>/dev/null | grep -q 'program interpreter' && kind=program
    static_objects "$file" "$kind" | awk -v image="$image" '{ print $0 "\t" image }' >> "$work/objects"
    # The libraries it needs, by file name, and whether it loads others by name:
    # "IMAGE<TAB>KIND<TAB>NEEDED ...<TAB>LOADS".
    loads=0
    nm -D --undefined-only "$file" 2>/dev/null | grep -Eq ' dlopen(@|$)' && loads=1
    printf '%s\t%s\t%s\t%s\n' "$image" "$kind" \
      "$(readelf -W -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ')" "$loads" >> "$work/images"
  done < <(find "$root" -type f -print0)
done
((files > 0)) || { echo "check-shipped-symbols.sh: no ELF file in $*" >&2; exit 1; }

# An object in two images that may share a process: "NAME<TAB>IMAGE and IMAGE ...". Two
# libraries may; a program and a library may when the library's file name is among those
# the program needs, or those they need in turn, or when the library is needed by none and
# the program or one it needs loads libraries by name.
twice=$(sort -t $'\t' -k1,1 -k2,2 "$work/objects" | awk -F '\t' -v images="$work/images" '
  BEGIN {
    while ((getline line < images) > 0) {
      split(line, f, "\t")
      kind[f[1]] = f[2]
      base = f[1]
      sub(/.*\//, "", base)
      path[base] = f[1]
      needs[f[1]] = f[3]
      loads[f[1]] = f[4]
      count_ = split(f[3], names_, " ")
      for (i = 1; i <= count_; i++) needed[names_[i]] = 1
    }
    for (image in kind) {
      base = image
      sub(/.*\//, "", base)
      if (kind[image] == "library" && !(base in needed)) unneeded[image] = 1
    }
  }
  # Whether program p needs library l, directly or through the libraries it needs, or may
  # load it by name (with what that needs in turn).
  function reaches(p, l,    seen, queue, head, tail, n, i, names, next_, loaded) {
    head = 1; tail = 1; queue[1] = p; seen[p] = 1
    while (head <= tail) {
      if (loads[queue[head]] == 1 && !loaded) {
        loaded = 1
        for (next_ in unneeded) {
          if (next_ == l) return 1
          if (!(next_ in seen)) { seen[next_] = 1; queue[++tail] = next_ }
        }
      }
      n = split(needs[queue[head++]], names, " ")
      for (i = 1; i <= n; i++) {
        if (!(names[i] in path)) continue
        next_ = path[names[i]]
        if (next_ == l) return 1
        if (!(next_ in seen)) { seen[next_] = 1; queue[++tail] = next_ }
      }
    }
    return 0
  }
  function flush(    i, j, a, b, list, pairs, shown) {
    if (count < 2) return
    for (i = 1; i <= count; i++) {
      for (j = i + 1; j <= count; j++) {
        a = held[i]; b = held[j]
        if ((kind[a] == "library" && kind[b] == "library") ||
            (kind[a] == "program" && kind[b] == "library" && reaches(a, b)) ||
            (kind[b] == "program" && kind[a] == "library" && reaches(b, a))) {
          if (!(a in shown)) { shown[a] = 1; list = list == "" ? a : list " and " a }
          if (!(b in shown)) { shown[b] = 1; list = list == "" ? b : list " and " b }
        }
      }
    }
    if (list != "") print last "\t" list
  }
  $1 != last { flush(); last = $1; count = 0 }
  { held[++count] = $2 }
  END { flush() }')
if [[ -n $twice ]]; then
  while IFS=$'\t' read -r name images; do
    shown=$(c++filt <<<"$name")
    grep -Eq "$allowed" <<<"$shown" && continue
    echo "check-shipped-symbols.sh: $shown is defined in $images: each keeps its own copy of what should be one in a process" >&2
    found=1
  done <<<"$twice"
fi
((found == 0)) || exit 1
echo "check-shipped-symbols.sh: no test symbol, and no object of static storage twice, in $files ELF files"
