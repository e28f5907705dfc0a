// A child process for the live tests: "open PATH" opens and reads a file (a path longer
// than the kernel takes is walked folder by folder), "open-nobody PATH" does so as the
// user nobody, "exec PATH" runs a program, "exec-gone
// PATH" opens a program, removes it and runs it through its descriptor, "exec-memory PATH"
// copies a program into memory and runs it from there with the argument 30 (for sleep);
// each prints 0, or the errno of the failure. "attack HOW PATH TEXT"
// becomes the user nobody and writes TEXT into the file as HOW says, printing a line at
// each step and waiting for a line on its input before the next:
//   mapped   opens it for writing, maps it shared and closes it ("opened"), writes through
//            the mapping ("written"), and unmaps it as it exits;
//   held     opens it for writing ("opened"), writes through that descriptor ("written");
//   truncate opens it truncated, writes and closes it ("written");
//   rename   writes a new file beside it and renames that onto it ("written");
//   lease    takes a write lease on it ("leased") and holds it (TEXT unused).
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Step(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
  char buffer[16];
  (void)!read(0, buffer, sizeof buffer);
}

int Fail(const char* what) {
  std::printf("%s failed: %d\n", what, errno);
  return 1;
}

int Attack(const char* how, const char* path, const char* text) {
  const std::size_t size = std::strlen(text);
  if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
    return Fail("setresuid");
  }
  if (std::strcmp(how, "mapped") == 0) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return Fail("open");
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return Fail("mmap");
    Step("opened");
    std::memcpy(view, text, size);
    Step("written");
    return 0;
  }
  if (std::strcmp(how, "held") == 0) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return Fail("open");
    Step("opened");
    if (pwrite(fd, text, size, 0) != static_cast<ssize_t>(size)) return Fail("pwrite");
    Step("written");
    return 0;
  }
  if (std::strcmp(how, "truncate") == 0) {
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return Fail("open");
    if (write(fd, text, size) != static_cast<ssize_t>(size)) return Fail("write");
    close(fd);
    Step("written");
    return 0;
  }
  if (std::strcmp(how, "lease") == 0) {
    signal(SIGIO, SIG_IGN);  // told of a break; the lease is held all the same
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open");
    // The filter closes its own descriptor of the file just after answering this open.
    int tries = 0;
    while (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
      if (errno != EAGAIN || ++tries == 1000) return Fail("lease");
      usleep(1000);
    }
    Step("leased");
    Step("released");
    return 0;
  }
  if (std::strcmp(how, "rename") == 0) {
    const std::string fresh = std::string(path) + ".new";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("create");
    if (write(fd, text, size) != static_cast<ssize_t>(size)) return Fail("write");
    close(fd);
    if (rename(fresh.c_str(), path) != 0) return Fail("rename");
    Step("written");
    return 0;
  }
  return 2;
}

