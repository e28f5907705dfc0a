// An OLE1 package ("Ole10Native" stream): its label names the member, its data is the
// member's content.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/ArchHost.h"

namespace docsplit {

struct Ole10Object {
  std::u16string name;     // the label
  std::uint32_t size = 0;  // of the data
  std::uint32_t dataOffset = 0;
};

// Parses the layout through the stream (read from its start). False when a read fails,
// a text runs past its bound, or the data does not fit the stream.
bool ParseOle10Native(IArchHostStream& stream, Ole10Object& out);

// Narrow text of the ANSI code page (Windows-1252) as UTF-16.
std::u16string AnsiToWide(const std::string& text);

}  // namespace docsplit
