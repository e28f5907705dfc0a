/*
 * Turns a Windows error number into the system's message for it, by binary search in a constant
 * table built into the program. The lookup takes the number from its caller and neither reads nor
 * sets the thread's last error. The table is never written, so calls share no changing state and
 * need no set-up or order among them. A new message needs only a new row, put where its number
 * belongs.
 */
#include "platform/errors.h"

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

// One row of the message table. Rows are filled by position, number first and text second, so the
// order of the two fields matters to every row below.
struct SystemMessage {
  // The search key. Numbers must rise from row to row, or the binary search can miss a row that is
  // there; of two rows with one number only the first would be found.
  DWORD code;
  // A string literal without a line ending, since the lookup adds CR LF itself; one written here
  // would come out doubled.
  const char* text;
};

// The system's texts for the errors this machine reports, sorted by number.
constexpr SystemMessage kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {24, "The program issued a command but the command length is incorrect."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {183, "Cannot create a file when that file already exists."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {298, "Too many posts were made to a semaphore."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {487, "Attempt to access invalid address."},
    {681, "The create operation stopped after reaching a symbolic link."},
    {998, "Invalid access to memory location."},
    {1006, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy or log was absent or corrupted."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1052, "The requested control is not valid for this service."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1072, "The specified service has been marked for deletion."},
    {1132, "The base address or the file offset specified does not have the proper alignment."},
    {1168, "Element not found."},
    {1300, "Not all privileges or groups referenced are assigned to the caller."},
    {1313, "A specified privilege does not exist."},
    {1337, "The security ID structure is invalid."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1920, "The file cannot be accessed by the system."},
};

}  // namespace

// On success the caller's string is replaced, not added to. On failure it is left as it was, so a
// caller that reuses a string must go by the result and not by whether the string is empty.
bool FormatSystemMessage(DWORD code, std::string& text) {
  // Finds the first row whose number is not below code, which is the match only if there is one: 5
  // lands on row 5, but 7, which has no row, lands on row 8.
  const auto* found = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                                       [](const SystemMessage& m, DWORD c) { return m.code < c; });
  // The end test must come first: a code above the last row, such as 2000, gives the end pointer,
  // which must not be read. The second test turns away a neighbour, as row 8 for code 7.
  if (found == std::end(kMessages) || found->code != code) return false;
  text = found->text;
  text += "\r\n";
  return true;
}

}  // namespace platform
