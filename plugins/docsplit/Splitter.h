// What docsplit knows of an open compound document: its kind, the embedded objects it
// carries (Ole10Native packages, or an Outlook message's bodies and attachments), and the
// member currently selected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/ArchPlugin.h"

namespace docsplit {

// Sub-formats of compound documents.
enum : std::uint32_t {
  FILETYPE_WORD6 = 1618,
  FILETYPE_WORD = 1619,
  FILETYPE_EXCEL5 = 1620,
  FILETYPE_EXCEL = 1621,
  FILETYPE_POWERPOINT = 1622,
  FILETYPE_OLE = 1626,
  FILETYPE_OLE_PACKAGE = 1635,
  FILETYPE_OUTLOOK_MSG = 1638
};

// Name kinds of a member: 0 an Ole10Native object; for Outlook messages -1 the rich-text
// body, -2 the HTML body, -3 an attachment without a name stream, -4 a message attached
// deeper than the nesting bound, else the entry index of the attachment's name stream.
inline constexpr std::int32_t kOle10 = 0;
inline constexpr std::int32_t kRtfBody = -1;
inline constexpr std::int32_t kHtmlBody = -2;
inline constexpr std::int32_t kUnnamedAttachment = -3;
inline constexpr std::int32_t kTooDeep = -4;

struct Member {
  std::uint32_t dataIndex = 0;
  std::int32_t nameKind = kOle10;
};

struct Splitter {
  IArchHostStorage* storage = nullptr;
  IArchHostStream* stream = nullptr;  // the current member's
  std::uint32_t type = FILETYPE_OLE;
  std::uint32_t size = 0;
  std::uint32_t dataOffset = 0;
  std::int32_t nameKind = kOle10;
  // The current member is listed but cannot be read (a broken stream or layout, or a
  // message nested too deep): its reads fail, so it is reported, never left out.
  std::uint32_t broken = STAT_OK;
  std::uint32_t next = 0;
  std::u16string name;
  std::vector<Member> members;

  ~Splitter() { CloseStream(); }
  // Which kind of document the storage holds.
  std::uint32_t Probe();
  // Lists the members the document's kind carries, and every Ole10Native object the file
  // holds elsewhere (at its root, in a storage no longer linked, under a damaged name).
  void Collect();
  // Makes member i current; false when there is none. One that cannot be read is made
  // current all the same, with `broken` the status its reads give.
  bool Select(std::uint32_t i);
  void CloseStream();

 private:
  // The bodies and attachments of the message whose storage path is `at` ("" the root),
  // and of the messages attached to it.
  void CollectMessage(const std::u16string& at, int depth);
  void CollectStrayObjects();
  bool HoldsObject(std::uint32_t index);
};

}  // namespace docsplit
