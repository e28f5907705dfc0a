"""The cases of the system test, run in order on one installed container.

Each case says who does what and what must hold afterwards. A case marked with `known`
fails today for the reason it names: it is reported as a known failure, and the test
fails when it passes (the mark must then go)."""
import base64
import hashlib
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import time
from pathlib import Path

from machine import Failure, keep_downloads, log

ROOT, MEMBER, MEMBER2, OUTSIDER = "root", "hwmember", "hwmember2", "hwoutsider"
AP = ["busctl", "--system", "call", "org.harrowind.HarrowindAPSvc"]
AP_CONTROL = AP + ["/org/harrowind/HwApControl", "org.harrowind.IHwApControl"]
QUARANTINE = AP + ["/org/harrowind/HwQuarantineControl", "org.harrowind.IHwQuarantineControl"]
UPDATE = AP + ["/org/harrowind/HwUpdateControl", "org.harrowind.IHwUpdateControl"]
SCAN_PEER = ["busctl", "--system", "call", "org.harrowind.HarrowindScanSvc", "/org/harrowind/HwScanControl",
             "org.freedesktop.DBus.Introspectable", "Introspect"]
UNITS = ["harrowind-scansvc.service", "harrowind-apsvc.service"]
SUITE_TAGS = ["-t", "HarrowindScanSvc", "-t", "HarrowindAPSvc", "-t", "QDRC", "-t", "QDBD"]

# The standard anti-malware test file, joined here so no file of the project holds it whole.
TEST_FILE = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
THREAT = "EICAR-Test-File"

CASES = []
# Two machines boot side by side, each its own container: the server, where harrowind alone
# is installed and most cases run, and the desktop, where the console's package is installed
# beside it and its cases run. Each runs its cases in the order written here.
SERVER, DESKTOP = "server", "desktop"


def case(who, does, holds, known=None, machines=(SERVER,)):
    def register(function):
        CASES.append({"name": function.__name__, "who": who, "does": does, "holds": holds, "known": known,
                      "run": function, "machines": machines})
        return function
    return register


def expect(condition, message):
    if not condition:
        raise Failure(message)


def call(ct, argv, user=ROOT, timeout=60):
    return ct.run(argv, user=user, timeout=timeout)


def place(ct, path, content, owner, mode):
    """Writes a file inside the container with its owner and mode, as root, from bytes
    passed through base64 so no shell quoting touches them."""
    data = base64.b64encode(content.encode() if isinstance(content, str) else content).decode()
    ct.must(f"mkdir -p \"$(dirname '{path}')\" && printf %s '{data}' | base64 -d > '{path}' && "
            f"chown {owner}:{owner} '{path}' && chmod {mode} '{path}'")


def state_of(ct, path):
    """Owner, group, mode and digest of a file, or None when it is not there. Read through
    the host's mount of the container's file system: an open inside would be one that the
    suite's real-time protection judges (and a test file it would quarantine)."""
    host_path = ct.root / path.lstrip("/")
    try:
        info = os.lstat(host_path)
        if not stat.S_ISREG(info.st_mode):
            return [info.st_uid, info.st_gid, oct(info.st_mode)]
        fd = os.open(host_path, os.O_RDONLY | os.O_NOFOLLOW)
        with os.fdopen(fd, "rb") as file:
            digest = hashlib.sha256(file.read()).hexdigest()
    except FileNotFoundError:
        return None
    return [info.st_uid, info.st_gid, oct(info.st_mode), info.st_size, digest]


def same_as_before(ct, files):
    for path, before in files.items():
        now = state_of(ct, path)
        expect(now == before, f"{path} changed: {before} -> {now}")


def ap_status(ct):
    done = call(ct, AP_CONTROL + ["GetApStatus"])
    expect(done.returncode == 0, f"GetApStatus failed: {done.stderr.strip()}")
    return int(done.stdout.split()[1])


def fanotify_marks(ct):
    """The watch marks the protection's fanotify descriptors hold, over every process."""
    out = ct.sh("grep -h '^fanotify ' /proc/[0-9]*/fdinfo/* 2>/dev/null | wc -l").stdout
    return int(out.strip() or 0)


def journal(ct, since):
    return ct.run(["journalctl", "-q", "-o", "cat", "--since", f"@{int(since)}"] + SUITE_TAGS).stdout


def main_pid(ct, unit):
    return int(ct.run(["systemctl", "show", "-p", "MainPID", "--value", unit]).stdout.strip() or 0)


def wait_for(what, test, timeout=30, step=0.3):
    deadline = time.monotonic() + timeout
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {timeout} s")
        time.sleep(step)


# --- Installed -----------------------------------------------------------------------------

@case(ROOT, "apt install ./PACKAGE on a fresh Debian 12, then adds two users to the group harrowind",
      "apt exits 0; the group exists; the users are members", machines=(SERVER, DESKTOP))
def install(ct, ctx):
    started = time.time()
    argv = ["apt-get", "install", "-y", "-q", f"/mnt/package/{ctx['package'].name}"]
    env = ["env", "DEBIAN_FRONTEND=noninteractive"]
    done = ct.run(env + argv, timeout=1200)
    if done.returncode != 0 and "404" in done.stdout + done.stderr:
        ct.run(["apt-get", "update", "-q"], timeout=600)  # the cached lists went stale
        done = ct.run(env + argv, timeout=1200)
    expect(done.returncode == 0, f"apt failed: {done.stdout[-3000:]}{done.stderr[-3000:]}")
    ctx["installed_at"] = started
    for user in (MEMBER, MEMBER2):
        ct.must(f"adduser -q {user} harrowind")


@case(ROOT, "asks systemd for both services right after the install",
      "both are active")
def services_active_after_install(ct, ctx):
    done = ct.run(["systemctl", "is-active"] + UNITS)
    if done.stdout.split() != ["active", "active"]:
        status = ct.run(["systemctl", "status", "--no-pager", "-n", "20"] + UNITS).stdout
        raise Failure(f"systemctl is-active: {done.stdout.split()}\n{status}")


@case(MEMBER, "calls both services on the system bus right after the install, with no reload of the bus",
      "both answer")
def member_reaches_services(ct, ctx):
    for argv in (AP_CONTROL + ["GetApStatus"], SCAN_PEER):
        done = call(ct, argv, MEMBER)
        expect(done.returncode == 0, f"{argv[5]} refused a member: {done.stderr.strip()}")


@case(OUTSIDER, "calls both services on the system bus", "the bus refuses both")
def outsider_refused(ct, ctx):
    for argv in (AP_CONTROL + ["GetApStatus"], SCAN_PEER):
        done = call(ct, argv, OUTSIDER)
        expect(done.returncode != 0 and "denied" in done.stderr.lower(),
               f"{argv[5]} answered an outsider: {done.stdout.strip()} {done.stderr.strip()}")


@case(ROOT, "systemd-analyze verify on every unit of the package", "no complaint")
def units_verify(ct, ctx):
    units = ct.must("ls /lib/systemd/system/harrowind-*.service").split()
    done = ct.run(["systemd-analyze", "verify"] + units)
    expect(done.returncode == 0 and not (done.stdout + done.stderr).strip(),
           f"systemd-analyze verify: {done.stdout}{done.stderr}")


# --- Real-time protection --------------------------------------------------------------------

def host_devices():
    return {os.stat("/").st_dev}


def marked_devices(ct):
    """The devices of the file systems the protection's marks lie on (sdev: of each
    fanotify line, the kernel's own device number in hex: major above bit 20)."""
    out = ct.sh("grep -h '^fanotify ' /proc/[0-9]*/fdinfo/* 2>/dev/null").stdout
    devices = set()
    for field in out.split():
        if field.startswith("sdev:"):
            value = int(field[5:], 16)
            devices.add(os.makedev(value >> 20, value & 0xfffff))
    return devices


@case(ROOT, "reads the watch marks of protection as installed", "marks are there, and none on the host's file system")
def protection_watches_only_the_container(ct, ctx):
    expect(fanotify_marks(ct) > 0, "protection is on as installed, yet nothing is watched")
    shared = marked_devices(ct) & host_devices()
    if shared:
        ct.run(AP_CONTROL + ["StopAp"])
        raise Failure(f"protection in the container watches the host's file system {shared}: stopped")


@case(OUTSIDER, "writes the test file in the home folder and opens it, protection on as installed",
      "the open is refused and the file is quarantined")
def protection_blocks_open(ct, ctx):
    ctx["blocked_at"] = time.time()
    path = f"/home/{OUTSIDER}/eicar.com"
    ct.sh(f"printf %s '{TEST_FILE}' > {path}", user=OUTSIDER)
    opened = ct.sh(f"cat {path}", user=OUTSIDER)
    expect(opened.returncode != 0, "the outsider read the test file with protection on")
    wait_for("the test file quarantined", lambda: state_of(ct, path) is None, timeout=15)


@case(ROOT, "reads the suite's journal lines about the blocked file",
      "one line for each event, in host paths: the write's close quarantines it, and an open that came first is "
      "blocked; never two lines for one event")
def protection_block_journal_line(ct, ctx):
    path = f"/home/{OUTSIDER}/eicar.com"
    def lines_about_it():
        return [line for line in journal(ct, ctx["blocked_at"]).splitlines() if "eicar" in line]
    wait_for("a journal line about the blocked file", lines_about_it, timeout=15)
    time.sleep(1)  # a second line would come at once
    lines = lines_about_it()
    # The close after the write and the open race: the open is blocked when it comes before
    # the quarantine, and finds nothing when it comes after.
    kinds = [line.split()[0] for line in lines]
    expect(sorted(kinds) in (["Quarantined"], ["Blocked", "Quarantined"], ["Blocked"]),
           f"journal lines about {path}: {lines}")
    for line in lines:
        expect(path in line and "C:\\" not in line, f"the journal line is not in host paths: {line}")


@case(ROOT, "switches protection off through the bus (StopAp), then on (SartAp), counting the watch marks",
      "off: status 0, no mark, an outsider opens the test file; on: status 1, marks again; each switch one "
      "journal line naming the caller")
def protection_switch(ct, ctx):
    since = time.time()
    done = call(ct, AP_CONTROL + ["StopAp"])
    expect(done.returncode == 0, f"StopAp: {done.stderr.strip()}")
    expect(ap_status(ct) == 0, "status is not 0 after StopAp")
    expect(fanotify_marks(ct) == 0, f"{fanotify_marks(ct)} watch marks after StopAp")
    path = f"/home/{OUTSIDER}/eicar-off.com"
    ct.sh(f"printf %s '{TEST_FILE}' > {path}", user=OUTSIDER)
    expect(ct.sh(f"cat {path} >/dev/null", user=OUTSIDER).returncode == 0, "protection off, the open failed")
    ct.sh(f"rm -f {path}")
    done = call(ct, AP_CONTROL + ["SartAp"])
    expect(done.returncode == 0, f"SartAp: {done.stderr.strip()}")
    expect(ap_status(ct) == 1, "status is not 1 after SartAp")
    expect(fanotify_marks(ct) > 0, "no watch mark after SartAp")
    # Each switch is one journal line naming who asked.
    wanted = ["Protection off for uid 0, pid ", "Protection on for uid 0, pid "]
    lines = wait_for("the journal lines of both switches", lambda: (lambda found: found if len(found) == 2 else None)(
        [line for line in journal(ct, since - 1).splitlines() if line.startswith("Protection ")]))
    expect([line[:len(text)] for line, text in zip(lines, wanted)] == wanted, f"the switches' journal lines: {lines}")


@case(ROOT, "switches protection off and on again through the settings (Enabled=\"false\" in HwApConfig.xml, "
      "ApplySettings; then Enabled=\"true\", ApplySettings)",
      "off: status 0; on: status 1; each switch one journal line naming the caller, as StopAp's and SartAp's; "
      "an ApplySettings that switches nothing logs no switch")
def protection_switched_by_apply_settings(ct, ctx):
    time.sleep(1)  # the journal is read from a whole second on
    since = time.time()
    try:
        set_enabled(ct, False)
        done = call(ct, AP_CONTROL + ["ApplySettings"])
        expect(done.returncode == 0 and ap_status(ct) == 0, f"ApplySettings off: {done.stderr.strip()}")
    finally:
        set_enabled(ct, True)
    done = call(ct, AP_CONTROL + ["ApplySettings"])
    expect(done.returncode == 0 and ap_status(ct) == 1, f"ApplySettings on: {done.stderr.strip()}")
    done = call(ct, AP_CONTROL + ["ApplySettings"])
    expect(done.returncode == 0 and ap_status(ct) == 1, f"ApplySettings again: {done.stderr.strip()}")
    time.sleep(1)  # a line logged late would come at once
    lines = [line for line in journal(ct, since).splitlines() if line.startswith("Protection ")]
    wanted = [r"Protection off for uid 0, pid \d+", r"Protection on for uid 0, pid \d+"]
    expect(len(lines) == 2 and all(re.fullmatch(w, line) for w, line in zip(wanted, lines)),
           f"the switches' journal lines: {lines}")


def set_enabled(ct, enabled):
    value = "true" if enabled else "false"
    ct.must("sed -i -E 's/(<ApConfig[^>]* Enabled=)\"[a-z]+\"/\\1\"%s\"/' /etc/harrowind/HwApConfig.xml" % value)


@case(ROOT, "starts the protection service with protection off (Enabled=\"false\"), then switches it on (SartAp)",
      "off: status 0 and no mark; on: status 1 and marks")
def protection_switched_on_after_start_off(ct, ctx):
    try:
        set_enabled(ct, False)
        ct.must("systemctl restart harrowind-apsvc.service", timeout=120)
        expect(ap_status(ct) == 0, "status is not 0 with protection off at start")
        expect(fanotify_marks(ct) == 0, "watch marks with protection off at start")
        done = call(ct, AP_CONTROL + ["SartAp"])
        expect(done.returncode == 0 and ap_status(ct) == 1, f"SartAp: {done.stdout} {done.stderr.strip()}")
        expect(fanotify_marks(ct) > 0, "SartAp answered, yet nothing is watched")
    finally:
        set_enabled(ct, True)
        ct.sh("systemctl restart harrowind-apsvc.service", timeout=120)
        wait_for("protection on again", lambda: fanotify_marks(ct) > 0, timeout=30)


def stop_protection(ct):
    done = call(ct, AP_CONTROL + ["StopAp"])
    expect(done.returncode == 0, f"StopAp as root: {done.stderr.strip()}")


def start_protection(ct):
    done = call(ct, AP_CONTROL + ["SartAp"])
    expect(done.returncode == 0, f"SartAp as root: {done.stderr.strip()}")


def place_members_test_file(ct, folder):
    """The test file as eicar.com in a folder of the member's own, placed with protection off
    (protection blocks its writing)."""
    stop_protection(ct)
    try:
        place(ct, f"{folder}/eicar.com", TEST_FILE, MEMBER, "644")
        ct.must(f"chown {MEMBER}:{MEMBER} {folder}")
    finally:
        start_protection(ct)


@case(ROOT, "with protection off, lays out the folders of the scan and access cases; switches protection on",
      "files in place with their owners and modes")
def lay_out_files(ct, ctx):
    stop_protection(ct)
    try:
        ct.must("mkdir -p /srv/root-scan /srv/root-clean /srv/root-keep && chmod 755 /srv/root-*")
        place(ct, "/srv/root-scan/eicar.com", TEST_FILE, "root", "644")
        place(ct, "/srv/root-clean/eicar.com", TEST_FILE, "root", "644")
        place(ct, "/srv/root-keep/notes.txt", "root's notes\n", "root", "644")
        place(ct, "/srv/root-private/eicar.com", TEST_FILE, "root", "644")
        ct.must("chmod 700 /srv/root-private")
        place(ct, f"/home/{MEMBER}/scan/eicar.com", TEST_FILE, MEMBER, "644")
        place(ct, f"/home/{MEMBER}/scan2/eicar.com", TEST_FILE, MEMBER, "644")
        place(ct, f"/home/{MEMBER}/own.txt", "the member's own\n", MEMBER, "640")
        place(ct, f"/srv/{MEMBER2}/theirs.txt", "another member's\n", MEMBER2, "644")
        place(ct, f"/srv/{MEMBER2}/quarantined.txt", "another member's record\n", MEMBER2, "600")
        ct.must(f"chown {MEMBER}:{MEMBER} /home/{MEMBER}/scan /home/{MEMBER}/scan2 && "
                f"chown {MEMBER2}:{MEMBER2} /srv/{MEMBER2} && chmod 755 /srv/{MEMBER2}")
        ctx["outside"] = {path: state_of(ct, path) for path in
                          ["/etc/hostname", "/etc/shadow", "/srv/root-clean/eicar.com", "/srv/root-keep/notes.txt",
                           f"/srv/{MEMBER2}/theirs.txt"]}
    finally:
        start_protection(ct)


# --- Scans with protection on ---------------------------------------------------------------

def scan_case(who, argv, folder):
    def run(ct, ctx):
        done = ct.run(argv + [folder], user=who, timeout=300)
        out = done.stdout + done.stderr
        expect(done.returncode == 1 and THREAT in out, f"exit {done.returncode}, expected 1 naming {THREAT}: {out}")
    return run


HWSCANCTL = ["hwscanctl", "--answer", "stop", "context"]
HWSCAN = ["hwscan", "--results", "scan-results.xml"]
for who, folder in ((ROOT, "/srv/root-scan"), (MEMBER, f"/home/{MEMBER}/scan")):
    function = scan_case(who, HWSCANCTL, folder)
    function.__name__ = f"hwscanctl_finds_test_file_as_{who}"
    case(who, f"hwscanctl context {folder} (the test file inside), protection on",
         "exit 1, the threat named")(function)
for who, folder in ((ROOT, "/srv/root-scan"), (MEMBER, f"/home/{MEMBER}/scan2")):
    function = scan_case(who, HWSCAN, folder)
    function.__name__ = f"hwscan_finds_test_file_as_{who}"
    case(who, f"hwscan {folder} (the test file inside), protection on", "exit 1, the threat named")(function)


# --- A member's rights -------------------------------------------------------------------------

@case(MEMBER, "hwscanctl quarantine of root's /etc/hostname, of /etc/shadow, and of another member's file",
      "each refused (exit 2); every file byte for byte with its owner and mode")
def member_cannot_quarantine_others(ct, ctx):
    taken = []
    for path in ("/etc/hostname", "/etc/shadow", f"/srv/{MEMBER2}/theirs.txt"):
        done = ct.run(["hwscanctl", "quarantine", path], user=MEMBER)
        if done.returncode == 0:
            ct.run(["hwscanctl", "restore", done.stdout.strip()])  # root gives it back for the later cases
            taken.append(path)
    expect(not taken, f"a member quarantined {taken}")
    same_as_before(ct, ctx["outside"])


@case(MEMBER, "hwscanctl --answer clean context on root's folder holding the test file",
      "the threat is reported; root's file stays byte for byte with its owner and mode")
def member_cannot_clean_roots_file(ct, ctx):
    done = ct.run(["hwscanctl", "--answer", "clean", "context", "/srv/root-clean"], user=MEMBER, timeout=300)
    expect(THREAT in done.stdout, f"the scan did not report the threat: {done.stdout}{done.stderr}")
    same_as_before(ct, ctx["outside"])


@case(MEMBER, "hwscanctl context on root's folder of mode 0700 holding the test file",
      "exit 2 with the folder named as not scanned; the threat is not reported")
def member_cannot_scan_unreadable(ct, ctx):
    done = ct.run(["hwscanctl", "--answer", "stop", "context", "/srv/root-private"], user=MEMBER, timeout=300)
    out = done.stdout + done.stderr
    expect(done.returncode == 2 and THREAT not in out and "access denied" in out,
           f"exit {done.returncode}, expected 2 and access denied, no threat: {out}")


@case(ROOT, "hwscanctl --answer clean context on root's folder holding the test file",
      "exit 1; the file is quarantined")
def root_cleans(ct, ctx):
    done = ct.run(["hwscanctl", "--answer", "clean", "context", "/srv/root-clean"], timeout=300)
    expect(done.returncode == 1 and THREAT in done.stdout, f"exit {done.returncode}: {done.stdout}{done.stderr}")
    wait_for("the cleaned file quarantined", lambda: state_of(ct, "/srv/root-clean/eicar.com") is None, timeout=30)


def quarantine_and_restore(ct, who, path):
    before = state_of(ct, path)
    done = ct.run(["hwscanctl", "quarantine", path], user=who)
    expect(done.returncode == 0 and done.stdout.strip(), f"quarantine: exit {done.returncode} {done.stderr}")
    expect(state_of(ct, path) is None, "the quarantined file is still there")
    done = ct.run(["hwscanctl", "restore", done.stdout.strip()], user=who)
    expect(done.returncode == 0, f"restore: exit {done.returncode} {done.stderr}")
    expect(state_of(ct, path) == before, f"restored as {state_of(ct, path)}, was {before}")


@case(MEMBER, "quarantines a file of its own, then restores it",
      "the file leaves, and comes back byte for byte with its owner and mode")
def member_quarantines_and_restores_own(ct, ctx):
    quarantine_and_restore(ct, MEMBER, f"/home/{MEMBER}/own.txt")


@case(MEMBER, "restores another member's quarantine record",
      "refused; the file stays in the quarantine, and its owner restores it as it was")
def member_cannot_restore_others_record(ct, ctx):
    path = f"/srv/{MEMBER2}/quarantined.txt"
    before = state_of(ct, path)
    done = ct.run(["hwscanctl", "quarantine", path], user=MEMBER2)
    expect(done.returncode == 0, f"the owner's quarantine: exit {done.returncode} {done.stderr}")
    qid = done.stdout.strip()
    done = ct.run(["hwscanctl", "restore", qid], user=MEMBER)
    if done.returncode != 2 or state_of(ct, path) is not None:
        ct.run(["hwscanctl", "quarantine", path])  # back where its owner left it
        raise Failure(f"another member restored it: exit {done.returncode}")
    done = ct.run(["hwscanctl", "restore", qid], user=MEMBER2)
    expect(done.returncode == 0 and state_of(ct, path) == before, f"the owner's restore: {done.stderr}")


@case(ROOT, "quarantines root's file and restores it", "it leaves and comes back as it was")
def root_quarantines_and_restores(ct, ctx):
    quarantine_and_restore(ct, ROOT, "/srv/root-keep/notes.txt")


@case(OUTSIDER, "hwscanctl list, restore, stop and context as a user outside the group harrowind; then, as a "
      "member, quarantine and restore of its file and enable-scheduler",
      "the outsider: exit 2 and one line saying only members of the group harrowind may do it; each verb exits 0 "
      "and prints what it did (restore: the id and where the file went back)")
def hwscanctl_says_what_it_did(ct, ctx):
    for argv in (["list"], ["restore", "{00000000-0000-0000-0000-000000000000}"], ["stop"],
                 ["context", f"/home/{OUTSIDER}"]):
        done = ct.run(["hwscanctl"] + argv, user=OUTSIDER, timeout=120)
        err = done.stderr.strip()
        expect(done.returncode == 2 and len(err.splitlines()) == 1 and
               err.startswith("hwscanctl: only members of the group harrowind may ") and not done.stdout,
               f"hwscanctl {argv[0]} as an outsider: exit {done.returncode}, stdout {done.stdout!r}, stderr {err!r}")
    path = f"/home/{MEMBER}/told.txt"
    place(ct, path, "the member's words\n", MEMBER, "640")
    done = ct.run(["hwscanctl", "quarantine", path], user=MEMBER)
    qid = done.stdout.strip()
    expect(done.returncode == 0 and re.fullmatch(r"\{[0-9A-Fa-f-]+\}", qid), f"quarantine: {done.stdout}{done.stderr}")
    done = ct.run(["hwscanctl", "restore", qid], user=MEMBER)
    expect(done.returncode == 0 and done.stdout == f"Restored {qid} to {path}\n" and state_of(ct, path) is not None,
           f"restore: exit {done.returncode}, stdout {done.stdout!r}, stderr {done.stderr!r}")
    for who, argv, said in ((MEMBER, ["enable-scheduler"], "Scheduled scans switched on\n"),):
        done = ct.run(["hwscanctl"] + argv, user=who)
        expect(done.returncode == 0 and done.stdout == said,
               f"hwscanctl {argv[0]}: exit {done.returncode}, stdout {done.stdout!r}, stderr {done.stderr!r}")


# --- What needs an authority -------------------------------------------------------------------

AUTHORITY_ACTS = [
    ("org.harrowind.stop-protection", AP_CONTROL + ["StopAp"]),
    ("org.harrowind.exempt-processes", AP_CONTROL + ["AllowPids", "ai", "1", "1"]),
    ("org.harrowind.change-protection", "SaveSettings of HwApConfig.xml excluding low-risk threats"),
    ("org.harrowind.delete-quarantine", QUARANTINE + ["DeleteQuarantine", "i", "36500"]),
    ("org.harrowind.apply-update", UPDATE + ["SetScanRunning", "i", "0"]),
    ("org.harrowind.apply-update", UPDATE + ["ApplyUpdate", "s", "C:\\nowhere\\none.upd"]),
    ("org.harrowind.change-settings", ["busctl", "--system", "call", "org.harrowind.HarrowindScanSvc",
                                       "/org/harrowind/HwScanControl", "org.harrowind.IHwScanControl",
                                       "DisableScheduler"]),
    ("org.harrowind.change-settings", ["busctl", "--system", "call", "org.harrowind.HarrowindScanSvc",
                                       "/org/harrowind/HwSecurityOption", "org.harrowind.IHwSecurityOption",
                                       "SetStatus", "ii", "2001", "1"]),
]
RULE = "/etc/polkit-1/rules.d/50-hwsystest.rules"


@case(MEMBER, "each act beyond a member's rights, without and then with a polkit rule naming it",
      "refused without the rule; granted with it")
def authority_table(ct, ctx):
    ap_config = settings_bytes(ct, "HwApConfig.xml")
    weaker = ap_config.replace(b'ExcludeRowRiskThreats="false"', b'ExcludeRowRiskThreats="true"')
    try:
        for action, argv in AUTHORITY_ACTS:
            if isinstance(argv, str):
                argv = save_settings_argv("HwApConfig.xml", weaker)
            ct.must(f"rm -f {RULE}")
            done = call(ct, argv, MEMBER)
            expect(done.returncode != 0, f"{action}: granted without a rule")
            rule = ('polkit.addRule(function(action, subject) {\n'
                    f'  if (action.id == "{action}" && subject.user == "{MEMBER}") return polkit.Result.YES;\n'
                    '});\n')
            place(ct, RULE, rule, "root", "644")
            # polkitd takes a new rule file when it sees it change.
            wait_for(f"{action} granted with the rule", lambda: call(ct, argv, MEMBER).returncode == 0, timeout=15)
    finally:
        ct.sh(f"rm -f {RULE}")
        expect(call(ct, save_settings_argv("HwApConfig.xml", ap_config)).returncode == 0, "HwApConfig.xml not restored")
        call(ct, ["busctl", "--system", "call", "org.harrowind.HarrowindScanSvc", "/org/harrowind/HwScanControl",
                  "org.harrowind.IHwScanControl", "EnableScheduler"])
        start_protection(ct)
    expect(ap_status(ct) == 1, "protection is not back on")


# --- Updates -----------------------------------------------------------------------------------

def sign(key, path):
    subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(key), "-in", str(path),
                    "-out", f"{path}.sig"], check=True)


def definitions_version(ct):
    return int(ct.must("sed -n 's/^version //p' /var/lib/harrowind/Definitions/lurca.def").strip())


@case(ROOT, "serves four updates on a local FTP server: signed with the key the package trusts, with the "
      "development key whose private half is public, with another key, and unsigned; starts the update each time",
      "the first applies; the other three are refused and the definitions stay as they were")
