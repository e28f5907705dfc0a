#!/bin/sh
# hwscan with its default samples must report the standard test file and every sample.
set -eu
hwscan=$1
machine=$(mktemp -d)
trap 'rm -rf "$machine"' EXIT
echo "C: /" > "$machine/drives"
rc=0
out=$(HARROWIND_MACHINE="$machine" "$hwscan" --results "$machine/results.xml") || rc=$?
printf "%s\n" "$out"
# Threats found: exit code 1.
test "$rc" -eq 1
printf "%s\n" "$out" | grep -q "EICAR-Test-File \[Test file\] (threat 5000001): .*eicar.com"
printf "%s\n" "$out" | grep -q "^Scan result: Success"
printf "%s\n" "$out" | grep -q "^Files scanned: 8, found: 5"
# The zip sample holds the test file: found inside it, as a member of the container.
printf "%s\n" "$out" | grep -q "^Archive members scanned: 1, found: 1"
printf "%s\n" "$out" | grep -q "EICAR-Test-File \[Test file\] (threat 5000001): .*eicar.zip|eicar.com"
printf "%s\n" "$out" | grep -q "^Threats detected: 6"
printf "%s\n" "$out" | grep -q "^Results document: $machine/results.xml"
# The document names the test file under its threat.
grep -q '<threat id="5000001" name="EICAR-Test-File"' "$machine/results.xml"
grep -q 'eicar.com' "$machine/results.xml"
