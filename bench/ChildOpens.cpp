#include "bench/ChildOpens.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

OpenTimes ChildOpens(const std::vector<std::string>& paths, int count) {
  int in[2], out[2];
  if (paths.empty() || pipe(in) != 0 || pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string countText = std::to_string(count);
  char* argv[] = {const_cast<char*>(HW_OPEN_FILES), const_cast<char*>(countText.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, HW_OPEN_FILES, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned == 0) {
    std::string list;
    for (const std::string& path : paths) list += path + "\n";
    for (std::size_t done = 0; done < list.size();) {
      const ssize_t wrote = write(in[1], list.data() + done, list.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
  }
  close(in[1]);
  std::string answer;
  char buffer[64];
  for (ssize_t got; spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  close(out[0]);
  if (spawned == 0) waitpid(child, nullptr, 0);
  OpenTimes times;
  if (answer.empty()) return times;
  char* end = nullptr;
  times.seconds = std::strtod(answer.c_str(), &end);
  times.cpuSeconds = std::strtod(end, nullptr);
  return times;
}