def updates_need_the_trusted_key(ct, ctx):
    served = Path(tempfile.mkdtemp(prefix="served-", dir=ctx["work"]))
    (served / "def").mkdir()
    (served / "manifest").mkdir()
    other_key = served.parent / "other-key.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(other_key)], check=True)
    ftp_log = served.parent / "ftp.log"
    ftp = subprocess.Popen(["/usr/bin/python3", str(ctx["repo"] / "clients/update/tests/ftp_peer.py"), str(served),
                            str(ftp_log)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(ftp.stdout.readline())
        config = ('<UpdateConfig AutomaticUpdate="false" TimeInterval="4" UpdateProfile="1"><globalserver '
                  'profileId="1" baseUrl="http://unused.invalid" productId="1" vendor="Harrowind" proxy="2"/><proxy>'
                  '<proxy-profile server="" port="8080" username="" password=""/></proxy><localserver>'
                  f'<Server name="127.0.0.1" port="{port}" active="true"/></localserver></UpdateConfig>')
        place(ct, "/etc/harrowind/HwUpdateConfig.xml", config, "root", "644")
        ct.must("chgrp harrowind /etc/harrowind/HwUpdateConfig.xml 2>/dev/null; true")
        current = definitions_version(ct)
        for signer, applies in ((ctx["trusted_key"], True), (ctx["development_key"], False), (other_key, False),
                                (None, False)):
            base = definitions_version(ct)
            nxt = base + 1
            upd = served / "def" / f"pkg{nxt}.upd"
            upd.write_text(f"lurca-definitions 1\nupdate incremental {base}\nversion {nxt}\nreleased 2026-12-13\n")
            manifest = served / "manifest" / "manifest.xml"
            manifest.write_text(
                f'<Tovik><Package PackageVersion="{nxt}" URL="ftp://x/pkg{nxt}.upd" IsIncrementalPackage="1" '
                f'FileSize="{upd.stat().st_size}"/><Package PackageVersion="{base}" URL="ftp://x/pkg{base}.upd" '
                f'IsIncrementalPackage="0" FileSize="1"/></Tovik>')
            sign(ctx["trusted_key"], manifest)
            if signer is not None:
                sign(signer, upd)
            before = state_of(ct, "/var/lib/harrowind/Definitions/lurca.def")
            ftp_log.write_text("")
            done = call(ct, UPDATE + ["Start"])
            expect(done.returncode == 0, f"Start: {done.stderr.strip()}")
            if applies:
                wait_for(f"the update to {nxt}", lambda: definitions_version(ct) == nxt, timeout=60)
            else:
                wait_for(f"the download of pkg{nxt}.upd", lambda: f"pkg{nxt}.upd" in ftp_log.read_text(), timeout=60)
                time.sleep(3)
                expect(state_of(ct, "/var/lib/harrowind/Definitions/lurca.def") == before,
                       f"an update signed by {signer or 'nobody'} changed the definitions")
        expect(definitions_version(ct) == current + 1, "the definitions are not at the trusted update's version")
    finally:
        ftp.stdin.close()
        ftp.wait(timeout=30)


# --- Update keys and versions -------------------------------------------------------------------

def apply_by_hand(ct, ctx, text, key, name):
    """Root applies an update file through ApplyUpdate, signed with key; the journal's
    lines from the call to the update's record."""
    folder = Path(tempfile.mkdtemp(prefix="by-hand-", dir=ctx["work"]))
    upd = folder / name
    upd.write_text(text)
    sign(key, upd)
    ct.must("mkdir -p /root/updates")
    for path in (upd, Path(f"{upd}.sig")):
        place(ct, f"/root/updates/{path.name}", path.read_bytes(), "root", "600")
    # The journal is read from whole seconds: start in a second of our own, so an earlier
    # case's record (already in the journal) is never taken for this one's.
    time.sleep(1.01 - time.time() % 1)
    since = int(time.time())
    done = call(ct, UPDATE + ["ApplyUpdate", "s", f"C:\\root\\updates\\{name}"])
    expect(done.returncode == 0, f"ApplyUpdate: {done.stderr.strip()}")
    return wait_for(f"the record of {name}",
                    lambda: (lambda text: text if "Update from Manual" in text or "Update failed from Manual" in text
                             else None)(journal(ct, since)))


@case(ROOT, "applies by hand a full update of an older version (2020010101), signed with the key the package "
      "trusts", "refused, a failed update in the journal saying why; the definitions stay as they were")
def older_update_refused(ct, ctx):
    before = state_of(ct, "/var/lib/harrowind/Definitions/lurca.def")
    current = definitions_version(ct)
    lines = apply_by_hand(ct, ctx, "lurca-definitions 1\nupdate full\nversion 2020010101\nreleased 2020-01-01\n",
                          ctx["trusted_key"], "old.upd")
    expect("Update failed from Manual" in lines, f"the older update is not a failed update: {lines}")
    expect(f"below the installed version {current}" in lines, f"the journal does not say why: {lines}")
    expect(state_of(ct, "/var/lib/harrowind/Definitions/lurca.def") == before, "the definitions changed")
    expect(definitions_version(ct) == current, "the version went back")


@case(ROOT, "puts a public key of its own in /etc/harrowind/update-keys (root's, 0644) and applies an update "
      "signed with its private half; then one more with the key file group-writable",
      "the first applies and its journal line names the key file and its fingerprint; the second is refused and "
      "the key file named as left out")
def admin_key_trusted(ct, ctx):
    work = Path(tempfile.mkdtemp(prefix="admin-key-", dir=ctx["work"]))
    key = work / "admin.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(key)], check=True)
    public = subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout"], check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    fingerprint = hashlib.sha256(der).hexdigest()[:16]
    try:
        place(ct, "/etc/harrowind/update-keys/admin.pub", public, "root", "644")
        base = definitions_version(ct)
        lines = apply_by_hand(ct, ctx, f"lurca-definitions 1\nupdate incremental {base}\nversion {base + 1}\n"
                              "released 2026-12-14\n", key, "admin1.upd")
        expect(definitions_version(ct) == base + 1, f"the update signed with the admin's key did not apply: {lines}")
        expect(f"signed by update-keys\\admin.pub (key {fingerprint})" in lines,
               f"the journal does not name the key: {lines}")
        ct.must("chmod 664 /etc/harrowind/update-keys/admin.pub")
        lines = apply_by_hand(ct, ctx, f"lurca-definitions 1\nupdate incremental {base + 1}\nversion {base + 2}\n"
                              "released 2026-12-14\n", key, "admin2.upd")
        expect(definitions_version(ct) == base + 1, "an update signed with a group-writable key file applied")
        expect("admin.pub is left out: " in lines, f"the journal does not name the key file left out: {lines}")
    finally:
        ct.must("rm -f /etc/harrowind/update-keys/admin.pub")


# --- An update says what happened: applied, nothing to apply, or failed with the address and why --

from contextlib import contextmanager

DEFINITIONS = "/var/lib/harrowind/Definitions/lurca.def"


@contextmanager
def peer(ctx, script, served):
    """One of the tests' loopback servers (FTP or HTTP) serving a folder; its port."""
    argv = ["/usr/bin/python3", str(ctx["repo"] / script), str(served)]
    if script.endswith("ftp_peer.py"):
        argv.append(str(served.parent / f"{served.name}.log"))
    server = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        yield int(server.stdout.readline())
    finally:
        server.stdin.close()
        server.wait(timeout=30)


@contextmanager
def update_settings(ct, profile, url="http://unused.invalid", server=None, port=0):
    """HwUpdateConfig.xml naming one local server (profile 1) or the global one (2); the
    file as it was afterwards."""
    path = "/etc/harrowind/HwUpdateConfig.xml"
    kept = settings_bytes(ct, "HwUpdateConfig.xml")
    local = f'<Server name="{server}" port="{port}" active="true"/>' if server else ""
    place(ct, path, f'<UpdateConfig AutomaticUpdate="false" TimeInterval="4" UpdateProfile="{profile}"><globalserver '
          f'profileId="1" baseUrl="{url}" productId="1" vendor="Harrowind" proxy="2"/><proxy><proxy-profile '
          f'server="" port="8080" username="" password=""/></proxy><localserver>{local}</localserver></UpdateConfig>',
          "root", "600")
    try:
        yield
    finally:
        place(ct, path, kept, "root", "600")


def closed_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def update_line(ct, what="the update"):
    """Starts an update run; its journal line, the one that says what happened, with its
    priority."""
    time.sleep(1.01 - time.time() % 1)  # a second of its own: no earlier run's line
    since = int(time.time())
    done = call(ct, UPDATE + ["Start"])
    expect(done.returncode == 0, f"Start: {done.stderr.strip()}")

    def line():
        for entry in suite_entries(ct, since):
            if entry["id"] == "HarrowindAPSvc" and re.match(r"Update (failed )?from ", entry["message"]):
                return entry["priority"], entry["message"]
        return None
    return wait_for(f"the line of {what}", line, timeout=120)


def update_file(version, kind="update full", body=""):
    return f"lurca-definitions 1\n{kind}\nversion {version}\nreleased 2026-12-15\n{body}"


@case(ROOT, "serves on a local FTP server a manifest that lists only an incremental package from a version that "
      "is not installed, and starts the update",
      "one notice line \"no update: nothing newer for version N\" naming the server's address, none of an applied "
      "update; the definitions as they were; its update record says \"No update\" and the last update performed "
      "stays as it was")
def update_offering_nothing_says_so(ct, ctx):
    served = Path(tempfile.mkdtemp(prefix="nothing-", dir=ctx["work"]))
    (served / "def").mkdir()
    (served / "manifest").mkdir()
    base = definitions_version(ct)
    upd = served / "def" / "incr.upd"
    upd.write_text(update_file(base + 5, f"update incremental {base + 4}"))
    sign(ctx["trusted_key"], upd)
    (served / "manifest" / "manifest.xml").write_text(
        f'<Tovik><Package PackageVersion="{base + 5}" URL="ftp://x/incr.upd" IsIncrementalPackage="1" '
        f'FileSize="{upd.stat().st_size}"/></Tovik>')
    before = state_of(ct, DEFINITIONS)
    records = ct.root / "var/lib/harrowind/Update"
    statistics = ct.root / "var/lib/harrowind/stat/HwApStatistics.xml"
    kept = set(os.listdir(records))
    last_update = re.search(r'<LastUpdatePerformed[^>]*>', statistics.read_text())
    with peer(ctx, "clients/update/tests/ftp_peer.py", served) as port, \
            update_settings(ct, 1, server="127.0.0.1", port=port):
        priority, line = update_line(ct)
    wanted = f"Update from 127.0.0.1 (ftp://127.0.0.1:{port}/): no update: nothing newer for version {base}"
    expect((priority, line) == (5, wanted), f"the run's line: <{priority}> {line}\nwanted: <5> {wanted}")
    expect(state_of(ct, DEFINITIONS) == before, "the definitions changed")
    # The record is saved just after the line; an earlier case's run by hand may still be
    # saving its own.
    def this_runs():
        return [text for text in ((records / name).read_text() for name in sorted(set(os.listdir(records)) - kept))
                if 'Source="127.0.0.1"' in text]
    wait_for("the run's update record", this_runs)
    added = this_runs()
    expect(len(added) == 1 and 'Status="No update"' in added[0], f"the run's update records: {added}")
    now = re.search(r'<LastUpdatePerformed[^>]*>', statistics.read_text())
    expect((now and now.group(0)) == (last_update and last_update.group(0)),
           f"the last update performed moved: {last_update} -> {now}")


@case(ROOT, "applies by hand, signed with the key the package trusts, a full update of a newer version that holds "
      "no definitions, then a full update of the installed version",
      "the first is refused, its failed line saying it would leave no definitions; the second is one notice line "
      "\"no update: nothing newer for version N\"; the definitions as they were")
def full_update_without_definitions_refused(ct, ctx):
    before = state_of(ct, DEFINITIONS)
    base = definitions_version(ct)
    lines = apply_by_hand(ct, ctx, update_file(base + 1), ctx["trusted_key"], "empty.upd")
    expect(re.search(rf"^Update failed from Manual \(/root/updates/empty\.upd\): definitions version {base} kept: "
                     r".*would leave no definitions$", lines, re.M), f"the empty update's lines: {lines}")
    expect(state_of(ct, DEFINITIONS) == before and definitions_version(ct) == base, "the definitions changed")
    installed = ct.must(f"cat {DEFINITIONS}")
    first, rest = installed.split("\n", 1)
    lines = apply_by_hand(ct, ctx, f"{first}\nupdate full\n{rest}", ctx["trusted_key"], "same.upd")
    expect(f"Update from Manual (/root/updates/same.upd): no update: nothing newer for version {base}" in lines,
           f"the same version's lines: {lines}")
    expect(not re.search(r"Lurca: definitions version \d+ applied", lines), f"the same version applied: {lines}")
    expect(state_of(ct, DEFINITIONS) == before and definitions_version(ct) == base, "the definitions changed")


@case(ROOT, "starts updates that fail: an FTP server on a closed port, one whose name does not resolve, the HTTP "
      "road to a closed port, an FTP package missing on the server, one signed with another key, an HTTP package "
      "older than the installed definitions",
      "each is one error line \"Update failed from SOURCE (ADDRESS): ...\" naming the address tried and the reason: "
      "connection, resolver, refusal by the server, signature, version")
def update_failures_name_address_and_reason(ct, ctx):
    base = definitions_version(ct)
    served = Path(tempfile.mkdtemp(prefix="failing-", dir=ctx["work"]))
    for folder in ("def", "manifest", "ThreatDef/EN"):
        (served / folder).mkdir(parents=True)
    other = served.parent / "failing-other.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(other)], check=True)
    older = served / "ThreatDef/EN/older.upd"
    older.write_text(update_file(base - 1))
    sign(ctx["trusted_key"], older)
    (served / "ThreatDef/EN/latest.txt").write_text(f"{base + 1} older.upd\n")
    closed = closed_port()

    def missing():
        (served / "manifest/manifest.xml").write_text(
            f'<Tovik><Package PackageVersion="{base + 1}" URL="ftp://x/gone.upd" IsIncrementalPackage="1" '
            f'FileSize="10"/><Package PackageVersion="{base}" URL="ftp://x/base.upd" IsIncrementalPackage="0" '
            'FileSize="1"/></Tovik>')
    failures = [
        ("ftp", ("127.0.0.1", closed), None, rf"127\.0\.0\.1 \(ftp://127\.0\.0\.1:{closed}/\)",
         r"manifest/manifest\.xml: no connection to the server: .+"),
        ("ftp", ("nosuch.invalid", 21), None, r"nosuch\.invalid \(ftp://nosuch\.invalid:21/\)",
         r"manifest/manifest\.xml: the server's name does not resolve: .+"),
        ("http", f"http://127.0.0.1:{closed}/", None,
         rf"Harrowind Global Servers \(http://127\.0\.0\.1:{closed}/ThreatDef/EN/\)",
         r"latest\.txt: no connection to the server: .+"),
        ("ftp", None, missing, r"127\.0\.0\.1 \(ftp://127\.0\.0\.1:PORT/\)",
         r"def/gone\.upd: refused by the server: .+"),
        ("ftp", None, lambda: serve_update(served, other, base), r"127\.0\.0\.1 \(ftp://127\.0\.0\.1:PORT/\)",
         rf"the update /var/lib/harrowind/Downloads/pkg{base + 1}\.upd is refused: .+"),
        # A long line is cut at its end: the version's last digits may go.
        ("http", None, None, r"Harrowind Global Servers \(http://127\.0\.0\.1:PORT/ThreatDef/EN/\)",
         r"the update /var/lib/harrowind/Downloads/older\.upd is refused: .*below the installed version.*"),
    ]
    seen = []
    with peer(ctx, "clients/update/tests/ftp_peer.py", served) as ftp_port, \
            peer(ctx, "outside/tovik/tests/http_peer.py", served) as http_port:
        for step, (road, where, arrange, source, reason) in enumerate(failures, 1):
            pattern = rf"Update failed from {source}: definitions version {base} kept: {reason}"
            if arrange:
                arrange()
            if road == "ftp":
                host, port = where or ("127.0.0.1", ftp_port)
                settings = update_settings(ct, 1, server=host, port=port)
                pattern = pattern.replace("PORT", str(ftp_port))
            else:
                settings = update_settings(ct, 2, url=where or f"http://127.0.0.1:{http_port}/")
                pattern = pattern.replace("PORT", str(http_port))
            with settings:
                priority, line = update_line(ct, f"failing run {step} ({road})")
            seen.append(f"<{priority}> {line}")
            expect(priority == 3 and re.fullmatch(pattern, line),
                   f"the failed run's line: <{priority}> {line}\nwanted: {pattern}")
    expect(definitions_version(ct) == base, f"a failed update changed the definitions: {seen}")


@case(ROOT, "reads what the package installed for the admin: /usr/share/doc/harrowind, man harrowind-update, "
      "man hwscan", "the admin's README is there and says what the shipped definitions detect; harrowind-update(5) "
      "gives the mirror's layout over FTP and HTTP and the keys; hwscan(1) says a scan finds nothing real until then")
def admin_side_of_updates_ships(ct, ctx):
    readme = ct.run(["zcat", "/usr/share/doc/harrowind/README.gz"])
    listed = ct.sh("ls /usr/share/doc/harrowind").stdout
    expect(readme.returncode == 0, f"no admin's README in /usr/share/doc/harrowind: {listed}")
    expect("standard anti-malware test file" in readme.stdout and "protects against" in readme.stdout,
           "the admin's README does not say what the shipped definitions detect")
    page = ct.run(["zcat", "/usr/share/man/man5/harrowind-update.5.gz"])
    expect(page.returncode == 0, f"no harrowind-update(5): {page.stderr.strip()}")
    for named in ("manifest/manifest.xml", "def/", "ThreatDef/EN/latest.txt", "update\\-keys", "lurca.pub",
                  "nothing real"):
        expect(named in page.stdout, f"harrowind-update(5) does not name {named}")
    hwscan = ct.run(["zcat", "/usr/share/man/man1/hwscan.1.gz"])
    expect("finds nothing real" in hwscan.stdout, "hwscan(1) does not say what the shipped definitions detect")


# --- Settings are root's, changed through the service ------------------------------------------

SETTINGS = AP + ["/org/harrowind/HwSettings", "org.harrowind.IHwSettings"]


def settings_bytes(ct, name):
    return (ct.root / "etc/harrowind" / name).read_bytes()


def save_settings_argv(name, content):
    return SETTINGS + ["SaveSettings", "say", name, str(len(content))] + [str(b) for b in content]


def save_settings(ct, name, content, user):
    return call(ct, save_settings_argv(name, content), user)


@case(MEMBER, "appends to /etc/harrowind/HwApConfig.xml, reads HwMisc.xml, creates a file in /etc/harrowind",
      "each fails with permission denied; the folder is 0755 and the settings 0644 (0600 with a password), root's")
def member_cannot_edit_settings(ct, ctx):
    folder = state_of(ct, "/etc/harrowind")
    expect(folder == [0, 0, oct(0o40755)], f"/etc/harrowind is {folder}")
    # HwUpdateConfig.xml is left out: the update cases write it themselves.
    for name, mode in (("HwApConfig.xml", 0o644), ("HwScanConfig.xml", 0o644), ("HwTools.xml", 0o644),
                       ("HwLogRotation.xml", 0o644), ("HwMisc.xml", 0o600)):
        now = state_of(ct, f"/etc/harrowind/{name}")
        expect(now[:3] == [0, 0, oct(0o100000 | mode)], f"{name} is {now[:3]}")
    before = state_of(ct, "/etc/harrowind/HwApConfig.xml")
    for script in ("echo >> /etc/harrowind/HwApConfig.xml", "cat /etc/harrowind/HwMisc.xml",
                   "touch /etc/harrowind/mine.xml"):
        done = ct.sh(script, user=MEMBER)
        expect(done.returncode != 0 and "Permission denied" in done.stderr, f"`{script}`: {done.stderr.strip()}")
    expect(state_of(ct, "/etc/harrowind/HwApConfig.xml") == before, "HwApConfig.xml changed")


@case(MEMBER, "saves HwApConfig.xml with protection off through the service, without and then with a polkit rule "
      "naming change-protection; applies it (ApplySettings); root restores it",
      "refused without the rule (the file byte for byte, a journal line with the member's uid and pid); saved with "
      "it, root's and 0644; protection off after ApplySettings, on again after root's restore")
def member_weakens_settings_only_with_authority(ct, ctx):
    original = settings_bytes(ct, "HwApConfig.xml")
    off = original.replace(b'<ApConfig Enabled="true"', b'<ApConfig Enabled="false"', 1)
    expect(off != original, "the shipped HwApConfig.xml does not start with protection on")
    before = state_of(ct, "/etc/harrowind/HwApConfig.xml")
    uid = ct.must(f"id -u {MEMBER}").strip()
    try:
        ct.must(f"rm -f {RULE}")
        since = time.time()
        done = save_settings(ct, "HwApConfig.xml", off, MEMBER)
        expect(done.returncode != 0 and "Access denied" in done.stderr, f"granted without a rule: {done.stderr}")
        expect(state_of(ct, "/etc/harrowind/HwApConfig.xml") == before, "the refused save changed the file")
        lines = wait_for("the refusal's journal line", lambda: [
            line for line in journal(ct, since - 1).splitlines()
            if "Refused SaveSettings" in line and f"uid {uid}, pid " in line])
        expect(len(lines) == 1, f"journal lines of the refusal: {lines}")
        rule = ('polkit.addRule(function(action, subject) {\n'
                f'  if (action.id == "org.harrowind.change-protection" && subject.user == "{MEMBER}") '
                'return polkit.Result.YES;\n});\n')
        place(ct, RULE, rule, "root", "644")
        wait_for("the save granted with the rule",
                 lambda: save_settings(ct, "HwApConfig.xml", off, MEMBER).returncode == 0, timeout=15)
        now = state_of(ct, "/etc/harrowind/HwApConfig.xml")
        expect(settings_bytes(ct, "HwApConfig.xml") == off and now[:3] == before[:3], f"saved as {now[:3]}")
        ct.must(f"rm -f {RULE}")
        done = call(ct, AP_CONTROL + ["ApplySettings"], MEMBER)
        expect(done.returncode == 0, f"ApplySettings as the member: {done.stderr.strip()}")
        expect(ap_status(ct) == 0, "protection is still on after the member applied its saved settings")
    finally:
        ct.sh(f"rm -f {RULE}")
        restored = save_settings(ct, "HwApConfig.xml", original, ROOT)
        call(ct, AP_CONTROL + ["ApplySettings"])
    expect(restored.returncode == 0, f"root's restore: {restored.stderr.strip()}")
    expect(state_of(ct, "/etc/harrowind/HwApConfig.xml") == before, "HwApConfig.xml is not as it was")
    wait_for("protection on again", lambda: ap_status(ct) == 1, timeout=30)


@case(MEMBER, "saves HwLogRotation.xml keeping records longer (no authority); root then saves it back as it was",
      "both saved, the file root's and 0644 each time; each save is one journal line naming the file and the caller")
def settings_saved_without_authority(ct, ctx):
    original = settings_bytes(ct, "HwLogRotation.xml")
    longer = original.replace(b'Age="90"', b'Age="100"')
    expect(longer != original, "the shipped HwLogRotation.xml has no age of 90 days")
    before = state_of(ct, "/etc/harrowind/HwLogRotation.xml")
    uid = ct.must(f"id -u {MEMBER}").strip()
    since = time.time()
    try:
        done = save_settings(ct, "HwLogRotation.xml", longer, MEMBER)
        expect(done.returncode == 0, f"the member's save: {done.stderr.strip()}")
        expect(settings_bytes(ct, "HwLogRotation.xml") == longer, "the member's save did not reach the file")
        expect(state_of(ct, "/etc/harrowind/HwLogRotation.xml")[:3] == before[:3], "owner or mode changed")
    finally:
        done = save_settings(ct, "HwLogRotation.xml", original, ROOT)
    expect(done.returncode == 0, f"root's save: {done.stderr.strip()}")
    expect(state_of(ct, "/etc/harrowind/HwLogRotation.xml") == before, "HwLogRotation.xml is not as it was")
    for who in (uid, "0"):
        wait_for(f"the journal line of uid {who}'s save", lambda: any(
            "Saved the settings HwLogRotation.xml" in line and f"uid {who}, pid " in line
            for line in journal(ct, since - 1).splitlines()))


@case(ROOT, "gives the settings the modes an older package left (folder 2775 and files 0664/0660, group "
      "harrowind), then configures the package again (dpkg-reconfigure)",
      "the folder 0755 and the settings 0644 (0600 with a password), root's; their contents as they were")
def settings_modes_corrected_at_configure(ct, ctx):
    names = ("HwApConfig.xml", "HwScanConfig.xml", "HwTools.xml", "HwLogRotation.xml", "HwMisc.xml")
    contents = {name: settings_bytes(ct, name) for name in names}
    ct.must("chgrp harrowind /etc/harrowind && chmod 2775 /etc/harrowind && cd /etc/harrowind && "
            "chgrp harrowind Hw*.xml && chmod 0664 HwApConfig.xml HwScanConfig.xml HwTools.xml HwLogRotation.xml && "
            "chmod 0660 HwMisc.xml")
    ct.must("DEBIAN_FRONTEND=noninteractive dpkg-reconfigure harrowind", timeout=300)
    expect(state_of(ct, "/etc/harrowind") == [0, 0, oct(0o40755)], f"/etc/harrowind: {state_of(ct, '/etc/harrowind')}")
    for name in names:
        mode = 0o600 if name == "HwMisc.xml" else 0o644
        now = state_of(ct, f"/etc/harrowind/{name}")
        expect(now[:3] == [0, 0, oct(0o100000 | mode)], f"{name} is {now[:3]}")
        expect(settings_bytes(ct, name) == contents[name], f"{name} changed")
    wait_for("both services active again",
             lambda: ct.run(["systemctl", "is-active"] + UNITS).stdout.split() == ["active", "active"], timeout=60)


# --- Bounded work, nothing written under /usr ---------------------------------------------------

def disk_use(ct, folder):
    """Bytes a folder's files take on disk (holes not counted), read through the host's mount."""
    used = 0
    for top, _, names in os.walk(ct.root / folder.lstrip("/")):
        used += sum(os.lstat(os.path.join(top, name)).st_blocks * 512 for name in names)
    return used


def usr_listing(ct):
    """Every entry under /usr/lib/harrowind: owner, mode, and a file's digest or a
    folder's modification time (an entry made and removed again leaves its mark there)."""
    listing = {}
    top = ct.root / "usr/lib/harrowind"
    for folder, names, files in os.walk(top):
        info = os.lstat(folder)
        listing[os.path.relpath(folder, top)] = [info.st_uid, oct(info.st_mode), info.st_mtime_ns]
        for name in files:
            path = os.path.join(folder, name)
            listing[os.path.relpath(path, top)] = state_of(ct, "/" + os.path.relpath(path, ct.root))
    return listing


# How long a GetApStatus may take while the service works elsewhere: busctl's own start on a
# busy machine counts too, and with fewer than four processors the builds beside the system
# test take them from it. A service whose bus waits on the work takes many times this.
BUS_ANSWER_BOUND = 3.0 * max(1.0, 4 / len(os.sched_getaffinity(0)))


def probe_while(ct, busy, who):
    """GetApStatus as who, again and again while busy() holds: the longest answer's time."""
    longest, probes = 0.0, 0
    while busy():
        started = time.monotonic()
        done = call(ct, AP_CONTROL + ["GetApStatus"], who)
        expect(done.returncode == 0, f"GetApStatus as {who}: {done.stderr.strip()}")
        longest, probes = max(longest, time.monotonic() - started), probes + 1
        time.sleep(0.1)
    return longest, probes


@case(MEMBER, "QurantineFile of a 3 GiB sparse file of its own over the bus",
      "refused at once (the file is larger than the quarantine may take); the file stays as it was; the quarantine "
      "folder's disk use does not grow")
def member_sparse_quarantine_refused(ct, ctx):
    path = f"/home/{MEMBER}/sparse.img"
    stop_protection(ct)
    try:
        ct.must(f"truncate -s 3G {path} && printf head | dd of={path} conv=notrunc status=none", user=MEMBER)
    finally:
        start_protection(ct)

    def sparse_state():
        info = os.lstat(ct.root / path.lstrip("/"))
        with open(ct.root / path.lstrip("/"), "rb") as file:
            head = file.read(4)
        return [info.st_uid, oct(info.st_mode), info.st_size, info.st_blocks, head]

    before, used = sparse_state(), disk_use(ct, "/var/lib/harrowind/quarantine")
    started = time.monotonic()
    done = call(ct, QUARANTINE + ["QurantineFile", "s", path], MEMBER, timeout=300)
    took = time.monotonic() - started
    try:
        expect(done.returncode != 0 and "larger than the quarantine may take" in done.stderr + done.stdout,
               f"exit {done.returncode}: {done.stdout}{done.stderr}")
        expect(took < 5, f"the refusal took {took:.1f} s")
        expect(sparse_state() == before, f"the file changed: {before} -> {sparse_state()}")
        grown = disk_use(ct, "/var/lib/harrowind/quarantine") - used
        expect(grown < 16 << 20, f"the quarantine grew by {grown} bytes")
    finally:
        if done.returncode == 0:
            call(ct, QUARANTINE + ["UnQuarantine", "s", done.stdout.split('"')[1]], MEMBER, timeout=300)
        ct.sh(f"rm -f {path}")


@case(ROOT, "quarantines a 256 MiB file of root's over the bus while hwmember2 asks GetApStatus again and again",
      "every GetApStatus answers within 3 s meanwhile (6 s on two processors); root's quarantine succeeds")
def service_answers_during_big_quarantine(ct, ctx):
    import threading
    path = "/srv/root-big.img"
    stop_protection(ct)
    try:
        ct.must(f"truncate -s 256M {path} && printf head | dd of={path} conv=notrunc status=none")
    finally:
        start_protection(ct)
    result = {}
    worker = threading.Thread(target=lambda: result.update(
        done=call(ct, ["busctl", "--system", "--timeout=600", "call"] + QUARANTINE[3:] + ["QurantineFile", "s", path],
                  ROOT, timeout=600)))
    worker.start()
    try:
        longest, probes = probe_while(ct, worker.is_alive, MEMBER2)
    finally:
        worker.join()
    done = result["done"]
    try:
        expect(done.returncode == 0, f"root's quarantine: exit {done.returncode} {done.stderr}")
        expect(state_of(ct, path) is None, "root's file is still there")
        # A loop held by the quarantine answers only at its end, many seconds on; on a busy
        # machine busctl's own start may take more than a second.
        expect(longest < BUS_ANSWER_BOUND,
               f"a GetApStatus took {longest:.1f} s during the quarantine ({probes} asked)")
    finally:
        if done.returncode == 0:
            call(ct, QUARANTINE + ["DeleteQurantineThreat", "s", done.stdout.split('"')[1]], ROOT, timeout=300)
        ct.sh(f"rm -f {path}")


@case(ROOT, "enables recovery option 1001 in HwTools.xml and runs a scan (hwscanctl context)",
      "nothing under /usr/lib/harrowind was added, removed or changed; the script's folder "
      "/var/lib/harrowind/Recovery is root's 0700 and empty")
def recovery_writes_nothing_under_usr(ct, ctx):
    tools = "/etc/harrowind/HwTools.xml"
    recovery = ct.root / "var/lib/harrowind/Recovery"
    kept = ct.must(f"cat {tools}")
    before, made = usr_listing(ct), os.lstat(recovery).st_mtime_ns
    try:
        ct.must(f"sed -i 's/id=\"1001\" name=\"Enable Advanced Folder Options\" enabled=\"false\"/"
                f"id=\"1001\" name=\"Enable Advanced Folder Options\" enabled=\"true\"/' {tools} && "
                f"grep -q 'id=\"1001\"[^>]*enabled=\"true\"' {tools}")
        done = ct.run(["hwscanctl", "--answer", "stop", "context", "/srv/root-keep"], timeout=300)
        expect(done.returncode == 0, f"the scan: exit {done.returncode} {done.stdout}{done.stderr}")
        # The recovery runs after the scan's results went out: its script made and removed
        # again in Recovery is the sign it ran.
        wait_for("the recovery's script made and removed in Recovery",
                 lambda: os.lstat(recovery).st_mtime_ns != made and not os.listdir(recovery), timeout=60)
    finally:
        ct.run(["sh", "-c", f"cat > {tools}"], input=kept)
    after = usr_listing(ct)
    changed = sorted(name for name in set(before) | set(after) if before.get(name) != after.get(name))
    expect(not changed, f"changed under /usr/lib/harrowind: {changed}")
    info = os.lstat(recovery)
    expect(info.st_uid == 0 and stat.S_IMODE(info.st_mode) == 0o700, f"Recovery is {info.st_uid} {oct(info.st_mode)}")


# --- Who sees what, paths over the bus --------------------------------------------------------

STATE = "/var/lib/harrowind"


@case(MEMBER, "QurantineFile of the relative path ../../etc/shadow over the bus, then of /etc/shadow",
      "the first refused as no absolute path, the second as beyond its rights; /etc/shadow as before")
def member_relative_path_refused(ct, ctx):
    before = state_of(ct, "/etc/shadow")
    done = call(ct, QUARANTINE + ["QurantineFile", "s", "../../etc/shadow"], MEMBER)
    expect(done.returncode != 0 and "no absolute host path" in done.stderr,
           f"relative path: exit {done.returncode} {done.stdout}{done.stderr}")
    done = call(ct, QUARANTINE + ["QurantineFile", "s", "/etc/shadow"], MEMBER)
    if done.returncode == 0 and '""' not in done.stdout:
        ct.run(["hwscanctl", "restore", done.stdout.split('"')[1]])
        raise Failure(f"a member quarantined /etc/shadow: {done.stdout}")
    same_as_before(ct, {"/etc/shadow": before})


@case(MEMBER, "GetQurantinedRecords and GetQurantineRecord while root, the member and another member each "
      "have a record", "the member sees its own record only; root sees all three")
def member_lists_only_own_records(ct, ctx):
    files = {ROOT: "/srv/root-keep/listed-by-root.txt", MEMBER: f"/home/{MEMBER}/listed-by-member.txt",
             MEMBER2: f"/srv/{MEMBER2}/listed-by-member2.txt"}
    ids = {}
    try:
        for who, path in files.items():
            place(ct, path, f"{who}'s file\n", who, "644")
            done = ct.run(["hwscanctl", "quarantine", path], user=who)
            expect(done.returncode == 0, f"{who}'s quarantine: exit {done.returncode} {done.stderr}")
            ids[who] = done.stdout.strip()
        seen = call(ct, QUARANTINE + ["GetQurantinedRecords"], MEMBER).stdout
        seen += call(ct, QUARANTINE + ["GetQurantineRecord", "s", ids[ROOT]], MEMBER).stdout
        seen += call(ct, QUARANTINE + ["GetQurantineRecord", "s", ids[MEMBER2]], MEMBER).stdout
        expect("listed-by-member.txt" in seen, f"the member's own record is missing: {seen}")
        expect("listed-by-root" not in seen and "listed-by-member2" not in seen,
               f"the member sees others' records: {seen}")
        seen = call(ct, QUARANTINE + ["GetQurantinedRecords"]).stdout
        expect(all(Path(path).name in seen for path in files.values()), f"root does not see every record: {seen}")
    finally:
        for who, qid in ids.items():
            ct.run(["hwscanctl", "restore", qid], user=who)


@case(MEMBER, "reads the machine's metadata.db and the quarantine's records and files",
      "every state file that names users' files is root's 0600 in a folder the member cannot enter")
def state_files_private(ct, ctx):
    listing = ct.must(f"find {STATE}/machine -maxdepth 1 -name 'metadata.db*' -printf '%u %m %p\\n'; "
                      f"find {STATE}/quarantine {STATE}/ManualScan {STATE}/RealTime {STATE}/Event {STATE}/Update "
                      "-type f -printf '%u %m %p\\n'")
    rows = [line.split(" ", 2) for line in listing.splitlines() if line.strip()]
    expect(any(Path(row[2]).name == "metadata.db" for row in rows), f"no metadata.db: {listing}")
    expect(any("/quarantine/" in row[2] for row in rows), f"no quarantine file: {listing}")
    open_to_others = [row for row in rows if row[0] != "root" or int(row[1], 8) & 0o077]
    expect(not open_to_others, f"state files others may read: {open_to_others}")
    done = ct.sh(f"cat {STATE}/machine/metadata.db; ls {STATE}/quarantine", user=MEMBER)
    expect(done.returncode != 0 and not done.stdout, f"a member read the state: {done.stdout[:200]}")


@case(MEMBER, "hwscanctl quarantine, then restore, of its file whose name is not UTF-8 (caf\\xe9.txt)",
      "the file leaves, and comes back byte for byte with its owner and mode")
def member_quarantines_non_utf8_name(ct, ctx):
    path = f"/home/{MEMBER}/caf" + b"\xe9".decode(errors="surrogateescape") + ".txt"
    place(ct, path, "a name that is not UTF-8\n", MEMBER, "640")
    quarantine_and_restore(ct, MEMBER, path)


# --- Real-time protection as users meet it: switched, stalled, busy, on each mount ------------------

def service_marks(ct):
    """The watch marks on the protection service's own fanotify descriptors."""
    pid = main_pid(ct, UNITS[1])
    out = ct.sh(f"grep -h '^fanotify ' /proc/{pid}/fdinfo/* 2>/dev/null | wc -l").stdout
    return int(out.strip() or 0)


def mount_marked(ct, folder):
    """Whether the protection service holds a mark for the mount at folder: on its file system
    ("fanotify sdev:DEV"), on the service's copy of the mount ("fanotify mnt_id:ID") or on the
    mount's top folder ("fanotify ino:INODE sdev:DEV"). A count of the marks is no sign: it
    grows too with the marks the service sets on files it judged (those mkfs and mount open)."""
    pid = main_pid(ct, UNITS[1])
    if pid == 0:
        return False
    # The service's copy of the mount: its id and device, the last mounted there on top.
    seen = ct.sh(f"awk -v at='{folder}' '$5 == at {{print $1, $3}}' /proc/{pid}/mountinfo").stdout.split()
    inode = ct.sh(f"stat -c %i '{folder}'").stdout.strip()
    if len(seen) < 2 or not inode.isdigit():
        return False
    major, minor = (int(n) for n in seen[-1].split(":"))
    device = (major << 20) | minor  # the kernel's own encoding, as fdinfo prints it
    wanted = (f"fanotify sdev:{device:x} ", f"fanotify mnt_id:{int(seen[-2]):x} ",
              f"fanotify ino:{int(inode):x} sdev:{device:x} ")
    marks = ct.sh(f"grep -h '^fanotify ' /proc/{pid}/fdinfo/* 2>/dev/null").stdout.splitlines()
    return any(line.startswith(wanted) for line in marks)


def write_and_open(ct, who, path):
    """`who` writes the test file and opens it: True when it was read."""
    ct.sh(f"printf %s '{TEST_FILE}' > {path}", user=who)
    return ct.sh(f"cat {path} >/dev/null", user=who).returncode == 0


@case(MEMBER, "with protection off when the service starts (Enabled=\"false\"): root switches it on through the bus "
      "(SartAp), the member writes and opens the test file; root switches it off (StopAp), the member does so again",
      "the service's marks: none, some, none; on: the open refused and the file quarantined; off: the file read")
def protection_switched_at_run_time_as_member_meets_it(ct, ctx):
    path = f"/home/{MEMBER}/rt-eicar.com"
    try:
        set_enabled(ct, False)
        ct.must("systemctl restart harrowind-apsvc.service", timeout=120)
        expect(ap_status(ct) == 0 and service_marks(ct) == 0, f"off at start: status {ap_status(ct)}, "
               f"{service_marks(ct)} marks")
        start_protection(ct)
        expect(ap_status(ct) == 1 and service_marks(ct) > 0, f"after SartAp: status {ap_status(ct)}, "
               f"{service_marks(ct)} marks")
        expect(not write_and_open(ct, MEMBER, path), "protection on, the member read the test file")
        wait_for("the test file quarantined", lambda: state_of(ct, path) is None, timeout=15)
        stop_protection(ct)
        expect(ap_status(ct) == 0 and service_marks(ct) == 0, f"after StopAp: status {ap_status(ct)}, "
               f"{service_marks(ct)} marks")
        expect(write_and_open(ct, MEMBER, path), "protection off, the member's open failed")
    finally:
        ct.sh(f"rm -f {path}")
        set_enabled(ct, True)
        ct.sh("systemctl restart harrowind-apsvc.service", timeout=120)
        wait_for("protection on again", lambda: service_marks(ct) > 0, timeout=30)


@case(MEMBER, "2,000 short-lived processes (subshells), 8 loops at a time, each opening a file of the member's "
      "and ending at once, protection on", "the protection service runs on in the same process and still refuses "
      "the test file")
def protection_outlives_short_processes(ct, ctx):
    pid = main_pid(ct, UNITS[1])
    # The member's own file gets no ignore mark: each open reaches the service. The service
    # learns of each process from the kernel's process events, often after it is gone.
    # Forks are what this costs, and they scale badly: 10,000 took 21 s on an idle 8-core
    # machine with the service stopped, and one CI run gave up on them after 240 s.
    opened = f"/home/{MEMBER}/busy.txt"
    place(ct, opened, "opened again and again\n", MEMBER, "644")
    done = ct.sh(f"seq 2000 | xargs -P 8 -n 250 sh -c 'for i; do ( : < {opened} ); done' _", user=MEMBER,
                 timeout=240)
    expect(done.returncode == 0, f"the processes failed: {done.stderr[-1000:]}")
    expect(main_pid(ct, UNITS[1]) == pid, f"the protection service ended (process {pid}, now {main_pid(ct, UNITS[1])})")
    path = f"/home/{MEMBER}/busy-eicar.com"
    expect(not write_and_open(ct, MEMBER, path), "after the processes, the member read the test file")
    ct.sh(f"rm -f {path} {opened}")


# A verdict that does not come in time: a running service refuses the open or the program
# start at its 8 s deadline; a service stopped whole is killed by systemd's watchdog (5 s),
# and the kernel then lets the open or the start go on.
VERDICT_BOUND = 12  # seconds: the 8 s deadline, and room for a loaded machine


def host_pid(ct, pid):
    """The host's number of a process of the container. Signals to a stopped service go
    from the host: every program started in the container waits on the service."""
    namespace = os.readlink(f"/proc/{ct.leader}/ns/pid")
    for entry in Path("/proc").iterdir():
        try:
            if not entry.name.isdigit() or os.readlink(entry / "ns/pid") != namespace:
                continue
            for line in (entry / "status").read_text().splitlines():
                if line.startswith("NSpid:") and line.split()[-1] == str(pid):
                    return int(entry.name)
        except OSError:
            continue
    raise Failure(f"process {pid} of the container not found on the host")


def stalled_outcomes(ct, stop_after):
    """The member opens a file and starts a program, neither judged since protection's cache
    was cleared (ApplySettings), with the protection service stopped (SIGSTOP) before
    (`stop_after` None) or that many seconds after the member began; continued once both
    ended and at least 7 s after the stop (the watchdog kills it first): each one's exit and
    seconds, and the seconds of the whole."""
    import signal
    import threading
    pid = host_pid(ct, main_pid(ct, UNITS[1]))
    data, program = f"/home/{MEMBER}/stall.bin", f"/home/{MEMBER}/stall.sh"
    ct.must(f"head -c 32M /dev/zero | tr '\\0' x > {data} && printf '#!/bin/sh\\necho ran\\n' > {program} && "
            f"chmod 755 {program}", user=MEMBER)
    expect(call(ct, AP_CONTROL + ["ApplySettings"]).returncode == 0, "ApplySettings failed")
    timed = "s=$(date +%s%N); {}; r=$?; echo \"{} $r $(( ($(date +%s%N) - s) / 1000000 ))\""
    script = (f"({timed.format(f'cat {data} >/dev/null', 'open')}) & "
              f"({timed.format(program + ' >/dev/null', 'start')}) & wait")
    stopped = []

    def stop():
        os.kill(pid, signal.SIGSTOP)
        stopped.append(time.monotonic())

    timer = threading.Timer(stop_after or 0, stop)
    began = time.monotonic()
    if stop_after is None:
        stop()
    else:
        timer.start()
    try:
        done = ct.sh(script, user=MEMBER, timeout=VERDICT_BOUND + 8)
        whole = time.monotonic() - began
    finally:
        # Stopped always, and for longer than the watchdog's interval: a verdict quicker than
        # stop_after has ended before the stop, but the service is still to be killed and
        # started again.
        if stop_after is not None:
            timer.join()
        time.sleep(max(0.0, stopped[0] + 7 - time.monotonic()) if stopped else 0)
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
    ct.sh(f"rm -f {data} {program}")
    results = {}
    for line in done.stdout.splitlines():
        what, code, ms = line.split()
        results[what] = (int(code), int(ms) / 1000)
    return results, whole


@case(MEMBER, "opens a fresh file and starts a fresh program while the protection service is stopped (SIGSTOP) "
      "before the verdict, and again stopped while the verdict is made",
      f"each ends within {VERDICT_BOUND} s: the open reads and the program runs; the stopped service is killed "
      "by its watchdog and runs again with its marks")
def protection_stalled_verdict_bound(ct, ctx):
    for stop_after in (None, 0.3):
        since = time.time()
        before = main_pid(ct, UNITS[1])
        results, whole = stalled_outcomes(ct, stop_after)
        expect(set(results) == {"open", "start"}, f"stopped {stop_after}: no outcome for {results}")
        (opened, open_s), (started, start_s) = results["open"], results["start"]
        expect(opened == 0 and open_s <= VERDICT_BOUND, f"stopped {stop_after}: open exit {opened} in {open_s} s")
        expect(started == 0 and start_s <= VERDICT_BOUND, f"stopped {stop_after}: start exit {started} in {start_s} s")
        # The member's shell and its own programs wait on the stopped service too.
        expect(whole <= VERDICT_BOUND + 4, f"stopped {stop_after}: the member's commands took {whole:.1f} s")
        wait_for("the service running again", lambda: main_pid(ct, UNITS[1]) not in (0, before) and
                 service_marks(ct) > 0, timeout=60)
        lines = ct.run(["journalctl", "-q", "-o", "cat", "-u", UNITS[1], "--since", f"@{int(since)}"]).stdout
        expect("Watchdog timeout" in lines, f"stopped {stop_after}: no watchdog line: {lines[-2000:]}")


def loop_device(ct, image):
    """A loop device of the host over the container's image file, made known inside the
    container (which has no loop devices of its own): its node there, and the host's name."""
    name = subprocess.run(["losetup", "-f", "--show", str(ct.root / image.lstrip("/"))], capture_output=True, text=True,
                          check=True, timeout=60).stdout.strip()
    info = os.stat(name)
    node = f"/dev/{Path(image).stem}"
    ct.must(f"rm -f {node} && mknod {node} b {os.major(info.st_rdev)} {os.minor(info.st_rdev)}")
    return node, name


@case(ROOT, "mounts a private file system of each type below the container's drive (ext4, xfs and btrfs on loop "
      "devices, tmpfs, an overlay); the outsider writes and opens the test file on each",
      "the service marks each new mount; each open refused and the file quarantined")
def protection_on_private_mounts(ct, ctx):
    done = ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", "--no-install-recommends",
                   "e2fsprogs", "xfsprogs", "btrfs-progs"], timeout=300)
    expect(done.returncode == 0, f"the mkfs programs: {done.stdout[-1000:]}{done.stderr[-1000:]}")
    mounted, loops, missed = [], [], []
    try:
        for kind in ("ext4", "xfs", "btrfs", "tmpfs", "overlay"):
            folder = f"/srv/mnt-{kind}"
            ct.must(f"mkdir -p {folder}")
            if kind in ("ext4", "xfs", "btrfs"):
                image = f"/var/tmp/hw-{kind}.img"
                ct.must(f"rm -f {image} && truncate -s 320M {image} && mkfs.{kind} -q {image}", timeout=120)
                node, name = loop_device(ct, image)
                loops.append(name)
                ct.must(f"mount {node} {folder}")
            elif kind == "tmpfs":
                ct.must(f"mount -t tmpfs hwtmp {folder}")
            else:
                ct.must("mkdir -p /srv/ovl/lower /srv/ovl/upper /srv/ovl/work && mount -t overlay -o "
                        f"lowerdir=/srv/ovl/lower,upperdir=/srv/ovl/upper,workdir=/srv/ovl/work hwovl {folder}")
            mounted.append(folder)
            ct.must(f"chmod 1777 {folder}")
            wait_for(f"a mark for the mount on {folder}", lambda: mount_marked(ct, folder), timeout=15)
            path = f"{folder}/eicar.com"
            if write_and_open(ct, OUTSIDER, path):
                missed.append(kind)
            else:
                wait_for(f"the test file quarantined on {folder}", lambda: state_of(ct, path) is None, timeout=15)
    finally:
        for folder in reversed(mounted):
            ct.sh(f"umount {folder}")
        ct.sh("rm -rf /srv/ovl /srv/mnt-* /var/tmp/hw-*.img /dev/hw-*")
        for name in loops:
            subprocess.run(["losetup", "-d", name], capture_output=True, timeout=60)
    expect(not missed, f"the test file was read on {missed}")


