// A throw-away machine for one test: a machine root in a fresh temporary folder whose
// drive C: maps to its "c" sub-folder, with its own registry and metadata stores. The
// helpers describe more of the machine (drives, shares, the OS profile, file metadata)
// and reload it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "platform/win_types.h"

struct JobFile;

class MachineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path behind a Windows path of this machine: "C:\x" -> <root>/c/x, "D:\x" ->
  // <root>/d/x, "\\server\share\x" -> <root>/shares/server/share/x.
  std::string HostPath(std::string_view windowsPath) const;
  // Writes a file with the given bytes; the folders are created.
  void WriteHostFile(std::string_view windowsPath, std::string_view bytes) const;
  std::string ReadHostFile(std::string_view windowsPath) const;
  bool HostFileExists(std::string_view windowsPath) const;
  void MakeHostFolder(std::string_view windowsPath) const;
  // A host symbolic link at windowsPath to target's host path: a junction when target is a
  // folder (the folders on the way are created).
  void MakeJunction(std::string_view windowsPath, std::string_view targetWindowsPath) const;
  // A sparse file of the given size: no disk space is used.
  void MakeSparseFile(std::string_view windowsPath, std::uint64_t size) const;

  // Adds a drive line ("D: <root>/d type=removable bus=usb ...") and reloads the machine.
  void AddDrive(char letter, std::string_view properties = {});
  // Adds the share \\server\share, mapped to its host folder, and reloads the machine.
  void AddShare(std::string_view server, std::string_view share);
  // Writes the machine's "profile" file and reloads the machine.
  void WriteProfile(std::string_view text);
  // Creates every folder the profile names on drive C: (the machine's and each user's
  // shell folders, profiles, Windows and system folders), as an installed Windows has them.
  void MakeProfileFolders() const;
  // Makes the machine read its description files again (keeps the stores' contents).
  void ReloadMachine();

  // File metadata kept in the machine root.
  void SetLocked(std::string_view windowsPath, bool locked = true) const;
  void SetVersionResource(std::string_view windowsPath, const std::vector<BYTE>& resource) const;
  // Gives an existing file or folder a named stream holding bytes (one of that name is replaced).
  void AddStream(std::string_view windowsPath, std::string_view streamName, std::string_view bytes) const;
  // Every later call of operation on the path (empty: on any path) fails with error.
  void InjectFault(std::string_view operation, std::string_view windowsPath, DWORD error) const;

  // Installs a fresh fixture process table for this test (the host's processes are
  // out of sight until TearDown) and returns it.
  platform::ProcessTable& UseProcessTable();
  // Installs a service (its Services key with Type and ImagePath) in the given state
  // ("running", "stopped", ...; options as platform/services.h gives them).
  void AddService(std::string_view name, std::string_view state, std::string_view imagePath = "C:\\svc.exe",
                  std::string_view options = {});

  // Writes a work item into the scheduler's tasks folder (made when missing); an AT job is
  // named "At<id>.job".
  void AddScheduledJob(std::string_view fileName, const JobFile& job) const;

  std::string root_;   // the machine root
  std::string drive_;  // host folder of C:
};
