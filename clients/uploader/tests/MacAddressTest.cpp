// The hardware address on a machine whose adapters the test sets: a network namespace of
// its own (root only), first with loopback alone, then with a veth pair.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/uploader/HwLogUploader.h"
#include "platform/text.h"

namespace {

std::string Run(const char* command) {
  std::string out;
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// The address `ip` lists last among the adapters that are not loopback, in upper case.
std::string LastListedAddress() {
  const std::string listing = Run("ip -o link show");
  std::string last;
  for (std::size_t at = listing.find("link/ether "); at != std::string::npos;
       at = listing.find("link/ether ", at + 1)) {
    last = listing.substr(at + 11, 17);
  }
  return platform::ToUpperAscii(last);
}

TEST(MacAddressTest, TheLastAdapterListedInANamespaceOfOurOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    std::string report;
    if (unshare(CLONE_NEWNET) != 0) {
      report = "skip";
    } else {
      report = "[" + CHwAllLogUploader::GetMacAddress() + "]";
      if (std::system("ip link add hwtest0 address 02:00:5e:10:00:0a type veth peer name hwtest1 "
                      "address 02:00:5e:10:00:0b >/dev/null 2>&1") != 0) {
        report = "skip";
      } else {
        report += "[" + CHwAllLogUploader::GetMacAddress() + "][" + LastListedAddress() + "]";
      }
    }
    (void)!write(channel[1], report.data(), report.size());
    _exit(0);
  }
  close(channel[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  if (report == "skip") GTEST_SKIP() << "no network namespace or veth pair can be made here";
  // Loopback only: no address. Then the last of the pair, as `ip` lists it, upper case.
  const std::size_t second = report.find("][");
  ASSERT_NE(second, std::string::npos) << report;
  EXPECT_EQ(report.substr(0, second + 1), "[]");
  const std::string rest = report.substr(second + 1);
  const std::size_t third = rest.find("][");
  ASSERT_NE(third, std::string::npos) << report;
  const std::string ours = rest.substr(1, third - 1);
  const std::string listed = rest.substr(third + 2, rest.size() - third - 3);
  EXPECT_TRUE(ours == "02:00:5E:10:00:0A" || ours == "02:00:5E:10:00:0B") << ours;
  EXPECT_EQ(ours, listed);
}

}  // namespace