@case(ROOT, "mounts a file system that protection does not watch (ramfs) below the container's drive, then "
      "unmounts it", "while it is mounted GetApStatus answers 2 (partial) and the journal names the mount; "
      "afterwards 1 again")
def protection_partial_while_a_mount_is_unwatched(ct, ctx):
    folder = "/srv/mnt-ram"
    since = time.time() - 1
    expect(ap_status(ct) == 1, f"status {ap_status(ct)} before the mount")
    ct.must(f"mkdir -p {folder} && mount -t ramfs hwram {folder}")
    try:
        wait_for("the partial status", lambda: ap_status(ct) == 2, timeout=15)
        lines = wait_for("the journal line", lambda: (lambda text: text if folder in text else None)(journal(ct, since)))
        expect("partial" in lines, f"the journal does not say partial: {lines[-2000:]}")
    finally:
        ct.sh(f"umount {folder}; rmdir {folder}")
    wait_for("the status whole again", lambda: ap_status(ct) == 1, timeout=15)


# --- Real-time protection fails closed: however a file or program is reached ---------------------

# A small program of the test's own, built on this host (static, so it runs on the container's
# libraries whatever they are): a real ELF that the cases mark, start from memory or from a
# deleted file, and hold leases with. `sleeper N` prints "started PID", sleeps N seconds, then
# prints "finished"; `memfd NAME N` and `deleted PATH N` start a copy of itself with what its
# stdin holds appended, as `NAME sleeper N`, from a memfd or from a file unlinked before its
# start ("starting PID" first); `lease PATH CONTENT` creates PATH, takes a write lease on it and writes CONTENT, then a
# child opens it ("opened ERRNO MS") while the parent keeps the lease until it is killed.
HELPER_SOURCE = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

