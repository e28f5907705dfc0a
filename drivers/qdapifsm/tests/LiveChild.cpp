// A child process for the live tests: "open PATH" opens and reads a file, "exec PATH"
// runs a program; either prints 0, or the errno of the failure.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "open") == 0) {
    const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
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
