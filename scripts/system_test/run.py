"""The system test: the package installed with apt on a Debian 12 container booted with
systemd, used by root, two members of the group harrowind and a user outside it.

run.py PACKAGE.deb CONSOLE.deb REPO CACHE SIGNING_KEY (the packages harrowind and
harrowind-console, in one folder): prints one line per case and a closing count; exits 1
when a case fails, or when a case marked as a known failure passes.
run.py --prepare CACHE: makes the container's root in CACHE, if it is not there yet."""
import shutil
import signal
import sys
import tempfile
import time
import traceback
from pathlib import Path

from cases import CASES, MEMBER, MEMBER2, OUTSIDER, harrowind_paths
from machine import Container, Failure, ensure_base, keep_downloads, log


def main():
    # Stopped from outside (test.sh ending early): the container is shut down all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if sys.argv[1] == "--prepare":
        ensure_base(Path(sys.argv[2]))
        return 0
    package, console = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    repo, cache = Path(sys.argv[3]).resolve(), Path(sys.argv[4])
    started = time.monotonic()
    base = ensure_base(cache)
    work = Path(tempfile.mkdtemp(prefix="hw-system-test.", dir="/var/tmp"))
    ct = Container(base, work, package.parent)
    ctx = {"package": package, "console": console, "repo": repo, "work": work, "trusted_key": Path(sys.argv[5]),
           "development_key": repo / "definitions/development-signing-key.pem", "base": base}
    passed = failed = known = 0
    try:
        ct.make_root()
        ct.boot()
        log(f"container booted in {time.monotonic() - started:.0f} s")
        for user in (MEMBER, MEMBER2, OUTSIDER):
            ct.must(f"useradd -m -s /bin/sh {user}")
        ctx["paths_before"] = harrowind_paths(ct)
        for entry in CASES:
            began = time.monotonic()
            try:
                entry["run"](ct, ctx)
                error = None
            except Failure as fault:
                error = str(fault)
            except Exception:  # a fault of the test itself counts as a failure of the case
                error = traceback.format_exc()
            took = f"{time.monotonic() - began:.1f} s"
            title = f"{entry['name']} ({entry['who']}, {took}): {entry['does']}; holds: {entry['holds']}"
            if entry["known"] and error:
                known += 1
                print(f"KNOWN {title}\n      {entry['known']}: {error}", flush=True)
            elif entry["known"]:
                failed += 1
                print(f"FAIL  {title}\n      passes, yet is marked as failing ({entry['known']}): "
                      "take the mark away", flush=True)
            elif error:
                failed += 1
                print(f"FAIL  {title}\n      {error}", flush=True)
            else:
                passed += 1
                print(f"PASS  {title}", flush=True)
            if entry["name"] == "install":
                keep_downloads(ct.root, base)
        if ct.nspawn is not None:
            ct.poweroff()
    except Failure as fault:
        failed += 1
        print(f"FAIL  the container: {fault}", flush=True)
    finally:
        ct.close()
        if failed == 0:
            shutil.rmtree(work, ignore_errors=True)
        else:
            log(f"the run's files are kept in {work}")
    log(f"{time.monotonic() - started:.0f} s, {known} known failures")
    print(f"system-test: {passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