int OpenWalking(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return open(path.c_str(), flags);
  int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 1;
  for (std::size_t slash; dir >= 0 && (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
    const int next = openat(dir, path.substr(at, slash - at).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  if (dir < 0) return -1;
  const int fd = openat(dir, path.substr(at).c_str(), flags);
  close(dir);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "attack") == 0) return Attack(argv[2], argv[3], argv[4]);
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "own-mount") == 0)) return 2;
  if (std::strcmp(argv[1], "exec-gone") == 0) {
    const int fd = open(argv[2], O_RDONLY);
    if (fd < 0 || unlink(argv[2]) != 0) return Fail("open");
    std::fflush(stdout);
    char* args[] = {argv[2], nullptr};
    char* none[] = {nullptr};
    syscall(SYS_execveat, fd, "", args, none, AT_EMPTY_PATH);
    std::printf("%d\n", errno);
    return 0;
  }
  if (std::strcmp(argv[1], "own-mount") == 0) {
    // As the user nobody, in a user and mount namespace of its own: a tmpfs of its own with
    // the file NAME written there, opened again and again until an open is refused (bounded).
    // With a third argument, a watched file WATCHED is opened first and NAME once only.
    const uid_t outside = 65534;
    char target[] = "/tmp/hw-own.XXXXXX";
    if (mkdtemp(target) == nullptr || chown(target, outside, outside) != 0 || setgroups(0, nullptr) != 0 ||
        setgid(outside) != 0 || setuid(outside) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0 ||
        unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return Fail("namespace");
    }
    // Its own ids are the namespace's root, so that it may write what it mounted.
    const std::string map = "0 " + std::to_string(outside) + " 1";
    for (const auto& [file, text] : {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
                                     {"/proc/self/uid_map", map},
                                     {"/proc/self/gid_map", map}}) {
      const int fd = open(file, O_WRONLY | O_CLOEXEC);
      const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      if (!written) return Fail("map");
    }
    if (mount("hwown", target, "tmpfs", 0, nullptr) != 0) return Fail("mount");
    const std::string file = std::string(target) + "/" + argv[2];
    const int written = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (written < 0 || write(written, "x", 1) != 1) return Fail("write");
    close(written);
    if (argc > 3) {
      const int watched = open(argv[3], O_RDONLY | O_CLOEXEC);
      if (watched < 0) return Fail("watched");
      close(watched);
    }
    int error = 0;
    for (int tries = 0; tries < (argc > 3 ? 1 : 2000) && error == 0; ++tries) {
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) error = errno;
      if (fd >= 0) close(fd);
      usleep(10000);
    }
    std::printf("%d\n", error);
    umount(target);
    rmdir(target);  // its own, in /tmp: nothing of the test stays behind
    return 0;
  }
  if (std::strcmp(argv[1], "open-bound") == 0) {
    // In a mount namespace of its own, through a bind mount of the file's folder there.
    std::string folder = argv[2];
    const std::string name = folder.substr(folder.rfind('/') + 1);
    folder.resize(folder.rfind('/'));
    char target[] = "/tmp/hw-bound.XXXXXX";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mkdtemp(target) == nullptr || mount(folder.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
      return Fail("bind");
    }
    const int fd = open((std::string(target) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    std::printf("%d\n", fd < 0 ? errno : 0);
    umount(target);
    rmdir(target);
    return 0;
  }
  if (std::strcmp(argv[1], "exec-memory") == 0) {
    const int from = open(argv[2], O_RDONLY | O_CLOEXEC);
    const int fd = memfd_create("program", 0);
    if (from < 0 || fd < 0) return Fail("open");
    char buffer[65536];
    for (ssize_t got; (got = read(from, buffer, sizeof buffer)) > 0;) {
      if (write(fd, buffer, static_cast<std::size_t>(got)) != got) return Fail("write");
    }
    std::fflush(stdout);
    char* args[] = {argv[2], const_cast<char*>("30"), nullptr};
    char* none[] = {nullptr};
    syscall(SYS_execveat, fd, "", args, none, AT_EMPTY_PATH);
    std::printf("%d\n", errno);
    return 0;
  }
  // An open by nobody, or by a second user with no account.
  if (std::strcmp(argv[1], "open-nobody") == 0 || std::strcmp(argv[1], "open-other") == 0) {
    const uid_t user = std::strcmp(argv[1], "open-nobody") == 0 ? 65534 : 65533;
    if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) {
      return Fail("setresuid");
    }
    argv[1] = const_cast<char*>("open");
  }
  if (std::strcmp(argv[1], "open") == 0) {
    const int fd = OpenWalking(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::printf("%d\n", errno);
      return 0;
    }
    char byte;
    (void)!read(fd, &byte, 1);
    close(fd);
    std::printf("0\n");
    return 0;
  }
  if (std::strcmp(argv[1], "exec") == 0) {
    std::fflush(stdout);
    char* args[] = {argv[2], nullptr};
    execv(argv[2], args);
    std::printf("%d\n", errno);
    return 0;
  }
  return 2;
}