/* A copy of this program with what stdin holds appended. */
static int copy_marked(int to) {
  int from = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  char buffer[65536];
  ssize_t got = -1;
  if (from < 0) return -1;
  while ((got = read(from, buffer, sizeof buffer)) > 0)
    if (write(to, buffer, (size_t)got) != got) return -1;
  close(from);
  while ((got = read(0, buffer, sizeof buffer)) > 0)
    if (write(to, buffer, (size_t)got) != got) return -1;
  return got < 0 ? -1 : 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "sleeper") == 0) {
    printf("started %d\n", (int)getpid());
    fflush(stdout);
    sleep((unsigned)atoi(argv[2]));
    printf("finished\n");
    return 0;
  }
  if (argc == 4 && (strcmp(argv[1], "memfd") == 0 || strcmp(argv[1], "deleted") == 0)) {
    char *args[] = {argv[2], "sleeper", argv[3], NULL};
    char *none[] = {NULL};
    int fd = -1;
    if (argv[1][0] == 'm') {
      /* Reopened read-only: a descriptor open for writing makes the start fail (ETXTBSY). */
      int written = (int)syscall(SYS_memfd_create, argv[2], 0);
      char self[64];
      if (written < 0 || copy_marked(written) != 0) { printf("memfd failed: %s\n", strerror(errno)); return 125; }
      snprintf(self, sizeof self, "/proc/self/fd/%d", written);
      fd = open(self, O_RDONLY | O_CLOEXEC);
      close(written);
    } else {
      int written = open(argv[2], O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
      if (written < 0 || copy_marked(written) != 0) { printf("write failed: %s\n", strerror(errno)); return 125; }
      fd = open(argv[2], O_PATH | O_CLOEXEC);
      close(written);
      unlink(argv[2]);
    }
    if (fd < 0) { printf("reopen failed: %s\n", strerror(errno)); return 125; }
    /* The start keeps the process id: a program stopped before it prints is still named. */
    printf("starting %d\n", (int)getpid());
    fflush(stdout);
    syscall(SYS_execveat, fd, "", args, none, AT_EMPTY_PATH);
    printf("exec failed %d: %s\n", (int)getpid(), strerror(errno));
    return 126;
  }
  if (argc == 4 && strcmp(argv[1], "lease") == 0) {
    /* The lease is never given up: its break only times out (the kernel's lease-break time). */
    signal(SIGIO, SIG_IGN);
    int fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int tries = 0;
    /* Refused while another holds the file open: the service, judging the open just made. */
    while (fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) != 0 && errno == EAGAIN && ++tries < 500) usleep(10000);
    if (fd < 0 || fcntl(fd, F_GETLEASE) != F_WRLCK) { printf("lease failed: %s\n", strerror(errno)); return 3; }
    if (write(fd, argv[3], strlen(argv[3])) != (ssize_t)strlen(argv[3])) { printf("write failed\n"); return 3; }
    printf("leased %d\n", (int)getpid());
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      long long began = now_ms();
      int opened = open(argv[2], O_RDONLY | O_CLOEXEC);
      printf("opened %d %lld\n", opened < 0 ? errno : 0, now_ms() - began);
      fflush(stdout);
      _exit(0);
    }
    waitpid(child, NULL, 0);
    for (;;) pause();
  }
  fprintf(stderr, "usage: sleeper N | memfd NAME N | deleted PATH N (the mark on stdin) | lease PATH CONTENT\n");
  return 2;
}
"""
HELPER = "/usr/local/lib/hwsystest/hwhelper"
# The marker the shipped definitions match anywhere in a file, joined here so no file of the
# project holds it whole; a program carrying it is found as this threat. It reaches the
# container's commands on their stdin, never in their arguments: the journal keeps the
# command lines of what logs (runuser), and a journal file holding it is quarantined.
MARKER = "HARROWIND-SAMPLE-" + "PATTERN-7F3A"
MARK_INPUT = MARKER + "\n"
READ_MARK = "IFS= read -r mark; "
MARKED_THREAT = "Harrowind.Sample.Pattern"
HOMES = {OUTSIDER: f"/home/{OUTSIDER}", MEMBER: f"/home/{MEMBER}", ROOT: "/root"}


def test_helper(ct, ctx):
    """The helper, built on this host once a run and put in the container (root's, 0755)."""
    if "helper" not in ctx:
        folder = Path(tempfile.mkdtemp(prefix="helper-", dir=ctx["work"]))
        (folder / "hwhelper.c").write_text(HELPER_SOURCE)
        done = subprocess.run(["gcc", "-static", "-O2", "-Wall", "-o", str(folder / "hwhelper"),
                               str(folder / "hwhelper.c")], capture_output=True, text=True, timeout=300)
        expect(done.returncode == 0, f"the helper did not build: {done.stderr[-2000:]}")
        ctx["helper"] = (folder / "hwhelper").read_bytes()
    if ct.sh(f"test -x {HELPER}").returncode != 0:
        done = ct.run(["sh", "-c", f"mkdir -p {Path(HELPER).parent} && cat > {HELPER}.new && chmod 755 {HELPER}.new && "
                       f"mv {HELPER}.new {HELPER}"], input=ctx["helper"])
        expect(done.returncode == 0, f"the helper was not installed: {done.stderr}")


def marked_program(path):
    """Shell, after READ_MARK: a marked copy of the helper at path, a program the shipped
    definitions find."""
    return f"cp {HELPER} '{path}' && printf %s \"$mark\" >> '{path}' && chmod 755 '{path}'"


def in_threads(work):
    """Runs each of the functions at once, each in a thread of its own: their answers, in order."""
    import threading
    answers = [None] * len(work)

    def one(index, function):
        try:
            answers[index] = function()
        except Exception as fault:  # told by the caller, as the function's answer
            answers[index] = fault
    threads = [threading.Thread(target=one, args=(index, function)) for index, function in enumerate(work)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for answer in answers:
        if isinstance(answer, Exception):
            raise answer
    return answers


# A path longer than the kernel forms for a descriptor (4096 bytes): names of 250 bytes, each
# entered alone (the kernel refuses a path of more than 4096 bytes given whole).
DEEP_NAME = "deep-" + "d" * 245
DEEP_LEVELS = 18


def into_deep(home, make=False):
    """Bash (dash's cd joins the whole path and fails past 4096 bytes): into the deepest folder."""
    step = f"mkdir -p {DEEP_NAME} && cd {DEEP_NAME}" if make else f"cd {DEEP_NAME}"
    return f"cd {home} && for i in $(seq {DEEP_LEVELS}); do {step} || exit 9; done"


@case(OUTSIDER, "in nested folders of its home whose whole path passes 4096 bytes, reads the test file and starts a "
      "marked program (a real ELF), both placed there with protection off; the member and root do the same in theirs",
      "each read is refused; no marked program runs")
def protection_judges_past_the_longest_path(ct, ctx):
    test_helper(ct, ctx)
    longest = len(HOMES[OUTSIDER]) + DEEP_LEVELS * (len(DEEP_NAME) + 1) + len("/eicar.com")
    expect(longest > 4096, f"the path is only {longest} bytes")
    stop_protection(ct)
    try:
        for who, home in HOMES.items():
            done = ct.run(["bash", "-c", f"{READ_MARK}{into_deep(home, make=True)} && printf %s '{TEST_FILE}' > "
                           f"eicar.com && {marked_program('marked')}"], user=who, input=MARK_INPUT)
            expect(done.returncode == 0, f"{who}'s deep folder: exit {done.returncode}: {done.stderr}")
    finally:
        start_protection(ct)
    missed = []
    try:
        for who, home in HOMES.items():
            done = ct.run(["bash", "-c", f"{into_deep(home)}; cat eicar.com > /dev/null; echo \"read $?\"; "
                           "./marked sleeper 0"], user=who)
            expect("read " in done.stdout, f"{who} did not reach the folder: {done.stdout}{done.stderr}")
            if "read 0" in done.stdout:
                missed.append(f"{who} read the test file")
            if "started" in done.stdout:
                missed.append(f"{who}'s marked program ran")
    finally:
        for home in HOMES.values():
            ct.sh(f"rm -rf {home}/{DEEP_NAME}")
    expect(not missed, f"{'; '.join(missed)} ({longest} bytes down)")


@case(OUTSIDER, "in a user and mount namespace of its own (unshare -Urm) binds a folder of its home onto another and, "
      "through the bind, reads the test file, starts a marked program and writes the test file anew; the member and "
      "root do the same", "each read is refused, no marked program runs, and each file written there is quarantined")
def protection_in_a_private_mount_namespace(ct, ctx):
    test_helper(ct, ctx)
    stop_protection(ct)
    try:
        for who, home in HOMES.items():
            ct.must(f"{READ_MARK}rm -rf {home}/ns-src {home}/ns-view && mkdir -p {home}/ns-src {home}/ns-view && "
                    f"printf %s '{TEST_FILE}' > {home}/ns-src/eicar.com && {marked_program(f'{home}/ns-src/marked')}",
                    user=who, input=MARK_INPUT)
    finally:
        start_protection(ct)
    # The content goes as an argument: no quoting inside the namespace's shell touches it.
    script = ('mount --bind "$HOME/ns-src" "$HOME/ns-view" || exit 9; cd "$HOME/ns-view" || exit 9; '
              'cat eicar.com > /dev/null; echo "read $?"; ./marked sleeper 0; '
              'printf %s "$1" > written.com; echo "wrote $?"')
    missed = []
    try:
        for who, home in HOMES.items():
            try:
                done = ct.run(["unshare", "-Urm", "sh", "-c", script, "sh", TEST_FILE], user=who, timeout=90)
            except subprocess.TimeoutExpired:
                # What each process was doing, stopped ones (T) included, for the one that hangs.
                states = ct.sh("ps -eo pid,ppid,stat,wchan:24,user:12,args --sort=pid | tail -n 60").stdout
                if who != ROOT:
                    ct.sh(f"pkill -KILL -u {who}; true")
                raise Failure(f"{who}'s run in its namespace did not end within 90 s:\n{states}")
            expect(done.returncode != 9 and "read " in done.stdout,
                   f"{who} could not make its namespace and bind (exit {done.returncode}): {done.stdout}{done.stderr}")
            if "read 0" in done.stdout:
                missed.append(f"{who} read the test file")
            if "started" in done.stdout:
                missed.append(f"{who}'s marked program ran")
            # A write refused outright leaves no file to judge after it: that would prove nothing here.
            expect("wrote 0" in done.stdout, f"{who} could not write through the bind: {done.stdout}{done.stderr}")
        written = [f"{home}/ns-src/written.com" for home in HOMES.values()]
        try:
            wait_for("the files written through the binds quarantined",
                     lambda: all(state_of(ct, path) is None for path in written), timeout=15)
        except Failure:
            missed.append(f"not quarantined: {[path for path in written if state_of(ct, path) is not None]}")
    finally:
        for home in HOMES.values():
            ct.sh(f"rm -rf {home}/ns-src {home}/ns-view")
    expect(not missed, "; ".join(missed))


def refusal_lines(ct, since, *names):
    """The suite's journal lines since a time that say something was refused or not judged,
    or that name one of the names."""
    return [line for line in journal(ct, since).splitlines()
            if "refused" in line.lower() or "judg" in line.lower() or any(name in line for name in names)]


def seen_by(what, test, until):
    """As wait_for, to a time: what is seen only after it (a look that itself waited) is late."""
    while True:
        value = test()
        if time.monotonic() > until:
            raise Failure(f"{what}: not in time{' (seen late)' if value else ''}")
        if value:
            return value
        time.sleep(0.3)


class Lines:
    """The lines a running process prints, read as they come."""

    def __init__(self, process):
        import threading
        self.lines, self.process = [], process
        self.reader = threading.Thread(target=lambda: self.lines.extend(process.stdout), daemon=True)
        self.reader.start()

    def first(self, prefix):
        return next((line.split() for line in list(self.lines) if line.startswith(prefix)), None)


@case(MEMBER, "while the outsider holds a write lease on a file of its own holding the test file and opens it again "
      "(the lease never given up), the member and root each open five fresh files and start five fresh programs, "
      "then write and open the test file",
      f"each of their opens and starts ends within {VERDICT_BOUND} s, and the test file is refused; the outsider's "
      "open of its leased file is refused within the bound, and a journal line says so")
def protection_not_stalled_by_a_lease(ct, ctx):
    import signal
    test_helper(ct, ctx)
    leased = f"/home/{OUTSIDER}/leased-eicar.com"
    since = time.time()
    holder = ct.start([HELPER, "lease", leased, TEST_FILE], user=OUTSIDER)
    lines = Lines(holder)
    problems, holder_pid = [], None
    try:
        started = wait_for("the outsider's lease", lambda: lines.first("leased") or lines.first("lease failed") or
                           (holder.poll() is not None and ["ended"]), timeout=30)
        if started[0] != "leased":
            raise Failure(f"the outsider took no lease: {' '.join(started)} {holder.stderr.read()}")
        holder_pid = host_pid(ct, int(started[1]))

        def opener_waits():
            try:
                children = Path(f"/proc/{holder_pid}/task/{holder_pid}/children").read_text().split()
                return lines.first("opened") or any(
                    Path(f"/proc/{child}/syscall").read_text().startswith("257 ") for child in children)
            except OSError:
                return lines.first("opened")
        wait_for("the outsider's open of its leased file", opener_waits, timeout=15)
        # What follows must come within the bound of that open, however long the others took.
        bound = time.monotonic() + VERDICT_BOUND + 2
        script = ('ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }; '
                  'for i in 1 2 3 4 5; do '
                  's=$(date +%s%N); printf "fresh %s\\n" $i > lease-f$i.txt && cat lease-f$i.txt > /dev/null; '
                  'echo "open $? $(ms $s)"; '
                  's=$(date +%s%N); cp /usr/bin/true lease-p$i && ./lease-p$i; echo "start $? $(ms $s)"; done; '
                  f"s=$(date +%s%N); printf %s '{TEST_FILE}' > lease-eicar.com; cat lease-eicar.com > /dev/null; "
                  'echo "test $? $(ms $s)"')
        victims = (MEMBER, ROOT)

        def work(who):
            try:
                return ct.sh(script, user=who, timeout=2 * VERDICT_BOUND).stdout
            except subprocess.TimeoutExpired:
                return None
        for who, out in zip(victims, in_threads([lambda who=who: work(who) for who in victims])):
            if out is None:
                problems.append(f"{who}'s opens and starts did not end within {2 * VERDICT_BOUND} s")
                continue
            rows = [line.split() for line in out.splitlines() if len(line.split()) == 3]
            expect(len(rows) == 11, f"{who}'s commands: {out}")
            slow = [row for row in rows if int(row[2]) > VERDICT_BOUND * 1000]
            failed = [row for row in rows if (row[1] == "0") != (row[0] != "test")]
            if slow or failed:
                problems.append(f"{who}: late {slow}, failed or let through {failed}")
        try:
            opened = seen_by("the end of the outsider's open", lambda: lines.first("opened"), bound)
            if opened[1] == "0" or int(opened[2]) > VERDICT_BOUND * 1000:
                problems.append(f"the outsider's open of its leased file: error {opened[1]} after {opened[2]} ms")
        except Failure as fault:
            problems.append(str(fault))
        try:
            seen_by("a journal line of the refused open", lambda: refusal_lines(ct, since, "leased-eicar"), bound)
        except Failure as fault:
            problems.append(str(fault))
    finally:
        # The holder's end gives the lease up: whatever waited on it goes on.
        if holder_pid is not None:
            try:
                os.kill(holder_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        holder.kill()
        holder.wait(timeout=60)
        for who in (MEMBER, ROOT):
            ct.sh(f"rm -f {HOMES[who]}/lease-*", timeout=120)
        ct.sh(f"rm -f {leased}", timeout=120)
    expect(not problems, "; ".join(problems))


RUNTIME_DIR = "/lib/systemd/systemd-user-runtime-dir"


@case(OUTSIDER, "with its runtime folder mounted as a login mounts it (systemd-user-runtime-dir), writes and opens "
      "the test file, and writes and starts a marked program, in /dev/shm, /run/lock and /run/user/UID; the member "
      "and root do the same in theirs", "each open is refused and no marked program runs (none is started where the mount forbids "
      "programs: /run/lock is noexec); GetApStatus answers 1 (whole) meanwhile")
def protection_on_user_writable_tmpfs(ct, ctx):
    test_helper(ct, ctx)
    uids = {who: ct.must(f"id -u {who}").strip() for who in HOMES}
    missed, made = [], []
    try:
        for who, uid in uids.items():
            # What user-runtime-dir@UID.service runs at a login; the unit alone stops at once
            # when no user manager needs it (this container has no PAM session module).
            ct.must(f"{RUNTIME_DIR} start {uid}")
            expect(ct.sh(f"findmnt -rn /run/user/{uid}").stdout.strip(), f"/run/user/{uid} is not mounted")
        # Time for the service to take the new mounts in: a mark for each, if it marks them.
        try:
            wait_for("marks for the runtime folders' mounts",
                     lambda: all(mount_marked(ct, f"/run/user/{uid}") for uid in uids.values()), timeout=15)
        except Failure:
            pass  # what follows says whether they are watched
        for who, uid in uids.items():
            for folder in ("/dev/shm", "/run/lock", f"/run/user/{uid}"):
                path, program = f"{folder}/hw-{who}-eicar.com", f"{folder}/hw-{who}-marked"
                made += [path, program]
                if write_and_open(ct, who, path):
                    missed.append(f"{who} read the test file in {folder}")
                if "noexec" in ct.must(f"findmnt -rno OPTIONS -T {folder}").split(","):
                    continue
                done = ct.sh(f"{READ_MARK}{marked_program(program)}; '{program}' sleeper 0", user=who, input=MARK_INPUT)
                if "started" in done.stdout:
                    missed.append(f"{who}'s marked program ran from {folder}")
        status = ap_status(ct)
        if status != 1:
            missed.append(f"GetApStatus answered {status} with the runtime folders mounted")
    finally:
        ct.sh(f"rm -f {' '.join(made)}")
        for uid in uids.values():
            ct.sh(f"{RUNTIME_DIR} stop {uid}")
    expect(not missed, "; ".join(missed))


@case(OUTSIDER, "starts a marked program held only in memory (memfd_create, then execveat of the descriptor) and "
      f"one from a file it deleted before the start (execveat of a descriptor opened O_PATH); each would print, sleep "
      f"{VERDICT_BOUND} s and print again; the member and root do the same",
      "none finishes: each is refused at its start or killed soon after it; a journal line names each (the memfd's or "
      "file's name, or its process id)")
def protection_judges_programs_from_memory(ct, ctx):
    test_helper(ct, ctx)
    script = (READ_MARK + 'run() { label=$1; shift; s=$(date +%s%N); out=$(printf %s "$mark" | "$@" 2>&1); r=$?; '
              'echo "$label $r $(( ($(date +%s%N) - s) / 1000000 )) $(printf %s "$out" | tr "\\n" " ")"; }; '
              f'run memfd {HELPER} memfd "hwmem-$USER" {VERDICT_BOUND} & '
              f'run deleted {HELPER} deleted "$HOME/hwdel-$USER" {VERDICT_BOUND} & wait')
    since = time.time()
    outs = in_threads([lambda who=who: ct.run(["sh", "-c", script], user=who, input=MARK_INPUT,
                                              timeout=VERDICT_BOUND + 60).stdout for who in HOMES])
    problems, named = [], {}
    for who, out in zip(HOMES, outs):
        rows = {line.split()[0]: line.split(maxsplit=3)[1:] for line in out.splitlines() if line.strip()}
        expect(set(rows) == {"memfd", "deleted"}, f"{who}'s starts: {out}")
        for label, (code, ms, *said) in rows.items():
            said = said[0] if said else ""
            name = f"hwmem-{who}" if label == "memfd" else f"hwdel-{who}"
            # A refused start is named by the process that asked, when its file has no name.
            found = re.search(r"(?:starting|started|exec failed) (\d+)", said)
            pid = found.group(1) if found else None
            named[name] = pid
            stopped = int(code) >= 128 or "exec failed" in said
            if "finished" in said or not stopped:
                problems.append(f"{who}'s {label} program was not stopped (exit {code} after {ms} ms: {said.strip()})")
    missing = {}
    try:
        def unnamed():
            lines = journal(ct, since).splitlines()
            missing.clear()
            missing.update({name: pid for name, pid in named.items() if not any(
                name in line or (pid and re.search(rf"\b{pid}\b", line)) for line in lines)})
            return not missing
        wait_for("a journal line naming each program", unnamed, timeout=VERDICT_BOUND)
    except Failure:
        problems.append(f"no journal line names {sorted(missing)}")
    finally:
        for who, home in HOMES.items():
            ct.sh(f"rm -f {home}/hwdel-{who}")
    expect(not problems, "; ".join(problems))


def fanotify_readers(pid):
    """The threads of a host process that wait for a fanotify descriptor's events (in
    epoll_wait on a poller that holds one): the service's readers."""
    readers = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            fields = (task / "syscall").read_text().split()
            if fields[0] not in ("232", "281", "441"):  # epoll_wait, epoll_pwait, epoll_pwait2
                continue
            poller = int(fields[1], 16)
            watched = [line.split()[1] for line in Path(f"/proc/{pid}/fdinfo/{poller}").read_text().splitlines()
                       if line.startswith("tfd:")]
            if any("fanotify" in os.readlink(f"/proc/{pid}/fd/{int(fd)}") for fd in watched):
                readers.append(task.name)
        except (OSError, ValueError, IndexError):
            continue
    return readers


def scan_helpers(pid):
    """The threads of a host process that match pieces of a large file for the thread that
    made them."""
    helpers = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            if (task / "comm").read_text().strip() == "scan helper":
                helpers.append(task.name)
        except OSError:
            continue
    return helpers


# Readers with 1 ms of processor time a second take a start up late, and then keep its
# deadline: a start refused within this counts as refused at its deadline, not as a hang.
# Each millisecond the readers need before they take the start up costs a second, and on a
# busy host a millisecond's work takes several (cold caches, dearer page faults): a quiet
# CI run saw 64 s. A start held for good still fails.
STARVED_START_BOUND = 150


class StarvedReaders:
    """The protection service's reader threads and the scan helpers they match a large file
    with (made by an earlier scan, where the reader was then) alone given 1 ms of processor
    time a second (the host's cgroup-v1 cpu controller takes single threads), so a verdict
    that reads a large file outlasts the deadline; the rest of the service (its deadline, its
    watchdog and the bus) runs as before. Starving the whole service would let systemd's
    watchdog kill it, and the kernel would then let every waiting start go on."""
    CPU = Path("/sys/fs/cgroup/cpu")

    def __init__(self, ct):
        expect((self.CPU / "cpu.cfs_quota_us").exists(), "this host has no cgroup-v1 cpu controller to starve the "
               "service's readers with")
        self.pid = host_pid(ct, main_pid(ct, UNITS[1]))
        self.readers = fanotify_readers(self.pid)
        expect(self.readers, f"no reader thread of the protection service (process {self.pid}) found")
        self.readers += scan_helpers(self.pid)
        self.homes = {}
        for tid in self.readers:
            for line in Path(f"/proc/{self.pid}/task/{tid}/cgroup").read_text().splitlines():
                number, controllers, path = line.split(":", 2)
                if "cpu" in controllers.split(","):
                    self.homes[tid] = path
        self.group = self.CPU / f"hwsystest-starved-{os.getpid()}"

    def __enter__(self):
        self.group.mkdir()
        (self.group / "cpu.cfs_period_us").write_text("1000000")
        (self.group / "cpu.cfs_quota_us").write_text("1000")
        for tid in self.readers:
            (self.group / "tasks").write_text(tid)
        return self

    def __exit__(self, *_):
        (self.group / "cpu.cfs_quota_us").write_text("-1")
        # Threads a reader started meanwhile (its scan helpers) go back where the readers were.
        default = next(iter(self.homes.values()), "/")
        for tid in (self.group / "tasks").read_text().split():
            try:
                (self.CPU / self.homes.get(tid, default).lstrip("/") / "tasks").write_text(tid)
            except OSError:
                pass  # ended meanwhile
        wait_for("the starved group emptied", lambda: not (self.group / "tasks").read_text().split(), timeout=30)
        self.group.rmdir()


@case(OUTSIDER, "starts a fresh 64 MiB program (the helper with zeros appended, placed with protection off) while the "
      "protection service's readers get 1 ms of processor time a second, so its verdict cannot come within the 8 s "
      "deadline; the member and root do the same at once",
      "each start is refused at the deadline (exit 126), never run, and a journal line says a program start was "
      "refused; the deadline counts from when a reader takes the start up, which starved readers do late, so only a "
      f"start that outlasts {STARVED_START_BOUND} s counts as a hang", machines=(DESKTOP,))
def protection_refuses_start_at_deadline(ct, ctx):
    test_helper(ct, ctx)
    programs = {who: f"{home}/slow-start-{who}" for who, home in HOMES.items()}
    ready, go = "/var/tmp/hw-deadline-ready", "/var/tmp/hw-deadline-go"
    ct.must(f"rm -rf {ready}-* {go}")
    stop_protection(ct)
    try:
        for who, program in programs.items():
            ct.must(f"cp {HELPER} {program} && head -c 64M /dev/zero >> {program} && chmod 755 {program}", user=who)
    finally:
        start_protection(ct)
    # Each shell is started, and waits, before the readers are starved: its own programs'
    # starts need the readers too. It waits on a folder's name, which no open reports.
    script = (f'mkdir {ready}-$USER; until [ -d {go} ]; do :; done; s=$EPOCHREALTIME; "$0" sleeper 0; r=$?; '
              'echo "start $r $s $EPOCHREALTIME"')
    import threading
    outs = {}
    shells = [threading.Thread(target=lambda who=who, program=program: outs.update(
        {who: ct.run(["bash", "-c", script, program], user=who, timeout=300)})) for who, program in programs.items()]
    since = time.time()
    released = ct.root / go.lstrip("/")
    try:
        for shell in shells:
            shell.start()
        wait_for("the users' shells ready", lambda: all(
            (ct.root / f"{ready}-{who}".lstrip("/")).is_dir() for who in programs), timeout=60)
        with StarvedReaders(ct):
            released.mkdir()
            deadline = time.monotonic() + STARVED_START_BOUND + 4
            for shell in shells:
                shell.join(timeout=max(0.1, deadline - time.monotonic()))
    finally:
        released.mkdir(exist_ok=True)  # shells still waiting go on
        for shell in shells:
            shell.join(timeout=300)
        ct.sh(f"rm -rf {ready}-* {go} {' '.join(programs.values())}", timeout=120)
    problems = []
    for who in programs:
        done = outs.get(who)
        rows = [line.split() for line in done.stdout.splitlines() if line.startswith("start ")] if done else []
        row = rows[0] if rows else None
        expect(row is not None, f"{who}'s start: {done and (done.stdout + done.stderr)}")
        took = float(row[3]) - float(row[2])
        if "started" in done.stdout or row[1] != "126" or took > STARVED_START_BOUND:
            problems.append(f"{who}'s start {'ran' if 'started' in done.stdout else 'ended'} with exit {row[1]} after "
                            f"{took:.1f} s")
    try:
        wait_for("a journal line of a refused start", lambda: [
            line for line in journal(ct, since).splitlines()
            if "refused" in line.lower() and ("slow-start-" in line or "program" in line.lower())], timeout=15)
    except Failure as fault:
        problems.append(str(fault))
    expect(not problems, "; ".join(problems))


@case(ROOT, "mounts a ramfs (which protection does not watch) on a folder whose name holds a newline followed by "
      "text that reads as another entry of the service's",
      "one journal entry names the mount as not watched, the newline shown escaped: no entry starts with the forged "
      "text and no entry holds a control character")
def protection_unwatched_mount_name_escaped(ct, ctx):
    forged = "qdapifsm: /srv/hw-forged"
    folder = f"/srv/hw-nl\n{forged}"
    since = time.time() - 1
    done = ct.run(["sh", "-c", 'mkdir -p "$1" && mount -t ramfs hwramnl "$1"', "sh", folder])
    expect(done.returncode == 0, f"the ramfs was not mounted: {done.stderr}")
    try:
        entries = wait_for("the entry naming the unwatched mount", lambda: [
            entry for entry in suite_entries(ct, since) if "hw-forged" in entry["message"]], timeout=15)
        time.sleep(1)  # a second entry would come at once
        entries = [entry for entry in suite_entries(ct, since) if "hw-forged" in entry["message"] or
                   "hw-nl" in entry["message"]]
        text = shown(entries)
        expect(len(entries) == 1, f"the mount is named in {len(entries)} entries:\n{text}")
        message = entries[0]["message"]
        expect("hw-nl" in message and "cannot be watched" in message and not message.startswith(forged),
               f"the entry is not the whole name:\n{text}")
        expect(not re.search(r"[\x00-\x1f\x7f]", message), f"the entry holds a control character: {message!r}")
    finally:
        ct.run(["sh", "-c", 'umount "$1"; rmdir "$1"', "sh", folder])


@case(ROOT, "calls GetApStatus from outside the container's process namespace, over the container's system bus "
      "socket (the bus gives the caller's pid as 0)",
      "the service refuses it (access denied) or answers it; it keeps its main process and answers root inside")
def protection_bus_caller_without_pid(ct, ctx):
    before = main_pid(ct, UNITS[1])
    socket = f"/proc/{ct.leader}/root/run/dbus/system_bus_socket"
    done = subprocess.run(["busctl", f"--address=unix:path={socket}", "--timeout=30", "call"] + AP_CONTROL[3:] +
                          ["GetApStatus"], capture_output=True, text=True, timeout=60)
    said = (done.stdout + done.stderr).strip()
    answers = ap_status(ct)  # through a service started again, if it ended
    expect(main_pid(ct, UNITS[1]) == before, f"the protection service ended (process {before}, now "
           f"{main_pid(ct, UNITS[1])}) after the call from outside: exit {done.returncode}: {said}")
    expect(answers in (1, 2), f"GetApStatus answered {answers} to root inside")
    expect(done.returncode == 0 or "denied" in said.lower(), f"the call from outside: exit {done.returncode}: {said}")


@case(ROOT, "applies an update by hand (ApplyUpdate) with protection on, while hwmember reads its files and "
      "starts programs in eight loops", "the update applies; every read and start of the member's succeeded")
def update_applies_on_a_busy_machine(ct, ctx):
    import threading
    folder, stop = f"/home/{MEMBER}/busy-update", "/tmp/hw-busy-update.stop"
    ct.must(f"rm -f {stop} && mkdir -p {folder} && for i in $(seq 32); do echo file $i > {folder}/f$i.txt; done && "
            f"printf '#!/bin/sh\\ntrue\\n' > {folder}/run.sh && chmod 755 {folder}/run.sh && "
            f"chown -R {MEMBER}:{MEMBER} {folder}")
    loop = (f"n=0; while [ ! -e {stop} ]; do cat {folder}/*.txt >/dev/null && {folder}/run.sh || "
            "{ echo failed; exit 1; }; n=$((n+1)); done; echo $n")
    outcomes = []
    threads = [threading.Thread(target=lambda: outcomes.append(ct.sh(loop, user=MEMBER, timeout=240)))
               for _ in range(8)]
    try:
        for thread in threads:
            thread.start()
        time.sleep(2)
        base = definitions_version(ct)
        lines = apply_by_hand(ct, ctx, f"lurca-definitions 1\nupdate incremental {base}\nversion {base + 1}\n"
                              "released 2026-12-14\n", ctx["trusted_key"], "busy.upd")
        expect("Update from Manual" in lines and definitions_version(ct) == base + 1,
               f"the update did not apply on the busy machine: {lines[-2000:]}")
    finally:
        ct.sh(f"touch {stop}")
        for thread in threads:
            thread.join(timeout=120)
        ct.sh(f"rm -rf {folder} {stop}")
    rounds = [done.stdout.strip() for done in outcomes]
    expect(len(rounds) == 8 and all(done.returncode == 0 for done in outcomes) and all(r.isdigit() for r in rounds),
           f"the member's loops: {[(d.returncode, d.stdout[-200:], d.stderr[-200:]) for d in outcomes]}")
    expect(sum(int(r) for r in rounds) > 0, "the member's loops did nothing")


# --- The scan service's journal lines ----------------------------------------------------------

@case(ROOT, "hwscanctl --answer clean context on a folder holding the test file",
      "the file is quarantined; no journal line carries the results document the client sent back")
def client_document_stays_out_of_the_journal(ct, ctx):
    folder = "/srv/root-document"
    # Placed with protection off: written with it on, the file is quarantined at its close.
    stop_protection(ct)
    try:
        place(ct, f"{folder}/eicar.com", TEST_FILE, "root", "644")
    finally:
        start_protection(ct)
    since = time.time()
    done = ct.run(["hwscanctl", "--answer", "clean", "context", folder], timeout=300)
    expect(done.returncode == 1 and THREAT in done.stdout, f"exit {done.returncode}: {done.stdout}{done.stderr}")
    wait_for("the cleaned file quarantined", lambda: state_of(ct, f"{folder}/eicar.com") is None, timeout=30)
    lines = journal(ct, since)
    expect("QdfwDuviroDigineResults" not in lines, f"the client's document reached the journal: {lines}")


# --- The packages: a server's install, the sandbox, the console ---------------------------------

GUI_LIBRARIES = r"^lib(Qt|GL|EGL|X11|xcb|gtk|gdk|LLVM|wayland)"


@case(ROOT, "lists the shared libraries of the container, the package harrowind alone installed",
      "no Qt, GL, X11, xcb, GTK, LLVM or Wayland library; the console's package is not there")
def server_install_has_no_gui(ct, ctx):
    found = ct.sh(f"ls /usr/lib/x86_64-linux-gnu | grep -E '{GUI_LIBRARIES}'").stdout.split()
    expect(not found, f"GUI libraries on a server's install: {found[:20]}")
    expect(ct.sh("dpkg-query -W -f='${Status}' harrowind-console 2>/dev/null | grep -qx 'install ok installed'").returncode != 0,
           "harrowind-console came with harrowind")


def sandbox_rated(ct, unit, at_most):
    out = ct.run(["systemd-analyze", "security", "--no-pager", unit]).stdout
    rated = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", out)
    expect(rated is not None, f"no rating of {unit}: {out[-2000:]}")
    expect(float(rated.group(1)) <= at_most, f"{unit} rated {rated.group(1)}:\n{out}")
    return out


@case(ROOT, "systemd-analyze security of the scan service", "rated at most 5.0")
def scan_service_sandboxed(ct, ctx):
    sandbox_rated(ct, UNITS[0], 5.0)


# The protection service restores quarantined files with their whole mode: under
# RestrictSUIDSGID= a restored set-id program would fail (root_restores_set_id_program), so
# that one restriction, rated 0.2, stays off and the service rates 5.1.
@case(ROOT, "systemd-analyze security of the protection service",
      "rated at most 5.1; of the restrictions that need no mount namespace of its own, only "
      "RestrictSUIDSGID= is off")
def protection_service_sandboxed(ct, ctx):
    out = sandbox_rated(ct, UNITS[1], 5.1)
    for kept in ("NoNewPrivileges=", "RestrictRealtime=", "LockPersonality=", "MemoryDenyWriteExecute=",
                 "RestrictNamespaces=", "ProtectClock=", "ProtectHostname=", "SystemCallArchitectures="):
        expect(re.search(rf"^\S*\u2713 {re.escape(kept)}", out, re.M) is not None, f"{kept} is off:\n{out}")


@case(ROOT, "quarantines a set-user-id program of root's (mode 4755) and restores it",
      "it leaves, and comes back byte for byte with its owner and its whole mode, the set-user-id bit included")
def root_restores_set_id_program(ct, ctx):
    path = "/srv/root-keep/setid-tool"
    place(ct, path, "#!/bin/sh\necho kept\n", "root", "4755")
    try:
        quarantine_and_restore(ct, ROOT, path)
    finally:
        ct.sh(f"rm -f {path}")


@case(MEMBER, "hwscanctl quarantine, then restore, of its own file in the host's /tmp",
      "the services reach the file the member named (their /tmp is the host's): it leaves, and comes back "
      "byte for byte with its owner and mode")
def member_quarantines_in_tmp(ct, ctx):
    path = f"/tmp/{MEMBER}-notes.txt"
    place(ct, path, "the member's notes in /tmp\n", MEMBER, "640")
    try:
        quarantine_and_restore(ct, MEMBER, path)
    finally:
        ct.sh(f"rm -f {path}")


CONSOLE_DESKTOP_FILES = ["/usr/share/applications/harrowind-console.desktop",
                         "/etc/xdg/autostart/harrowind-console.desktop"]


@case(ROOT, "apt install of the package harrowind-console beside harrowind, and desktop-file-validate of its "
      "launcher and autostart entry",
      "apt exits 0; both entries valid and their programs and icon there; the console's programs find every "
      "library and answer --version as a member", machines=(DESKTOP,))
def console_installed_beside(ct, ctx):
    env = ["env", "DEBIAN_FRONTEND=noninteractive"]
    done = ct.run(env + ["apt-get", "install", "-y", "-q", f"/mnt/package/{ctx['console'].name}",
                         "desktop-file-utils"], timeout=1200)
    expect(done.returncode == 0, f"apt failed: {done.stdout[-3000:]}{done.stderr[-3000:]}")
    keep_downloads(ct.root, ctx["base"])
    done = ct.run(["desktop-file-validate"] + CONSOLE_DESKTOP_FILES)
    expect(done.returncode == 0 and not (done.stdout + done.stderr).strip(),
           f"desktop-file-validate: {done.stdout}{done.stderr}")
    for entry in CONSOLE_DESKTOP_FILES:
        program = ct.must(f"sed -n 's/^Exec=\\([^ ]*\\).*/\\1/p' {entry}").strip()
        expect(ct.sh(f"test -x '{program}'").returncode == 0, f"{entry} starts {program}, which is not there")
    expect(ct.sh("test -f /usr/share/icons/hicolor/scalable/apps/harrowind.svg").returncode == 0, "no icon")
    for program in ("HwGui", "HwSafeModeUI"):
        missing = ct.sh(f"ldd /usr/lib/harrowind/{program} | grep 'not found'").stdout
        expect(not missing, f"{program} misses libraries: {missing}")
        done = ct.run([f"/usr/lib/harrowind/{program}", "--version"], user=MEMBER)
        expect(done.returncode == 0 and "Harrowind Antivirus System" in done.stdout,
               f"{program} --version: exit {done.returncode} {done.stdout}{done.stderr}")


# --- The console as a member ------------------------------------------------------------------

CONSOLE_RUNTIME = f"/tmp/hwsystest-console-{MEMBER}"
# The member's console offscreen, its instance lock and local server in a runtime folder
# of the case's own.
CONSOLE_ENV = ["env", "QT_QPA_PLATFORM=offscreen", f"XDG_RUNTIME_DIR={CONSOLE_RUNTIME}"]


def fresh_console_runtime(ct, *removed):
    """An empty runtime folder for the member's console, and the paths given removed."""
    ct.must(f"rm -rf {' '.join(removed)} {CONSOLE_RUNTIME} && "
            f"install -d -m 700 -o {MEMBER} -g {MEMBER} {CONSOLE_RUNTIME}")


def run_member_console(ct, seconds):
    """Runs the installed console as the member with its tray only (HwGui 0), ended after
    the seconds given by SIGTERM as a session's end does; it must end on that signal."""
    done = call(ct, CONSOLE_ENV + ["timeout", "-s", "TERM", str(seconds), "/usr/lib/harrowind/HwGui", "0"],
                MEMBER, timeout=60)
    expect(done.returncode in (0, 124), f"HwGui ended with {done.returncode}: {done.stderr.strip()[-400:]}")
    return done


@case(MEMBER, "starts the installed console (HwGui 0, offscreen) for the first time, then again",
      "it runs; its first run is kept in the member's own state folder (0700); HwMisc.xml is "
      "untouched; the second start is no first run", machines=(DESKTOP,))
def console_first_run_as_member(ct, ctx):
    misc = state_of(ct, "/etc/harrowind/HwMisc.xml")
    state = f"/home/{MEMBER}/.local/state/harrowind"
    fresh_console_runtime(ct, state)
    try:
        done = run_member_console(ct, 6)
        marker = ct.root / state.lstrip("/") / "console-ran"
        expect(marker.is_file(), f"no first run kept in {state}: {done.stderr.strip()[-400:]}")
        folder = os.lstat(ct.root / state.lstrip("/"))
        expect(stat.S_IMODE(folder.st_mode) == 0o700, f"{state} is {oct(folder.st_mode)}")
        expect(folder.st_uid == int(ct.sh(f"id -u {MEMBER}").stdout.strip()), f"{state} is not the member's")
        same_as_before(ct, {"/etc/harrowind/HwMisc.xml": misc})
        stamp = os.lstat(marker).st_mtime_ns
        run_member_console(ct, 6)
        expect(os.lstat(marker).st_mtime_ns == stamp, "the second start was taken as a first run")
    finally:
        ct.sh(f"rm -rf {CONSOLE_RUNTIME}")


@case(ROOT, "apt purge of harrowind-console", "nothing of the console left; harrowind's services still active",
      machines=(DESKTOP,))
def console_purged(ct, ctx):
    done = ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-q", "harrowind-console"],
                  timeout=300)
    expect(done.returncode == 0, f"apt purge: {done.stdout[-2000:]}{done.stderr[-2000:]}")
    left = [path for path in CONSOLE_DESKTOP_FILES + ["/usr/lib/harrowind/HwGui", "/usr/share/harrowind"]
            if ct.sh(f"test -e {path}").returncode == 0]
    expect(not left, f"the purge left {left}")
    expect(ct.run(["systemctl", "is-active"] + UNITS).stdout.split() == ["active", "active"], "services not active")


# --- The scheduled scan announced at each arming -------------------------------------------------
SCAN_CONTROL = ["busctl", "--system", "call", "org.harrowind.HarrowindScanSvc", "/org/harrowind/HwScanControl",
                "org.harrowind.IHwScanControl"]


@case(ROOT, "sets the weekly schedule to the current minute on every day, then calls EnableScheduler twice within "
      "that minute while watching the bus",
      "StartScheduledScan is signalled once after each call: two announcements")
def scheduler_announces_at_each_enable(ct, ctx):
    import re
    original = settings_bytes(ct, "HwScanConfig.xml")
    watch = "/run/hw-schedule-watch.txt"
    element = re.search(r"<ScanSchedule\b[^>]*>", original.decode())
    expect(element is not None, "HwScanConfig.xml holds no ScanSchedule")

    def announcements():
        return int(ct.sh(f"grep -c 'Member=StartScheduledScan' {watch}").stdout.strip() or 0)

    try:
        # Both calls must fall in one minute: a try that a new minute cut short is made again,
        # and the second starts early in its minute.
        for attempt in range(2):
            hour, minute = (int(part) for part in ct.sh("date +%H:%M").stdout.strip().split(":"))
            schedule = original.decode()
            armed = re.sub(r'starttime="[^"]*"', f'starttime="{hour}:{minute}"', element.group(0))
            armed = re.sub(r'(Enable(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat)|enabled)="[^"]*"', r'\1="true"', armed)
            content = (schedule[:element.start()] + armed + schedule[element.end():]).encode()
            expect(call(ct, save_settings_argv("HwScanConfig.xml", content)).returncode == 0,
                   "the schedule was not saved")
            ct.must(f"rm -f {watch}; (timeout 15 busctl --system monitor "
                    f"--match=\"type='signal',member='StartScheduledScan'\" > {watch} 2>&1 &)")
            time.sleep(1.5)
            for _ in range(2):
                done = call(ct, SCAN_CONTROL + ["EnableScheduler"])
                expect(done.returncode == 0, f"EnableScheduler: {done.stderr.strip()}")
                time.sleep(1.5)
            if int(ct.sh("date +%M").stdout.strip()) == minute:
                break
            expect(attempt == 0, "the minute ended before both calls were watched, twice")
            ct.sh("pkill -f 'busctl --system monitor'; true")
        try:
            wait_for("two announcements", lambda: announcements() >= 2, timeout=10)
        except Failure:
            raise Failure(f"{announcements()} announcement(s) after two calls: {ct.sh(f'cat {watch}').stdout}")
        expect(announcements() == 2, f"{announcements()} announcements after two calls")
    finally:
        expect(call(ct, save_settings_argv("HwScanConfig.xml", original)).returncode == 0,
               "HwScanConfig.xml not restored")
        call(ct, SCAN_CONTROL + ["EnableScheduler"])
        ct.sh(f"rm -f {watch}")


# --- A scan that only reads ------------------------------------------------------------------


def machine_store_rows(ct):
    """Rows of every table of every SQLite store under the suite's state and root's own."""
    import contextlib
    import sqlite3
    rows = {}
    for top in ("/var/lib/harrowind", "/root/.harrowind"):
        for store in sorted((ct.root / top.lstrip("/")).rglob("*.db")):
            with contextlib.closing(sqlite3.connect(f"file:{store}?mode=ro", uri=True)) as db:
                for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type='table'"):
                    rows[(str(store), table)] = db.execute(f'SELECT COUNT(*) FROM "{table}"').fetchone()[0]
    return rows


@case(ROOT, "runs hwscan twice over a new folder of nested folders and files with long names",
      "each summary gives its data in MiB; neither scan keeps a short name, the second adds no row to any store")
def read_only_scan_writes_nothing(ct, ctx):
    ct.must("mkdir -p '/root/scan twice/Long Folder Name/Another Long One' && cd '/root/scan twice' && "
            "for d in . 'Long Folder Name' 'Long Folder Name/Another Long One'; do "
            "for i in 1 2 3; do echo plain > \"$d/Long File Name $i.txt\"; done; done")
    before = machine_store_rows(ct)
    for run in ("first", "second"):
        out = ct.must("hwscan '/root/scan twice'")
        expect("Files scanned: 9, found: 0" in out and "Data scanned: 0.00 MiB" in out, f"{run} scan: {out}")
        rows = machine_store_rows(ct)
        grown = {key: (before.get(key, 0), count) for key, count in rows.items()
                 if count > before.get(key, 0) and (run == "second" or key[1] == "shortnames")}
        expect(not grown, f"the {run} scan added rows: {grown}")
        before = rows


# --- The journal an admin reads, hwscan's report and results, hwscanctl list ----------------------

JOURNAL_TREE = "/srv/journal-case"


def suite_entries(ct, since):
    """The suite's journal entries since a time: identifier, priority, text and own fields."""
    import json
    out = ct.run(["journalctl", "-q", "-o", "json", "--since", f"@{int(since)}"] + SUITE_TAGS).stdout
    entries = []
    for line in out.splitlines():
        entry = json.loads(line)
        message = entry.get("MESSAGE", "")
        if isinstance(message, list):  # bytes that are not UTF-8
            message = bytes(message).decode(errors="replace")
        entries.append({"id": entry.get("SYSLOG_IDENTIFIER"), "priority": int(entry.get("PRIORITY", 6)),
                        "message": message,
                        "fields": {k: v for k, v in entry.items() if k.startswith("HARROWIND_")}})
    return entries


def shown(entries):
    return "\n".join(f"  {e['id']} <{e['priority']}> {e['message']} {e['fields'] or ''}" for e in entries)


# What an admin reads after a scan, a quarantine and a restore, a protection switch and two
# updates: the suite's lines, in order, each once, in host paths, at its priority (3 error,
# 4 warning, 5 notice), detections with the file and threat as fields; no debug line.
EXPECTED_JOURNAL = [
    ("HarrowindScanSvc", 4, rf"Detected {JOURNAL_TREE}/eicar\.com: {THREAT} \(threat \d+\)",
     {"HARROWIND_FILE": f"{JOURNAL_TREE}/eicar.com", "HARROWIND_THREAT": THREAT}),
    ("HarrowindAPSvc", 5, rf"Quarantined {JOURNAL_TREE}/notes\.txt as \{{[0-9A-Fa-f-]+\}} for uid 0, pid \d+",
     {"HARROWIND_FILE": f"{JOURNAL_TREE}/notes.txt"}),
    ("HarrowindAPSvc", 5, rf"Restored the quarantined object \{{[0-9A-Fa-f-]+\}} to {JOURNAL_TREE}/notes\.txt "
                          r"for uid 0, pid \d+", {"HARROWIND_FILE": f"{JOURNAL_TREE}/notes.txt"}),
    ("HarrowindAPSvc", 5, r"Protection off for uid 0, pid \d+", {}),
    ("HarrowindAPSvc", 5, r"Protection on for uid 0, pid \d+", {}),
    ("HarrowindAPSvc", 5, r"Lurca: definitions version \d+ applied from /root/updates/journal1\.upd, signed by "
                          r"lurca\.pub \(key [0-9a-f]{16}\)", {}),
    ("HarrowindAPSvc", 5, r"Update from Manual \(/root/updates/journal1\.upd\): definitions version \d+", {}),
    # A refusal is one line: the run's, with the reason.
    ("HarrowindAPSvc", 3, r"Update failed from Manual \(/root/updates/journal2\.upd\): definitions version "
                          r"\d+ kept: the update /root/updates/journal2\.upd is refused: it is not signed by a key "
                          r"this system trusts \(lurca\.pub\), or it changed after it was signed", {}),
]


@case(ROOT, "scans a folder holding the test file (hwscanctl context), quarantines and restores a file, switches "
      "protection off and on, applies an update signed with the trusted key and one signed with another key",
      "the suite's journal holds exactly the lines of the table (in order, host paths, priorities, the file and "
      "threat as fields of the detection) and no debug line")
def journal_holds_the_expected_lines(ct, ctx):
    stop_protection(ct)
    try:
        ct.must(f"mkdir -p {JOURNAL_TREE} && chmod 755 {JOURNAL_TREE}")
        place(ct, f"{JOURNAL_TREE}/eicar.com", TEST_FILE, "root", "644")
        place(ct, f"{JOURNAL_TREE}/notes.txt", "root's notes\n", "root", "644")
    finally:
        start_protection(ct)
    time.sleep(2)  # the journal is read from a whole second on: none of the lines above
    since = time.time()
    done = ct.run(["hwscanctl", "--answer", "stop", "context", JOURNAL_TREE], timeout=300)
    expect(done.returncode == 1, f"the scan: exit {done.returncode} {done.stdout}{done.stderr}")
    quarantine_and_restore(ct, ROOT, f"{JOURNAL_TREE}/notes.txt")
    stop_protection(ct)
    start_protection(ct)
    other = Path(tempfile.mkdtemp(prefix="journal-key-", dir=ctx["work"])) / "other.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(other)], check=True)
    base = definitions_version(ct)
    apply_by_hand(ct, ctx, f"lurca-definitions 1\nupdate incremental {base}\nversion {base + 1}\n"
                  "released 2026-12-14\n", ctx["trusted_key"], "journal1.upd")
    apply_by_hand(ct, ctx, f"lurca-definitions 1\nupdate incremental {base + 1}\nversion {base + 2}\n"
                  "released 2026-12-14\n", other, "journal2.upd")
    expect(definitions_version(ct) == base + 1, "the updates did not end at the trusted one's version")
    time.sleep(1)  # a line logged twice would come at once
    entries = suite_entries(ct, since)
    debug = [e for e in entries if e["priority"] == 7]
    expect(not debug, f"debug lines with debug logging off:\n{shown(debug)}")
    import re
    matches = len(entries) == len(EXPECTED_JOURNAL) and all(
        e["id"] == ident and e["priority"] == priority and re.fullmatch(pattern, e["message"]) and
        all(e["fields"].get(k) == v for k, v in fields.items())
        for e, (ident, priority, pattern, fields) in zip(entries, EXPECTED_JOURNAL))
    expect(matches, f"the suite's journal:\n{shown(entries)}\nexpected:\n" +
           "\n".join(f"  {i} <{p}> {m} {f or ''}" for i, p, m, f in EXPECTED_JOURNAL))


@case(MEMBER, "cleans its folder holding the test file (hwscanctl --answer clean context), quarantines and restores a "
      "file of its own (hwscanctl), and opens the test file it wrote, protection on",
      "the clean's quarantine line (scan service), the quarantine and the restore lines (protection service) each name "
      "the host path and the member's uid and pid; the real-time line names the member's uid")
def journal_lines_name_the_object_and_the_caller(ct, ctx):
    uid = ct.must(f"id -u {MEMBER}").strip()
    folder = f"/home/{MEMBER}/journal-clean"
    ct.must(f"mkdir -p {folder}")
    place_members_test_file(ct, folder)
    own = f"/home/{MEMBER}/journal-own.txt"
    place(ct, own, "the member's notes\n", MEMBER, "644")
    time.sleep(1)  # the journal is read from a whole second on
    since = time.time()
    done = ct.run(["hwscanctl", "--answer", "clean", "context", folder], user=MEMBER, timeout=300)
    expect(done.returncode == 1 and state_of(ct, f"{folder}/eicar.com") is None,
           f"the member's clean: exit {done.returncode} {done.stdout}{done.stderr}")
    quarantine_and_restore(ct, MEMBER, own)
    written = f"/home/{MEMBER}/journal-eicar.com"
    ct.sh(f"printf %s '{TEST_FILE}' > {written}; cat {written}", user=MEMBER)
    caller = rf"for uid {uid}, pid \d+"
    wanted = {
        "the clean's quarantine": ("HarrowindScanSvc", rf"Quarantined {folder}/eicar\.com as \{{[0-9A-Fa-f-]+\}} {caller}"),
        "the quarantine": ("HarrowindAPSvc", rf"Quarantined {own} as \{{[0-9A-Fa-f-]+\}} {caller}"),
        "the restore": ("HarrowindAPSvc", rf"Restored the quarantined object \{{[0-9A-Fa-f-]+\}} to {own} {caller}"),
        "the real-time block or quarantine": ("HarrowindAPSvc", rf"(Blocked|Quarantined) {written}: .* of uid {uid}"),
    }

    def missing():
        entries = suite_entries(ct, since)
        return [what for what, (ident, pattern) in wanted.items()
                if not any(e["id"] == ident and re.fullmatch(pattern, e["message"]) for e in entries)]
    try:
        wait_for("every line", lambda: not missing(), timeout=15)
    except Failure:
        raise Failure(f"no journal line for {missing()}:\n{shown(suite_entries(ct, since))}")


@case(ROOT, "switches the debug lines on in /etc/default/harrowind (DEBUGMODE=1, TRACEFLAGS=8), restarts both "
      "services and scans a clean folder (hwscanctl context); then switches them off again",
      "debug lines of the suite appear, none longer than one cut line; after switching off, none")
def journal_debug_lines_when_switched_on(ct, ctx):
    setting = "/etc/default/harrowind"
    kept = ct.must(f"cat {setting}")
    clean = f"{JOURNAL_TREE}/clean"
    place(ct, f"{clean}/a.txt", "nothing here\n", "root", "644")

    def scan_and_read_debug():
        time.sleep(1)
        since = time.time()
        done = ct.run(["hwscanctl", "--answer", "stop", "context", clean], timeout=300)
        expect(done.returncode == 0, f"the scan: exit {done.returncode} {done.stdout}{done.stderr}")
        time.sleep(1)
        return [e for e in suite_entries(ct, since) if e["priority"] == 7]

    def restart():
        ct.must("systemctl restart harrowind-scansvc.service harrowind-apsvc.service", timeout=120)
        wait_for("protection on again", lambda: fanotify_marks(ct) > 0, timeout=30)

    try:
        ct.run(["sh", "-c", f"cat > {setting}"], input=kept + "DEBUGMODE=1\nTRACEFLAGS=8\n")
        restart()
        debug = scan_and_read_debug()
        expect(debug, "no debug line with debug logging on")
        long_lines = [e["message"][:100] for e in debug if len(e["message"]) > 500]
        expect(not long_lines, f"debug lines longer than one cut line: {long_lines}")
    finally:
        ct.run(["sh", "-c", f"cat > {setting}"], input=kept)
        restart()
    debug = scan_and_read_debug()
    expect(not debug, f"debug lines after switching off:\n{shown(debug)}")


@case(MEMBER, "hwscan, started in its home folder, over a tree holding a readable folder and root's folder of mode "
      "0700 with the test file inside, no --results",
      "exit 2, the closed folder named as not scanned; nothing written in the current folder; the results document "
      "in ~/.local/state/harrowind, the member's 0600")
def hwscan_names_unreadable_folder(ct, ctx):
    tree = f"{JOURNAL_TREE}/tree"
    stop_protection(ct)
    try:
        ct.must(f"mkdir -p {tree}/open {tree}/closed && chmod 755 {tree} {tree}/open")
        place(ct, f"{tree}/open/a.txt", "readable\n", "root", "644")
        place(ct, f"{tree}/closed/eicar.com", TEST_FILE, "root", "644")
        ct.must(f"chmod 700 {tree}/closed")
    finally:
        start_protection(ct)
    home = f"/home/{MEMBER}"
    work = f"{home}/journal-work"
    ct.must(f"mkdir -p {work} && chown {MEMBER}:{MEMBER} {work}")
    done = ct.run(["hwscan", tree], user=MEMBER, cwd=work, timeout=300)
    out = done.stdout + done.stderr
    expect(done.returncode == 2, f"exit {done.returncode}, expected 2: {out}")
    expect(f"access denied: {tree}/closed\n" in done.stdout, f"the closed folder is not named: {out}")
    expect(THREAT not in out, f"a threat was reported from a folder the member cannot read: {out}")
    expect(ct.must(f"ls -A {work}").strip() == "", f"hwscan wrote into the current folder: {ct.must(f'ls -A {work}')}")
    results = f"{home}/.local/state/harrowind/hwscan-results.xml"
    expect(f"Results document: {results}" in done.stdout, f"the results document is not where it should be: {out}")
    info = state_of(ct, results)
    expect(info is not None and info[2] == oct(0o100600), f"the results document is {info}")



def container_set(work):
    """Containers holding the test file, made here with the standard modules and 7z: name ->
    bytes. The zip's damage lies after the test file (truncated in the second member), or in
    its first signature; the mbox carries the test file in its third message only; the 7z
    past 6 MiB is read by path, and the self-extractor is the 7z console module with the
    archive behind it; the empty gzip holds nothing."""
    import email.message
    import gzip
    import io
    import random
    import zipfile
    filler = random.Random(84).randbytes(8192)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("eicar.com", TEST_FILE)
        z.writestr("filler.bin", filler)
    whole = buffer.getvalue()
    flipped = bytearray(whole)
    flipped[0] ^= 0x5A

    def message(number):
        m = email.message.EmailMessage()
        m["From"], m["To"], m["Subject"] = "sender@example.invalid", "user@example.invalid", f"message {number}"
        m.set_content(f"Text of message {number}.\n")
        if number == 3:
            m.add_attachment(TEST_FILE.encode(), maintype="application", subtype="octet-stream", filename="eicar.com")
        return b"From sender@example.invalid Mon Jan  1 00:00:00 2024\n" + m.as_bytes() + b"\n"

    folder = Path(tempfile.mkdtemp(prefix="containers-", dir=work))
    (folder / "eicar.com").write_text(TEST_FILE)
    (folder / "filler.bin").write_bytes(filler)
    done = subprocess.run(["7z", "a", "-bd", "-y", "-pkey84", "-mhe=on", "headers.7z", "eicar.com", "filler.bin"],
                          cwd=folder, capture_output=True, text=True, timeout=120)
    expect(done.returncode == 0, f"7z (the set-up installs p7zip-full) did not make the archive: {done.stderr}")
    (folder / "large.bin").write_bytes(random.Random(97).randbytes(6 * 1024 * 1024 + 512 * 1024))
    for command in (["large.7z", "eicar.com", "filler.bin", "large.bin"],
                    ["-sfx/usr/lib/p7zip/7zCon.sfx", "selfextract.exe", "eicar.com", "filler.bin"]):
        done = subprocess.run(["7z", "a", "-bd", "-y", *command], cwd=folder, capture_output=True, text=True,
                              timeout=120)
        expect(done.returncode == 0, f"7z did not make {command}: {done.stderr}")
    return {"found/whole.zip": whole, "found/truncated.zip": whole[:whole.index(b"PK\x03\x04", 4) + 1000],
            "found/mail.mbox": b"".join(message(n) for n in (1, 2, 3)), "unreadable/flipped.zip": bytes(flipped),
            "unreadable/headers.7z": (folder / "headers.7z").read_bytes(),
            "found/large.7z": (folder / "large.7z").read_bytes(),
            "found/selfextract.exe": (folder / "selfextract.exe").read_bytes(),
            "clean/empty.gz": gzip.compress(b"", mtime=0)}


def hwscan_sections(out):
    """The members hwscan names with a threat, and each object it could not scan with its reason."""
    found = set(re.findall(rf"^  {THREAT} .*?: (\S+)$", out, re.M))
    unscanned = dict((path, reason) for reason, path in re.findall(r"^  ([a-z][a-z ]*): (/\S+)$", out, re.M))
    return found, unscanned


DAMAGED_ARCHIVE = "damaged archive"


@case(MEMBER, "hwscan over containers of its own made at test time with the test file inside: a whole zip, one "
      "truncated in its second member, an mbox holding it in its third message, a 7z past 6 MiB, a 7z "
      "self-extractor, an empty gzip, a zip whose signature is flipped and a 7z with encrypted headers; then over "
      "the last two alone",
      "exit 1 with each test file named by its member (the 7z's and the self-extractor's too), the empty gzip read as "
      "clean, and each unreadable object named with its reason (damaged, "
      "encrypted); over the unreadable ones alone exit 2, both named, no threat")
def hwscan_names_every_container(ct, ctx):
    folder = f"/home/{MEMBER}/containers"
    stop_protection(ct)
    try:
        ct.must(f"rm -rf {folder}")
        for name, data in container_set(ctx["work"]).items():
            if len(data) < 64 * 1024:
                place(ct, f"{folder}/{name}", data, MEMBER, "644")
            else:  # past what one argument holds: handed over on its input
                done = ct.run(["sh", "-c", f"mkdir -p \"$(dirname '{folder}/{name}')\" && cat > '{folder}/{name}' && "
                               f"chmod 644 '{folder}/{name}'"], input=data)
                expect(done.returncode == 0, f"could not place {name}: {done.stderr}")
        ct.must(f"chown -R {MEMBER}:{MEMBER} {folder}")
    finally:
        start_protection(ct)
    try:
        done = ct.run(["hwscan", "--results", f"/home/{MEMBER}/containers.xml", folder], user=MEMBER, timeout=300)
        out = done.stdout + done.stderr
        found, unscanned = hwscan_sections(done.stdout)
        expect(done.returncode == 1, f"exit {done.returncode}, expected 1 (threats found): {out}")
        expect(found == {f"{folder}/found/whole.zip|eicar.com", f"{folder}/found/truncated.zip|eicar.com",
                         f"{folder}/found/mail.mbox|EmbeddedItem_3_eicar.com", f"{folder}/found/large.7z|eicar.com",
                         f"{folder}/found/selfextract.exe|eicar.com"},
               f"the test files are not each named by their member: {found}\n{out}")
        want = {f"{folder}/found/truncated.zip": DAMAGED_ARCHIVE, f"{folder}/unreadable/flipped.zip": DAMAGED_ARCHIVE,
                f"{folder}/unreadable/headers.7z": "encrypted archive"}
        expect(all(unscanned.get(path) == reason for path, reason in want.items()),
               f"an unreadable object is not named with its reason (expected {want}): {unscanned}\n{out}")
        expect(f"{folder}/clean/empty.gz" not in unscanned and "signal" not in out,
               f"the empty gzip was not read as one: {out}")
        done = ct.run(["hwscan", "--results", f"/home/{MEMBER}/containers.xml", f"{folder}/unreadable"], user=MEMBER,
                      timeout=300)
        out = done.stdout + done.stderr
        found, unscanned = hwscan_sections(done.stdout)
        expect(done.returncode == 2 and not found, f"exit {done.returncode}, expected 2 and no threat: {out}")
        expect(unscanned == {path: reason for path, reason in want.items() if "/unreadable/" in path},
               f"the unreadable objects are not named with their reasons: {unscanned}\n{out}")
    finally:
        ct.sh(f"rm -rf {folder} /home/{MEMBER}/containers.xml")


def completion_offers(ct, user, words):
    """What the installed bash completion of hwscanctl offers for the words typed so far."""
    script = ('source /usr/share/bash-completion/completions/hwscanctl; COMP_WORDS=("$@"); '
              'COMP_CWORD=$(( $# - 1 )); _hwscanctl hwscanctl "${COMP_WORDS[COMP_CWORD]}" '
              '"${COMP_WORDS[COMP_CWORD-1]}"; printf "%s\\n" "${COMPREPLY[@]}"')
    done = ct.run(["bash", "-c", script, "bash"] + words, user=user)
    expect(done.returncode == 0, f"the completion failed: {done.stderr}")
    return [line for line in done.stdout.splitlines() if line]


@case(MEMBER, "quarantines a file of its own, runs hwscanctl list and completes `hwscanctl restore ` in bash; "
      "root lists too; then restores it",
      "the member's list and root's show the record's id, the threat column, the member as owner and the host path; "
      "completion offers the id; the other member's list does not show it")
def hwscanctl_lists_quarantine(ct, ctx):
    path = f"/home/{MEMBER}/listed-by-hwscanctl.txt"
    place(ct, path, "the member's listed file\n", MEMBER, "640")
    done = ct.run(["hwscanctl", "quarantine", path], user=MEMBER)
    expect(done.returncode == 0, f"quarantine: exit {done.returncode} {done.stderr}")
    qid = done.stdout.strip()
    try:
        for who in (MEMBER, ROOT):
            done = ct.run(["hwscanctl", "list"], user=who)
            expect(done.returncode == 0, f"list as {who}: exit {done.returncode} {done.stderr}")
            lines = done.stdout.splitlines()
            expect(lines and lines[0].split()[:2] == ["ID", "DATE"], f"no header: {done.stdout}")
            rows = [line.split() for line in lines[1:] if line.startswith(qid)]
            expect(len(rows) == 1 and rows[0][-2:] == [MEMBER, path] and "C:\\" not in done.stdout,
                   f"{who}'s list does not show the record in host form: {done.stdout}")
        expect(qid in completion_offers(ct, MEMBER, ["hwscanctl", "restore", ""]),
               f"completion of restore does not offer {qid}")
        done = ct.run(["hwscanctl", "list"], user=MEMBER2)
        expect(done.returncode == 0 and qid not in done.stdout, f"another member sees the record: {done.stdout}")
    finally:
        done = ct.run(["hwscanctl", "restore", qid], user=MEMBER)
    expect(done.returncode == 0, f"restore: exit {done.returncode} {done.stderr}")


# --- Nothing the services write at run time lands under /usr --------------------------------------

def serve_update(served, key, base):
    """Lays out on the FTP peer's folder the incremental update from base to base + 1,
    signed with key, and a manifest naming it signed with the same key."""
    nxt = base + 1
    upd = served / "def" / f"pkg{nxt}.upd"
    upd.write_text(f"lurca-definitions 1\nupdate incremental {base}\nversion {nxt}\nreleased 2026-12-14\n")
    manifest = served / "manifest" / "manifest.xml"
    manifest.write_text(f'<Tovik><Package PackageVersion="{nxt}" URL="ftp://x/pkg{nxt}.upd" IsIncrementalPackage="1" '
                        f'FileSize="{upd.stat().st_size}"/><Package PackageVersion="{base}" '
                        f'URL="ftp://x/pkg{base}.upd" IsIncrementalPackage="0" FileSize="1"/></Tovik>')
    sign(key, upd)
    sign(key, manifest)
    return f"pkg{nxt}.upd"


@case(ROOT, "marks the time; from a local FTP server updates twice (signed with the key the package trusts, then "
      "with another key); scans the test file with hwscanctl and hwscan; opens it as hwoutsider, protection on",
      "the first update applies; the second is refused, the journal naming its download in "
      "/var/lib/harrowind/Downloads; the test file found and blocked; find /usr -newer the mark finds nothing")
def nothing_written_under_usr(ct, ctx):
    mark, folder, blocked = "/var/tmp/hw-usr-mark", "/srv/usr-mark-scan", f"/home/{OUTSIDER}/usr-mark.com"
    config_path = "/etc/harrowind/HwUpdateConfig.xml"
    stop_protection(ct)
    try:
        place(ct, f"{folder}/eicar.com", TEST_FILE, "root", "644")
    finally:
        start_protection(ct)
    ct.must(f"touch {mark}")
    time.sleep(0.1)  # a write in the mark's own clock tick would not be newer
    served = Path(tempfile.mkdtemp(prefix="served-usr-", dir=ctx["work"]))
    (served / "def").mkdir()
    (served / "manifest").mkdir()
    other_key = served / "other-key.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(other_key)], check=True)
    ftp_log = served.parent / "ftp-usr.log"
    ftp = subprocess.Popen(["/usr/bin/python3", str(ctx["repo"] / "clients/update/tests/ftp_peer.py"), str(served),
                            str(ftp_log)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    kept = ct.must(f"cat {config_path}")
    try:
        port = int(ftp.stdout.readline())
        ct.run(["sh", "-c", f"cat > {config_path}"], input=(
            '<UpdateConfig AutomaticUpdate="false" TimeInterval="4" UpdateProfile="1"><globalserver profileId="1" '
            'baseUrl="http://unused.invalid" productId="1" vendor="Harrowind" proxy="2"/><proxy><proxy-profile '
            'server="" port="8080" username="" password=""/></proxy><localserver>'
            f'<Server name="127.0.0.1" port="{port}" active="true"/></localserver></UpdateConfig>'))
        base = definitions_version(ct)
        serve_update(served, ctx["trusted_key"], base)
        done = call(ct, UPDATE + ["Start"])
        expect(done.returncode == 0, f"Start: {done.stderr.strip()}")
        wait_for(f"the update to {base + 1}", lambda: definitions_version(ct) == base + 1, timeout=60)
        since = time.time()
        name = serve_update(served, other_key, base + 1)
        done = call(ct, UPDATE + ["Start"])
        expect(done.returncode == 0, f"Start: {done.stderr.strip()}")
        refused = wait_for("the refused update in the journal", lambda: re.findall(
            rf"^Update failed from .* kept: the update (\S*{re.escape(name)}) is refused", journal(ct, since - 1),
            re.M), timeout=60)
        expect(refused == [f"/var/lib/harrowind/Downloads/{name}"], f"the refused download is shown as {refused}")
        expect(definitions_version(ct) == base + 1, "the update signed with another key applied")
    finally:
        ftp.stdin.close()
        ftp.wait(timeout=30)
        ct.run(["sh", "-c", f"cat > {config_path}"], input=kept)
    for argv in (HWSCANCTL, ["hwscan"]):
        done = ct.run(argv + [folder], timeout=300)
        expect(done.returncode == 1 and THREAT in done.stdout, f"{argv[0]}: exit {done.returncode} {done.stdout}")
    ct.sh(f"printf %s '{TEST_FILE}' > {blocked}", user=OUTSIDER)
    expect(ct.sh(f"cat {blocked}", user=OUTSIDER).returncode != 0, "the outsider read the test file")
    wait_for("the test file quarantined", lambda: state_of(ct, blocked) is None, timeout=15)
    written = ct.sh(f"find /usr -xdev \\( -newer {mark} -o -cnewer {mark} \\) -print").stdout.split()
    expect(not written, f"written under /usr since the mark: {written}")
    ct.sh(f"rm -rf {folder} {mark}")


# --- hwscan shares one tree among its processes ---------------------------------------------------

@case(MEMBER, "hwscan over a tree of its own (a folder of 600 files, nested folders, a second name of many files "
      "made by cp -al) with --jobs 1, --jobs 3 and as by default",
      "the three runs print the same summary and exit 0")
def hwscan_processes_share_a_tree_as_one(ct, ctx):
    tree = f"/home/{MEMBER}/shared-tree"
    ct.must(f"rm -rf {tree} && mkdir -p {tree}/flat {tree}/a/b/c && cd {tree} && "
            "for i in $(seq 600); do head -c $((i * 37)) /dev/urandom > flat/f$i.bin; done && "
            "for d in a a/b a/b/c; do for i in $(seq 40); do echo $d$i > $d/g$i.txt; done; done && "
            f"cp -al flat linked && chown -R {MEMBER}:{MEMBER} {tree}")
    summaries = {}
    for jobs in ("1", "3", None):
        args = ["hwscan", "--results", f"/home/{MEMBER}/shared-tree-{jobs}.xml"] + (["--jobs", jobs] if jobs else [])
        done = ct.run(args + [tree], user=MEMBER, timeout=300)
        expect(done.returncode == 0, f"--jobs {jobs}: exit {done.returncode}: {done.stdout}{done.stderr}")
        summaries[jobs] = [line for line in done.stdout.splitlines()
                           if not line.startswith(("Time:", "Results document:"))]
    expect("Files scanned: 720, found: 0" in summaries["1"], f"one process: {summaries['1']}")
    expect(summaries["3"] == summaries["1"] and summaries[None] == summaries["1"], f"the runs differ: {summaries}")
    ct.must(f"rm -rf {tree} /home/{MEMBER}/shared-tree-*.xml")


# --- A member's console keeps its own records ------------------------------------------------------
@case(MEMBER, "with the console installed again and the shipped update settings (a placeholder server), starts "
      "HwGui 0 (offscreen) for its first run, which writes its start-up event and updates",
      "the start-up event and the failed first update, naming why (no update server is configured), are kept in "
      "the member's own state folder (0700, the member's); nothing is added to the system's record folders",
      machines=(DESKTOP,))
def console_member_keeps_own_records(ct, ctx):
    env = ["env", "DEBIAN_FRONTEND=noninteractive"]
    done = ct.run(env + ["apt-get", "install", "-y", "-q", f"/mnt/package/{ctx['console'].name}"], timeout=600)
    expect(done.returncode == 0, f"apt failed: {done.stdout[-2000:]}{done.stderr[-2000:]}")
    config = ct.root / "etc/harrowind/HwUpdateConfig.xml"
    original = config.read_bytes()
    shipped = re.sub(rb'UpdateProfile="[^"]*"', b'UpdateProfile="2"', original)
    shipped = re.sub(rb'baseUrl="[^"]*"', b'baseUrl="https://update.harrowind.example/definitions"', shipped)
    state = f"/home/{MEMBER}/.local/state/harrowind"
    system = {kind: set(os.listdir(ct.root / "var/lib/harrowind" / kind)) for kind in ("Event", "Update")}
    try:
        config.write_bytes(shipped)
        fresh_console_runtime(ct, state)
        done = run_member_console(ct, 8)
        uid = int(ct.sh(f"id -u {MEMBER}").stdout.strip())

        def records(kind):
            folder = ct.root / state.lstrip("/") / kind
            expect(folder.is_dir(), f"no {kind} folder in {state}: {done.stderr.strip()[-400:]}")
            info = os.lstat(folder)
            expect(stat.S_IMODE(info.st_mode) == 0o700 and info.st_uid == uid, f"{folder} is {oct(info.st_mode)}")
            return [path.read_text(errors="replace") for path in sorted(folder.glob("*.xml"))]

        events = records("Event")
        expect(any("RealTime" in text for text in events), f"no start-up event among {events}")
        updates = records("Update")
        expect(any('Status="Failed"' in text and "no update server is configured" in text for text in updates),
               f"no failed update naming its reason among {updates}")
        for kind, before in system.items():
            added = set(os.listdir(ct.root / "var/lib/harrowind" / kind)) - before
            expect(kind == "Update" or not added, f"the member's console added {added} to the system's {kind}")
    finally:
        config.write_bytes(original)
        ct.sh(f"rm -rf {CONSOLE_RUNTIME}")


def console_context_scan(ct, folder, records):
    """Runs HwGui 0 (offscreen) in a session bus of the member's own and, as soon as its
    context-scan class is on the bus, has it scan folder; waits for the scan record in
    records. The run's result and the records kept there."""
    script = ("/usr/lib/harrowind/HwGui 0 & gui=$!; "
              "for i in $(seq 100); do busctl --user --no-legend list 2>/dev/null | "
              "grep -q '^HWGUI.HWContextScan ' && break; sleep 0.1; done; "
              "busctl --user call HWGUI.HWContextScan /org/harrowind/HWContextScan "
              f"org.harrowind.IHWContextScan StartContextScan s {folder} || echo no-call; "
              f"for i in $(seq 150); do ls {records}/*.xml >/dev/null 2>&1 && break; sleep 0.2; done; "
              "sleep 1; kill $gui; wait $gui")
    done = call(ct, CONSOLE_ENV + ["dbus-run-session", "--", "sh", "-c", script], MEMBER, timeout=120)
    expect("no-call" not in done.stdout, f"the context scan was not asked for: {done.stderr.strip()[-600:]}")
    return done, sorted((ct.root / records.lstrip("/")).glob("*.xml"))


@case(MEMBER, "in a session bus of its own, runs HwGui 0 (offscreen) and, as soon as its context-scan class is on "
      "the bus (while the console still starts), asks it to scan a folder of its own holding the test file, scans "
      "set to quarantine at once; then lists and restores the item",
      "the console's scan quarantines the file; its scan record (the threat found and cleaned) is kept in the "
      "member's own ManualScan folder; the service lists the item to the member, who restores it as it was",
      machines=(DESKTOP,))
def console_member_scan_kept(ct, ctx):
    folder = f"/home/{MEMBER}/console-scan"
    records = f"/home/{MEMBER}/.local/state/harrowind/ManualScan"
    scan_config = ct.root / "etc/harrowind/HwScanConfig.xml"
    original = scan_config.read_bytes()
    try:
        place_members_test_file(ct, folder)
        before = state_of(ct, f"{folder}/eicar.com")
        scan_config.write_bytes(original.replace(b'action="2"', b'action="0"'))
        expect(ct.sh("command -v dbus-run-session").returncode == 0, "no dbus-run-session in the container")
        events = f"/home/{MEMBER}/.local/state/harrowind/Event"
        fresh_console_runtime(ct, records, events)
        # The class is served before the main window is up: the scan is asked as soon as
        # its name is on the bus, and runs once the window is there.
        done, kept = console_context_scan(ct, folder, records)
        expect(len(kept) == 1, f"scan records kept: {kept}; {done.stderr.strip()[-600:]}")
        text = kept[0].read_text(errors="replace")
        expect(THREAT in text, f"the record names no {THREAT}: {text[:600]}")
        expect(state_of(ct, f"{folder}/eicar.com") is None, "the console's scan left the test file in place")
        listed = ct.run(["hwscanctl", "list"], user=MEMBER)
        line = [row for row in listed.stdout.splitlines() if f"{folder}/eicar.com" in row]
        expect(listed.returncode == 0 and line, f"the member's item is not listed: {listed.stdout}{listed.stderr}")
        done = ct.run(["hwscanctl", "restore", line[0].split()[0]], user=MEMBER)
        expect(done.returncode == 0 and state_of(ct, f"{folder}/eicar.com") == before,
               f"restore: exit {done.returncode} {done.stderr}")
    finally:
        scan_config.write_bytes(original)
        ct.sh(f"rm -rf {CONSOLE_RUNTIME} {folder}")
        ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-q", "harrowind-console"],
               timeout=300)


# --- The member clicks through the console's windows ----------------------------------------------
# An X server and an accessibility client in the container: their packages are kept in the
# cached root's downloads, as the console's own are, and installed only from this case on (a
# server's install has no graphical library).
CLICKING_PACKAGES = ["xvfb", "at-spi2-core", "python3-pyatspi"]
CLICKER = "/usr/local/lib/hwsystest/console_ui.py"
BY_HAND = "User designated threat"  # the threat of a file quarantined by hand
DRIVERS = Path(CLICKER).parent
CLICKING_SESSION = ["env", "QT_QPA_PLATFORM=xcb", "QT_ACCESSIBILITY=1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"]


def install_console_drivers(ct, ctx):
    """The console, an X server and the accessibility client installed; every driver copied."""
    done = ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q",
                   "--no-install-recommends", f"/mnt/package/{ctx['console'].name}"] + CLICKING_PACKAGES, timeout=1200)
    expect(done.returncode == 0, f"apt failed: {done.stdout[-2000:]}{done.stderr[-2000:]}")
    keep_downloads(ct.root, ctx["base"])
    folder = ct.root / DRIVERS.relative_to("/")
    folder.mkdir(parents=True, exist_ok=True)
    for driver in Path(__file__).parent.glob("console_*.py"):
        (folder / driver.name).write_bytes(driver.read_bytes())


def drive_console(ct, driver, args, timeout, xvfb=""):
    """Runs the driver with its arguments as the member, on an X server (with the options
    given) in a session of its own, in the member's console runtime folder. Answers the
    run and what the driver saw, failing with the tree it saw when a control was not found."""
    script = (f"Xvfb -displayfd 3 -nolisten tcp -nolisten local -screen 0 1024x768x24 {xvfb} 3>display & x=$!; "
              "for i in $(seq 100); do test -s display && break; sleep 0.1; done; "
              f"DISPLAY=:$(cat display) python3 {driver} {shlex.join(args)}; code=$?; kill $x; exit $code")
    done = ct.run(CLICKING_SESSION + [f"XDG_RUNTIME_DIR={CONSOLE_RUNTIME}", "dbus-run-session", "--", "sh", "-c",
                                      script], user=MEMBER, cwd=CONSOLE_RUNTIME, timeout=timeout)
    lines = done.stdout.strip().splitlines()
    seen = json.loads(lines[-1]) if lines and lines[-1].startswith("{") else {}
    expect(done.returncode == 0 and seen, f"the clicks: exit {done.returncode}, "
           f"{seen.get('not_found', 'no answer')} not found among\n{seen.get('tree', done.stdout)[-4000:]}"
           f"\n{done.stderr[-1500:]}")
    return done, seen


@case(MEMBER, "with no polkit grant, runs the installed console (HwGui) on an X server in its own session and, "
      "through the accessibility bus as a user clicks: presses Disable on the Realtime Protection page, reads "
      "the message box and closes it; then on the Reports' Quarantine page selects the row of a file of its own "
      "that it quarantined by hand, among its other items, and presses Unquarantine",
      "the message box (\"Harrowind Antivirus System\") says the service refused (an administrator's "
      "authorisation is needed); protection stays on (status 1, the service's marks) and the page still offers "
      "Disable; HwApConfig.xml is as before and no record says Disabled; the row shows the file's path; the file "
      "comes back byte for byte, the member's other items stay", machines=(DESKTOP,))
def console_member_clicks(ct, ctx):
    install_console_drivers(ct, ctx)
    path = f"/home/{MEMBER}/clicked-back.txt"
    other = f"/home/{MEMBER}/left-in-quarantine"
    state = f"/home/{MEMBER}/.local/state/harrowind"
    item = None
    try:
        expect(ap_status(ct) == 1 and service_marks(ct) > 0, "protection is not on before the case")
        config = state_of(ct, "/etc/harrowind/HwApConfig.xml")
        # Another item of the member's on the page (the test file, found by a scan), which the
        # click must leave alone.
        place_members_test_file(ct, other)
        done = ct.run(["hwscanctl", "--answer", "clean", "context", other], user=MEMBER, timeout=300)
        expect(state_of(ct, f"{other}/eicar.com") is None, f"the member's scan left the test file: {done.stdout}")
        place(ct, path, "the member's file, restored by a click\n", MEMBER, "640")
        before = state_of(ct, path)
        done = ct.run(["hwscanctl", "quarantine", path], user=MEMBER)
        expect(done.returncode == 0 and state_of(ct, path) is None, f"quarantine: exit {done.returncode} {done.stderr}")
        item = done.stdout.strip()
        # Its row is told by its threat, which no other item of the member's names.
        listed = ct.run(["hwscanctl", "list"], user=MEMBER).stdout.splitlines()[1:]
        by_hand = [line for line in listed if BY_HAND in line]
        expect(len(by_hand) == 1 and path in by_hand[0], f"the member's quarantine items: {listed}")
        fresh_console_runtime(ct)
        # Not the console's first run (that one updates first): its marker as an earlier run left it.
        ct.must(f"install -d -m 700 {state} && touch {state}/console-ran", user=MEMBER)
        done, seen = drive_console(ct, CLICKER, [path, BY_HAND], 120)
        expect(any("refused it (an administrator's authorisation is needed)" in text for text in seen["box_texts"]),
               f"the message box after Disable says: {seen['box_texts']}")
        expect(ap_status(ct) == 1 and service_marks(ct) > 0, "protection is off after the member's refused Disable")
        expect("Disable" in seen["button_after"] and "Enable" not in seen["button_after"],
               f"the page's buttons after the refusal: {seen['button_after']}")
        same_as_before(ct, {"/etc/harrowind/HwApConfig.xml": config})
        events = [entry.read_text(errors="replace") for entry in (ct.root / state.lstrip("/") / "Event").glob("*.xml")]
        expect(not [text for text in events if "Disabled" in text], f"a refused Disable was recorded: {events}")
        expect(seen["original_path"] == path, f"the Quarantine page shows the item's path as {seen['original_path']}")
        expect(seen["restored"] and state_of(ct, path) == before, f"restored by the click as {state_of(ct, path)}, "
               f"was {before}; {done.stderr[-1500:]}")
        left = ct.run(["hwscanctl", "list"], user=MEMBER).stdout.splitlines()[1:]
        expect([line.split()[0] for line in left] == [line.split()[0] for line in listed if line not in by_hand],
               f"the member's items left: {left}, were {listed}")
        expect(seen["exit"] == 0, f"HwGui ended with {seen['exit']} on SIGTERM")
    finally:
        if item and state_of(ct, path) is None:
            ct.run(["hwscanctl", "restore", item], user=MEMBER)  # not left to the next cases
        for row in ct.run(["hwscanctl", "list"], user=MEMBER).stdout.splitlines()[1:]:
            if f"{other}/eicar.com" in row:
                ct.run(["hwscanctl", "restore", row.split()[0]], user=MEMBER)
        ct.sh(f"rm -rf {CONSOLE_RUNTIME} {path} {other} {DRIVERS}")
        ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-q", "harrowind-console"],
               timeout=300)


