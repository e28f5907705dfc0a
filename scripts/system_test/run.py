"""The system test: the package installed with apt on two Debian 12 containers booted with
systemd side by side (a server, and a desktop with the console's package beside it), used
by root, two members of the group harrowind and a user outside it.

run.py PACKAGE.deb CONSOLE.deb REPO CACHE SIGNING_KEY (the packages harrowind and
harrowind-console, in one folder): prints one line per case and a closing count; exits 1
when a case fails, or when a case marked as a known failure passes.
run.py --prepare CACHE: makes the container's root in CACHE, if it is not there yet.

HW_SYSTEM_TEST_CASES=name,name (the functions' names in cases.py) runs only those cases,
each machine's install first and in the order of cases.py; a machine with none of them is
not booted. A case that reads what an earlier one left (lay_out_files' files, the install's
time) needs that one named too. For trying cases while writing them: CI runs them all."""
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import traceback
from pathlib import Path

from cases import CASES, DESKTOP, MEMBER, MEMBER2, OUTSIDER, SERVER, harrowind_paths
from machine import Container, Failure, ensure_base, keep_downloads, log


class Tally:
    """The cases' lines and counts of both machines, printed as each case ends."""

    def __init__(self):
        self.lock = threading.Lock()
        self.passed = self.failed = self.known = 0

    def case(self, entry, machine, took, error):
        where = "" if machine == SERVER else f" on the {machine}"
        title = f"{entry['name']} ({entry['who']}{where}, {took:.1f} s): {entry['does']}; holds: {entry['holds']}"
        with self.lock:
            if entry["known"] and error:
                self.known += 1
                print(f"KNOWN {title}\n      {entry['known']}: {error}", flush=True)
            elif entry["known"]:
                self.failed += 1
                print(f"FAIL  {title}\n      passes, yet is marked as failing ({entry['known']}): "
                      "take the mark away", flush=True)
            elif error:
                self.failed += 1
                print(f"FAIL  {title}\n      {error}", flush=True)
            else:
                self.passed += 1
                print(f"PASS  {title}", flush=True)

    def machine_failed(self, machine, fault):
        with self.lock:
            self.failed += 1
            print(f"FAIL  the {machine}'s container: {fault}", flush=True)


def chosen_cases():
    """The cases HW_SYSTEM_TEST_CASES names with each machine's install, or every case."""
    names = [name.strip() for name in os.environ.get("HW_SYSTEM_TEST_CASES", "").split(",") if name.strip()]
    if not names:
        return CASES
    unknown = sorted(set(names) - {entry["name"] for entry in CASES})
    if unknown:
        raise SystemExit(f"system-test: HW_SYSTEM_TEST_CASES names no case {unknown}")
    return [entry for entry in CASES if entry["name"] in names or entry["name"] == "install"]


def run_machine(machine, ct, ctx, tally, started, cases):
    """Boots one machine, runs its cases in order and powers it off."""
    if not [entry for entry in cases if machine in entry["machines"] and entry["name"] != "install"]:
        shutil.rmtree(ct.work, ignore_errors=True)
        return
    failed_before = tally.failed
    try:
        ct.make_root()
        ct.boot()
        log(f"the {machine} booted in {time.monotonic() - started:.0f} s")
        for user in (MEMBER, MEMBER2, OUTSIDER):
            ct.must(f"useradd -m -s /bin/sh {user}")
        ctx["paths_before"] = harrowind_paths(ct)
        for entry in (entry for entry in cases if machine in entry["machines"]):
            began = time.monotonic()
            try:
                entry["run"](ct, ctx)
                error = None
            except Failure as fault:
                error = str(fault)
            except Exception:  # a fault of the test itself counts as a failure of the case
                error = traceback.format_exc()
            tally.case(entry, machine, time.monotonic() - began, error)
            if entry["name"] == "install":
                keep_downloads(ct.root, ctx["base"])
        if ct.nspawn is not None:
            ct.poweroff()
    except Failure as fault:
        tally.machine_failed(machine, fault)
    finally:
        ct.close()
        if tally.failed == failed_before:
            shutil.rmtree(ct.work, ignore_errors=True)
        else:
            log(f"the {machine}'s files are kept in {ct.work}")


def main():
    # Stopped from outside (test.sh ending early): the containers are shut down all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if sys.argv[1] == "--prepare":
        ensure_base(Path(sys.argv[2]))
        return 0
    package, console = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    repo, cache = Path(sys.argv[3]).resolve(), Path(sys.argv[4])
    started = time.monotonic()
    cases = chosen_cases()
    base = ensure_base(cache)
    ctx = {"package": package, "console": console, "repo": repo, "trusted_key": Path(sys.argv[5]),
           "development_key": repo / "definitions/development-signing-key.pem", "base": base}
    tally = Tally()
    machines = {}
    for machine in (SERVER, DESKTOP):
        work = Path(tempfile.mkdtemp(prefix=f"hw-system-test-{machine}.", dir="/var/tmp"))
        machines[machine] = (Container(base, work, package.parent), dict(ctx, work=work))
    # The desktop's cases (the console's install and use) beside the server's: each machine
    # mostly waits on its own apt, boots and services.
    desktop = threading.Thread(target=run_machine, args=(DESKTOP, *machines[DESKTOP], tally, started, cases),
                               daemon=True)
    desktop.start()
    try:
        run_machine(SERVER, *machines[SERVER], tally, started, cases)
        desktop.join()
    finally:
        if desktop.is_alive():  # stopped from outside: the desktop's container goes too
            machines[DESKTOP][0].close()
            desktop.join(timeout=60)
    log(f"{time.monotonic() - started:.0f} s, {tally.known} known failures")
    print(f"system-test: {tally.passed} passed, {tally.failed} failed", flush=True)
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
