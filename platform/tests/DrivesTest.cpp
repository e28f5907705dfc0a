/*
 * Checks a simulated machine's drives as Windows callers see them, and the mapping between drive
 * paths, device paths and host paths. Tests describe drives with AddDrive or by adding lines to
 * the drive file, then ask the platform functions about them and compare answers and error codes.
 * Error codes are read straight after the call that failed, since a later call may replace them.
 * The last test stands apart from the fixture and checks how the machine's root is read out of a
 * settings text.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/testkit/MachineFixture.h"

namespace {

// Extends the machine fixture with one probe that goes the whole way a caller would: open the
// volume, query it, close it. Drive C is there without being added, and the tests count on it.
class DrivesTest : public MachineFixture {
 protected:
  // The bus type a volume's storage query answers, or -1 when the query fails.
  static int BusType(char letter) {
    const std::string name = std::string("\\\\.\\") + letter + ":";
    HANDLE volume = platform::CreateFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns int.
    EXPECT_NE(volume, INVALID_HANDLE_VALUE) << name;
    STORAGE_PROPERTY_QUERY query{};
    BYTE buffer[551] = {};
    auto* descriptor = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(buffer);
    descriptor->Size = sizeof buffer;
    DWORD returned = 0;
    const BOOL ok = platform::DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer,
                                              sizeof buffer, &returned);
    // Closed before the result is looked at, so a failed query leaves no handle open either.
    platform::CloseHandle(volume);
    if (!ok) return -1;
    // The buffer is larger than the descriptor, so the count must be the size of what was written,
    // not the size of the room offered.
    EXPECT_EQ(returned, sizeof(STORAGE_DEVICE_DESCRIPTOR));
    return static_cast<int>(descriptor->BusType);
  }
};

TEST_F(DrivesTest, DrivesCarryTheirPropertiesFromTheDriveFile) {
  AddDrive('E', "type=removable bus=usb");
  AddDrive('D', "type=cdrom");
  AddDrive('F', "type=fixed bus=7 device=\\Device\\HarddiskVolume9");
  AddDrive('N', "type=remote");
  // Properties left out of a drive's line get defaults that follow its type: the CD-ROM answers
  // with the ATAPI bus and CdRom0, and E with HarddiskVolume2. A bus may be given by number, so
  // bus=7 reads back as USB. The remote drive has a device name but its storage query fails, hence
  // -1.
  const struct {
    const char* root;
    UINT type;
    int bus;
    const char* device;
  } cases[] = {
      {"C:\\", DRIVE_FIXED, BusTypeSata, "\\Device\\HarddiskVolume1"},
      {"d:", DRIVE_CDROM, BusTypeAtapi, "\\Device\\CdRom0"},
      {"E:\\", DRIVE_REMOVABLE, BusTypeUsb, "\\Device\\HarddiskVolume2"},
      {"F:\\", DRIVE_FIXED, BusTypeUsb, "\\Device\\HarddiskVolume9"},
      {"N:\\", DRIVE_REMOTE, -1, "\\Device\\LanmanRedirector\\;N:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::GetDriveType(c.root), c.type) << c.root;
    EXPECT_EQ(BusType(c.root[0]), c.bus) << c.root;
    std::string device;
    // The first two characters give the bare drive name, such as "E:", which is the form this call
    // takes, without the root's backslash.
    EXPECT_NE(platform::QueryDosDevice(std::string(c.root, 2), device), 0u) << c.root;
    EXPECT_EQ(device, c.device) << c.root;
  }
  EXPECT_EQ(platform::GetDriveType("Q:\\"), DRIVE_NO_ROOT_DIR);
  // A folder below a root is not a root, even on a drive that exists.
  EXPECT_EQ(platform::GetDriveType("C:\\Windows\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(platform::GetDriveType(""), DRIVE_FIXED);
  std::string device;
  EXPECT_EQ(platform::QueryDosDevice("Q:", device), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  // Bit 0 stands for A, so C, D, E, F and N are bits 2, 3, 4, 5 and 13.
  EXPECT_EQ(platform::GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 13));
}

TEST_F(DrivesTest, DriveStringsFillTheBufferOrTellItsSize) {
  AddDrive('E');
  char buffer[16];
  // Two roots of four bytes each, counting their NULs, and one closing NUL make nine. Too small a
  // buffer is told this full size; a call that succeeds returns eight, leaving out the closing
  // NUL. The comparison below spans nine bytes so that the closing NUL is checked as well.
  EXPECT_EQ(platform::GetLogicalDriveStrings(8, buffer), 9u);
  ASSERT_EQ(platform::GetLogicalDriveStrings(sizeof buffer, buffer), 8u);
  EXPECT_EQ(std::string(buffer, 9), std::string("C:\\\0E:\\\0\0", 9));
}

TEST_F(DrivesTest, MediaChecksAndVolumesThatDoNotOpen) {
  AddDrive('E', "type=removable bus=usb media=no");
  AddDrive('F', "type=removable bus=usb media=unchecked");
  AddDrive('G', "type=fixed openable=no");
  // E and F still open as volumes and only the media check fails, each with its own error. C's
  // error of 0 is not compared, because its check succeeds.
  const struct {
    char letter;
    BOOL ok;
    DWORD error;
  } cases[] = {{'C', TRUE, 0}, {'E', FALSE, ERROR_NOT_READY}, {'F', FALSE, ERROR_INVALID_FUNCTION}};
  for (const auto& c : cases) {
    HANDLE volume = platform::CreateFile(std::string("\\\\.\\") + c.letter + ":", GENERIC_READ, 3, OPEN_EXISTING, 0);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    EXPECT_EQ(platform::DeviceIoControl(volume, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, &returned), c.ok)
        << c.letter;
    if (!c.ok) {
      EXPECT_EQ(platform::GetLastError(), c.error) << c.letter;
    }
    platform::CloseHandle(volume);
  }
  // G exists but refuses to open, while Q does not exist at all: callers can tell the two apart by
  // the error alone.
  EXPECT_EQ(platform::CreateFile("\\\\.\\G:", GENERIC_READ, 3, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::CreateFile("\\\\.\\Q:", GENERIC_READ, 3, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);

  // A descriptor buffer shorter than the descriptor gets its first bytes.
  HANDLE volume = platform::CreateFile("\\\\.\\C:", GENERIC_READ, 3, OPEN_EXISTING, 0);
  STORAGE_PROPERTY_QUERY query{};
  BYTE small[12] = {};
  DWORD returned = 0;
  // Room for only twelve bytes is still a success, and the count tells how many were filled.
  EXPECT_TRUE(platform::DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, small, sizeof small,
                                        &returned));
  EXPECT_EQ(returned, sizeof small);
  // Here it is the query that is too short: four bytes cannot hold a STORAGE_PROPERTY_QUERY, and
  // the call fails instead of reading a partial one.
  EXPECT_FALSE(platform::DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, 4, small, sizeof small,
                                         &returned));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  platform::CloseHandle(volume);
}

TEST_F(DrivesTest, DevicePathsMapBackToTheirDrive) {
  AddDrive('E', "device=\\Device\\HarddiskVolume10");
  // A device name must match up to a backslash or the end of the path. HarddiskVolume1 is also the
  // beginning of HarddiskVolume10 and HarddiskVolume11, so a bare prefix test would send the
  // latter to C. Letter case is ignored, and a device with nothing after it becomes the drive's
  // root with its backslash.
  const struct {
    const char* device;
    BOOL ok;
    const char* drive;
  } cases[] = {
      {"\\Device\\HarddiskVolume1\\Threats\\a.exe", TRUE, "C:\\Threats\\a.exe"},
      {"\\DEVICE\\HARDDISKVOLUME10\\x\\", TRUE, "E:\\x\\"},
      {"\\Device\\HarddiskVolume1", TRUE, "C:\\"},
      {"\\Device\\HarddiskVolume1\\", TRUE, "C:\\"},
      {"\\Device\\HarddiskVolume11\\x", FALSE, ""},
      {"\\Device\\HarddiskVolume", FALSE, ""},
      {"C:\\Threats\\a.exe", FALSE, ""},
      {"", FALSE, ""},
  };
  for (const auto& c : cases) {
    std::string drive;
    EXPECT_EQ(platform::DevicePathToDrivePath(c.device, drive), c.ok) << c.device;
    if (c.ok) {
      EXPECT_EQ(drive, c.drive) << c.device;
    } else {
      EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND) << c.device;
    }
  }
}

// An installed suite keeps its program folder's settings and state elsewhere on the host:
// a place of the drive file sends a file or a folder of a drive to its host place, and a
// host path there maps back to it.
TEST_F(DrivesTest, PlacesSendFilesAndFoldersOfADriveElsewhere) {
  const std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((elsewhere + "/state").c_str(), 0755), 0);
  std::ofstream(elsewhere + "/settings.xml") << "kept";
  // Deeper lies inside State and has a place of its own, which must win: C:\Program\State\Deeper\x
  // belongs at elsewhere/deeper/x, not elsewhere/state/Deeper/x. The stream is a temporary, closed
  // at the end of this statement, so the lines are in the file before the reload.
  std::ofstream(root_ + "/drives", std::ios::app) << "C:\\Program\\Settings.xml " << elsewhere << "/settings.xml\n"
                                                  << "c:\\program\\State\\ " << elsewhere << "/state\n"
                                                  << "C:\\Program\\State\\Deeper " << elsewhere << "/deeper\n";
  ReloadMachine();
  MakeHostFolder("C:\\Program");

  std::FILE* file = platform::OpenFile("C:\\PROGRAM\\settings.xml", "rb");
  ASSERT_NE(file, nullptr);
  // Four bytes are read into eight zeroed ones, which leaves the terminator the string comparison
  // needs.
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, file), 4u);
  std::fclose(file);
  EXPECT_STREQ(text, "kept");

  ASSERT_TRUE(platform::CreateDirectory("C:\\Program\\State\\Records"));
  file = platform::OpenFile("C:\\Program\\State\\Records\\r.xml", "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "/state/Records/r.xml"));
  file = platform::OpenFile("C:\\Program\\Statement.txt", "wb");  // a name that merely starts alike

  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(HostFileExists("C:\\Program\\Statement.txt"));

  // The way back uses the spelling of the place's own line, so the State row comes out with a
  // small "program" though the folder was made as "Program". The deeper folder was never created
  // on the host and maps all the same.
  const struct {
    std::string host;
    const char* windows;
  } back[] = {
      {elsewhere + "/state/Records/r.xml", "C:\\program\\State\\Records\\r.xml"},
      {elsewhere + "/deeper", "C:\\Program\\State\\Deeper"},
      {elsewhere + "/settings.xml", "C:\\Program\\Settings.xml"},
      {HostPath("C:\\Program\\Statement.txt"), "C:\\Program\\Statement.txt"},
  };
  for (const auto& c : back) {
    std::string windows;
    ASSERT_TRUE(platform::FromHostPath(c.host, windows)) << c.host;
    EXPECT_EQ(windows, c.windows) << c.host;
  }
  // And the path shown for a file there is where it lies, not under the program folder.
  const struct {
    const char* windows;
    std::string shown;
  } shown[] = {
      {"C:\\Program\\State\\Downloads\\pkg2.upd", elsewhere + "/state/Downloads/pkg2.upd"},
      {"\\\\?\\c:\\PROGRAM\\settings.xml", elsewhere + "/settings.xml"},
      {"C:\\Program\\State\\Deeper\\x", elsewhere + "/deeper/x"},
      {"C:\\Program\\Statement.txt", HostPath("C:\\Program\\Statement.txt")},
  };
  for (const auto& c : shown) EXPECT_EQ(platform::HostPathText(c.windows), c.shown) << c.windows;
}

// Units read the setting as an environment file and programs parse it themselves: both
// must find the same machine.
TEST(MachineSettingTest, TheLastMachineLineNamesTheRoot) {
  // Blanks before the name, quotes around the value and a carriage return at the end are dropped.
  // A commented line or a longer name that merely ends alike sets nothing, and of two valid lines
  // the later wins, giving /b.
  const struct {
    const char* text;
    const char* root;
  } cases[] = {
      {"HARROWIND_MACHINE=/var/lib/harrowind/machine\n", "/var/lib/harrowind/machine"},
      {"# comment\n  HARROWIND_MACHINE=\"/srv/m\"\r\nOTHER=1", "/srv/m"},
      {"HARROWIND_MACHINE='/a'\nHARROWIND_MACHINE=/b", "/b"},
      {"#HARROWIND_MACHINE=/a\nXHARROWIND_MACHINE=/b\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::MachineRootOfSetting(c.text), c.root) << c.text;
}

}  // namespace