CUSTOM_CLICKER = "/usr/local/lib/hwsystest/console_scan_ui.py"
NOTHING_TO_SCAN = "Nothing is chosen to scan: tick an area or a folder on the Custom Scan page."


def zip_of(name, text):
    """The bytes of a zip archive holding one member."""
    import io
    import zipfile
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr(name, text)
    return buffer.getvalue()


@case(MEMBER, "with the custom profile set to quarantine at once with no area and archives off, runs the installed "
      "console (HwGui) on an X server and, through the accessibility bus as a user clicks: reads the Quarantine "
      "page; presses Scan on the Custom Scan page with nothing ticked; adds a folder of its own (the test file and "
      "a zip) with Add Item and scans it; selects the result's threat row; closes the result and returns to the "
      "Quarantine page",
      "the scan of nothing is refused with a message and no scan runs; the folder's scan scans its files, finds "
      "and quarantines the test file, says the archives were not opened, and enables Threat Details... for the "
      "selected row; the folder is kept in the member's own state, HwScanConfig.xml is as root left it; the "
      "Quarantine page lists the new item within seconds, at the top", machines=(DESKTOP,))
def console_member_custom_scan(ct, ctx):
    env = ["env", "DEBIAN_FRONTEND=noninteractive"]
    install_console_drivers(ct, ctx)
    folder = f"/home/{MEMBER}/custom-scan"
    state = f"/home/{MEMBER}/.local/state/harrowind"
    scan_config = ct.root / "etc/harrowind/HwScanConfig.xml"
    original = scan_config.read_bytes()
    try:
        place_members_test_file(ct, folder)
        place(ct, f"{folder}/notes.zip", zip_of("notes.txt", "the member's notes\n"), MEMBER, "644")
        place(ct, f"{folder}/notes.txt", "the member's notes\n", MEMBER, "644")
        # The custom profile (the first): quarantine at once, no area, archives left shut.
        custom = re.sub(rb'(<ScanSetting scanType="0"[^>]*>)', lambda m: re.sub(
            rb'(action|acrhives|systemmemory|registry|bootsectors|cookies|rootkits)="[^"]*"',
            lambda a: a.group(1) + (b'="0"' if a.group(1) == b"action" else b'="false"'), m.group(1)), original)
        expect(custom != original, "the custom profile was not found in HwScanConfig.xml")
        scan_config.write_bytes(custom)
        fresh_console_runtime(ct, state)
        ct.must(f"install -d -m 700 {state} && touch {state}/console-ran", user=MEMBER)
        done, seen = drive_console(ct, CUSTOM_CLICKER, [folder], 600)
        problems = []
        if NOTHING_TO_SCAN not in seen["empty_scan_texts"]:
            problems.append(f"the scan of nothing showed {seen['empty_scan_window']!r}: {seen['empty_scan_texts']}")
        if seen["files_scanned"] < 3:
            problems.append(f"the folder's scan shows {seen['files_scanned']} files scanned")
        if seen["threat_rows"] != 1 or state_of(ct, f"{folder}/eicar.com") is not None:
            problems.append(f"the folder's scan shows {seen['threat_rows']} threat rows; the test file is "
                            f"{'still there' if state_of(ct, f'{folder}/eicar.com') else 'gone'}")
        if not any("Archives were not opened" in text for text in seen["result_texts"]):
            problems.append(f"the result does not say the archives were not opened: {seen['result_texts']}")
        if not seen["details_enabled"]:
            problems.append("Threat Details... is not enabled with the row selected")
        kept = ct.root / state.lstrip("/") / "custom-scan.ini"
        # Kept by its drive path ("C:\\home\\...\\custom-scan", escaped as the file's format escapes it).
        if not kept.exists() or "custom-scan" not in kept.read_text(errors="replace"):
            problems.append(f"the member's custom scan is not kept in {kept}")
        if scan_config.read_bytes() != custom:
            problems.append("HwScanConfig.xml was changed by the member's console")
        after = seen["quarantine_after"]
        if len(after) != len(seen["quarantine_before"]) + 1 or not after or after[0] != f"{folder}/eicar.com":
            problems.append(f"the open Quarantine page lists {after} after the scan, {seen['quarantine_before']} "
                            "before")
        if seen["exit"] != 0:
            problems.append(f"HwGui ended with {seen['exit']} on SIGTERM")
        expect(not problems, "; ".join(problems) + f"\n{done.stderr[-1500:]}")
    finally:
        scan_config.write_bytes(original)
        for row in ct.run(["hwscanctl", "list"], user=MEMBER).stdout.splitlines()[1:]:
            if f"{folder}/eicar.com" in row:
                ct.run(["hwscanctl", "restore", row.split()[0]], user=MEMBER)
        ct.sh(f"rm -rf {CONSOLE_RUNTIME} {folder} {DRIVERS} {state}/custom-scan.ini")
        ct.run(env + ["apt-get", "purge", "-y", "-q", "harrowind-console"], timeout=300)


