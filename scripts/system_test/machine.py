"""A Debian 12 container booted with systemd as PID 1, for the system test.

Its root is made once by mmdebstrap and kept in a cache folder outside the clone; each
run copies it onto a file system of its own (an ext4 image on a loop device), so the
suite's real-time protection inside watches that file system and never the host's."""
import contextlib
import fcntl
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

SUITE = "bookworm"
# A bootable system as an admin's server has it; the suite's own dependencies come with
# `apt install` of the package, as on any machine.
BASE_PACKAGES = ["systemd-sysv", "dbus", "adduser", "procps", "passwd", "ca-certificates"]
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
IMAGE_SIZE = "8G"  # sparse: only what is written takes room


class Failure(Exception):
    pass


def log(message):
    print(f"system-test: {message}", flush=True)


def host(argv, timeout=600, **kwargs):
    return subprocess.run(argv, check=True, timeout=timeout, **kwargs)


@contextlib.contextmanager
def locked(path):
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def ensure_base(cache):
    """The cached root: made by mmdebstrap with the host's package sources (updates and
    security too, so the container's libraries are as new as those the package was built
    against), and kept; a folder left half made by an interrupted run is made again."""
    cache.mkdir(parents=True, exist_ok=True)
    base = cache / SUITE
    if (base / ".complete").exists():
        return base
    with locked(cache / "lock"):
        if (base / ".complete").exists():
            return base
        fresh = cache / f"{SUITE}.new"
        shutil.rmtree(fresh, ignore_errors=True)
        shutil.rmtree(base, ignore_errors=True)
        log(f"making the container's root in {base} (mmdebstrap, once)")
        started = time.monotonic()
        sources = [str(path) for path in [Path("/etc/apt/sources.list")] +
                   sorted(Path("/etc/apt/sources.list.d").glob("*")) if path.suffix in (".list", ".sources") and
                   path.is_file() and path.stat().st_size > 0]
        # One apt run installs the newest packages at once (debootstrap installed the
        # release's and upgraded them after, at more than twice the time). The package
        # lists stay: the install cases resolve the package's dependencies with them. The
        # container is thrown away after each run: dpkg need not sync every file.
        host(["mmdebstrap", "--mode=root", "--variant=minbase",
              "--hook-dir=/usr/share/mmdebstrap/hooks/merged-usr", "--include=" + ",".join(BASE_PACKAGES),
              "--dpkgopt=force-unsafe-io", "--skip=cleanup/apt/lists", SUITE, str(fresh)] + sources,
             timeout=3600, stdout=subprocess.DEVNULL)
        # A persistent journal: the shutdown's lines are read after the container stopped.
        (fresh / "var/log/journal").mkdir(parents=True, exist_ok=True)
        (fresh / "etc/hostname").write_text("hwsystest\n")
        (fresh / ".complete").touch()
        fresh.rename(base)
        log(f"container root made in {time.monotonic() - started:.0f} s")
    return base


def keep_downloads(root, base):
    """Packages apt downloaded in the container go to the cache: the next run installs
    the same dependencies without the network."""
    cached = base / "var/cache/apt/archives"
    cached.mkdir(parents=True, exist_ok=True)
    with locked(base.parent / "lock"):
        for deb in (root / "var/cache/apt/archives").glob("*.deb"):
            if not (cached / deb.name).exists():
                shutil.copy(deb, cached / deb.name)


