// The machine's inventory for the client log: the operating system, the processor,
// who the machine is registered to, and its memory. What the host cannot tell stays
// unset.
#pragma once

#include "clients/uploader/HwULService.h"

namespace hwul {

// Fills OSName, version, OSManufacturer, WindowsDirectory, SystemDirectory,
// RegisterUser, Organization, TotalPhysicalMemory (in kilobytes), Processor,
// SystemName, AvailablePhysicalMemory and PageingFile (in bytes, whole 64-bit
// figures), writing each value gathered to the debugger output.
void GatherInventory(HwULService::CleintLogInfo& info);

}  // namespace hwul