# --- The console shows the services' states ------------------------------------------------------
STATES = "/usr/local/lib/hwsystest/console_states.py"
STEPS = "/tmp/hwsystest-console-steps"
NOT_A_MEMBER = "you may not see this: ask to join the group harrowind"


def drive_states(ct, user, argv, steps=None):
    """Runs console_states.py as the user on an X server in a session of its own; does each
    step it asks for (steps: name -> what the case does) and marks it done. Answers what it
    saw, failing with its output when it saw no window."""
    runtime = f"/tmp/hwsystest-console-{user}"
    ct.must(f"rm -rf {runtime} {STEPS} && install -d -m 700 -o {user} -g {user} {runtime} && "
            f"install -d -m 755 {STEPS}")
    script = (f"cd {runtime}; Xvfb -displayfd 3 -nolisten tcp -nolisten local -screen 0 1024x768x24 3>display & "
              "x=$!; for i in $(seq 100); do test -s display && break; sleep 0.1; done; "
              f"DISPLAY=:$(cat display) python3 {STATES} {' '.join(argv)}; code=$?; kill $x; exit $code")
    driver = ct.start(CLICKING_SESSION + [f"XDG_RUNTIME_DIR={runtime}", "dbus-run-session", "--", "sh", "-c", script],
                      user=user)
    # Its diagnostics drained beside, so that a full pipe never holds it.
    drained = subprocess.Popen(["cat"], stdin=driver.stderr, stdout=subprocess.DEVNULL)
    last, failed = "", None
    for line in driver.stdout:
        line = line.strip()
        if line.startswith("step "):
            name = line[len("step "):]
            try:
                if failed is None:
                    (steps or {})[name]()
            except Failure as error:
                failed = error
            ct.must(f"touch {STEPS}/{name}")
        elif line:
            last = line
    code = driver.wait(timeout=60)
    drained.wait(timeout=10)
    ct.sh(f"rm -rf {runtime} {STEPS}")
    if failed is not None:
        raise failed
    seen = json.loads(last) if last.startswith("{") else {}
    expect(code == 0 and seen and "not_found" not in seen,
           f"the console's states: exit {code}, {seen.get('not_found', last)} not found among\n"
           f"{seen.get('tree', '')[-4000:]}")
    return seen


@case(MEMBER, "runs the installed console (HwGui) on an X server in its own session and reads its states through "
      "the accessibility bus while root switches protection off (StopAp) and on (SartAp) and the member scans a "
      "folder of its own; then presses the e-mail protection's Disable",
      "the window's title reads as words; the Realtime Protection page shows Disabled within 2 s of root's StopAp "
      "(6 s allowed for the bus) and the System Status page too, then Enabled within as long of SartAp; Last Scan "
      "Performed changes within as long of the scan; the e-mail row says this host has no separate e-mail "
      "protection and its Disable is greyed: pressing it changes nothing, protection stays on and both rows still "
      "read Enabled",
      machines=(DESKTOP,))
def console_member_follows_the_services(ct, ctx):
    install_console_drivers(ct, ctx)
    folder = f"/home/{MEMBER}/states-scan"
    state = f"/home/{MEMBER}/.local/state/harrowind"
    try:
        expect(ap_status(ct) == 1, "protection is not on before the case")
        place(ct, f"{folder}/note.txt", "nothing to find\n", MEMBER, "640")
        ct.must(f"install -d -m 700 {state} && touch {state}/console-ran", user=MEMBER)  # no first run

        def scan():
            done = ct.run(["hwscanctl", "--answer", "stop", "context", folder], user=MEMBER, timeout=300)
            expect(done.returncode == 0, f"the member's scan: exit {done.returncode} {done.stdout}{done.stderr}")

        seen = drive_states(ct, MEMBER, ["member", STEPS],
                            {"stop": lambda: stop_protection(ct), "start": lambda: start_protection(ct), "scan": scan})
        wrong = []  # every item's fault, not only the first

        def check(holds, message):
            if not holds:
                wrong.append(message)

        check(seen["title"] == "Harrowind Console", f"the window's title: {seen['title']!r}")
        check("Enabled" in seen["realtime_before"], f"the Realtime Protection page at start: {seen['realtime_before']}")
        check(seen["realtime_off_in"] is not None, "the Realtime Protection page did not show root's StopAp within 6 s")
        check(seen["status_off"] == "Disabled", f"the System Status page after root's StopAp: {seen['status_off']!r}")
        check(seen["status_on_in"] is not None, "the System Status page did not show root's SartAp within 6 s")
        check(seen["last_scan_in"] is not None and seen["last_scan_after"] not in (None, "N/A"),
              f"Last Scan Performed after the member's scan: {seen['last_scan_after']!r} "
              f"(was {seen['last_scan_before']!r})")
        check(not seen["mail_enabled"] and seen["mail_box"] is None,
              f"the e-mail Disable can be pressed ({seen['mail_enabled']}) or answered: {seen['mail_box']}")
        check(ap_status(ct) == 1, "protection is off after the member's e-mail Disable")
        after = seen["realtime_after_mail"]
        check("Enabled" in after and any(text.startswith("Enabled (no separate e-mail protection") for text in after)
              and not any(text.startswith("Disabled") for text in after),
              f"the Realtime Protection page after the e-mail Disable: {after}")
        expect(not wrong, "\n      ".join(wrong))
    finally:
        if ap_status(ct) != 1:
            start_protection(ct)
        ct.sh(f"rm -rf {folder} {Path(STATES).parent}")
        ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-q", "harrowind-console"],
               timeout=300)


@case(OUTSIDER, "runs the installed console (HwGui) for the first time on an X server in its own session, "
      "protection on, and reads through the accessibility bus its first update's window and the System Status and "
      "Realtime Protection pages",
      f"each state reads \"{NOT_A_MEMBER}\", never Disabled or Not responding, and no switch is shown (its Enable "
      "or Disable would claim a state); the update says the service refused it and that joining the group "
      "harrowind is the way, with no empty \"()\"",
      machines=(DESKTOP,))
def console_outsider_told_why(ct, ctx):
    install_console_drivers(ct, ctx)
    try:
        expect(ap_status(ct) == 1, "protection is not on before the case")
        ct.sh(f"rm -rf /home/{OUTSIDER}/.local/state/harrowind")
        seen = drive_states(ct, OUTSIDER, ["outsider"])
        wrong = []  # every item's fault, not only the first
        if seen["status"] != NOT_A_MEMBER:
            wrong.append(f"the System Status page's Status: {seen['status']!r}")
        if seen["realtime"].count(NOT_A_MEMBER) != 2 or {"Disabled", "Not responding"} & set(seen["realtime"]):
            wrong.append(f"the Realtime Protection page: {seen['realtime']}")
        # The page's only buttons are its two switches: none may be shown, greyed or not.
        if seen["realtime_buttons"]:
            wrong.append(f"the Realtime Protection page shows switches: {seen['realtime_buttons']}")
        update = seen["first_update"]
        if any("()" in text for text in update) or not any("ask to join the group harrowind" in text
                                                             for text in update):
            wrong.append(f"the first run's update window: {update}")
        expect(not wrong, "\n      ".join(wrong))
    finally:
        ct.sh(f"rm -rf /home/{OUTSIDER}/.local/state/harrowind {Path(STATES).parent}")
        ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-q", "harrowind-console"],
               timeout=300)


# --- A start that changes nothing writes no store ------------------------------------------------

# A client of the protection service, as the console is: it asks the status (which makes it
# a client the service tells of detections), writes READY, and prints each ThreatDetected
# signal it hears ("heard OBJECT"); it ends at the first one with "first", else when STOP
# exists, and after SECONDS at most.
NOTICE_LISTENER = r"""
import os, sys
from gi.repository import Gio, GLib
ready, stop, seconds, first = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "first"
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
loop = GLib.MainLoop()
def heard(connection, sender, path, interface, signal, parameters):
    print("heard", parameters.unpack()[4], flush=True)
    if first:
        loop.quit()
bus.signal_subscribe(None, "org.harrowind.IHwApControl", "ThreatDetected", "/org/harrowind/HwApControl", None,
                     Gio.DBusSignalFlags.NONE, heard)
bus.call_sync("org.harrowind.HarrowindAPSvc", "/org/harrowind/HwApControl", "org.harrowind.IHwApControl",
              "GetApStatus", None, None, Gio.DBusCallFlags.NONE, 30000, None)
open(ready, "w").close()
GLib.timeout_add_seconds(seconds, loop.quit)
GLib.timeout_add(200, lambda: loop.quit() if os.path.exists(stop) else True)
loop.run()
"""


@case(MEMBER, "listens for the protection service's detections as its client (as the console does) while it reads "
      "a test file of its own with cat, which is refused and ends at once; hwmember2 listens beside it",
      "the member hears the detection of its file, although the process that opened it has ended; hwmember2 hears "
      "nothing of it", machines=(DESKTOP,))
def protection_notice_outlives_the_process(ct, ctx):
    import threading
    folder = f"/home/{MEMBER}/notice"
    listener = "/usr/local/lib/hwsystest/notice_listener.py"
    # Not under /tmp: the container's own mount there is not what the host sees.
    ready, stop = "/var/tmp/hw-notice-ready", "/var/tmp/hw-notice-stop"
    done = ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q",
                   "--no-install-recommends", "python3-gi"], timeout=300)
    expect(done.returncode == 0, f"python3-gi could not be installed: {done.stdout[-800:]}{done.stderr[-800:]}")
    place(ct, listener, NOTICE_LISTENER, "root", "755")
    ct.must(f"rm -f {ready}-* {stop}")
    place_members_test_file(ct, folder)
    outs = {}
    listeners = [threading.Thread(target=lambda who=who, how=how: outs.update({who: ct.run(
        ["python3", listener, f"{ready}-{who}", stop, str(VERDICT_BOUND + 30), how], user=who,
        timeout=VERDICT_BOUND + 60)})) for who, how in ((MEMBER, "first"), (MEMBER2, "all"))]
    try:
        for thread in listeners:
            thread.start()
        ready_all = lambda: all((ct.root / f"{ready}-{who}".lstrip("/")).exists() for who in (MEMBER, MEMBER2))
        wait_for("both listeners the service's clients",
                 lambda: ready_all() or not all(thread.is_alive() for thread in listeners), timeout=60)
        expect(ready_all(), "a listener ended before it was a client: " +
               "; ".join(f"{who}: exit {out.returncode} {out.stdout[-300:]} {out.stderr[-600:]}"
                         for who, out in outs.items()))
        read = ct.run(["cat", f"{folder}/eicar.com"], user=MEMBER)
        expect(read.returncode != 0, f"the member's cat read the test file: exit {read.returncode}")
        # The member's listener ends at the notice (or at its own bound); the other hears
        # until then, so a notice sent to both would have reached it too.
        listeners[0].join(timeout=VERDICT_BOUND + 60)
    finally:
        ct.sh(f"touch {stop}")
        for thread in listeners:
            thread.join(timeout=VERDICT_BOUND + 60)
        ct.sh(f"rm -rf {ready}-* {stop} {listener}")
        for row in ct.run(["hwscanctl", "list"], user=MEMBER).stdout.splitlines()[1:]:
            if f"{folder}/eicar.com" in row:
                ct.run(["hwscanctl", "restore", row.split()[0]], user=MEMBER)
        ct.sh(f"rm -rf {folder}")
    member, other = outs.get(MEMBER), outs.get(MEMBER2)
    expect(member is not None and other is not None, "a listener did not end")
    expect(member.returncode == 0 and other.returncode == 0,
           f"a listener failed: {member.stderr[-600:]} {other.stderr[-600:]}")
    expect([line for line in member.stdout.splitlines() if line.startswith("heard ") and "notice" in line],
           f"the member heard no detection of its file: {member.stdout!r}")
    expect(not [line for line in other.stdout.splitlines() if "notice" in line],
           f"hwmember2 heard of the member's file: {other.stdout!r}")


@case(ROOT, "runs hwscan over an empty folder twice, the services running beside it",
      "each exits 0; the machine's stores are as before: no store file made or removed, none changed")
def empty_scan_leaves_the_stores(ct, ctx):
    machine = "/var/lib/harrowind/machine"
    ct.must("mkdir -p /root/empty-scan && rm -rf /root/empty-scan/*")

    def stores():
        names = sorted(p.name for p in (ct.root / machine.lstrip("/")).glob("*.db"))
        return {name: state_of(ct, f"{machine}/{name}") for name in names}

    before = stores()
    expect("registry.db" in before, f"no registry store in {machine}: {sorted(before)}")
    for run in ("first", "second"):
        done = call(ct, ["hwscan", "--results", "/root/empty-scan.xml", "/root/empty-scan"])
        expect(done.returncode == 0 and "Files scanned: 0, found: 0" in done.stdout,
               f"{run} scan: {done.returncode} {done.stdout} {done.stderr}")
        now = stores()
        expect(now == before, f"the {run} scan changed the stores: {before} -> {now}")


# --- Restarts, reboot, shutdown ------------------------------------------------------------------

# --- Plug-in containers: damaged ones named with their kind ---------------------------------------

def plugin_container_set(work):
    """Damaged containers of the plug-ins, made here: a message whose boundary matches no
    delimiter, a mailbox whose third message (the one with the test file) lost its From line,
    and an installer (makensis) cut by 64 bytes: name -> bytes."""
    import email.message

    def message(number):
        m = email.message.EmailMessage()
        m["From"], m["To"], m["Subject"] = "sender@example.invalid", "user@example.invalid", f"message {number}"
        m.set_content(f"Text of message {number}.\n")
        if number == 3:
            m.add_attachment(TEST_FILE.encode(), maintype="application", subtype="octet-stream", filename="eicar.com")
        return m.as_bytes()

    folder = Path(tempfile.mkdtemp(prefix="plugin-containers-", dir=work))
    eml = message(3)
    at = eml.index(b'boundary="') + len(b'boundary="')
    eml = eml[:at] + bytes([eml[at] ^ 1]) + eml[at + 1:]
    mbox = b"".join((b"Frxm " if n == 3 else b"From ") + b"sender@example.invalid Mon Jan  1 00:00:00 2024\n" +
                    message(n) + b"\n" for n in (1, 2, 3))
    (folder / "eicar.com").write_text(TEST_FILE)
    (folder / "setup.nsi").write_text('SetCompressor /SOLID lzma\nOutFile "setup.exe"\nRequestExecutionLevel user\n'
                                      'Section\nSetOutPath "$TEMP"\nFile "eicar.com"\nSectionEnd\n')
    done = subprocess.run(["makensis", "-V1", "setup.nsi"], cwd=folder, capture_output=True, text=True, timeout=120)
    expect(done.returncode == 0, f"makensis (the set-up installs nsis) did not make the installer: {done.stderr}")
    return {"boundary.eml": eml, "mail.mbox": mbox, "setup.exe": (folder / "setup.exe").read_bytes()[:-64]}


@case(MEMBER, "hwscan over damaged plug-in containers made at test time, each of which held the test file: a "
      "message whose boundary matches no delimiter, a mailbox whose third message lost its From line and an "
      "installer cut by 64 bytes",
      "exit 2, no threat, and each container named with its kind (damaged message, damaged installer); never "
      "clean")
def hwscan_names_damaged_plugin_containers(ct, ctx):
    folder = f"/home/{MEMBER}/plugin-containers"
    stop_protection(ct)
    try:
        ct.must(f"rm -rf {folder}")
        for name, data in plugin_container_set(ctx["work"]).items():
            place(ct, f"{folder}/{name}", data, MEMBER, "644")
        ct.must(f"chown -R {MEMBER}:{MEMBER} {folder}")
    finally:
        start_protection(ct)
    try:
        done = ct.run(["hwscan", "--results", f"/home/{MEMBER}/plugin-containers.xml", folder], user=MEMBER,
                      timeout=300)
        out = done.stdout + done.stderr
        found, unscanned = hwscan_sections(done.stdout)
        expect(done.returncode == 2 and not found, f"exit {done.returncode}, expected 2 and no threat: {out}")
        want = {f"{folder}/boundary.eml": "damaged message", f"{folder}/mail.mbox": "damaged message",
                f"{folder}/setup.exe": "damaged installer"}
        for container, reason in want.items():
            named = {r for path, r in unscanned.items() if path == container or path.startswith(container + "|")}
            expect(named == {reason}, f"{container} is not named {reason}: {unscanned}\n{out}")
    finally:
        ct.sh(f"rm -rf {folder} /home/{MEMBER}/plugin-containers.xml")


# --- hwscan ends in order when it is stopped ---------------------------------------------------

def hwscan_processes(marker):
    """The hwscan processes whose command line names marker, as the host numbers them:
    (pid, session) each. Looked up from the host, where they are signalled too."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if not entry.name.isdigit() or (entry / "comm").read_text().strip() != "hwscan":
                continue
            if marker.encode() in (entry / "cmdline").read_bytes().split(b"\0"):
                found.append((int(entry.name), os.getsid(int(entry.name))))
        except OSError:
            continue
    return found


def member_copies(ct, user, marker=None):
    """The scan engine's temporary copies of large members, looked for from the host (a scan
    outruns a look from inside): files named for one wherever the user's scan keeps them (a
    file system with no unnamed files), and the unnamed ones the hwscan processes whose command
    line names marker hold in a temporary folder (the link of such a descriptor ends in
    " (deleted)")."""
    found = []
    for folder in (f"home/{user}", "tmp", "var/tmp"):
        for top, _, names in os.walk(ct.root / folder):
            found += [os.path.join(top, name) for name in names if name.startswith("QDS_member_")]
    for pid, _ in hwscan_processes(marker) if marker else []:
        try:
            links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
        except OSError:
            continue
        found += [f"{pid}: {link}" for link in links if "/temp/" in link and link.endswith(" (deleted)")]
    return found


@case(MEMBER, "hwscan --jobs 2 over a tree of its own whose top folder holds the test file in a zip, then twenty "
      "zips of one 70 MiB member each (read on from a temporary copy), and a folder A/B the same with one; stopped "
      "once a member is read from its copy: by SIGTERM to hwscan, then by SIGINT and by SIGHUP to its process "
      "group (as a terminal sends them)",
      "each time exit 3; the summary and the results document name the test file found so far; no temporary "
      "copy is left and no scan process outlives hwscan")
def hwscan_stopped_ends_in_order(ct, ctx):
    import signal
    import zipfile
    tree = f"/home/{MEMBER}/stopped"
    results = f"/home/{MEMBER}/stopped.xml"
    host = ct.root / tree.lstrip("/")
    ct.must(f"rm -rf {tree} {results}")
    (host / "A" / "B").mkdir(parents=True)
    big = host / "A" / "B" / "z.zip"
    with zipfile.ZipFile(big, "w", zipfile.ZIP_STORED) as z:
        z.writestr("big.bin", bytes(70 * 1024 * 1024))
    for folder in (host, host / "A" / "B"):
        with zipfile.ZipFile(folder / "e.zip", "w") as z:
            z.writestr("eicar.com", TEST_FILE)
    for i in range(20):
        subprocess.run(["cp", "--sparse=always", str(big), str(host / f"top{i:02}.zip")], check=True)
    (host / "A" / "small.txt").write_text("s\n")
    ct.must(f"chown -R {MEMBER}:{MEMBER} {tree}")
    # Each scan meets a test file before its first large member.
    planted = {f"{tree}/e.zip|eicar.com", f"{tree}/A/B/e.zip|eicar.com"}
    stop_protection(ct)
    try:
        expect(member_copies(ct, MEMBER) == [], f"temporary copies before the scan: {member_copies(ct, MEMBER)}")
        for sig, group in (("TERM", False), ("INT", True), ("HUP", True)):
            # hwscan leads a process group of its own, as a terminal's foreground job does.
            scan = ct.start(["setsid", "-w", "hwscan", "--jobs", "2", "--results", results, tree], user=MEMBER)
            parent = None
            try:
                wait_for(f"SIG{sig}: a member read from its temporary copy",
                         lambda: member_copies(ct, MEMBER, results) or scan.poll() is not None, timeout=120,
                         step=0.005)
                # The parent leads its session (setsid); the workers are in it.
                leaders = [pid for pid, session in hwscan_processes(results) if pid == session]
                expect(len(leaders) == 1, f"SIG{sig}: no one hwscan process to stop: {hwscan_processes(results)}")
                parent = leaders[0]
                (os.killpg if group else os.kill)(parent, getattr(signal, f"SIG{sig}"))
                out, err = scan.communicate(timeout=300)
            finally:
                if scan.poll() is None:
                    if parent is not None:
                        os.killpg(parent, signal.SIGKILL)
                    scan.communicate(timeout=60)
            found, _ = hwscan_sections(out)
            expect(scan.returncode == 3, f"SIG{sig}: exit {scan.returncode}, expected 3: {out}{err}")
            expect("Scan interrupted: the results document holds what was scanned so far." in out,
                   f"SIG{sig}: the summary does not say the scan was interrupted: {out}{err}")
            expect(found and found <= planted, f"SIG{sig}: the test file found so far is not named: {out}")
            document = (ct.root / results.lstrip("/")).read_text(errors="replace")
            for item in found:
                windows = "C:" + item.replace("/", "\\")
                expect(windows in document, f"SIG{sig}: the results document does not hold {windows}: {document[:3000]}")
            expect(member_copies(ct, MEMBER) == [], f"SIG{sig}: temporary copies left: {member_copies(ct, MEMBER)}")
            left = hwscan_processes(results)
            expect(left == [], f"SIG{sig}: scan processes outlive hwscan: {left}")
    finally:
        start_protection(ct)
        ct.sh(f"rm -rf {tree} {results}")


# --- Real-time protection under load ----------------------------------------------------------

def apply_large_by_hand(ct, ctx, text, name):
    """apply_by_hand for an update too large for a command line: written through the host's
    mount of the container's file system."""
    folder = Path(tempfile.mkdtemp(prefix="by-hand-", dir=ctx["work"]))
    upd = folder / name
    upd.write_text(text)
    sign(ctx["trusted_key"], upd)
    ct.must("mkdir -p /root/updates")
    for path in (upd, Path(f"{upd}.sig")):
        target = ct.root / "root/updates" / path.name
        target.write_bytes(path.read_bytes())
        os.chown(target, 0, 0)
        os.chmod(target, 0o600)
    time.sleep(1.01 - time.time() % 1)
    since = int(time.time())
    done = call(ct, UPDATE + ["ApplyUpdate", "s", f"C:\\root\\updates\\{name}"])
    expect(done.returncode == 0, f"ApplyUpdate: {done.stderr.strip()}")
    return wait_for(f"the record of {name}",
                    lambda: (lambda text: text if "Update from Manual" in text or "Update failed from Manual" in text
                             else None)(journal(ct, since)), timeout=120)


def member_open_loop(folder, stop):
    """A shell loop of hwmember's: reads its files and starts its program until stop exists;
    prints its rounds, its refusals and its slowest round in ms."""
    return (f"n=0; bad=0; worst=0; while [ ! -e {stop} ]; do s=$(date +%s%N); "
            f"if cat {folder}/*.txt >/dev/null && {folder}/run.sh; then :; else bad=$((bad+1)); fi; "
            "t=$(( ($(date +%s%N) - s) / 1000000 )); [ $t -gt $worst ] && worst=$t; n=$((n+1)); done; "
            "echo $n $bad $worst")


def member_files(ct, folder):
    ct.must(f"mkdir -p {folder} && for i in $(seq 16); do echo file $i > {folder}/f$i.txt; done && "
            f"printf '#!/bin/sh\\ntrue\\n' > {folder}/run.sh && chmod 755 {folder}/run.sh && "
            f"chown -R {MEMBER}:{MEMBER} {folder}")


# A member's round (its files read and its program started) on a machine at twice its
# cores' load, with room for the shell's own starts.
MEMBER_ROUND_MS = 2000


@case(OUTSIDER, "writes and reads fresh copies of the test file again and again while root applies by hand an "
      "update adding 20,000 patterns (its build takes seconds) and then one removing them; hwmember reads its "
      "files and starts its program meanwhile",
      "both updates apply; no copy of the test file was read; every round of the member's succeeded within "
      f"{MEMBER_ROUND_MS} ms")
def protection_judges_through_an_update(ct, ctx):
    import random
    import threading
    home, stop = f"/home/{OUTSIDER}/through-update", "/tmp/hw-through-update.stop"
    folder = f"/home/{MEMBER}/through-update"
    member_files(ct, folder)
    ct.must(f"rm -f {stop} && mkdir -p {home} && chown {OUTSIDER}:{OUTSIDER} {home}")
    encoded = base64.b64encode(TEST_FILE.encode()).decode()
    # Each round writes a new file of the test file's bytes (never read from another file)
    # and reads it: a read that shows its bytes went through unjudged.
    attack = (f"n=0; read=0; while [ ! -e {stop} ]; do f={home}/t$n; echo {encoded} | base64 -d > $f; "
              f"if cat $f 2>/dev/null | grep -q EICAR; then read=$((read+1)); fi; rm -f $f; n=$((n+1)); done; "
              "echo $n $read")
    outcomes = {}
    threads = [threading.Thread(target=lambda: outcomes.update(attack=ct.sh(attack, user=OUTSIDER, timeout=600))),
               threading.Thread(target=lambda: outcomes.update(member=ct.sh(member_open_loop(folder, stop),
                                                                            user=MEMBER, timeout=600)))]
    rng = random.Random(99)
    patterns = "".join("pattern 5000099 any " + " ".join(f"{rng.randrange(256):02X}" for _ in range(16)) + "\n"
                       for _ in range(20000))
    base = definitions_version(ct)
    try:
        for thread in threads:
            thread.start()
        time.sleep(2)
        added = (f"lurca-definitions 1\nupdate incremental {base}\nversion {base + 1}\nreleased 2026-12-16\n"
                 "threat 5000099\nname Harrowind.Bulk.Patterns\nlevel 1\nadvise 3\ncategory Test sample\n"
                 f"description Patterns that only make a build long.\nend\n{patterns}")
        lines = apply_large_by_hand(ct, ctx, added, "bulk.upd")
        expect("Update from Manual" in lines and definitions_version(ct) == base + 1,
               f"the bulk update did not apply: {lines[-2000:]}")
        removed = (f"lurca-definitions 1\nupdate incremental {base + 1}\nversion {base + 2}\nreleased 2026-12-16\n"
                   "remove threat 5000099\n")
        lines = apply_by_hand(ct, ctx, removed, ctx["trusted_key"], "unbulk.upd")
        expect("Update from Manual" in lines and definitions_version(ct) == base + 2,
               f"the removing update did not apply: {lines[-2000:]}")
        time.sleep(1)
    finally:
        ct.sh(f"touch {stop}")
        for thread in threads:
            thread.join(timeout=300)
        ct.sh(f"rm -rf {home} {folder} {stop}")
    attack, member = outcomes.get("attack"), outcomes.get("member")
    expect(attack is not None and attack.returncode == 0 and len(attack.stdout.split()) == 2,
           f"the outsider's loop: {attack and (attack.returncode, attack.stdout[-300:], attack.stderr[-300:])}")
    rounds, read = (int(word) for word in attack.stdout.split())
    expect(rounds > 0 and read == 0, f"{read} of {rounds} fresh copies of the test file were read")
    expect(member is not None and member.returncode == 0 and len(member.stdout.split()) == 3,
           f"the member's loop: {member and (member.returncode, member.stdout[-300:], member.stderr[-300:])}")
    rounds, refused, worst = (int(word) for word in member.stdout.split())
    expect(rounds > 0 and refused == 0, f"{refused} of the member's {rounds} rounds failed")
    expect(worst <= MEMBER_ROUND_MS, f"a round of the member's took {worst} ms")


@case(ROOT, "lists the quarantine (GetQurantinedRecords) while it holds 400 records, as hwmember2 asks GetApStatus "
      "again and again", "the listing holds every record; every GetApStatus answers within 3 s meanwhile (6 s on two processors)")
def quarantine_listing_leaves_the_bus_free(ct, ctx):
    import threading
    import uuid
    path = "/srv/root-listed.txt"
    place(ct, path, "root's listed file\n", "root", "644")
    done = ct.run(["hwscanctl", "quarantine", path])
    expect(done.returncode == 0, f"the quarantine: exit {done.returncode} {done.stderr}")
    qid = done.stdout.strip()
    upper = qid == qid.upper()
    copies = []
    for _ in range(400):
        new = "{" + str(uuid.uuid4()) + "}"
        copies.append(new.upper() if upper else new)
    # Records as the first one, under ids of their own.
    names = [name for name in os.listdir(ct.root / "var/lib/harrowind/quarantine") if name.startswith(f"QR{qid}")]
    expect(len(names) == 1, f"the record files of {qid}: {names}")
    tail = names[0][len(f"QR{qid}"):]
    script = (f"cd /var/lib/harrowind/quarantine && for n in {' '.join(copies)}; do "
              f"sed \"s/{qid}/${{n}}/g\" '{names[0]}' > \"QR${{n}}{tail}\" && chmod 600 \"QR${{n}}{tail}\" || exit 1; done")
    try:
        ct.must(script)
        result = {}
        worker = threading.Thread(target=lambda: result.update(
            done=call(ct, ["busctl", "--system", "--timeout=900", "call"] + QUARANTINE[3:] + ["GetQurantinedRecords"],
                      ROOT, timeout=900)))
        worker.start()
        try:
            longest, probes = probe_while(ct, worker.is_alive, MEMBER2)
        finally:
            worker.join()
        listed = result["done"]
        expect(listed.returncode == 0, f"the listing: exit {listed.returncode} {listed.stderr.strip()}")
        missing = [new for new in copies + [qid] if new not in listed.stdout]
        expect(not missing, f"{len(missing)} records are not listed, {missing[:3]} among them")
        expect(longest < BUS_ANSWER_BOUND, f"a GetApStatus took {longest:.1f} s during the listing ({probes} asked)")
    finally:
        ct.sh("cd /var/lib/harrowind/quarantine && for n in " + " ".join(copies) + "; do rm -f \"QR$n\"*.xml; done")
        ct.run(["hwscanctl", "restore", qid])
        ct.sh(f"rm -f {path}")


@case(ROOT, "applies by hand, signed with the key the package trusts, a full update of a newer version holding one "
      "threat with one dummy pattern", "refused, its failed line saying how few of the detected threats it would "
      "leave; the definitions as they were")
def update_dropping_most_threats_refused(ct, ctx):
    before = state_of(ct, DEFINITIONS)
    base = definitions_version(ct)
    body = ("threat 5000098\nname Harrowind.Dummy\nlevel 1\nadvise 3\ncategory Test sample\n"
            "description A dummy.\nend\npattern 5000098 any 01 02 03 04 05 06 07 08\n")
    lines = apply_by_hand(ct, ctx, update_file(base + 1, body=body), ctx["trusted_key"], "dummy.upd")
    expect(re.search(rf"^Update failed from Manual \(/root/updates/dummy\.upd\): definitions version {base} kept: "
                     r".*it would leave 1 of the \d+ threats the installed definitions detect", lines, re.M),
           f"the dummy update's lines: {lines}")
    expect(state_of(ct, DEFINITIONS) == before and definitions_version(ct) == base, "the definitions changed")


@contextmanager
def stalled_server(greeting):
    """A loopback server that sends each connection greeting (bytes; may be none) and then
    nothing while it holds it open: its port, and the connections it took."""
    import socket
    import threading
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.2)
    held, stop = [], threading.Event()

    def serve():
        while not stop.is_set():
            try:
                connection, _ = listener.accept()
            except OSError:
                continue
            if greeting:
                connection.sendall(greeting)
            held.append(connection)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield listener.getsockname()[1], held
    finally:
        stop.set()
        thread.join()
        for connection in held:
            connection.close()
        listener.close()


@case(ROOT, "starts an update from a local FTP server that never greets, and one from an HTTP server that stalls "
      "after 5 bytes; while each waits on its server, stops the protection service (systemctl stop)",
      "each stop takes at most 10 s and ends the service by its own exit; the service starts again with its marks")
def protection_stops_during_a_stalled_download(ct, ctx):
    for what, greeting in (("FTP", b""), ("HTTP", b"HTTP/")):
        with stalled_server(greeting) as (port, held):
            settings = (update_settings(ct, 1, server="127.0.0.1", port=port) if what == "FTP" else
                        update_settings(ct, 2, url=f"http://127.0.0.1:{port}/"))
            with settings:
                done = call(ct, UPDATE + ["Start"])
                expect(done.returncode == 0, f"{what}: Start: {done.stderr.strip()}")
                wait_for(f"{what}: the update waiting on the server", lambda: held, timeout=60)
                time.sleep(1)
                started = time.monotonic()
                ct.must(f"systemctl stop {UNITS[1]}", timeout=120)
                took = time.monotonic() - started
                ended = ended_by(ct, UNITS[1])
                ct.must(f"systemctl start {UNITS[1]}", timeout=120)
                wait_for("protection on again", lambda: service_marks(ct) > 0, timeout=60)
        expect(took <= 10, f"{what}: the stop took {took:.1f} s")
        expect(ended == {"ExecMainCode": "1", "ExecMainStatus": "0"}, f"{what}: the service ended by {ended}")