class Container:
    def __init__(self, base, work, package_dir):
        self.base = base
        self.work = work
        self.root = work / "root"
        self.package_dir = package_dir
        self.nspawn = None
        self.leader = None
        self.boots = 0
        self.mounted = False

    # The file system of the run: a fresh ext4 image holding a copy of the cached root.
    def make_root(self):
        image = self.work / "root.img"
        host(["truncate", "-s", IMAGE_SIZE, str(image)])
        host(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=1,lazy_journal_init=1", str(image)])
        self.root.mkdir()
        host(["mount", "-o", "loop", str(image), str(self.root)])
        self.mounted = True
        host(["cp", "-a", f"{self.base}/.", str(self.root)])
        (self.root / ".complete").unlink()

    def boot(self, timeout=300):
        self.boots += 1
        console = open(self.work / f"console-{self.boots}.log", "wb")
        # nspawn filters the calls protection makes as a service on a host does: fanotify's,
        # and open_by_handle_at, by which it finds a file opened in another namespace again.
        self.nspawn = subprocess.Popen(
            ["systemd-nspawn", "--quiet", "-D", str(self.root), "-M", "hwsystest", "-b", "--register=no",
             "--keep-unit", "--console=read-only", "--system-call-filter=fanotify_init fanotify_mark open_by_handle_at",
             f"--bind-ro={self.package_dir}:/mnt/package"],
            stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT, start_new_session=True)
        console.close()
        deadline = time.monotonic() + timeout
        self.leader = None
        while self.leader is None:
            if self.nspawn.poll() is not None:
                raise Failure(f"the container ended while booting (exit {self.nspawn.returncode}); "
                              f"see {self.work}/console-{self.boots}.log")
            if time.monotonic() > deadline:
                raise Failure("the container's systemd did not start")
            self.leader = self._find_leader()
            time.sleep(0.2)
        # Until the container's bus and systemd answer, nothing inside can be asked.
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"the container did not finish booting in {timeout} s")
            try:
                state = self.run(["systemctl", "is-system-running", "--wait"], timeout=max(1, left)).stdout.strip()
            except subprocess.TimeoutExpired:
                continue
            if state in ("running", "degraded"):
                if state == "degraded":
                    failed = self.run(["systemctl", "--failed", "--no-legend", "--plain"]).stdout.strip()
                    log(f"the container booted degraded: {failed}")
                return
            time.sleep(0.5)

    def _find_leader(self):
        """The container's PID 1: a descendant of systemd-nspawn that is 1 in its own
        PID namespace."""
        parents = {}
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                status = (entry / "status").read_text()
            except OSError:
                continue
            fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
            parents[int(entry.name)] = (int(fields["PPid"]), fields.get("NSpid", "").split())
        for pid, (ppid, nspid) in parents.items():
            if len(nspid) < 2 or nspid[-1] != "1":
                continue
            ancestor = ppid
            for _ in range(8):
                if ancestor == self.nspawn.pid:
                    return pid
                ancestor = parents.get(ancestor, (0, []))[0]
        return None

    def _inside(self, argv, user, cwd):
        home = "/root" if user == "root" else f"/home/{user}"
        inner = ["env", "-i", f"PATH={PATH}", "LANG=C.UTF-8", f"HOME={home}", f"USER={user}", f"LOGNAME={user}"]
        inner += ["sh", "-c", 'cd "$0" && exec "$@"', cwd or home] + list(argv)
        if user != "root":
            inner = ["runuser", "-u", user, "--"] + inner
        return ["nsenter", "-t", str(self.leader), "-m", "-u", "-i", "-n", "-p", "-C", "--"] + inner

    def run(self, argv, user="root", input=None, timeout=120, cwd=None):
        """Runs argv inside the container as user (through runuser, with that user's own
        groups), with a clean environment; answers the finished process, text decoded."""
        done = subprocess.run(self._inside(argv, user, cwd), input=input.encode() if isinstance(input, str) else input,
                              capture_output=True, timeout=timeout)
        done.stdout = done.stdout.decode(errors="replace")
        done.stderr = done.stderr.decode(errors="replace")
        return done

    def start(self, argv, user="root"):
        """As run, but left running: the process, its output a pipe of text. Ending nsenter
        does not end what it started inside: end that by its own number."""
        return subprocess.Popen(self._inside(argv, user, None), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, errors="replace")

    def sh(self, script, user="root", **kwargs):
        return self.run(["sh", "-c", script], user=user, **kwargs)

    def must(self, script, user="root", **kwargs):
        done = self.sh(script, user=user, **kwargs)
        if done.returncode != 0:
            raise Failure(f"`{script}` as {user} failed ({done.returncode}): {done.stdout}{done.stderr}".strip())
        return done.stdout

    def _wait_end(self, timeout):
        try:
            return self.nspawn.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the container did not stop within {timeout} s")

    def reboot(self):
        self.sh("systemctl reboot", timeout=30)
        code = self._wait_end(180)
        if code != 133:  # systemd-nspawn's answer to a reboot of the container
            raise Failure(f"systemd-nspawn ended with {code} on a reboot")
        self.boot()

    def poweroff(self):
        self.sh("systemctl poweroff", timeout=30)
        code = self._wait_end(180)
        self.nspawn = None
        if code != 0:
            raise Failure(f"systemd-nspawn ended with {code} on a power-off")

    def close(self):
        if self.nspawn is not None and self.nspawn.poll() is None:
            self.nspawn.send_signal(signal.SIGTERM)  # an orderly shutdown
            try:
                self.nspawn.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.nspawn.pid, signal.SIGKILL)
                self.nspawn.wait(timeout=30)
        if self.mounted:
            subprocess.run(["umount", str(self.root)], check=False)
            self.mounted = False
