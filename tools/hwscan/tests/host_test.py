#!/usr/bin/python3
"""The command-line host as a user meets it: options, messages, exit codes, the progress
line on a terminal, Ctrl-C, and scripts/run.sh passing its arguments through.

Usage: host_test.py HWSCAN RUN_SH [unittest options, e.g. -k jobs]
GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX, as for the GoogleTest programs, run every n-th case.
"""
import contextlib
import fcntl
import os
import pty
import re
import resource
import select
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HWSCAN = ""
RUN_SH = ""
# The standard anti-malware test file, joined here so no file of the tree holds it whole.
TEST_FILE = ("X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + "EICAR-STANDARD-" + "ANTIVIRUS-TEST-FILE!$" + "H+H*").encode()
# The harmless sample marker the shipped definitions find anywhere in a file (threat 5000002);
# the test file is found only where a file begins.
PATTERN_SAMPLE = ("HARROWIND-SAMPLE-" + "PATTERN-7F3A").encode()
# How many times slower this build runs than a plain one (the sanitizers'); a wait for an
# event is bounded by what it takes on a busy machine, stretched by it.
BUILD_FACTOR = int(os.environ.get("HW_BUILD_FACTOR", "1"))


def bound(seconds):
    return seconds * BUILD_FACTOR


def wait_until(done, seconds, what):
    """Polls done() until it holds; fails the case when the bound passes first."""
    deadline = time.monotonic() + bound(seconds)
    while not done():
        if time.monotonic() >= deadline:
            raise AssertionError(f"waited {bound(seconds)} s for {what}")
        time.sleep(0.002)


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def open_files(pid):
    """What a process holds open, by path."""
    paths = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            with contextlib.suppress(OSError):
                paths.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
    except OSError:
        pass
    return paths


def ended(pid):
    """Whether a process is gone (or dead, waiting to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[1].startswith("Z")
    except OSError:
        return True


def many_member_zip(path, count):
    """A stored zip of count empty members, m000000 on, written directly: zipfile spends
    seconds of processor time on a hundred thousand members. Over 65,535 members, the count
    is in the zip64 end records, as zipfile writes it."""
    local, central, offset = [], [], 0
    for i in range(count):
        name = b"m%06d" % i
        # Signature, version, flags, method, time, date (1980-01-01), CRC, sizes, name length, extra.
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0, 0,
                                   0, 0, 0, offset) + name)
        local.append(header)
        offset += len(header)
    directory = b"".join(central)
    zip64_end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(directory), offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, offset + len(directory), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, len(directory), offset, 0)
    with open(path, "wb") as f:
        f.write(b"".join(local) + directory + zip64_end + locator + end)


class HostTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hwscan-host-")
        os.chmod(self.tmp, 0o755)
        self.machine = os.path.join(self.tmp, "machine")
        os.mkdir(self.machine)
        with open(os.path.join(self.machine, "drives"), "w") as f:
            f.write("C: /\n")
        self.env = dict(os.environ, HARROWIND_MACHINE=self.machine)
        self.results = os.path.join(self.tmp, "results.xml")
        self.quarantine = os.path.join(self.tmp, "quarantine")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self, name, files):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, exist_ok=True)
        for file_name, content in files.items():
            with open(os.path.join(path, file_name), "wb") as f:
                f.write(content)
        return path

    def hwscan(self, *args, program=None, cwd=None, user=None):
        command = [program or HWSCAN, *args]
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
        return subprocess.run(command, env=self.env, cwd=cwd, capture_output=True, text=True, timeout=120,
                              errors="replace")

    def scan_args(self, *rest):
        return ["--quarantine", self.quarantine, "--results", self.results, *rest]

    def test_command_line_table(self):
        infected = self.folder("infected", {"eicar.com": TEST_FILE, "clean.txt": b"nothing here\n"})
        clean = self.folder("clean", {"a.txt": b"plain text\n"})
        link = os.path.join(self.tmp, "link")
        os.symlink(infected, link)
        dangling = os.path.join(self.tmp, "dangling")
        os.symlink(os.path.join(self.tmp, "gone"), dangling)
        missing = os.path.join(self.tmp, "missing")
        # An engine folder whose definitions are cut short.
        broken = os.path.join(self.tmp, "broken-engine")
        os.mkdir(broken)
        shipped = os.path.join(os.path.dirname(HWSCAN), "engine")
        shutil.copy(os.path.join(shipped, "libLurca.so"), broken)
        with open(os.path.join(shipped, "lurca.def"), "rb") as f:
            definitions = f.read()
        with open(os.path.join(broken, "lurca.def"), "wb") as f:
            f.write(definitions[: len(definitions) // 2])
        nowhere = os.path.join(self.tmp, "no-such-folder", "results.xml")
        cases = [
            # name, arguments, exit code, text expected on stdout, text expected on stderr
            ("help", ["--help"], 0, "Exit status:", ""),
            ("version", ["--version"], 0, "hwscan ", ""),
            # Each of the engine's lines on a line of its own, never joined by '?'.
            ("version with a bad engine", ["--version", "--engine", clean], 3, "Definitions: not loaded",
             "(error 126)\n  engine: "),
            ("unknown option", ["--bogus"], 3, "", "hwscan: unknown option '--bogus'\nTry 'hwscan --help'"),
            ("option without value", ["--results"], 3, "", "option '--results' needs a value"),
            ("two folders", [clean, infected], 3, "", "only one folder"),
            ("missing folder", self.scan_args(missing), 3, "",
             f"hwscan: cannot scan {missing}: No such file or directory"),
            ("dangling root link", self.scan_args(dangling), 3, "", "symbolic link to nothing"),
            ("results into a missing folder", ["--results", nowhere, clean], 3, "",
             f"cannot save the results document to {nowhere}: No such file or directory"),
            ("bad quarantine", ["--quarantine", os.path.join(infected, "eicar.com"), clean], 3, "",
             "Failed to create quarantine folder"),
            ("bad engine", ["--engine", clean, clean], 3, "",
             f"the engine did not open with the engine folder {clean} and the quarantine folder"),
            ("engine without its core", ["--engine", clean, clean], 3, "",
             "The specified module could not be found. (error 126)"),
            ("truncated definitions", ["--engine", broken, clean], 3, "",
             "The data is invalid. (error 13)\n  engine: Lurca: bad definitions"),
            ("clean folder", self.scan_args(clean), 0, "Files scanned: 1, found: 0", ""),
            ("threat found", self.scan_args(infected), 1, "EICAR-Test-File", ""),
            ("root link to a folder", self.scan_args(link), 1, os.path.join(link, "eicar.com"), ""),
            ("options after --", ["--results", self.results, "--", clean], 0, "Threats detected: 0", ""),
        ]
        for name, args, code, out, err in cases:
            with self.subTest(name):
                run = self.hwscan(*args)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn(out, run.stdout)
                self.assertIn(err, run.stderr)
                self.assertNotIn("?", run.stderr)
                if code == 3 and name not in ("help", "version"):
                    # A failure before the scan never pretends to have scanned.
                    self.assertNotIn("Scan result", run.stdout)

    def test_links_and_files_met_twice(self):
        outside = self.folder("outside", {"other.txt": b"o" * 1000})
        elsewhere = self.folder("elsewhere", {"eicar.com": TEST_FILE})
        folder = self.folder("links", {"clean.txt": b"c" * 1000})
        os.link(os.path.join(folder, "clean.txt"), os.path.join(folder, "hard.txt"))
        os.symlink(os.path.join(self.tmp, "gone"), os.path.join(folder, "dangling"))
        os.symlink("/dev/null", os.path.join(folder, "null"))
        os.symlink(os.path.join(outside, "other.txt"), os.path.join(folder, "outside.txt"))
        os.symlink(os.path.join(outside, "other.txt"), os.path.join(folder, "outside-again.txt"))
        # A folder link is never entered: what lies behind it is not scanned.
        os.symlink(elsewhere, os.path.join(folder, "folder-link"))
        run = self.hwscan(*self.scan_args("links"), cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        # Each file read and counted once, whatever the names it is reached by.
        self.assertIn("Files scanned: 2, found: 0", run.stdout)
        self.assertIn("Folders scanned: 1, found: 0", run.stdout)
        self.assertIn("Archive members scanned: 0, found: 0", run.stdout)
        self.assertIn("Data scanned: 0.00 MiB", run.stdout)
        self.assertRegex(run.stdout, r"Time: \d+\.\d{3} s")
        self.assertIn("Skipped 3 objects: 1 link to nothing, 1 link to a folder, not followed, "
                      "1 link to a device, FIFO or socket\n", run.stdout)
        self.assertIn("  link to nothing: links/dangling\n", run.stdout)
        self.assertIn("  link to a device, FIFO or socket: links/null\n", run.stdout)
        self.assertIn("  link to a folder, not followed: links/folder-link\n", run.stdout)
        self.assertNotIn("Could not scan", run.stdout)
        with open(self.results) as f:
            document = f.read()
        self.assertRegex(document, r'<error action="42" item="[^"]*\\links\\dangling" code="2"')
        self.assertRegex(document, r'<error action="42" item="[^"]*\\links\\null" code="1920"')
        self.assertRegex(document, r'<error action="42" item="[^"]*\\links\\folder-link" code="681"')

        with open(os.path.join(folder, "eicar.com"), "wb") as f:
            f.write(TEST_FILE)
        run = self.hwscan(*self.scan_args("links"), cwd=self.tmp)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("EICAR-Test-File [Test file] (threat 5000001): links/eicar.com\n", run.stdout)
        self.assertEqual(run.stdout.count("EICAR-Test-File"), 1, run.stdout)

    def test_a_file_deeper_than_the_host_path_limit_is_found(self):
        top = os.path.join(self.tmp, "deep")
        os.mkdir(top)
        fd = os.open(top, os.O_RDONLY)
        depth = len(top)
        try:
            while depth < 5000:
                os.mkdir("d" * 99, dir_fd=fd)
                inner = os.open("d" * 99, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd, depth = inner, depth + 100
            out = os.open("eicar.com", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(out, TEST_FILE)
            os.close(out)
            # Names at the top of files met first deep down, scanned apart from them (a second
            # name, a file a link leads to): each file read and counted once.
            os.link("eicar.com", os.path.join(top, "top.com"), src_dir_fd=fd)
            with open(os.path.join(top, "zz.txt"), "wb") as f:
                f.write(b"z\n")
            os.symlink(os.path.join(top, "zz.txt"), "link.txt", dir_fd=fd)
        finally:
            os.close(fd)
        run = self.hwscan("--jobs", "2", *self.scan_args(top))
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("/" + "d" * 99 + "/eicar.com\n", run.stdout)
        self.assertIn("/top.com\n", run.stdout)
        self.assertIn("Files scanned: 2, found: 2\n", run.stdout)
        self.assertNotIn("Could not scan", run.stdout)

    def test_archive_limits_and_member_names(self):
        # One member more than a walk examines: the count limit is named, on the member.
        folder = self.folder("archives", {})
        many_member_zip(os.path.join(folder, "many.zip"), 100001)
        # A member's name is the archive's text, never a path of this machine.
        with zipfile.ZipFile(os.path.join(folder, "climb.zip"), "w") as z:
            z.writestr("../../etc/eicar.com", TEST_FILE)
        run = self.hwscan(*self.scan_args("archives"), cwd=self.tmp)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("Could not scan 1 object: 1 archive member count limit\n", run.stdout)
        self.assertIn("  archive member count limit: archives/many.zip|m100000\n", run.stdout)
        self.assertIn("(threat 5000001): archives/climb.zip|..\\..\\etc\\eicar.com\n", run.stdout)
        with open(self.results) as f:
            self.assertRegex(f.read(), r'<error action="44" item="[^"]*\\archives\\many\.zip\|m100000"')

    def big_zip(self, path, first=TEST_FILE, sample_at=None):
        """A stored zip of one 70 MiB member, more than a scan holds in memory (64 MiB): what lies
        past that is read from a temporary file. It begins with `first`, and holds the pattern
        sample at sample_at when that is given."""
        data = bytearray(70 * 1024 * 1024)
        data[:len(first)] = first
        if sample_at is not None:
            data[sample_at:sample_at + len(PATTERN_SAMPLE)] = PATTERN_SAMPLE
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            z.writestr("big.bin", bytes(data))

    def nsis(self, folder):
        """An installer made by makensis: its plug-in unpacks through temporary files."""
        work = tempfile.mkdtemp(dir=self.tmp)
        with open(os.path.join(work, "a.txt"), "w") as f:
            f.write("plain text\n")
        with open(os.path.join(work, "setup.nsi"), "w") as f:
            f.write('SetCompressor zlib\nOutFile "setup.exe"\nRequestExecutionLevel user\nInstallDir "$TEMP\\t"\n'
                    'Section\nSetOutPath "$INSTDIR"\nFile "a.txt"\nSectionEnd\n')
        subprocess.run(["makensis", "-V1", "setup.nsi"], cwd=work, check=True, capture_output=True)
        shutil.move(os.path.join(work, "setup.exe"), os.path.join(folder, "setup.exe"))

    def test_the_default_machine_has_a_private_temporary_folder(self):
        # The default machine's profile names a TEMP the host lacks; a shared folder named
        # instead is passed over as well. Either way the member past 64 MiB is read.
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        folder = self.folder("big", {})
        self.big_zip(os.path.join(folder, "big.zip"))
        self.big_zip(os.path.join(folder, "late.zip"), b"", 66 * 1024 * 1024)
        for profile in ("", "[environment]\nTEMP = C:" + shared.replace("/", "\\") + "\n"):
            with self.subTest(profile=profile):
                with open(os.path.join(self.machine, "profile"), "w") as f:
                    f.write(profile)
                run = self.hwscan(*self.scan_args("big"), cwd=self.tmp)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn("(threat 5000001): big/big.zip|big.bin\n", run.stdout)
                self.assertIn("(threat 5000002): big/late.zip|big.bin\n", run.stdout)
                self.assertNotIn("Could not scan", run.stdout)
                temp = os.path.join(self.machine, "temp")
                info = os.lstat(temp)
                self.assertEqual((info.st_uid, info.st_mode & 0o7777), (os.geteuid(), 0o700))
                self.assertEqual(os.listdir(temp), [])
                self.assertEqual(os.listdir(shared), [])

    def test_a_member_without_temporary_space_could_not_be_scanned(self):
        # A machine whose drives reach no private folder: TEMP missing, the machine root, the
        # home and the runtime folder on none of its drives, no TMPDIR.
        machine = os.path.join(self.tmp, "bare-machine")
        drive = os.path.join(self.tmp, "c")
        os.makedirs(machine)
        os.makedirs(os.path.join(drive, "scan"))
        with open(os.path.join(machine, "drives"), "w") as f:
            f.write(f"C: {drive}\nE: {os.path.dirname(HWSCAN)}\n")
        env = {k: v for k, v in self.env.items() if k not in ("TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME")}
        env.update(HARROWIND_MACHINE=machine, HOME=os.path.join(self.tmp, "home"))
        scan = os.path.join(drive, "scan")
        self.big_zip(os.path.join(scan, "blank.zip"), b"")
        self.nsis(scan)
        run = subprocess.run([HWSCAN, "--quarantine", os.path.join(drive, "q"), "--results",
                              os.path.join(drive, "results.xml"), "scan"], env=env, cwd=drive, capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertIn("Could not scan 2 objects: 2 no temporary space\n", run.stdout)
        self.assertIn("  no temporary space: scan/blank.zip|big.bin\n", run.stdout)
        self.assertIn("  no temporary space: scan/setup.exe\n", run.stdout)

    def test_registry_lookups_are_named_as_registry_keys(self):
        # A found program's start-up entries are looked up in the registry; a store that cannot
        # be opened makes each lookup fail, and each is named as the key it is.
        os.mkdir(os.path.join(self.machine, "registry.db"))
        folder = self.folder("installers", {"bad.exe": TEST_FILE})
        self.nsis(folder)
        run = self.hwscan(*self.scan_args("installers"), cwd=self.tmp)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("(threat 5000001): installers/bad.exe\n", run.stdout)
        self.assertIn("Could not read 5 registry keys: 5 The configuration registry key could not be opened\n",
                      run.stdout)
        self.assertIn("could not be opened: registry key HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN\n",
                      run.stdout)
        self.assertNotIn("HKLM/", run.stdout)
        self.assertNotIn("Could not scan", run.stdout)

    def jobs_run(self, jobs, target, *extra):
        """Scans target (relative to the test's folder) with a number of processes; returns the
        exit code, stdout, stderr and results document, each without times and the scan's GUID."""
        results = os.path.join(self.tmp, f"results-{jobs}.xml")
        done = self.hwscan("--jobs", str(jobs), "--quarantine", self.quarantine, "--results", results, *extra, target,
                           cwd=self.tmp)
        document = ""
        if os.path.exists(results):
            with open(results) as f:
                document = f.read()
            os.remove(results)
        out = re.sub(r"Time: .*\n", "", done.stdout).replace(results, "RESULTS")
        document = re.sub(r'(scanGUID|start|end|time)="[^"]*"', r'\1=""', document)
        return done.returncode, out, done.stderr, document

    def test_jobs_give_what_one_process_gives(self):
        # Files and folders interleaved in the walk's order (names without regard to case),
        # one threat in several folders, archives, links, an empty folder, nesting.
        tree = self.folder("tree", {"eicar.com": TEST_FILE, "a1.txt": b"one\n", "b.txt": b"b" * 5000})
        self.folder("tree/A", {"eicar.com": TEST_FILE, "clean.txt": b"clean\n"})
        self.folder("tree/a2/deep/deeper", {"eicar.com": TEST_FILE, "z.txt": b"z\n"})
        self.folder("tree/a2/empty", {})
        self.folder("tree/Zed", {"Eicar.com": TEST_FILE})
        # Sibling folders with none below them, which one scan takes several at a time.
        for i in range(12):
            planted = i % 5 == 0
            self.folder(f"tree/many/m{i:02}", {"eicar.com": TEST_FILE} if planted else {"c.txt": b"c"})
        for holder in ("A", "a2"):
            with zipfile.ZipFile(os.path.join(tree, holder, "eicar.zip"), "w") as z:
                z.writestr("inner/eicar.com", TEST_FILE)
        os.symlink(os.path.join(self.tmp, "gone"), os.path.join(tree, "a2", "dangling"))
        os.symlink(os.path.join(tree, "A"), os.path.join(tree, "folder-link"))
        # A file under two names in folders scanned apart (the top folder is scanned alone;
        # A and Zed never share a scan, a2 between them having folders below it) is counted
        # as one process counts it: a hard link once, a file reached through a link first
        # once, a file a link reaches after its own plain name twice.
        with open(os.path.join(tree, "shared.bin"), "wb") as f:
            f.write(b"s" * 300000)
        os.link(os.path.join(tree, "shared.bin"), os.path.join(tree, "a2", "deep", "deeper", "hard.bin"))
        with open(os.path.join(tree, "Zed", "target.txt"), "wb") as f:
            f.write(b"t" * 20000)
        os.symlink(os.path.join("..", "Zed", "target.txt"), os.path.join(tree, "A", "link.txt"))
        os.symlink(os.path.join("..", "a1.txt"), os.path.join(tree, "Zed", "a1-link.txt"))
        # A folder as deep as the engine takes paths, and deeper: scanned within its parent's walk.
        deep = os.path.join(tree, "long")
        for _ in range(4):
            deep = os.path.join(deep, "x" * 90)
        self.folder(os.path.relpath(deep, self.tmp), {"eicar.com": TEST_FILE})
        if os.geteuid() != 0:
            locked = self.folder("tree/locked", {"a.txt": b"a\n"})
            os.chmod(locked, 0)
            self.addCleanup(os.chmod, locked, 0o755)

        def run(jobs, *extra):
            return self.jobs_run(jobs, "tree", *extra)

        one = run(1)
        self.assertEqual(one[0], 1, one[1] + one[2])
        self.assertIn("Threats detected: 10\n", one[1])
        # Two processes: the sibling folders go two to a scan.
        self.assertEqual(run(2), one)
        # A failure in the workers is the failure of one process, with its message.
        broken = self.folder("broken-engine", {})
        failed_one = run(1, "--engine", broken)
        self.assertEqual(failed_one[0], 3)
        self.assertEqual(run(3, "--engine", broken), failed_one)

    def test_jobs_read_a_file_of_several_names_once(self):
        # One process reads a file's content under its first name in the walk and gives its
        # later names that verdict unread: what lies within a later name (members, their
        # threats) is never counted again, whichever process met it.
        def zip_of(members):
            path = os.path.join(self.tmp, "holder.zip")
            with zipfile.ZipFile(path, "w") as z:
                for name, data in members.items():
                    z.writestr(name, data)
            with open(path, "rb") as f:
                data = f.read()
            os.remove(path)
            return data

        holder = zip_of({"e.com": TEST_FILE, "c0.txt": b"c" * 50, "c1.txt": b"d" * 50, "c2.txt": b"e" * 50})
        nested = zip_of({"inner.zip": holder, "note.txt": b"n\n"})
        cases = [
            # name, the files, the links (link, target: hard, or symbolic when relative),
            # the counts of one process
            ("hard links in two folders", {"a/x.zip": holder, "a/e.com": TEST_FILE},
             [("b/y.zip", "a/x.zip"), ("b/f.com", "a/e.com")],
             ["Files scanned: 2, found: 2", "Archive members scanned: 4, found: 1", "Threats detected: 3"]),
            ("a container within a container", {"a/n.zip": nested, "c/other.txt": b"o\n"},
             [("b/m.zip", "a/n.zip"), ("c/d/l.zip", "a/n.zip")],
             ["Files scanned: 2, found: 0", "Archive members scanned: 6, found: 1", "Threats detected: 1"]),
            # Counted once, but its single plain name keeps no record: read again there.
            ("a symbolic link reaches the container first", {"b/x.zip": holder, "b/z.txt": b"z\n"},
             [("a/link.zip", "../b/x.zip")],
             ["Files scanned: 2, found: 0", "Archive members scanned: 8, found: 2", "Threats detected: 2"]),
        ]
        for n, (name, files, links, counts) in enumerate(cases):
            with self.subTest(name):
                tree = f"names{n}"
                for path, data in files.items():
                    self.folder(os.path.dirname(os.path.join(tree, path)), {os.path.basename(path): data})
                for link, target in links:
                    at = os.path.join(self.tmp, tree, link)
                    os.makedirs(os.path.dirname(at), exist_ok=True)
                    if target.startswith(".."):
                        os.symlink(target, at)
                    else:
                        os.link(os.path.join(self.tmp, tree, target), at)
                one = self.jobs_run(1, tree)
                for line in counts:
                    self.assertIn(line + "\n", one[1])
                for jobs in (2, 3):
                    self.assertEqual(self.jobs_run(jobs, tree), one, f"--jobs {jobs}")

    def test_jobs_read_the_names_of_one_file_in_one_scan(self):
        # A tree copied as hard links (cp -al), twice: the folders holding names of the same
        # files are scanned as one, so one process opens every name of a file and reads it
        # under its first; what the scan gives is still what one process gives. The many
        # files keep a and s1 folders of their own in the queue (a with folders below), s2
        # is scanned with its folder below. Names the document holds as references (not
        # ASCII, not UTF-8) come out as one process writes them.
        holder = os.path.join(self.tmp, "holder.zip")
        with zipfile.ZipFile(holder, "w") as z:
            z.writestr("inner/eicar.com", TEST_FILE)
        self.folder("copies/a", {f"n{i:02}.txt": b"n%d\n" % i for i in range(40)} | {"top.com": TEST_FILE})
        self.folder("copies/a/s1",
                    {f"m{i:02}.txt": b"m%d\n" % i for i in range(40)} | {"eicar.com": TEST_FILE, "clean.txt": b"c\n"})
        self.folder("copies/a/s2/deeper", {"text.txt": b"t" * 3000, "odd \"name\".txt": b"o\n",
                                           "new\nline.com": TEST_FILE, "caf\u00e9 \u0436.com": TEST_FILE})
        with open(os.path.join(self.tmp, "copies", "a", "s2", "deeper").encode() + b"/bad\xff<&>.com", "wb") as f:
            f.write(TEST_FILE)
        shutil.move(holder, os.path.join(self.tmp, "copies", "a", "s2", "holder.zip"))
        for copy in ("b", "c"):
            subprocess.run(["cp", "-al", os.path.join(self.tmp, "copies", "a"), os.path.join(self.tmp, "copies", copy)],
                           check=True)
        self.folder("copies/d", {"alone.txt": b"a\n"})
        one = self.jobs_run(1, "copies")
        self.assertEqual(one[0], 1, one[1] + one[2])
        self.assertIn("Files scanned: 90, found: 15\n", one[1])
        self.assertIn("Threats detected: 16\n", one[1])
        for jobs in (2, 3):
            self.assertEqual(self.jobs_run(jobs, "copies"), one, f"--jobs {jobs}")
        readers = self.readers_of(os.path.join(self.tmp, "copies"), r"[^/\"]+\.(?:com|txt|zip)", 1)
        self.assertEqual({name: len(pids) for name, pids in readers.items() if len(pids) != 1}, {})

    def test_jobs_give_what_one_process_gives_at_the_walks_limits(self):
        with self.subTest("a tree deeper than the walk goes"):
            # One walk from the top reports the folder below the depth limit and scans nothing there.
            fd = os.open(self.folder("deep", {"top.txt": b"t\n"}), os.O_RDONLY)
            try:
                for _ in range(258):
                    os.mkdir("d", dir_fd=fd)
                    inner = os.open("d", os.O_RDONLY, dir_fd=fd)
                    os.close(fd)
                    fd = inner
                out = os.open("eicar.com", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(out, TEST_FILE)
                os.close(out)
            finally:
                os.close(fd)
            one = self.jobs_run(1, "deep")
            self.assertEqual(one[0], 2, one[1] + one[2])
            self.assertIn("Folders scanned: 258, found: 0\n", one[1])
            self.assertEqual(self.jobs_run(2, "deep"), one)

        with self.subTest("a file the engine cannot open"):
            # A file of two names in folders scanned apart that the engine cannot open, for
            # another reason than access (here a lease another process holds on it): it is not
            # recorded as read, so both names are counted, as one process counts them. A and Z
            # never share a scan: M between them has a folder below it.
            tree = self.folder("unopened/A", {"f.txt": b"leased\n"})
            self.folder("unopened/M/sub", {"m.txt": b"m\n"})
            self.folder("unopened/Z", {})
            os.link(os.path.join(tree, "f.txt"), os.path.join(self.tmp, "unopened", "Z", "g.txt"))
            previous = signal.signal(signal.SIGIO, signal.SIG_IGN)
            self.addCleanup(signal.signal, signal.SIGIO, previous)

            with open("/proc/sys/fs/lease-break-time") as f:
                if int(f.read()) < 30:
                    self.skipTest("leases are revoked too soon here to outlast a scan")

            def leased_run(jobs):
                # Taken afresh for each run: a lease being broken is revoked after a while.
                fd = os.open(os.path.join(tree, "f.txt"), os.O_RDONLY)
                try:
                    try:
                        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
                    except OSError as e:
                        self.skipTest(f"no lease can be taken here: {e}")
                    return self.jobs_run(jobs, "unopened")
                finally:
                    os.close(fd)

            one = leased_run(1)
            self.assertEqual(one[0], 2, one[1] + one[2])
            self.assertIn("Files scanned: 3, found: 0\n", one[1])
            self.assertIn("Could not scan 2 objects", one[1])
            self.assertEqual(leased_run(2), one)

    def test_jobs_never_leave_out_a_folder_the_walk_could_not_open(self):
        # A chain of folders deeper than the handles the process may hold: a folder the walk
        # that shares the tree out could not open for want of them is never left out as if
        # it were gone. Whatever the limit, the scan counts every file, or names what it
        # could not scan, or fails; it never says all was scanned when it was not.
        if os.environ.get("HW_UNDEFINED_CHECKS") == "1":
            self.skipTest("the undefined-behaviour checks need a handle of their own (a pipe) to read a vtable, "
                          "and report each one they cannot check; the ThreadSanitizer build runs this")
        path = self.folder("chain", {})
        for i in range(60):
            path = os.path.join(path, f"d{i:02}")
            os.mkdir(path)
            with open(os.path.join(path, "f.txt"), "wb") as f:
                f.write(b"f\n")
        for limit in (24, 32, 44, 56, 64, 68, 96):

            def lower(limit=limit):
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

            done = subprocess.run([HWSCAN, "--jobs", "4", *self.scan_args("chain")], env=self.env, cwd=self.tmp,
                                  capture_output=True, text=True, timeout=120, errors="replace", preexec_fn=lower)
            report = f"limit {limit}, exit {done.returncode}:\n{done.stdout}{done.stderr}"
            self.assertIn(done.returncode, (0, 2, 3), report)
            if done.returncode == 0:
                self.assertIn("Files scanned: 60, found: 0\n", done.stdout, report)
            elif done.returncode == 2:
                self.assertIn("Could not scan", done.stdout, report)
            else:
                self.assertIn("hwscan: ", done.stderr, report)

    def test_jobs_share_a_large_folder_in_runs_of_its_listing(self):
        # A folder holding most of the tree's bytes: its files are shared among the processes
        # in runs of its listing (the top folder's too), names of one file in runs read apart.
        # Its large files are sparse: they cost no disk.
        wide = self.folder("wide", {f"f{i:02}.bin": TEST_FILE for i in range(0, 40, 13)})
        for i in range(40):
            if i % 13 != 0:
                with open(os.path.join(wide, f"f{i:02}.bin"), "wb") as f:
                    f.write(bytes([i]))
                    f.truncate(3 << 20)
        self.folder("wide/sub", {"s.txt": b"s\n", "eicar.com": TEST_FILE})
        for first, second in (("f01.bin", "z-first.bin"), ("f00.bin", "z-eicar.com"), ("f39.bin", "a-last.bin")):
            os.link(os.path.join(wide, first), os.path.join(wide, second))
        one = self.jobs_run(1, "wide")
        self.assertEqual(one[0], 1, one[1] + one[2])
        self.assertIn("Files scanned: 42, found: 7\n", one[1])
        self.assertEqual(self.jobs_run(3, "wide"), one)

        readers = self.readers_of(wide, r"f\d{2}\.bin", 1)
        self.assertEqual(len(readers), 40)
        alone = {name: pids for name, pids in readers.items() if name not in ("f00.bin", "f01.bin", "f39.bin")}
        self.assertEqual([name for name, pids in alone.items() if len(pids) != 1], [])
        self.assertGreaterEqual(len(set().union(*alone.values())), 2, readers)

    def readers_of(self, target, names, returncode):
        """The processes of hwscan --jobs 3 that open each file named so, by name."""
        if shutil.which("strace") is None:
            self.skipTest("needs strace to see which process reads which file")
        trace = os.path.join(self.tmp, "opens.txt")
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        command = ["strace", "-f", "-e", "trace=open,openat", "-o", trace, HWSCAN, "--jobs", "3",
                   *self.scan_args(target)]
        run = subprocess.run(command, env=env, cwd=self.tmp, capture_output=True, text=True, timeout=120,
                             errors="replace")
        self.assertEqual(run.returncode, returncode, run.stdout + run.stderr)
        readers = {}
        with open(trace) as f:
            for line in f:
                found = re.match(r'(\d+)\s+open(?:at)?\(.*"(?:[^"]*/)?(' + names + r')", O_RDONLY', line)
                if found and "= -1" not in line and "O_DIRECTORY" not in line:
                    readers.setdefault(found.group(2), set()).add(found.group(1))
        return readers

    def test_jobs_share_a_folder_of_many_files_whose_first_is_small(self):
        # Hundreds of large files (sparse: they cost no disk), the first the host lists cut to
        # a byte: alone, it would have the folder taken for one of small files.
        many = self.folder("many", {})
        for i in range(260):
            with open(os.path.join(many, f"m{i:03}.bin"), "wb") as f:
                f.truncate(1 << 20)
        os.truncate(os.path.join(many, os.listdir(many)[0]), 1)  # listed in the host's order
        readers = self.readers_of(many, r"m\d{3}\.bin", 0)
        self.assertEqual(len(readers), 260)
        self.assertGreaterEqual(len(set().union(*readers.values())), 2, readers)

    def test_jobs_look_at_each_file_once_more_than_one_process(self):
        if shutil.which("strace") is None:
            self.skipTest("needs strace to count the system calls")
        # Two trees of the same folders, one with more files: what a scan costs per folder
        # and per run cancels out.
        for name, files in (("fewer", 10), ("more", 40)):
            for i in range(6):
                self.folder(f"{name}/f{i}", {f"{j:03}.txt": b"x" * 100 for j in range(files)})
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        stat_family = {"stat", "lstat", "fstat", "newfstatat", "fstatat64", "statx"}

        def stat_calls(jobs, target):
            counts = os.path.join(self.tmp, "strace.txt")
            command = ["strace", "-f", "-c", "-o", counts, HWSCAN, "--jobs", str(jobs), *self.scan_args(target)]
            run = subprocess.run(command, env=env, cwd=self.tmp, capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            with open(counts) as f:
                rows = [line.split() for line in f]
            return sum(int(row[3]) for row in rows if len(row) >= 5 and row[-1] in stat_family)

        # The first run makes the machine's stores, which the later ones look at.
        self.assertEqual(self.hwscan(*self.scan_args("fewer"), cwd=self.tmp).returncode, 0)
        per_file = {jobs: (stat_calls(jobs, "more") - stat_calls(jobs, "fewer")) / (6 * 30) for jobs in (1, 2)}
        # One look more: the parent's listing sizes each file, to share the tree by its bytes.
        self.assertLessEqual(per_file[2], per_file[1] + 1.02, per_file)

    def store_rows(self):
        """Rows of every table of every SQLite store the machine keeps, by store and table."""
        rows = {}
        for folder, _, names in os.walk(self.machine):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    if f.read(16) != b"SQLite format 3\0":
                        continue
                with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as db:
                    for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type='table'"):
                        rows[(os.path.relpath(path, self.machine), table)] = db.execute(
                            f'SELECT COUNT(*) FROM "{table}"').fetchone()[0]
        return rows

    def test_a_scan_that_only_reads_adds_no_row_to_any_store(self):
        # Long names in nested folders, each of which a stored short name would take a row.
        for folder in ("tree", "tree/Long Folder Name", "tree/Long Folder Name/Another Long One"):
            self.folder(folder, {f"Long File Name {i}.txt": b"x" * 100 for i in range(5)} | {"short.txt": b"s"})
        # The first run makes the machine (its registry's shell folders); it keeps no short name.
        first_rows = None
        for jobs in ("1", "2", "1"):
            run = self.hwscan("--jobs", jobs, *self.scan_args("tree"), cwd=self.tmp)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertIn("Files scanned: 18, found: 0", run.stdout)
            rows = self.store_rows()
            self.assertEqual(sum(count for (_, table), count in rows.items() if table == "shortnames"), 0, rows)
            first_rows = first_rows or rows
            for key, count in rows.items():
                self.assertLessEqual(count, first_rows.get(key, 0), (jobs, key))

    def test_a_scan_of_an_empty_folder_loads_no_library_it_does_not_use(self):
        # Each of these cost a start more than the scan's own work: the crypto library is
        # loaded with the first digest, libarchive with the first archive, the bus library
        # only when a system bus is there to ask.
        empty = self.folder("empty", {})
        env = dict(self.env, LD_DEBUG="libs")
        env.pop("DBUS_SYSTEM_BUS_ADDRESS", None)
        run = subprocess.run([HWSCAN, "--jobs", "1", *self.scan_args(empty)], env=env, capture_output=True, text=True,
                             timeout=120, errors="replace")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-2000:])
        loaded = set(re.findall(r"find library=([^ ;]+)", run.stderr))
        unused = ["libcrypto.so.3", "libarchive.so.13", "libsdbus-c++.so.1"]
        if not os.path.exists("/run/dbus/system_bus_socket"):
            unused.append("libsystemd.so.0")
        self.assertIn("libLurca.so", " ".join(loaded) + run.stderr)  # the engine was opened
        self.assertEqual(sorted(loaded & set(unused)), [])

    def test_a_scan_that_changes_nothing_writes_to_no_store(self):
        # A start reads the machine's stores read-only and keeps their log files: it makes,
        # changes and removes no file of the machine, nor the metadata store nothing needed.
        if shutil.which("strace") is None:
            self.skipTest("needs strace to see how the stores are opened and locked")
        empty = self.folder("empty", {})
        run = self.hwscan("--jobs", "1", *self.scan_args(empty))  # makes the registry
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        for name in os.listdir(self.machine):
            if name.startswith("metadata.db"):
                os.remove(os.path.join(self.machine, name))

        def state():
            files = {}
            for name in sorted(os.listdir(self.machine)):
                st = os.stat(os.path.join(self.machine, name))
                # The shared-memory file is SQLite's index of the log, rebuilt by each first reader.
                files[name] = None if name.endswith("-shm") else (st.st_size, st.st_mtime_ns)
            return files

        before = state()
        trace = os.path.join(self.tmp, "trace")
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")  # none under ptrace
        traced = "trace=openat,unlink,unlinkat,rename,renameat,renameat2,fcntl"
        run = subprocess.run(["strace", "-f", "-y", "-e", traced, "-o", trace, HWSCAN, "--jobs", "1",
                              *self.scan_args(empty)],
                             env=env, capture_output=True, text=True, timeout=120, errors="replace")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(state(), before)
        with open(trace) as f:
            calls = [line for line in f if self.machine + "/" in line]
        self.assertTrue(any("registry.db" in line for line in calls), calls)  # the registry was read
        store = re.compile(re.escape(self.machine) + r"/[a-z]+\.db[>\"]")
        for line in calls:
            with self.subTest(line.strip()):
                self.assertNotRegex(line, r"^\d+ +(unlink|rename)")
                if store.search(line):
                    self.assertNotRegex(line, r"O_RDWR|O_WRONLY|O_CREAT")
                    # A write lock on a store itself (the one a closing writer takes) is never held.
                    self.assertFalse("F_WRLCK" in line and line.rstrip().endswith("= 0"), line)

    def test_a_scan_process_that_dies_fails_the_scan(self):
        tree = os.path.join(self.tmp, "many")
        # Enough folders that the scan processes are still at work when one is stopped.
        for i in range(400):
            os.makedirs(os.path.join(tree, f"f{i:04}"))
        with open(os.path.join(tree, "f0000", "a.txt"), "wb") as f:
            f.write(b"a\n")
        command = [HWSCAN, "--jobs", "2", *self.scan_args(tree)]
        proc = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        children = f"/proc/{proc.pid}/task/{proc.pid}/children"
        killed = None
        while killed is None and proc.poll() is None:
            try:
                with open(children) as f:
                    pids = f.read().split()
            except OSError:
                pids = []
            if pids:
                os.kill(int(pids[0]), signal.SIGKILL)
                killed = pids[0]
        out, err = proc.communicate(timeout=120)
        if killed is None:
            self.skipTest("the scan ended before a scan process could be stopped")
        self.assertEqual(proc.returncode, 3, out + err)
        self.assertIn("hwscan: a scan process ended by signal 9", err)
        self.assertNotIn("Scan result", out)

    def test_default_results_document_goes_to_the_state_folder_never_the_current_one(self):
        clean = self.folder("clean", {"a.txt": b"plain text\n"})
        work = self.folder("work", {})
        # Root with the program of the build tree: beside the program, not the host's state.
        run = self.hwscan("--quarantine", self.quarantine, clean, cwd=work)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        beside = os.path.join(os.path.dirname(HWSCAN), "hwscan-results.xml")
        self.assertIn(f"Results document: {beside}\n", run.stdout)
        self.assertEqual(os.listdir(work), [])
        with open(beside) as f:
            self.assertIn("<QdfwDuviroDigineResults", f.read())
        if not self.reachable_by_others():
            return
        # A user: $XDG_STATE_HOME/harrowind when absolute, else ~/.local/state/harrowind,
        # each folder made the user's alone and the document private.
        home = os.path.join(self.tmp, "home")
        os.mkdir(home, 0o755)
        os.chown(home, 65534, 65534)
        os.chmod(work, 0o777)
        os.chmod(self.machine, 0o777)
        os.chmod(self.tmp, 0o777)
        quarantine = os.path.join(home, "quarantine")
        xdg = os.path.join(home, "xdg")
        for state_home, folder in (("relative/state", os.path.join(home, ".local", "state", "harrowind")),
                                   (xdg, os.path.join(xdg, "harrowind"))):
            self.env = dict(self.env, HOME=home, XDG_STATE_HOME=state_home)
            run = self.hwscan("--quarantine", quarantine, clean, cwd=work, user="65534")
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            results = os.path.join(folder, "hwscan-results.xml")
            self.assertIn(f"Results document: {results}\n", run.stdout)
            self.assertEqual(os.listdir(work), [])
            info = os.stat(results)
            self.assertEqual((info.st_uid, info.st_mode & 0o777), (65534, 0o600))
            for made in (folder, os.path.dirname(folder)):
                self.assertEqual(os.stat(made).st_mode & 0o777, 0o700, made)
        # No home to hold it: the user is asked to name a place, nothing is written here.
        self.env = {k: v for k, v in self.env.items() if k not in ("HOME", "XDG_STATE_HOME")}
        run = self.hwscan("--quarantine", quarantine, clean, cwd=work, user="65534")
        self.assertEqual(run.returncode, 3, run.stdout + run.stderr)
        self.assertIn("name a file with --results", run.stderr)
        self.assertEqual(os.listdir(work), [])

    def reachable_by_others(self):
        """Whether another user can run the program and read its definitions (a build tree
        under a private home cannot be reached)."""
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            return False
        engine = os.path.join(os.path.dirname(HWSCAN), "engine", "lurca.def")
        reach = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                'test -x "$1" && test -r "$2"', "-", HWSCAN, engine])
        return reach.returncode == 0

    def test_unreadable_file_as_an_ordinary_user(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root to run the host as another user")
        engine = os.path.join(os.path.dirname(HWSCAN), "engine", "lurca.def")
        reach = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                'test -x "$1" && test -r "$2"', "-", HWSCAN, engine])
        if reach.returncode != 0:
            self.skipTest("the build folder is out of another user's reach")
        folder = self.folder("private", {"open.txt": b"readable\n", "closed.txt": b"not for you\n"})
        os.chmod(os.path.join(folder, "closed.txt"), 0o600)
        os.mkdir(os.path.join(folder, "sub"), 0o700)
        os.chmod(self.machine, 0o777)
        # The machine's registry and metadata stores are written by the user who scans.
        os.chmod(self.tmp, 0o777)
        run = self.hwscan(*self.scan_args(folder), user="65534")
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertIn("Could not scan 2 objects: 2 access denied", run.stdout)
        self.assertIn("  access denied: " + os.path.join(folder, "closed.txt") + "\n", run.stdout)
        # The folder as the user knows it, with no listing pattern.
        self.assertIn("  access denied: " + os.path.join(folder, "sub") + "\n", run.stdout)
        self.assertIn("Folders scanned: 2,", run.stdout)
        # Beside a readable folder the tree is shared among processes: the closed folders,
        # one of them deeper, are still named, by one process or several.
        os.makedirs(os.path.join(folder, "open", "deeper"))
        os.mkdir(os.path.join(folder, "open", "deeper", "shut"), 0o700)
        for jobs in ("1", "2"):
            run = self.hwscan(*self.scan_args("--jobs", jobs, folder), user="65534")
            self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
            self.assertIn("Could not scan 3 objects: 3 access denied", run.stdout)
            for closed in ("sub", "open/deeper/shut"):
                self.assertIn("  access denied: " + os.path.join(folder, closed) + "\n", run.stdout)

    def test_run_sh_passes_its_arguments_through(self):
        # run.sh's own tree, with the set-up and the build already done.
        tree = os.path.join(self.tmp, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(os.path.join(tree, "build", "tools", "hwscan"))
        shutil.copy(RUN_SH, os.path.join(tree, "scripts", "run.sh"))
        for script in ("setup.sh", "build.sh"):
            with open(os.path.join(tree, "scripts", script), "w") as f:
                f.write("#!/bin/sh\necho done\n")
            os.chmod(os.path.join(tree, "scripts", script), 0o755)
        os.symlink(HWSCAN, os.path.join(tree, "build", "tools", "hwscan", "hwscan"))
        infected = self.folder("work/infected", {"eicar.com": TEST_FILE})
        run_sh = os.path.join(tree, "scripts", "run.sh")
        work = os.path.join(self.tmp, "work")
        # Relative paths are the caller's, not the tree's.
        run = subprocess.run([run_sh, "--results", "out.xml", "infected"], cwd=work, env=self.env,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("EICAR-Test-File", run.stdout)
        self.assertNotIn("done", run.stdout)  # the set-up's output stays off stdout
        with open(os.path.join(work, "out.xml")) as f:
            self.assertIn("eicar.com", f.read())
        run = subprocess.run([run_sh, "--help"], cwd=work, env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertIn("usage: hwscan", run.stdout)
        self.assertFalse(os.path.exists(os.path.join(work, "--help")))
        del infected

    def run_on_terminal(self, args, interrupt_after_progress=False):
        """Runs the host with stderr on a pseudo-terminal; returns (code, stdout, terminal)."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen([HWSCAN, *args], env=self.env, stdout=subprocess.PIPE, stderr=terminal,
                                   stdin=subprocess.DEVNULL)
        os.close(terminal)
        seen = b""
        interrupted = False
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(controller, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            if interrupt_after_progress and not interrupted and b"files, " in seen:
                process.send_signal(signal.SIGINT)
                interrupted = True
            if process.poll() is not None and not ready:
                break
        out, _ = process.communicate(timeout=60)
        os.close(controller)
        return process.returncode, out.decode(errors="replace"), seen.decode(errors="replace")

    def test_progress_line_on_a_terminal(self):
        folder = self.folder("many", {f"f{i:04}.txt": b"x" * 4096 for i in range(400)})
        code, out, terminal = self.run_on_terminal(self.scan_args(folder))
        self.assertEqual(code, 0, out + terminal)
        self.assertRegex(terminal, r"\r\d+ files, \d+\.\d MB, in " + folder)
        # Not on a pipe: stdout holds no progress.
        self.assertNotIn("MB, in", out)

    def test_ctrl_c_saves_what_was_scanned_so_far(self):
        # Enough files that the scan is still running when the first progress line shows.
        folder = self.folder("large", {f"f{i:05}.bin": os.urandom(64) for i in range(20000)})
        code, out, terminal = self.run_on_terminal(self.scan_args(folder), interrupt_after_progress=True)
        self.assertEqual(code, 3, out + terminal)
        self.assertIn("Scan result: Aborted (interrupted)", out)
        self.assertIn("Scan interrupted: the results document holds what was scanned so far.", out)
        with open(self.results) as f:
            document = f.read()
        self.assertIn("<QdfwDuviroDigineResults", document)
        scanned = int(out.split("Files scanned: ")[1].split(",")[0])
        self.assertGreater(scanned, 0)
        self.assertLess(scanned, 20000)

    def interrupt_tree(self):
        """intr/A/B holds the test file, then a member past what a scan holds in memory (read
        on from its temporary copy); the top folder holds three more. One process meets the
        test file first; a parallel scan's top folder is still read when A/B's member is,
        and A, light, is never taken."""
        self.big_zip(os.path.join(self.folder("intr/A/B", {"e.com": TEST_FILE, "small.txt": b"s\n"}), "z.zip"), b"")
        self.folder("intr/A", {"small.txt": b"s\n"})
        for name in ("top1.zip", "top2.zip", "top3.zip"):
            subprocess.run(["cp", "--sparse=always", os.path.join(self.tmp, "intr/A/B/z.zip"),
                            os.path.join(self.tmp, "intr", name)], check=True)
        return "intr"

    def temp_copies(self):
        """The machine's temporary folder, made by the scan when it starts."""
        try:
            return os.listdir(os.path.join(self.machine, "temp"))
        except FileNotFoundError:
            return []

    def held_copies(self, pids):
        """The temporary copies the processes hold: files of the temporary folder that have
        no name there (the link of a descriptor of one ends in " (deleted)")."""
        folder = os.path.join(os.path.realpath(self.machine), "temp") + "/"
        return {path for pid in pids for path in open_files(pid) if path.startswith(folder)}

    def started(self, *args, **options):
        """hwscan started, stopped at the case's end whatever became of it."""
        proc = subprocess.Popen([HWSCAN, *args], env=self.env, cwd=self.tmp, text=True, **options)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.communicate()

        self.addCleanup(stop)
        return proc

    def test_every_interrupt_ends_the_scan_in_order(self):
        tree = self.interrupt_tree()
        cases = [
            # signal, --jobs, sent to the whole group (a terminal's) or to hwscan alone, how
            # often (a hang-up comes from the terminal and again from the shell)
            (signal.SIGINT, 1, True, 1), (signal.SIGINT, 2, True, 1),
            (signal.SIGTERM, 1, False, 1), (signal.SIGTERM, 2, False, 2), (signal.SIGTERM, 2, True, 1),
            (signal.SIGHUP, 1, True, 2), (signal.SIGHUP, 2, True, 2),
        ]
        for sig, jobs, group, times in cases:
            with self.subTest(signal=sig.name, jobs=jobs, group=group, times=times):
                proc = self.started("--jobs", str(jobs), *self.scan_args(tree), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
                workers = set()
                member = os.path.join(self.tmp, tree, "A", "B", "z.zip")

                def under_way():
                    # A/B's large member is read (its test file was scanned before it) while a
                    # temporary copy is held.
                    workers.update(children(proc.pid))
                    held = set().union(*(open_files(pid) for pid in [proc.pid, *workers]))
                    return (member in held and self.held_copies([proc.pid, *workers])) or proc.poll() is not None

                wait_until(under_way, 60, "a temporary copy")
                self.assertIsNone(proc.poll(), "the scan ended before it was interrupted")
                for _ in range(times):
                    (os.killpg if group else os.kill)(proc.pid, sig)
                out, err = proc.communicate(timeout=bound(60))
                self.assertEqual(proc.returncode, 3, out + err)
                self.assertIn("Scan result: Aborted (interrupted)", out)
                self.assertIn("Threats detected: 1\n  EICAR-Test-File [Test file] (threat 5000001): intr/A/B/e.com\n",
                              out)
                with open(self.results) as f:
                    document = f.read()
                os.remove(self.results)
                self.assertRegex(document, r'<threats><threat id="5000001".*dispValue="[^"]*\\A\\B\\e\.com"')
                self.assertEqual(self.temp_copies(), [])
                self.assertEqual([pid for pid in workers if not ended(pid)], [])

    def test_a_scan_process_whose_parent_is_gone_stops(self):
        # Two folders of two large members each: each process reads one after the other.
        self.big_zip(os.path.join(self.folder("orphan/big1", {}), "z1.zip"), b"")
        for name in ("big1/z2.zip", "big2/z1.zip", "big2/z2.zip"):
            os.makedirs(os.path.dirname(os.path.join(self.tmp, "orphan", name)), exist_ok=True)
            subprocess.run(["cp", "--sparse=always", os.path.join(self.tmp, "orphan/big1/z1.zip"),
                            os.path.join(self.tmp, "orphan", name)], check=True)
        proc = self.started("--jobs", "2", *self.scan_args("orphan"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
        worker_copy = {}

        def worker_reads_a_member():
            for pid in children(proc.pid):
                if copies := self.held_copies([pid]):
                    worker_copy[pid] = copies
            return worker_copy or proc.poll() is not None

        wait_until(worker_reads_a_member, 60, "a scan process's temporary copy")
        self.assertIsNone(proc.poll(), "the scan ended before its parent could be stopped")
        proc.kill()
        proc.wait()
        # The parent is gone: whatever copy comes now is the worker's, which stops instead.
        before = self.held_copies(worker_copy)
        made = set()

        def worker_ended():
            made.update(self.held_copies(worker_copy) - before)
            return all(ended(pid) for pid in worker_copy)

        wait_until(worker_ended, 20, "the scan process to end with its parent")
        self.assertEqual(made, set())
        self.assertEqual(self.temp_copies(), [])


def load_tests(loader, tests, pattern):
    # Each case starts hwscan many times, which the sanitizers make slow: shards run at once.
    total = int(os.environ.get("GTEST_TOTAL_SHARDS", "1"))
    index = int(os.environ.get("GTEST_SHARD_INDEX", "0"))
    cases = loader.loadTestsFromTestCase(HostTest)
    return unittest.TestSuite(case for n, case in enumerate(cases) if n % total == index)


if __name__ == "__main__":
    HWSCAN, RUN_SH = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    # A run whose cases all passed or skipped, and at least one skipped, ends with the code
    # ctest counts as skipped (HW_GTEST_SKIPPED_EXIT), not as passed.
    result = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], exit=False).result
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