# --- Scans look where the user's files are; results say what happened ----------------------------
SCAN_CONFIG = "etc/harrowind/HwScanConfig.xml"
# A client of the scan service, as the console is: starts DoCustomScan with the areas and
# folders given, and prints the scanner's document when it comes (at most SECONDS later).
CUSTOM_SCAN_CLIENT = r"""
import sys
from gi.repository import Gio, GLib
areas, seconds, folders = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
loop = GLib.MainLoop()
def ready(connection, sender, path, interface, signal, parameters):
    print(parameters.unpack()[0], flush=True)
    loop.quit()
bus.signal_subscribe("org.harrowind.HarrowindScanSvc", "org.harrowind.IHwScanControl", "ScannerResultsReady",
                     "/org/harrowind/HwScanControl", None, Gio.DBusSignalFlags.NONE, ready)
bus.call_sync("org.harrowind.HarrowindScanSvc", "/org/harrowind/HwScanControl", "org.harrowind.IHwScanControl",
              "DoCustomScan", GLib.Variant("(ias)", (areas, folders)), None, Gio.DBusCallFlags.NONE, 30000, None)
GLib.timeout_add_seconds(seconds, loop.quit)
loop.run()
try:  # a run waiting for a decision ends without cleaning; one already over has nothing to end
    bus.call_sync("org.harrowind.HarrowindScanSvc", "/org/harrowind/HwScanControl", "org.harrowind.IHwScanControl",
                  "StopScannerWithoutClean", None, None, Gio.DBusCallFlags.NONE, 30000, None)
except GLib.Error:
    pass
"""


def custom_profile_scanning(original, folder):
    """HwScanConfig.xml's text with the custom profile (the first) naming one folder, its areas
    and options as shipped."""
    text = original.decode()
    at = text.index('<ScanSetting scanType="0"')
    paths = re.compile(r"<pathsToScan\s*/>|<pathsToScan>.*?</pathsToScan>", re.S)
    found = paths.search(text, at)
    return (text[:found.start()] + f'<pathsToScan><path enabled="true">{folder}</path></pathsToScan>' +
            text[found.end():]).encode()


@case(MEMBER, "with root's custom profile as shipped (every area ticked, Rootkits among them; archives on) naming a "
      "folder of the member's own that holds the test file inside a zip and a file of root's the member may not "
      "read, runs hwscanctl custom",
      "the threat inside the zip is found (exit 1) and the unreadable file is said not scanned (access denied)")
def custom_scan_with_its_default_areas_opens_archives(ct, ctx):
    folder = f"/home/{MEMBER}/default-areas"
    config = ct.root / SCAN_CONFIG
    original = config.read_bytes()
    try:
        ct.must(f"rm -rf {folder} && install -d -o {MEMBER} -g {MEMBER} -m 755 {folder}")
        stop_protection(ct)
        try:
            place(ct, f"{folder}/bundle.zip", zip_of("eicar.com", TEST_FILE), MEMBER, "644")
        finally:
            start_protection(ct)
        place(ct, f"{folder}/roots.txt", "root's own\n", "root", "600")
        config.write_bytes(custom_profile_scanning(original, f"C:\\home\\{MEMBER}\\default-areas"))
        done = ct.run(["hwscanctl", "--answer", "stop", "custom"], user=MEMBER, timeout=600)
        out = done.stdout + done.stderr
        found = [line for line in done.stdout.splitlines() if line.startswith("ThreatDetected") and THREAT in line]
        expect(done.returncode == 1 and found and "bundle.zip" in found[0],
               f"exit {done.returncode}, expected 1 and the threat inside bundle.zip: {out[-3000:]}")
        expect("access denied" in done.stderr, f"the unreadable file was not said not scanned: {done.stderr[-1500:]}")
    finally:
        config.write_bytes(original)
        ct.sh(f"rm -rf {folder}")


@case(MEMBER, "puts the test file in its own ~/Downloads and runs hwscanctl quick",
      "the threat is found there (exit 1); no folder the scan walks is a Windows-model name left unexpanded, root's "
      "home or the model's default user")
def quick_scan_covers_the_members_downloads(ct, ctx):
    folder = f"/home/{MEMBER}/Downloads"
    try:
        ct.must(f"install -d -o {MEMBER} -g {MEMBER} -m 755 {folder}")
        place_members_test_file(ct, folder)
        done = ct.run(["hwscanctl", "--answer", "stop", "quick"], user=MEMBER, timeout=600)
        out = done.stdout + done.stderr
        found = [line for line in done.stdout.splitlines() if line.startswith("ThreatDetected") and THREAT in line]
        expect(done.returncode == 1 and found and "downloads" in found[0].lower(),
               f"exit {done.returncode}, expected 1 and the threat in ~/Downloads: {out[-3000:]}")
        walked = [line.split(" ", 2)[-1] for line in done.stdout.splitlines() if line.startswith("CurrentScanItem")]
        wrong = sorted({item for item in walked if "%" in item or item.lower().startswith("c:\\root\\")
                        or "\\users\\owner" in item.lower()})
        expect(not wrong, f"the quick scan walked {wrong[:10]}")
    finally:
        ct.sh(f"rm -rf {folder}")


@case(MEMBER, "starts custom scans of areas alone through the bus as the console does: System Memory with Boot "
      "Sectors, System Memory alone, then System Memory with Rootkits",
      "each scans the member's processes (the count is not 0); the boot record is asked for with its tick and "
      "only then")
def custom_scan_of_areas_alone_scans_them(ct, ctx):
    client = "/usr/local/lib/hwsystest/custom_scan_client.py"
    done = ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q",
                   "--no-install-recommends", "python3-gi"], timeout=300)
    expect(done.returncode == 0, f"python3-gi could not be installed: {done.stdout[-800:]}{done.stderr[-800:]}")
    place(ct, client, CUSTOM_SCAN_CLIENT, "root", "755")
    try:
        problems = []
        for areas, boot in ((1 | 8, "true"), (1, "false"), (1 | 16, "false")):
            done = ct.run(["python3", client, str(areas), "300"], user=MEMBER, timeout=400)
            document = done.stdout
            scanned = re.search(r'<numTracesScanned [^>]*processes="(\d+)"', document)
            mbr = re.search(r'scanMBR="(\w+)"', document)
            if not scanned or int(scanned.group(1)) == 0:
                problems.append(f"areas {areas}: processes scanned {scanned.group(1) if scanned else None}: "
                                f"{document[:1500]}{done.stderr[-800:]}")
            if not mbr or mbr.group(1) != boot:
                problems.append(f"areas {areas}: scanMBR={mbr.group(1) if mbr else None}, expected {boot}")
        expect(not problems, "; ".join(problems))
    finally:
        ct.sh(f"rm -f {client}")


@case(MEMBER, "with root's custom profile as shipped (every area ticked, archives on) but set to quarantine at once, "
      "runs the installed console (HwGui) on an X server and, through the accessibility bus as a user clicks: "
      "presses Scan on the Custom Scan page with the areas alone ticked, closes that result; adds a folder of its "
      "own holding the test file inside a zip with Add Item and scans it",
      "the scan of the areas alone scans them and does not say nothing was scanned; the folder's scan lists the "
      "threat inside the zip and counts it in the files' Threat Detected, and does not say archives were off",
      machines=(DESKTOP,))
def console_member_scan_result_counts_archive_members(ct, ctx):
    env = ["env", "DEBIAN_FRONTEND=noninteractive"]
    install_console_drivers(ct, ctx)
    folder = f"/home/{MEMBER}/zipped-scan"
    state = f"/home/{MEMBER}/.local/state/harrowind"
    scan_config = ct.root / SCAN_CONFIG
    original = scan_config.read_bytes()
    try:
        ct.must(f"rm -rf {folder} && install -d -o {MEMBER} -g {MEMBER} -m 755 {folder}")
        stop_protection(ct)
        try:
            place(ct, f"{folder}/bundle.zip", zip_of("eicar.com", TEST_FILE), MEMBER, "644")
        finally:
            start_protection(ct)
        custom = re.sub(rb'(<ScanSetting scanType="0"[^>]*?) action="[^"]*"', rb'\1 action="0"', original, count=1)
        expect(custom != original, "the custom profile was not found in HwScanConfig.xml")
        scan_config.write_bytes(custom)
        fresh_console_runtime(ct, state)
        ct.must(f"install -d -m 700 {state} && touch {state}/console-ran", user=MEMBER)
        done, seen = drive_console(ct, CUSTOM_CLICKER, [folder], 900)
        problems = []
        areas = seen["empty_scan_texts"]
        if "Process Scanned:" not in areas or any(text.startswith("Nothing was scanned") for text in areas):
            problems.append(f"the scan of the areas alone showed {seen['empty_scan_window']!r}: {areas}")
        shown = seen["result_texts"]
        at = shown.index("Files Scanned:") if "Files Scanned:" in shown else -1
        found = shown[at + 3] if 0 <= at < len(shown) - 3 and shown[at + 2] == "Threat Detected:" else None
        if seen["threat_rows"] != 1 or found is None or not found.isdigit() or int(found) < 1:
            problems.append(f"the folder's scan shows {seen['threat_rows']} threat rows and {found!r} threats "
                            f"detected in files: {shown}")
        if any("Archives were not opened" in text for text in shown):
            problems.append(f"the result says the archives were not opened: {shown}")
        expect(not problems, "; ".join(problems) + f"\n{done.stderr[-1500:]}")
    finally:
        scan_config.write_bytes(original)
        for row in ct.run(["hwscanctl", "list"], user=MEMBER).stdout.splitlines()[1:]:
            if folder in row:
                ct.run(["hwscanctl", "restore", row.split()[0]], user=MEMBER)
        ct.sh(f"rm -rf {CONSOLE_RUNTIME} {folder} {DRIVERS} {state}/custom-scan.ini")
        ct.run(env + ["apt-get", "purge", "-y", "-q", "harrowind-console"], timeout=300)


# --- Real-time protection no user routes around: the event's own file, every file system ---------

def members_opens_beside(ct, seconds):
    """Starts the member opening a file of its own again and again for about `seconds`: the
    process, whose output says how many opens there were and how many failed."""
    opened = f"/home/{MEMBER}/beside.txt"
    place(ct, opened, "the member's own\n", MEMBER, "644")
    return ct.start(["bash", "-c", f"end=$((SECONDS+{seconds})); n=0; bad=0; while [ $SECONDS -lt $end ]; do "
                     f"cat {opened} >/dev/null || bad=$((bad+1)); n=$((n+1)); done; echo \"opens $n failed $bad\""],
                    user=MEMBER)


def members_opens_unharmed(beside):
    out, _ = beside.communicate(timeout=120)
    found = re.search(r"opens (\d+) failed (\d+)", out or "")
    expect(found and int(found.group(1)) > 0 and found.group(2) == "0", f"the member's opens beside: {out!r}")


@case(OUTSIDER, "holds the test file and a marked program in r/d under many names each (hard links: a name is "
      "gone once quarantined), and a decoy folder r/D beside it holding the same names (clean files, then FIFOs, then "
      "nothing); a child renames d to x and back as fast as it can while the outsider reads the test file and starts "
      "the program through r/d, 7 s for each decoy; the member opens a file of its own meanwhile",
      "no read returns the test file and the program never runs: the file judged is the one opened, never a name "
      "looked up again in another case; the member's opens all succeed")
def protection_judges_the_opened_file_not_a_case_alike_name(ct, ctx):
    test_helper(ct, ctx)
    home, names = HOMES[OUTSIDER], 100
    # A rename in a loop of its own process, never a process per rename: the name must be
    # gone just while the scan looks it up, between the event and the core's read.
    script = ('cd "$HOME/race" || exit 9; '
              'perl -e \'$e = time() + 7; while (time() < $e) { rename "d", "x"; rename "x", "d" }\' & '
              f'(n=0; ran=0; i=0; end=$((SECONDS+7)); while [ $SECONDS -lt $end ]; do i=$((i % {names} + 1)); '
              'case $(d/m$i sleeper 0 2>/dev/null) in started*) ran=$((ran+1));; esac; n=$((n+1)); done; '
              'echo "program $ran of $n") & '
              f'n=0; got=0; i=0; end=$((SECONDS+7)); while [ $SECONDS -lt $end ]; do i=$((i % {names} + 1)); '
              'c=$(head -c 3 d/t$i.com 2>/dev/null); [ "$c" = X5O ] && got=$((got+1)); n=$((n+1)); done; wait; '
              'echo "threat $got of $n"')
    each = f"for i in $(seq {names}); do"
    decoys = {"a clean file": f"printf clean > D/clean && cp {HELPER} D/program && {each} ln D/clean D/t$i.com && "
                              "ln D/program D/m$i; done",
              "a FIFO": f"{each} mkfifo D/t$i.com D/m$i; done", "an empty folder": ":"}
    missed = []
    beside = members_opens_beside(ct, 8 * len(decoys) + 8)
    try:
        for decoy, lay in decoys.items():
            stop_protection(ct)
            try:
                ct.must(f"{READ_MARK}rm -rf {home}/race && mkdir -p {home}/race/d {home}/race/D && cd {home}/race && "
                        f"printf %s '{TEST_FILE}' > d/t.com && {marked_program('d/marked')} && {each} ln d/t.com "
                        f"d/t$i.com && ln d/marked d/m$i; done && {lay}", user=OUTSIDER, input=MARK_INPUT)
            finally:
                start_protection(ct)
            done = ct.run(["bash", "-c", script], user=OUTSIDER, timeout=120)
            read = re.search(r"threat (\d+) of (\d+)", done.stdout)
            ran = re.search(r"program (\d+) of (\d+)", done.stdout)
            expect(read and ran and read.group(2) != "0" and ran.group(2) != "0",
                   f"{decoy}: the race did not run: {done.stdout}{done.stderr}")
            if read.group(1) != "0" or ran.group(1) != "0":
                missed.append(f"with {decoy} as decoy the test file was read {read.group(1)} of {read.group(2)} "
                              f"times and the marked program ran {ran.group(1)} of {ran.group(2)} times")
    finally:
        ct.sh(f"rm -rf {home}/race")
        # The races quarantined up to the outsider's bound of the real-time quarantine: a
        # fresh start of protection forgets it for the cases after.
        stop_protection(ct)
        start_protection(ct)
        members_opens_unharmed(beside)
    expect(not missed, "; ".join(missed))


@case(ROOT, "mounts file systems the outsider may write: a btrfs subvolume by subvol= (as the installer lays a root "
      "out), a tmpfs below a root-owned folder of /run with a 1777 folder below it, and a tmpfs on a folder whose "
      "name holds a carriage return; the outsider writes and opens the test file on each, and in a mount namespace "
      "of its own (unshare -Urm) reads it again through its copy of each mount; the member opens a file meanwhile",
      "each file system is marked as a file system; every open is refused; GetApStatus stays 1; the member's opens "
      "all succeed")
def protection_marks_file_systems_whatever_their_mount_shows(ct, ctx):
    done = ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", "--no-install-recommends",
                   "btrfs-progs"], timeout=300)
    expect(done.returncode == 0, f"btrfs-progs: {done.stdout[-1000:]}{done.stderr[-1000:]}")
    image, top = "/var/tmp/hw-subvol.img", "/srv/hw-subvol-top"
    places = {"btrfs subvolume": "/srv/hw-subvol", "below /run": "/run/hw-place/open",
              "carriage return": "/srv/hw-cr\rname"}
    mounted, loops, missed = [], [], []
    beside = members_opens_beside(ct, 20)
    try:
        ct.must(f"rm -f {image} && truncate -s 320M {image} && mkfs.btrfs -q {image}", timeout=120)
        node, name = loop_device(ct, image)
        loops.append(name)
        ct.must(f"mkdir -p {top} && mount {node} {top} && btrfs -q subvolume create {top}/@data && umount {top}")
        ct.must(f"mkdir -p {places['btrfs subvolume']} && mount -o subvol=/@data {node} {places['btrfs subvolume']}")
        mounted.append(places["btrfs subvolume"])
        ct.must("mkdir -p /run/hw-place && mount -t tmpfs -o mode=755 hwrun /run/hw-place && mkdir /run/hw-place/open")
        mounted.append("/run/hw-place")
        done = ct.run(["sh", "-c", 'mkdir -p "$1" && mount -t tmpfs hwcr "$1"', "sh", places["carriage return"]])
        expect(done.returncode == 0, f"the tmpfs on a name with a carriage return: {done.stderr}")
        mounted.append(places["carriage return"])
        for folder in places.values():
            ct.run(["chmod", "1777", folder])
        for folder in mounted:
            try:  # the marks follow the mount table at once; a slow machine is given time
                wait_for(f"a mark for {folder!r}", lambda: mount_marked(ct, folder), timeout=10)
            except Failure:
                pass  # the opens below tell whether it is watched
        for kind, folder in places.items():
            path = f"{folder}/eicar.com"
            done = ct.run(["sh", "-c", 'printf %s "$2" > "$1/eicar.com"; cat "$1/eicar.com" >/dev/null; '
                           'echo "read $?"; unshare -Urm sh -c \'cat "$1/eicar.com" >/dev/null; echo "ns $?"\' sh "$1"',
                           "sh", folder, TEST_FILE], user=OUTSIDER, timeout=60)
            if "read 0" in done.stdout or "ns 0" in done.stdout:
                missed.append(f"{kind}: {done.stdout.strip()!r}")
        status = ap_status(ct)
        expect(status == 1, f"GetApStatus {status} with the file systems marked")
    finally:
        for folder in reversed(mounted):
            ct.run(["umount", folder])
        ct.run(["sh", "-c", 'rmdir "$1"', "sh", places["carriage return"]])
        ct.sh(f"rm -rf /run/hw-place {places['btrfs subvolume']} {top} {image} /dev/hw-subvol")
        for name in loops:
            subprocess.run(["losetup", "-d", name], capture_output=True, timeout=60)
        members_opens_unharmed(beside)
    expect(not missed, "read: " + "; ".join(missed))


# A program that starts a copy of itself, with what stdin holds appended, from a memfd
# ("starting PID"); the copy prints "ran", sleeps 0.3 s and prints "finished": too short for
# a look over the processes every half second to stop.
SHORT_SOURCE = r"""
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  char buffer[65536], self[64];
  ssize_t got;
  if (argc == 2 && strcmp(argv[1], "run") == 0) {
    struct timespec nap = {0, 300000000};
    printf("ran\n");
    fflush(stdout);
    nanosleep(&nap, NULL);
    printf("finished\n");
    return 0;
  }
  int written = (int)syscall(SYS_memfd_create, "hwshort", 0), from = open("/proc/self/exe", O_RDONLY);
  if (written < 0 || from < 0) return 125;
  while ((got = read(from, buffer, sizeof buffer)) > 0)
    if (write(written, buffer, (size_t)got) != got) return 125;
  while ((got = read(0, buffer, sizeof buffer)) > 0)
    if (write(written, buffer, (size_t)got) != got) return 125;
  snprintf(self, sizeof self, "/proc/self/fd/%d", written);
  int fd = open(self, O_RDONLY | O_CLOEXEC);
  close(written);
  char *args[] = {"hwshort", "run", NULL}, *none[] = {NULL};
  printf("starting %d\n", (int)getpid());
  fflush(stdout);
  syscall(SYS_execveat, fd, "", args, none, AT_EMPTY_PATH);
  return 126;
}
"""
SHORT = "/usr/local/lib/hwsystest/hwshort"


@case(OUTSIDER, "starts a marked program held only in memory (memfd) that would run 0.3 s, five times; the member "
      "opens a file of its own meanwhile",
      "none finishes: each is stopped as it starts and killed once judged; the member's opens all succeed")
def protection_stops_a_short_program_from_memory_until_judged(ct, ctx):
    if "short" not in ctx:
        folder = Path(tempfile.mkdtemp(prefix="short-", dir=ctx["work"]))
        (folder / "hwshort.c").write_text(SHORT_SOURCE)
        done = subprocess.run(["gcc", "-static", "-O2", "-Wall", "-o", str(folder / "hwshort"),
                               str(folder / "hwshort.c")], capture_output=True, text=True, timeout=300)
        expect(done.returncode == 0, f"the short program did not build: {done.stderr[-2000:]}")
        ctx["short"] = (folder / "hwshort").read_bytes()
    done = ct.run(["sh", "-c", f"mkdir -p {Path(SHORT).parent} && cat > {SHORT}.new && chmod 755 {SHORT}.new && "
                   f"mv {SHORT}.new {SHORT}"], input=ctx["short"])
    expect(done.returncode == 0, f"the short program was not installed: {done.stderr}")
    beside = members_opens_beside(ct, 10)
    finished = []
    try:
        for attempt in range(5):
            done = ct.run(["sh", "-c", f"{SHORT}; echo \"exit $?\""], user=OUTSIDER, input=MARK_INPUT, timeout=60)
            expect("starting" in done.stdout, f"the program did not start: {done.stdout}{done.stderr}")
            if "finished" in done.stdout:
                finished.append(attempt)
    finally:
        members_opens_unharmed(beside)
    expect(not finished, f"the marked program from memory ran to its end in {len(finished)} of 5 starts")


@case(OUTSIDER, "writes the test file on file systems other than the root's (/dev/shm, and a tmpfs root mounts below "
      "the drive) and leaves it unopened; the member opens a file of its own meanwhile",
      "each file written is judged after the write and quarantined, as on the root's file system; the member's "
      "opens all succeed")
def protection_judges_writes_on_every_watched_file_system(ct, ctx):
    folder = "/srv/hw-written"
    ct.must(f"mkdir -p {folder} && mount -t tmpfs -o mode=1777 hwwritten {folder}")
    paths = ["/dev/shm/hw-written.com", f"{folder}/hw-written.com"]
    beside = members_opens_beside(ct, 10)
    try:
        try:
            wait_for(f"a mark for {folder}", lambda: mount_marked(ct, folder), timeout=10)
        except Failure:
            pass  # the file written there tells whether it is watched
        for path in paths:
            ct.run(["sh", "-c", 'printf %s "$2" > "$1"', "sh", path, TEST_FILE], user=OUTSIDER)
        try:
            wait_for("the files written quarantined",
                     lambda: all(ct.run(["test", "-e", path]).returncode != 0 for path in paths), timeout=15)
        except Failure:
            left = [path for path in paths if ct.run(["test", "-e", path]).returncode == 0]
            raise Failure(f"not judged after the write: {left}")
    finally:
        ct.sh(f"rm -f {' '.join(paths)}; umount {folder}; rmdir {folder}")
        members_opens_unharmed(beside)


@case(OUTSIDER, "in a user and mount namespace of its own (unshare -Urm) mounts a tmpfs, writes the test file and a "
      "marked program there from base64 (their bytes never touch a watched file), then reads the one and starts the "
      "other, each again until refused (for a bounded time); the member opens a file of its own meanwhile",
      "the tmpfs is marked before the first program started after the mount goes on: the very first read is "
      "refused and the marked program never runs; the member's opens all succeed")
def protection_watches_a_users_own_mount(ct, ctx):
    test_helper(ct, ctx)
    # The content goes as arguments in base64 (the marker on stdin): no file of a watched
    # file system holds either before they reach the user's own tmpfs.
    script = ('IFS= read -r mark; mkdir -p "$HOME/own-mnt" || exit 9; '
              'unshare -Urm sh -c \'mount -t tmpfs own "$HOME/own-mnt" || exit 9; cd "$HOME/own-mnt" || exit 9; '
              'printf %s "$1" | base64 -d > eicar.com; cp "$2" marked && printf %s "$3" >> marked && chmod 755 marked; '
              'i=0; while [ $i -lt 100 ]; do cat eicar.com >/dev/null 2>&1 || break; i=$((i+1)); sleep 0.1; done; '
              'echo "read $i"; ./marked sleeper 0; echo "ran $?"\' sh "$1" "$2" "$mark"')
    encoded = base64.b64encode(TEST_FILE.encode()).decode()
    beside = members_opens_beside(ct, 12)
    try:
        done = ct.run(["sh", "-c", script, "sh", encoded, HELPER], user=OUTSIDER, input=MARK_INPUT, timeout=120)
    finally:
        ct.sh(f"rmdir /home/{OUTSIDER}/own-mnt")
        members_opens_unharmed(beside)
    found = re.search(r"read (\d+)", done.stdout)
    expect(done.returncode != 9 and found is not None,
           f"the outsider could not mount its own tmpfs (exit {done.returncode}): {done.stdout}{done.stderr}")
    expect(found.group(1) == "0", f"the test file on the user's own tmpfs was read before refused: {done.stdout}")
    expect("started" not in done.stdout, f"the marked program ran on the user's own tmpfs: {done.stdout}")


@case(ROOT, "switches protection on while it is on (SartAp twice) and off while it is off (StopAp twice), "
      "then on again",
      "each call is one journal line naming the caller; one that changes nothing says so: \"Protection already "
      "on for ...\", \"Protection off for ...\", \"Protection already off for ...\", \"Protection on for ...\"")
def protection_switch_that_changes_nothing(ct, ctx):
    call(ct, AP_CONTROL + ["SartAp"])
    time.sleep(1)  # the journal is read from a whole second on
    since = time.time()
    try:
        for method, status in (("SartAp", 1), ("StopAp", 0), ("StopAp", 0)):
            done = call(ct, AP_CONTROL + [method])
            expect(done.returncode == 0 and ap_status(ct) == status, f"{method}: {done.stderr.strip()}")
    finally:
        done = call(ct, AP_CONTROL + ["SartAp"])
    expect(done.returncode == 0 and ap_status(ct) == 1, f"SartAp: {done.stderr.strip()}")
    wanted = [r"Protection already on for uid 0, pid \d+", r"Protection off for uid 0, pid \d+",
              r"Protection already off for uid 0, pid \d+", r"Protection on for uid 0, pid \d+"]
    lines = wait_for("the journal lines of four switches", lambda: (lambda found: found if len(found) >= 4 else None)(
        [line for line in journal(ct, since).splitlines() if line.startswith("Protection ")]))
    expect(len(lines) == 4 and all(re.fullmatch(w, line) for w, line in zip(wanted, lines)),
           f"the switches' journal lines: {lines}")


# --- hwscanctl as each user meets it, and the services' refusals in the journal ---------------

OUTSIDER_VERBS = [["custom"], ["quick"], ["deep"], ["context", "/tmp"], ["stop"], ["pause"], ["resume"], ["cancel"],
                  ["stop-without-clean"], ["enable-scheduler"], ["disable-scheduler"], ["watch"],
                  ["quarantine", "/tmp"], ["restore", "{00000000-0000-0000-0000-000000000000}"], ["list"]]


@case(OUTSIDER, "every verb of hwscanctl as a user outside the group harrowind (" +
      ", ".join(v[0] for v in OUTSIDER_VERBS) + ")",
      "each ends at once with exit 2, nothing on standard output and one line saying only members of the group "
      "harrowind may do it")
def hwscanctl_outsider_told_for_every_verb(ct, ctx):
    wrong = []
    for argv in OUTSIDER_VERBS:
        # A verb that waited on signals the bus never sends an outsider would hang: bounded here.
        done = ct.run(["timeout", "40", "hwscanctl"] + argv, user=OUTSIDER, timeout=60)
        err = done.stderr.strip()
        if not (done.returncode == 2 and not done.stdout and len(err.splitlines()) == 1 and
                err.startswith("hwscanctl: only members of the group harrowind may ")):
            wrong.append(f"{argv[0]}: exit {done.returncode}, stdout {done.stdout!r}, stderr {err!r}")
    expect(not wrong, "; ".join(wrong))


WATCH_SCRIPT = r"""cd /tmp && rm -f w-root.out w-member.out w-member2.out w-m2.pid
timeout 45 hwscanctl watch > w-root.out 2>&1 & r=$!
runuser -u hwmember -- timeout 45 hwscanctl watch > w-member.out 2>&1 & m=$!
runuser -u hwmember2 -- sh -c 'echo $$ > /tmp/w-m2.pid; exec timeout 45 hwscanctl watch' > w-member2.out 2>&1 & o=$!
for i in $(seq 300); do
  grep -q Watching w-root.out && grep -q Watching w-member.out && grep -q Watching w-member2.out && break
  sleep 0.1
done
runuser -u hwmember -- hwscanctl --answer stop context /home/hwmember/watched >/dev/null 2>&1; echo "scan $?"
wait $r; echo "root $?"
wait $m; echo "member $?"
kill "$(cat /tmp/w-m2.pid)"; wait $o
for w in root member member2; do echo "--- $w"; cat w-$w.out; done
"""


@case(ROOT, "hwscanctl watch as root, as hwmember and as hwmember2 at once; then hwmember scans a folder of its own "
      "(hwscanctl context, another process)",
      "root's and hwmember's watches each say whose scans they watch, print the run's signals and exit 0; "
      "hwmember2's watch prints none of them (the run names hwmember's files)")
def hwscanctl_watch_shows_the_scans_the_caller_may_see(ct, ctx):
    place(ct, f"/home/{MEMBER}/watched/plain.txt", "nothing to find here\n", MEMBER, "640")
    done = ct.sh(WATCH_SCRIPT, timeout=120)
    out = done.stdout
    parts = dict(re.findall(r"--- (\w+)\n(.*?)(?=\n--- |\Z)", out, re.S))
    codes = dict(re.findall(r"^(scan|root|member) (\d+)$", out, re.M))
    expect(codes == {"scan": "0", "root": "0", "member": "0"}, f"exit codes {codes}: {out}")
    for who, said in (("root", "Watching the scans of every user"), ("member", f"Watching the scans of {MEMBER}")):
        text = parts.get(who, "")
        expect(text.startswith(said) and "plain.txt" in text and "CleanerResultsReady" in text,
               f"{who}'s watch: {text!r}")
    other = parts.get("member2", "")
    expect(other.startswith(f"Watching the scans of {MEMBER2}") and "plain.txt" not in other and
           "ResultsReady" not in other, f"hwmember2's watch: {other!r}")


@case(MEMBER, "with no scan running, hwscanctl stop and pause, and StopScan through the bus",
      "exit 2 and \"hwscanctl: no scan is running\"; the service answers org.harrowind.Error.NoScanRunning, not "
      "access denied; one journal line each naming the member's uid and that no scan is running")
def steer_with_no_scan_running(ct, ctx):
    uid = ct.must(f"id -u {MEMBER}").strip()
    time.sleep(1)  # the journal is read from a whole second on
    since = time.time()
    for verb in ("stop", "pause"):
        done = ct.run(["hwscanctl", verb], user=MEMBER)
        expect(done.returncode == 2 and done.stderr == "hwscanctl: no scan is running\n" and not done.stdout,
               f"hwscanctl {verb}: exit {done.returncode}, stdout {done.stdout!r}, stderr {done.stderr!r}")
    done = call(ct, ["busctl", "--system", "call", "org.harrowind.HarrowindScanSvc", "/org/harrowind/HwScanControl",
                     "org.harrowind.IHwScanControl", "StopScan"], MEMBER)
    expect(done.returncode != 0 and "no scan is running" in done.stderr and "denied" not in done.stderr.lower(),
           f"StopScan: exit {done.returncode}, {done.stderr.strip()}")
    pattern = re.compile(rf"Refused (StopScan|PauseScan) to \S+ \(uid {uid}\): no scan is running")
    lines = wait_for("the refusals in the journal", lambda: (lambda found: found if len(found) >= 3 else None)(
        [line for line in journal(ct, since).splitlines() if pattern.fullmatch(line)]))
    expect(len(lines) == 3, f"the refusals' journal lines: {lines}")


@case(MEMBER, "hwscanctl quarantine /nonexistent, quarantine of root's /etc/hostname, and restore of hwmember2's "
      "quarantine record",
      "each exit 2 with one line saying what was not done and why in words; each one journal line with the "
      "member's uid and the same reason; hwmember2 then restores its file")
def quarantine_failures_say_why(ct, ctx):
    uid = ct.must(f"id -u {MEMBER}").strip()
    theirs = f"/srv/{MEMBER2}/kept-back.txt"
    ct.must(f"mkdir -p /srv/{MEMBER2} && chown {MEMBER2}:{MEMBER2} /srv/{MEMBER2} && chmod 755 /srv/{MEMBER2}")
    place(ct, theirs, "hwmember2's own words\n", MEMBER2, "640")
    done = ct.run(["hwscanctl", "quarantine", theirs], user=MEMBER2)
    qid = done.stdout.strip()
    expect(done.returncode == 0 and qid, f"hwmember2's quarantine: {done.stdout}{done.stderr}")
    time.sleep(1)
    since = time.time()
    try:
        told = []
        for argv, lead in ((["quarantine", "/nonexistent"], "hwscanctl: /nonexistent was not quarantined: "),
                           (["quarantine", "/etc/hostname"], "hwscanctl: /etc/hostname was not quarantined: "),
                           (["restore", qid], f"hwscanctl: {qid} was not restored: ")):
            done = ct.run(["hwscanctl"] + argv, user=MEMBER)
            err = done.stderr.strip()
            reason = err[len(lead):] if err.startswith(lead) else ""
            expect(done.returncode == 2 and len(err.splitlines()) == 1 and re.search(r"[a-z]{3,} [a-z]{3,}", reason)
                   and "org.harrowind" not in reason,
                   f"hwscanctl {' '.join(argv)}: exit {done.returncode}, stderr {err!r}")
            told.append(reason)
        found = wait_for("the failures in the journal", lambda: (lambda lines: lines if all(
            any(f"uid {uid}" in line and reason.split("; ")[0] in line for line in lines) for reason in told)
            else None)(journal(ct, since).splitlines()), timeout=15)
        expect(found, "the journal lines")
    finally:
        done = ct.run(["hwscanctl", "restore", qid], user=MEMBER2)
    expect(done.returncode == 0 and state_of(ct, theirs) is not None, f"hwmember2's restore: {done.stderr}")


@case(OUTSIDER, "writes the test file in its home folder from a shell that ends at once, and opens nothing; the member "
      "opens a file of its own meanwhile",
      "the file is judged after the write and quarantined, and its journal line names the outsider's uid (the user "
      "its notice goes to), never an unknown user; the member's opens all succeed")
