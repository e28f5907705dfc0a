// "stat\HwApStatistics.xml" under the program folder: four figures that the protection
// service, the console, the safe-mode scanner and the log uploader share.
//   ApStatistics BlockedItems QuarantinedItems
//     LastUpdatePerformed datetime
//     LastScanPerformed datetime
// Times are local, "%a %b %d %Y, %I:%M:%S %p" with English names whatever the program's
// locale ("Mon Jan 05 2009, 03:07:09 PM"); readers return them as stored.
#pragma once

#include <cstdint>
#include <string>

#include "xml/HwXmlApi.h"

// Every operation reads the file afresh; a setter changes its figure and saves at once.
// The setters hold a lock on the `stat` folder from the load to the save, so that
// programs that change different figures at the same moment lose neither change.
// The file and the folder come with the installation: without them, or without the
// element an operation needs, it raises E_POINTER and writes nothing.
class HWXML_API CHwApStatistics {
 public:
  static void GetStatistics(std::int32_t& blockedItems, std::int32_t& quarantinedItems);
  static void SetStatistics(std::int32_t blockedItems, std::int32_t quarantinedItems);
  static std::string GetLastUpdatePerfomed();
  static void SetLastUpdatePerfomed();
  static std::string GetLastScanPerfomed();
  static void SetLastScanPerformed();
};
