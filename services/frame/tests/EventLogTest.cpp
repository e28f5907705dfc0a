// The journal entries of the event log: their fields as the journal reads them, and
// their road to the journal's socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "services/frame/EventLog.h"

namespace svcframe {
namespace {

// Turns a journal entry back into a map of names to values, which the tests here use to judge what
// was written. Each line is split at its first '=', so a value may hold more of them. A line
// without '=' or a name met twice is recorded as a failure, while parsing goes on, so an injected
// second PRIORITY shows up by itself.
std::map<std::string, std::string> Fields(const std::string& entry) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(entry);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    EXPECT_TRUE(fields.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << "twice: " << line;
  }
  return fields;
}

TEST(EventLogTest, AnEntryCarriesItsPriorityNameAndFields) {
  const std::string entry = JournalEntry("HarrowindAPSvc", EventLevel::kWarning, "Blocked /home/u/eicar.com: EICAR",
                                         {{kFileField, "/home/u/eicar.com"}, {kThreatField, "EICAR"}});
  // Checked apart from the map, since getline reads a last line the same way with or without its
  // newline.
  ASSERT_EQ(entry.back(), '\n');
  const auto fields = Fields(entry);
  EXPECT_EQ(fields.at("MESSAGE"), "Blocked /home/u/eicar.com: EICAR");
  // Priorities are syslog's levels: 3 error, 4 warning, 5 notice, 6 info. Facility 3 is the one
  // for daemons.
  EXPECT_EQ(fields.at("PRIORITY"), "4");
  EXPECT_EQ(fields.at("SYSLOG_FACILITY"), "3");
  EXPECT_EQ(fields.at("SYSLOG_IDENTIFIER"), "HarrowindAPSvc");
  EXPECT_EQ(fields.at("SYSLOG_PID"), std::to_string(::getpid()));
  EXPECT_EQ(fields.at("HARROWIND_FILE"), "/home/u/eicar.com");
  EXPECT_EQ(fields.at("HARROWIND_THREAT"), "EICAR");
  EXPECT_EQ(Fields(JournalEntry("S", EventLevel::kError, "x", {})).at("PRIORITY"), "3");
  EXPECT_EQ(Fields(JournalEntry("S", EventLevel::kInfo, "x", {})).at("PRIORITY"), "6");
}

TEST(EventLogTest, AFileNameCannotForgeAFieldOrALine) {
  const std::string name = "/tmp/a\nPRIORITY=0\nMESSAGE=forged";
  const auto fields = Fields(JournalEntry("S", EventLevel::kNotice, "Quarantined " + name, {{kFileField, name}}));
  EXPECT_EQ(fields.at("PRIORITY"), "5");
  // A newline in the name comes out as a backslash and an 'n', so the forged assignments stay
  // inside the value.
  EXPECT_EQ(fields.at("MESSAGE"), "Quarantined /tmp/a\\nPRIORITY=0\\nMESSAGE=forged");
  EXPECT_EQ(fields.at("HARROWIND_FILE"), "/tmp/a\\nPRIORITY=0\\nMESSAGE=forged");
  // MESSAGE, PRIORITY, the three SYSLOG_ fields and HARROWIND_FILE; a seventh would be one the
  // name smuggled in.
  EXPECT_EQ(fields.size(), 6u);
}

TEST(EventLogTest, TheTextIsCutAt255CharactersTheFieldsAreWhole) {
  const std::string path = "/" + std::string(400, 'd') + "/f";
  const auto fields = Fields(JournalEntry("S", EventLevel::kNotice, "Quarantined " + path, {{kFileField, path}}));
  // The path has 403 characters and the prefix 12, so the message keeps the first 243 of the path.
  EXPECT_EQ(fields.at("MESSAGE"), ("Quarantined " + path).substr(0, 255));
  EXPECT_EQ(fields.at("HARROWIND_FILE"), path);

  // The cut comes before the escapes: none is left half written.
  const std::string tabs(300, '\t');
  // 255 of the 300 tabs are kept and each becomes two characters, 510 in all; cutting after the
  // escapes would leave 255.
  EXPECT_EQ(Fields(JournalEntry("S", EventLevel::kNotice, tabs, {})).at("MESSAGE").size(), 255u * 2);
}

TEST(EventLogTest, AnEntryReachesTheSocketWholeAndAMissingSocketIsAFailure) {
  char folder[] = "/tmp/hw-journal-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string socketPath = std::string(folder) + "/socket";
  // A datagram socket keeps message boundaries, so one recv gives exactly one entry.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::string entry = JournalEntry("HarrowindScanSvc", EventLevel::kWarning, "Detected /srv/x: EICAR", {});
  EXPECT_TRUE(SendJournalEntry(socketPath, entry));
  char received[4096];
  // A local datagram is already queued once the send succeeded, so a lost entry fails the
  // comparison instead of hanging the test.
  const ssize_t got = ::recv(fd, received, sizeof received, MSG_DONTWAIT);
  EXPECT_EQ(std::string(received, got > 0 ? static_cast<std::size_t>(got) : 0), entry);
  ::close(fd);
  ::unlink(socketPath.c_str());

  // The socket's file is gone by now. The next path, 201 characters, is longer than sun_path can
  // hold.
  EXPECT_FALSE(SendJournalEntry(socketPath, entry));
  EXPECT_FALSE(SendJournalEntry("/" + std::string(200, 'x'), entry));
  ::rmdir(folder);
}

}  // namespace
}  // namespace svcframe