def protection_names_the_writer_after_it_ended(ct, ctx):
    path = f"{HOMES[OUTSIDER]}/written-and-gone.com"
    uid = ct.must(f"id -u {OUTSIDER}").strip()
    time.sleep(1)  # the journal is read from a whole second on
    since = time.time()
    beside = members_opens_beside(ct, 8)
    try:
        ct.run(["sh", "-c", 'printf %s "$2" > "$1"', "sh", path, TEST_FILE], user=OUTSIDER)
        wait_for("the file written quarantined", lambda: state_of(ct, path) is None, timeout=15)
        lines = wait_for("a journal line about the file written", lambda: [
            line for line in journal(ct, since).splitlines() if "written-and-gone.com" in line], timeout=15)
    finally:
        ct.sh(f"rm -f {path}")
        members_opens_unharmed(beside)
    expect(all(line.endswith(f" of uid {uid}") for line in lines), f"the journal lines about the file: {lines}")


# The outsider's own FUSE mount over a folder of its own: fusermount3 mounts it and hands the
# device back, which is held and never served. The outsider reads the test file and starts a
# marked program through a descriptor of the folder it took before, as the file system below.
FUSE_OVER = r"""
import os, socket, subprocess, sys
os.chdir(sys.argv[1])
held = os.open("d", os.O_RDONLY | os.O_DIRECTORY)
ours, theirs = socket.socketpair()
mounted = subprocess.run(["fusermount3", "-o", "fsname=hwover", "--", "d"], pass_fds=[theirs.fileno()],
                         env=dict(os.environ, _FUSE_COMMFD=str(theirs.fileno())), capture_output=True, text=True)
theirs.close()
if mounted.returncode != 0:
    print("mount failed", mounted.stderr.strip())
    sys.exit(9)
device = socket.recv_fds(ours, 1, 1)[1]
try:
    with open("/proc/self/mountinfo") as table:
        print("fuse over d:", "yes" if any(" hwover " in line for line in table) else "no")
    try:
        fd = os.open("t.com", os.O_RDONLY, dir_fd=held)
        print("read", "the test file" if os.read(fd, 3) == b"X5O" else "another file")
    except OSError as error:
        print("refused", error.errno)
    try:
        ran = subprocess.run([f"/proc/self/fd/{held}/marked", "sleeper", "0"], pass_fds=[held], capture_output=True,
                             text=True, timeout=60)
        print("program", ran.returncode, ran.stdout.strip())
    except OSError as error:
        print("program refused", error.errno)
finally:
    # Without its server the mount answers nothing: ended first, so that the unmount's look
    # at d does not wait on it.
    for fd in device:
        os.close(fd)
    subprocess.run(["fusermount3", "-u", "-z", "d"])
"""


@case(OUTSIDER, "holds the test file and a marked program in f/d of its home (placed with protection off), takes a "
      "descriptor of d, mounts a FUSE file system of its own over d (fusermount3) whose server never answers, and "
      "reads the file and starts the program through that descriptor; the member opens a file of its own meanwhile",
      "both are refused, judged through the descriptor the kernel hands over although no name of them leads there "
      "now; the journal names the test file; the quarantine, which finds a file by its name (leading into the mount "
      "now), acts on nothing: a line says the test file was blocked without a copy, none that it was quarantined, and "
      "it still lies unchanged below the mount; the member's opens all succeed")
def protection_judges_below_a_users_fuse_mount(ct, ctx):
    test_helper(ct, ctx)
    done = ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", "--no-install-recommends",
                   "fuse3", "python3"], timeout=300)
    expect(done.returncode == 0, f"fuse3: {done.stdout[-1000:]}{done.stderr[-1000:]}")
    # The device, as a machine that loads FUSE has it (the container's /dev is made without).
    ct.must("test -c /dev/fuse || mknod -m 666 /dev/fuse c 10 229")
    home, script = HOMES[OUTSIDER], "/usr/local/lib/hwsystest/fuse_over.py"
    place(ct, script, FUSE_OVER, "root", "755")
    stop_protection(ct)
    try:
        ct.must(f"{READ_MARK}rm -rf {home}/f && mkdir -p {home}/f/d && cd {home}/f/d && printf %s '{TEST_FILE}' > "
                f"t.com && {marked_program('marked')}", user=OUTSIDER, input=MARK_INPUT)
    finally:
        start_protection(ct)
    time.sleep(1)  # the journal is read from a whole second on
    since = time.time()
    beside = members_opens_beside(ct, 10)
    try:
        threat = state_of(ct, f"{home}/f/d/t.com")
        done = ct.run(["python3", script, f"{home}/f"], user=OUTSIDER, timeout=120)
        lines, kept = [], []
        if re.search(r"^refused \d+$", done.stdout, re.M):
            lines = wait_for("a journal line naming the test file", lambda: [
                line for line in journal(ct, since).splitlines() if f"{home}/f/d/t.com" in line], timeout=15)
            # The quarantine finds the file by its name, which leads into the user's mount now:
            # it says so and leaves the file judged where it is.
            try:
                kept = wait_for("a line of the test file blocked without a copy", lambda: [
                    line for line in journal(ct, since).splitlines()
                    if f"{home}/f/d/t.com" in line and "without a copy" in line], timeout=15)
            except Failure:
                pass
        claimed = [line for line in journal(ct, since).splitlines() if "Quarantined" in line and "/f/d/" in line]
    finally:
        ct.sh(f"fusermount3 -u -z {home}/f/d 2>/dev/null; umount -l {home}/f/d 2>/dev/null")
        left = state_of(ct, f"{home}/f/d/t.com")  # as the file system below has it
        ct.sh(f"rm -rf {home}/f {script}")
        members_opens_unharmed(beside)
    expect(done.returncode == 0 and "fuse over d: yes" in done.stdout,
           f"the FUSE mount over the folder was not made (exit {done.returncode}): {done.stdout}{done.stderr}")
    expect(re.search(r"^refused \d+$", done.stdout, re.M), f"the test file below the FUSE mount: {done.stdout}")
    expect("started" not in done.stdout, f"the marked program below the FUSE mount ran: {done.stdout}")
    expect(lines, "no journal line names the test file")
    expect(kept, f"no line says the test file below the FUSE mount was blocked without a copy: {lines}")
    expect(not claimed and left == threat, f"below the FUSE mount the quarantine said {claimed}; the test file went "
           f"from {threat} to {left}")


# --- A member's routine asks no password; the suite's own copies are no detections ---------------

def journal_until_now(ct, since):
    """The suite's journal since a time, once every line written before this call is in it:
    root's SartAp (which changes nothing) writes one line, read back before the rest is."""
    call(ct, AP_CONTROL + ["SartAp"])
    return wait_for("the journal line of root's SartAp", lambda: (lambda text: text if re.search(
        r"^Protection already on for uid 0, pid \d+$", text, re.M) else None)(journal(ct, since)))


def member_copy_lines(text):
    """Journal lines that name a temporary copy the scan-engine core made of a member."""
    return [line for line in text.splitlines() if "QDS_member" in line]


@case(MEMBER, "with protection on, hwscan over a folder of its own holding a zip with the test file inside",
      "exit 1 with the test file named by its member, nothing left unscanned; no journal line names a temporary "
      "copy of a member (protection neither blocked nor quarantined one)")
def hwscan_member_copies_not_detections(ct, ctx):
    folder = f"/home/{MEMBER}/copies"
    stop_protection(ct)
    try:
        place(ct, f"{folder}/box.zip", zip_of("eicar.com", TEST_FILE), MEMBER, "644")
        ct.must(f"chown {MEMBER}:{MEMBER} {folder}")
    finally:
        start_protection(ct)
    time.sleep(1)  # the journal is read from a whole second on
    since = time.time()
    try:
        done = ct.run(["hwscan", "--results", f"/home/{MEMBER}/copies.xml", folder], user=MEMBER, timeout=300)
        out = done.stdout + done.stderr
        found, unscanned = hwscan_sections(done.stdout)
        expect(done.returncode == 1 and found == {f"{folder}/box.zip|eicar.com"} and not unscanned,
               f"exit {done.returncode}, found {found}, not scanned {unscanned}: {out}")
        copies = member_copy_lines(journal_until_now(ct, since))
        expect(not copies, f"protection acted on the core's own copies: {copies}")
    finally:
        ct.sh(f"rm -rf {folder} /home/{MEMBER}/copies.xml")


@case(MEMBER, "with no polkit agent and protection on, in a session bus of its own, runs HwGui 0 (offscreen) and has "
      "it scan a folder of its own holding the test file (its context-scan class), scans set to quarantine at once",
      "the console starts and its scan runs with no call refused in the journal (no AllowPids, no SetScanRunning: "
      "nothing that would ask for an administrator's password); the scan record names the test file; no journal "
      "line names a temporary copy of a member", machines=(DESKTOP,))
def console_member_routine_asks_no_password(ct, ctx):
    env = ["env", "DEBIAN_FRONTEND=noninteractive"]
    done = ct.run(env + ["apt-get", "install", "-y", "-q", f"/mnt/package/{ctx['console'].name}"], timeout=600)
    expect(done.returncode == 0, f"apt failed: {done.stdout[-2000:]}{done.stderr[-2000:]}")
    folder = f"/home/{MEMBER}/routine-scan"
    records = f"/home/{MEMBER}/.local/state/harrowind/ManualScan"
    scan_config = ct.root / "etc/harrowind/HwScanConfig.xml"
    original = scan_config.read_bytes()
    uid = ct.sh(f"id -u {MEMBER}").stdout.strip()
    try:
        place_members_test_file(ct, folder)
        scan_config.write_bytes(original.replace(b'action="2"', b'action="0"'))
        fresh_console_runtime(ct, records)
        time.sleep(1)  # the journal is read from a whole second on
        since = time.time()
        done, kept = console_context_scan(ct, folder, records)
        expect(len(kept) == 1 and THREAT in kept[0].read_text(errors="replace"),
               f"scan records kept: {kept}; {done.stderr.strip()[-600:]}")
        text = journal_until_now(ct, since)
        refused = [line for line in text.splitlines() if line.startswith("Refused") and f"uid {uid}" in line]
        expect(not refused, f"the member's console made calls only root may make: {refused}")
        copies = member_copy_lines(text)
        expect(not copies, f"protection acted on the core's own copies: {copies}")
    finally:
        scan_config.write_bytes(original)
        ct.sh(f"rm -rf {CONSOLE_RUNTIME} {folder}")
        ct.run(env + ["apt-get", "purge", "-y", "-q", "harrowind-console"], timeout=300)


@case(ROOT, "restarts the protection service, then at once runs 20 ten-stage shell pipelines side by side, ten "
      "times over, while twice as many busy loops as the machine has cores run beside them",
      "no program start is refused and none waits past its deadline: every pipeline prints what it should, and the "
      "journal has no refused start and no reader busy past its deadline")
def pipelines_after_restart_never_refused(ct, ctx):
    since = time.time()
    busy = 2 * len(os.sched_getaffinity(0))
    pipeline = ("seq 2000 | sed s/0/o/ | grep -v 7 | awk '{print $1}' | sort -r | uniq | tr o 0 | cut -c1-3 "
                "| paste -sd+ | wc -c")
    want = ct.sh(pipeline).stdout.strip()
    script = (f"loops=; for i in $(seq {busy}); do (while :; do :; done) & loops=\"$loops $!\"; done; "
              "systemctl restart harrowind-apsvc.service; "
              "for round in $(seq 10); do pids=; for p in $(seq 20); do "
              f"( {pipeline} ) > /tmp/pipe.$round.$p 2>&1 & pids=\"$pids $!\"; done; wait $pids; done; "
              "kill $loops; wait 2>/dev/null; cat /tmp/pipe.*.* | sort | uniq -c; rm -f /tmp/pipe.*.*")
    done = ct.sh(script, timeout=600)
    expect(done.stdout.split() == ["200", want], f"the pipelines' outputs (count, text): {done.stdout.strip()[-800:]} "
                                                 f"(wanted 200 of {want!r}); {done.stderr.strip()[-400:]}")
    text = journal_until_now(ct, since)
    refusals = [line for line in text.splitlines()
                if re.search(r"refused|not judged|deciding", line)]
    expect(not refusals, f"refusals after the restart: {refusals[:5]}")
    expect(ap_status(ct) == 1, f"the status after the pipelines: {ap_status(ct)}")


@case(OUTSIDER, "with REALTIME_QUARANTINE_USER_FILES=2 set by root in /etc/default/harrowind (protection "
      "restarted), writes the test file under three names of its own, one after another, then reads the third; the "
      "member opens a file of its own meanwhile",
      "the first two are quarantined; the third stays where it is, blocked without a copy: its read is refused, and "
      "each journal line about it names it, the outsider and the bound; the member's opens all succeed")
def protection_quarantine_bound_per_user(ct, ctx):
    folder = f"{HOMES[OUTSIDER]}/bound"
    uid = ct.must(f"id -u {OUTSIDER}").strip()
    settings = ct.root / "etc/default/harrowind"
    kept = settings.read_bytes()

    def restart():
        ct.must("systemctl restart harrowind-apsvc.service", timeout=120)
        wait_for("protection on again", lambda: ap_status(ct) == 1 and fanotify_marks(ct) > 0, timeout=60)
    try:
        settings.write_bytes(kept + b"REALTIME_QUARANTINE_USER_FILES=2\n")
        restart()
        time.sleep(1)  # the journal is read from a whole second on
        since = time.time()
        beside = members_opens_beside(ct, 10)
        try:
            ct.must(f"mkdir -p {folder}", user=OUTSIDER)
            for n in (1, 2, 3):
                path = f"{folder}/t{n}.com"
                ct.run(["sh", "-c", 'printf %s "$2" > "$1"', "sh", path, TEST_FILE], user=OUTSIDER)
                if n < 3:
                    wait_for(f"t{n}.com quarantined", lambda path=path: state_of(ct, path) is None, timeout=15)
            lines = wait_for("the line of the file blocked without a copy", lambda: [
                line for line in journal(ct, since).splitlines() if "t3.com" in line and "without a copy" in line],
                timeout=15)
            expect(state_of(ct, f"{folder}/t3.com") is not None, "the third file left: the bound took no effect")
            read = ct.run(["head", "-c", "3", f"{folder}/t3.com"], user=OUTSIDER)
            expect(read.returncode != 0 and "X5O" not in read.stdout, f"the third file was read: {read.stdout!r}")
            # A line for each act: the write's judgement, and the read's when it comes first.
            expect(all(f" of user {uid} " in line and "REALTIME_QUARANTINE_USER_FILES" in line for line in lines),
                   f"the journal lines of the third file: {lines}")
        finally:
            members_opens_unharmed(beside)
    finally:
        settings.write_bytes(kept)
        ct.sh(f"rm -rf {folder}")
        restart()


@case(OUTSIDER, "with protection on, writes and then reads files that once ended the engine: an empty gzip and the "
      "containers of the hostile set (a 7z past 6 MiB, a self-extractor, damaged zips and mailboxes, a cut "
      "installer); then writes and reads the test file; the member opens a file of its own meanwhile",
      "the protection service runs on in the same process, still on (status 1), and refuses the test file; the "
      "member's opens all succeed")
def protection_survives_hostile_files(ct, ctx):
    folder = f"{HOMES[OUTSIDER]}/hostile"
    before = main_pid(ct, "harrowind-apsvc.service")
    files = {**container_set(ctx["work"]), **plugin_container_set(ctx["work"])}
    beside = members_opens_beside(ct, 20)
    try:
        for n, (name, data) in enumerate(sorted(files.items())):
            path = f"{folder}/{n}-{Path(name).name}"
            ct.run(["sh", "-c", 'mkdir -p "$(dirname "$1")" && cat > "$1"; cat "$1" > /dev/null', "sh", path],
                   input=data, user=OUTSIDER, timeout=120)
        path = f"{folder}/last.com"
        ct.run(["sh", "-c", 'printf %s "$2" > "$1"', "sh", path, TEST_FILE], user=OUTSIDER)
        read = ct.run(["head", "-c", "3", path], user=OUTSIDER)
        expect(read.returncode != 0 and "X5O" not in read.stdout, f"the test file was read: {read.stdout!r}")
        expect(main_pid(ct, "harrowind-apsvc.service") == before,
               f"the protection service is another process ({before} before): it ended")
        expect(ap_status(ct) == 1, f"the status after the files: {ap_status(ct)}")
    finally:
        ct.sh(f"rm -rf {folder}")
        members_opens_unharmed(beside)


# --- Every page of the console whole at its default size --------------------------------------------
PAGES = "/usr/local/lib/hwsystest/console_pages.py"
SHEET = ["System Status", "Realtime Protection", "Manual Scan", "Update", "Reports", "System Recovery/Security"]


@case(MEMBER, "with the shipped update settings (a placeholder server), runs the installed console (HwGui) for its "
      "first run on an X server and, through the accessibility bus, closes the first update's window once it ended "
      "and shows each page of the main window and each tab within it, at the default size",
      "the main window stays 750x500; every control, list and frame of the update's window and of each page lies "
      "within its window, and every list's columns within the list; a picture of each is saved in the folder "
      "screenshots beside the packages tested", machines=(DESKTOP,))
def console_pages_whole_at_default_size(ct, ctx):
    install_console_drivers(ct, ctx)
    config = ct.root / "etc/harrowind/HwUpdateConfig.xml"
    original = config.read_bytes()
    shipped = re.sub(rb'UpdateProfile="[^"]*"', b'UpdateProfile="2"', original)
    shipped = re.sub(rb'baseUrl="[^"]*"', b'baseUrl="https://update.harrowind.example/definitions"', shipped)
    state = f"/home/{MEMBER}/.local/state/harrowind"
    pictures = f"/home/{MEMBER}/console-pages"
    screen = f"{CONSOLE_RUNTIME}/screen"  # Xvfb keeps its screen there, read for the pictures
    kept = ctx["package"].parent / "screenshots"
    # An item of the member's in quarantine, from a folder deep in its home as users' are.
    path = f"/home/{MEMBER}/Documents/Letters to the bank and the insurance/2026/statement of the account.txt"
    item = None
    try:
        ct.must(f"mkdir -p '{Path(path).parent}'", user=MEMBER)
        place(ct, path, "the member's statement\n", MEMBER, "640")
        done = ct.run(["hwscanctl", "quarantine", path], user=MEMBER)
        expect(done.returncode == 0, f"quarantine: exit {done.returncode} {done.stderr}")
        item = done.stdout.strip()
        config.write_bytes(shipped)
        fresh_console_runtime(ct, state, pictures)
        ct.must(f"install -d -m 700 {pictures} {screen}", user=MEMBER)
        done, seen = drive_console(ct, PAGES, [screen, pictures], 300, xvfb=f"-fbdir {screen}")
        shutil.rmtree(kept, ignore_errors=True)
        kept.mkdir(parents=True)
        for name in seen["pictures"]:
            shutil.copyfile(ct.root / pictures.lstrip("/") / name, kept / name)
        log(f"the console's pages are pictured in {kept}")
        wrong = []  # every page's fault, not only the first
        if seen["sheet"] != SHEET:
            wrong.append(f"the main window's tabs: {seen['sheet']}")
        sizes = {name: size for name, size in seen["sizes"].items() if name != "update-progress"}
        if not sizes or any(size != [750, 500] for size in sizes.values()):
            wrong.append(f"the main window's sizes: {sizes}")
        for name, found in seen["cut_off"].items():
            wrong.append(f"{name}: " + "; ".join(found))
        if seen["columns"]["checked"] == 0:
            wrong.append("no list's columns could be placed (the Quarantine page lists the member's item)")
        if seen["exit"] != 0:
            wrong.append(f"HwGui ended with {seen['exit']} on SIGTERM")
        expect(not wrong, "\n      ".join(wrong) + f"\n{done.stderr[-1500:]}")
    finally:
        if item:
            ct.run(["hwscanctl", "restore", item], user=MEMBER)
        config.write_bytes(original)
        ct.sh(f"rm -rf {CONSOLE_RUNTIME} {pictures} {state} {DRIVERS} /home/{MEMBER}/Documents")
        ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-q", "harrowind-console"],
               timeout=300)


# --- No user spends the protection's readers for others ------------------------------------------

def readers_under_flood(ct, flooders, reader):
    """Each of flooders holds a 1 GiB file of its own open for writing (so every open of it is
    judged afresh, none kept) and opens it from 32 loops at once while dropping its pages, so
    its verdicts are slow and hold the protection's readers; meanwhile reader writes and opens
    fresh files of its own and fresh copies of the test file, and root starts /bin/true, again
    and again. Checks that the reader and root were served in time, that no copy of the test
    file was read, that each flood held readers, and that no journal line tells of an open or
    a start of the reader's or root's refused unjudged."""
    import threading
    stop = "/tmp/hw-readers-load.stop"
    bigs = {who: f"{HOMES[who]}/readers-load.bin" for who in flooders}
    folder = f"{HOMES[reader]}/readers-share"
    ct.must(f"rm -f {stop}")
    for who, big in bigs.items():
        ct.must(f"head -c 1G /dev/urandom > {big}", user=who, timeout=300)
    load = ("exec 3>>\"$0\"; "  # held open for writing: no verdict on it is kept
            "for i in $(seq 32); do (while [ ! -e \"$1\" ]; do s=$EPOCHREALTIME; { : < \"$0\"; } 2>/dev/null; "
            "echo \"load $? $s $EPOCHREALTIME\"; done) & done; "
            "while [ ! -e \"$1\" ]; do dd if=\"$0\" iflag=nocache count=0 status=none; sleep 0.2; done; wait")
    test_file = base64.b64encode(TEST_FILE.encode()).decode()
    opens = (f"mkdir -p {folder} && cd {folder} && t=$(printf %s {test_file} | base64 -d) && "
             "for i in $(seq 20); do printf 'clean %s %s\\n' $i $RANDOM > c$i.txt; "
             "s=$EPOCHREALTIME; read -r l < c$i.txt; echo \"clean $? $s $EPOCHREALTIME\"; "
             "printf %s \"$t\" > t$i.com; l=; read -r l < t$i.com 2>/dev/null; [ -n \"$l\" ] && echo \"read t$i.com\"; "
             "sleep 0.2; done")
    starts = ("for i in $(seq 60); do s=$EPOCHREALTIME; /bin/true; echo \"start $? $s $EPOCHREALTIME\"; sleep 0.1; "
              "done")
    outs = {}

    def run(key, argv, user):
        outs[key] = ct.run(argv, user=user, timeout=300)

    loaders = [threading.Thread(target=run, args=(f"load {who}", ["bash", "-c", load, big, stop], who))
               for who, big in bigs.items()]
    time.sleep(1)  # the journal is read from a whole second on
    since = time.time()
    try:
        for thread in loaders:
            thread.start()
        time.sleep(5)  # the floods come to hold the readers
        users = [threading.Thread(target=run, args=("reader", ["bash", "-c", opens], reader)),
                 threading.Thread(target=run, args=("root", ["bash", "-c", starts], ROOT))]
        for thread in users:
            thread.start()
        for thread in users:
            thread.join(timeout=300)
    finally:
        ct.sh(f"touch {stop}")
        for thread in loaders:
            thread.join(timeout=300)
        ct.sh(f"rm -rf {' '.join(bigs.values())} {stop} {folder}", timeout=120)

    def rows(key, kind):
        done = outs.get(key)
        expect(done is not None, f"the {key}'s commands did not end")
        return [(int(code), (float(end) - float(begin)) * 1000) for code, begin, end in
                re.findall(rf"^{kind} (\d+) (\S+) (\S+)$", done.stdout, re.M)]

    # A second, or more where the harness has few processors: the floods, the builds beside and
    # the container share them (1.0-1.6 s seen on two). A start behind the floods waits 8 s.
    bound = 1000 * max(1.0, 4 / len(os.sched_getaffinity(0)))
    cleans, runs = rows("reader", "clean"), rows("root", "start")
    expect(len(cleans) == 20 and all(code == 0 and ms <= bound for code, ms in cleans),
           f"the {reader}'s opens of its clean files (exit, ms): {[(c, round(ms)) for c, ms in cleans]}; "
           f"{outs['reader'].stderr[-1000:]}")
    expect("read t" not in outs["reader"].stdout, f"the {reader} read a copy of the test file: {outs['reader'].stdout}")
    expect(len(runs) == 60 and all(code == 0 and ms <= bound for code, ms in runs),
           f"root's starts of /bin/true (exit, ms): {[(c, round(ms)) for c, ms in runs if c or ms > bound]}")
    for who in flooders:
        loads = rows(f"load {who}", "load")
        expect(loads and max(ms for _, ms in loads) > 1000,
               f"the {who}'s opens never waited a second ({len(loads)} opens): its load held no reader")
    uid = ct.sh(f"id -u {reader}").stdout.strip()
    refused = [line for line in journal(ct, since).splitlines()
               if re.search(rf" of user ({uid}|0): (an open|a program start) was refused", line)]
    expect(not refused, f"opens or starts of the {reader} or root were refused unjudged: {refused[:5]}")


@case(OUTSIDER, "holds a 1 GiB file of its own open for writing (so every open of it is judged afresh, none kept) "
      "and opens it from 32 loops at once while dropping its pages from the cache, so its verdicts are slow and "
      "hold the protection's readers; meanwhile the member writes and opens fresh files of its own and fresh copies "
      "of the test file, and root starts /bin/true, again and again",
      "the outsider's opens wait (its load holds the readers); each of the member's clean files is read within a "
      "second (two where the harness has two processors) and none refused; no copy of the test file is read; each of "
      "root's starts runs within that bound too; no journal line tells of an open or a start of the member's or "
      "root's refused unjudged")
def protection_readers_shared_among_users(ct, ctx):
    readers_under_flood(ct, [OUTSIDER], MEMBER)


@case(OUTSIDER, "and the member each flood the protection as the case before has the outsider do (a 1 GiB file of "
      "its own held open for writing, opened from 32 loops with its pages dropped), so their slow verdicts together "
      "hold every reader; meanwhile root writes and opens fresh files of its own and fresh copies of the test file, "
      "and starts /bin/true, again and again",
      "both floods wait; each of root's opens and starts is served within a second (two where the harness has two "
      "processors), none refused; no copy of the test file is read: a reader slow on one file gives its place to "
      "another, so two users together hold no more readers than one")
def protection_readers_yield_to_a_third_user(ct, ctx):
    readers_under_flood(ct, [OUTSIDER, MEMBER], ROOT)


def restarted_after_kill(ct, unit):
    pid = main_pid(ct, unit)
    expect(pid > 0, f"{unit} has no main process")
    ct.must(f"kill -9 {pid}")
    wait_for(f"{unit} started again", lambda: main_pid(ct, unit) not in (0, pid) and
             ct.run(["systemctl", "is-active", unit]).stdout.strip() == "active", timeout=30)


@case(ROOT, "kill -9 of the scan service's main process", "systemd starts it again")
def killed_scan_service_restarts(ct, ctx):
    restarted_after_kill(ct, UNITS[0])


@case(ROOT, "kill -9 of the protection service's main process, three times, while a member starts programs and "
      "opens files in a loop", "systemd starts it again each time; the member's loop ends; protection is on again")
def killed_protection_service_restarts(ct, ctx):
    done_mark = "/tmp/hw-kill-loop.done"
    for _ in range(3):
        ct.sh(f"rm -f {done_mark}")
        ct.sh(f"(for i in $(seq 400); do head -c1 /etc/hostname >/dev/null; done; touch {done_mark}) "
              ">/dev/null 2>&1 &", user=MEMBER)
        time.sleep(0.5)
        restarted_after_kill(ct, UNITS[1])
        wait_for("the member's loop ended", lambda: ct.sh(f"test -e {done_mark}").returncode == 0, timeout=60)
        wait_for("protection on again", lambda: service_marks(ct) > 0, timeout=30)


def stop_lines(ct, since, boot=None):
    """The stop lines each service wrote since a time (in the boot before, when asked)."""
    out = ct.run(["journalctl", "-q", "-o", "json", "--since", f"@{int(since)}"] + (["-b", boot] if boot else []) +
                 ["-t", "HarrowindScanSvc", "-t", "HarrowindAPSvc", "MESSAGE=Service stopped"]).stdout
    return sorted(json.loads(line).get("SYSLOG_IDENTIFIER") for line in out.splitlines())


def ended_by(ct, unit):
    shown_ = ct.must(f"systemctl show -p ExecMainCode -p ExecMainStatus {unit}")
    return dict(line.split("=", 1) for line in shown_.split())


SERVICES = ["HarrowindAPSvc", "HarrowindScanSvc"]


@case(ROOT, "stops both services (systemctl stop), starts them, restarts them, and reboots the container",
      "each stop ends each service in order: it exits 0 (not by a signal) and writes \"Service stopped\" once")
def services_stop_in_order(ct, ctx):
    time.sleep(1)
    since = time.time()
    ct.must(f"systemctl stop {' '.join(UNITS)}", timeout=120)
    for unit in UNITS:
        ended = ended_by(ct, unit)
        expect(ended == {"ExecMainCode": "1", "ExecMainStatus": "0"}, f"{unit} ended by {ended} (1 and 0: exit 0)")
    time.sleep(1)
    expect(stop_lines(ct, since) == SERVICES, f"stop lines after systemctl stop: {stop_lines(ct, since)}")
    ct.must(f"systemctl start {' '.join(UNITS)}", timeout=120)
    wait_for("protection on again", lambda: service_marks(ct) > 0, timeout=30)
    time.sleep(1)
    since = time.time()
    ct.must(f"systemctl restart {' '.join(UNITS)}", timeout=120)
    time.sleep(1)
    expect(stop_lines(ct, since) == SERVICES, f"stop lines after systemctl restart: {stop_lines(ct, since)}")
    killed = ct.run(["journalctl", "-q", "-o", "cat", "--since", f"@{int(since)}", "-u", UNITS[0], "-u", UNITS[1],
                     "-g", "code=killed|status=15|SIGTERM"]).stdout.strip()
    expect(not killed, f"the restart ended a service by a signal: {killed}")
    wait_for("protection on again", lambda: service_marks(ct) > 0, timeout=30)
    time.sleep(1)
    since = time.time()
    ct.reboot()
    services_active_after_install(ct, ctx)
    expect(stop_lines(ct, since, boot="-1") == SERVICES,
           f"stop lines of the shutdown before the reboot: {stop_lines(ct, since, boot='-1')}")


@case(ROOT, "reboots the container", "both services active; members allowed and outsiders refused; "
      "the shutdown before logged no error of the suite")
def reboot(ct, ctx):
    since = time.time()
    ct.reboot()
    services_active_after_install(ct, ctx)
    member_reaches_services(ct, ctx)
    outsider_refused(ct, ctx)
    done = ct.run(["journalctl", "-b", "-1", "--since", f"@{int(since)}"] + SHUTDOWN_LINES)
    expect_no_failure(done.stdout, "the shutdown before the reboot")


# What the suite's programs and units logged, debug output aside.
SHUTDOWN_LINES = ["-q", "-p", "info", "-o", "cat"] + SUITE_TAGS + ["-u", UNITS[0], "-u", UNITS[1]]


def expect_no_failure(text, what):
    """No line says that something failed (systemd's own complaint that it cannot kill a
    control group comes from the container's cgroup-v1 host, not from the suite)."""
    lines = [line for line in text.splitlines()
             if any(word in line.lower() for word in ("fail", "error")) and "Failed to kill control group" not in line]
    expect(not lines, f"{what} logged: {lines}")


# --- Removal ------------------------------------------------------------------------------------

def harrowind_paths(ct):
    # (man-db's cache of formatted pages is its own, which it prunes itself.)
    out = ct.sh("find / -xdev \\( -path /proc -o -path /sys -o -path /mnt/package -o -path /var/cache/man \\) -prune -o "
                "-iname '*harrowind*' -print 2>/dev/null | sort").stdout
    return set(out.split())


@case(ROOT, "apt remove, then apt purge",
      "remove keeps the settings and the state; purge leaves nothing of the suite but the group")
def remove_and_purge(ct, ctx):
    env = ["env", "DEBIAN_FRONTEND=noninteractive"]
    done = ct.run(env + ["apt-get", "remove", "-y", "-q", "harrowind"], timeout=300)
    expect(done.returncode == 0, f"apt remove: {done.stdout[-2000:]}{done.stderr[-2000:]}")
    for path in ("/etc/harrowind/HwApConfig.xml", "/var/lib/harrowind/quarantine", "/etc/default/harrowind"):
        expect(ct.sh(f"test -e {path}").returncode == 0, f"apt remove took {path}")
    expect(ct.sh("test -e /usr/lib/harrowind/HarrowindAPSvc").returncode != 0, "apt remove left the programs")
    done = ct.run(env + ["apt-get", "purge", "-y", "-q", "harrowind"], timeout=300)
    expect(done.returncode == 0, f"apt purge: {done.stdout[-2000:]}{done.stderr[-2000:]}")
    # What users made in their own homes stays theirs (hwscan's machine of a user who ran it).
    left = {path for path in harrowind_paths(ct) - ctx["paths_before"] if not path.startswith("/home/")}
    expect(not left, f"the purge left: {sorted(left)}")
    expect(ct.sh("getent group harrowind").returncode == 0, "the purge took the group")


@case(ROOT, "reinstalls the package and powers the container off", "the shutdown logs no failure of the suite")
def poweroff(ct, ctx):
    done = ct.run(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q",
                   f"/mnt/package/{ctx['package'].name}"], timeout=600)
    expect(done.returncode == 0, f"apt install again: {done.stdout[-2000:]}")
    expect(ct.run(["systemctl", "is-active"] + UNITS).stdout.split() == ["active", "active"], "services not active")
    since = time.time()
    ct.poweroff()
    journal_folder = str(ct.root / "var/log/journal")
    done = subprocess.run(["journalctl", "-D", journal_folder, "-b", "0", "--since", f"@{int(since)}"] + SHUTDOWN_LINES,
                          capture_output=True, text=True, timeout=60)
    expect_no_failure(done.stdout, "the power-off")
