/*
 * Fetches a file's version resource from the metadata store and finds values inside it.
 * GetFileVersionInfoSize and GetFileVersionInfo each read the resource anew through ReadResource;
 * VerQueryValue then works on the caller's copy alone, going down its tree of nodes with FindChild
 * and ReadNode. The pointers it gives out lie inside that copy, so they last only as long as the
 * caller keeps it.
 */
#include "platform/version_info.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/metadata_store.h"
#include "platform/posix/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

// One node of a version block: WORD length, WORD value length, WORD type, the key in
// UTF-16 up to its NUL, padding to 4 bytes, the value, padding, the children.
struct Node {
  std::size_t end = 0;  // offset just after the node
  std::string key;
  std::size_t value = 0;       // offset of the value
  std::size_t valueBytes = 0;  // bytes of it that lie inside the node
  bool text = false;
  std::size_t children = 0;  // offset of the first child
};

// Rounds up to a multiple of 4 counted from the start of the block: 38 gives 40, and 40 stays.
std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

WORD ReadWord(const BYTE* block, std::size_t offset) {
  return static_cast<WORD>(block[offset] | (block[offset + 1] << 8));
}

// Reads the node at offset, which must lie wholly below limit.
bool ReadNode(const BYTE* block, std::size_t offset, std::size_t limit, Node& node) {
  // Comparing offset with limit first keeps the subtraction from wrapping.
  if (offset > limit || limit - offset < 6) return false;
  const std::size_t length = ReadWord(block, offset);
  if (length < 6 || length > limit - offset) return false;
  node.end = offset + length;
  const std::size_t valueLength = ReadWord(block, offset + 2);
  node.text = ReadWord(block, offset + 4) == 1;
  std::size_t cursor = offset + 6;
  std::size_t keyEnd = cursor;
  while (keyEnd + 2 <= node.end && ReadWord(block, keyEnd) != 0) keyEnd += 2;
  if (keyEnd + 2 > node.end) return false;  // a key without its NUL
  node.key = Utf16LeToUtf8(block + cursor, keyEnd - cursor);
  cursor = keyEnd + 2;
  node.value = Align4(cursor);
  // The padding may reach past a node that has no value: one that ends at 34 right after its key
  // would get 36. Cutting it back keeps the subtractions below from wrapping.
  if (node.value > node.end) node.value = node.end;
  // A text value's length counts UTF-16 units, a binary one's counts bytes: 6 means 12 bytes of
  // text. A length that claims more than the node holds is cut to what is there.
  const std::size_t wanted = node.text ? valueLength * 2 : valueLength;
  node.valueBytes = wanted <= node.end - node.value ? wanted : node.end - node.value;
  node.children = Align4(node.value + node.valueBytes);
  if (node.children > node.end) node.children = node.end;
  return true;
}

// The child of parent whose key is name.
bool FindChild(const BYTE* block, const Node& parent, std::string_view name, Node& found) {
  std::size_t offset = parent.children;
  // Align4 can carry offset past the parent's end, so that is tested before the subtraction.
  while (offset < parent.end && parent.end - offset >= 6) {
    Node child;
    // A broken child ends the search, since the next one is found only through its length.
    if (!ReadNode(block, offset, parent.end, child)) return false;
    if (EqualsNoCase(child.key, name)) {
      found = std::move(child);
      return true;
    }
    offset = Align4(child.end);  // each step moves at least 8 bytes on
  }
  return false;
}

bool ReadResource(std::string_view path, std::vector<BYTE>& data) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(HostIsDirectory(HostParent(host)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return false;
  }
  const std::shared_ptr<MetadataStore> store = MetadataStore::Current();
  if (!store || !store->VersionResource(host, data) || data.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSize(std::string_view path, DWORD* handle) {
  if (handle) *handle = 0;
  std::vector<BYTE> data;
  if (!ReadResource(path, data)) return 0;
  // The result is a DWORD and could not express a larger size. ReadResource fails on an empty
  // resource, so 0 always means failure.
  if (data.size() > 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  return static_cast<DWORD>(data.size());
}

BOOL GetFileVersionInfo(std::string_view path, DWORD /*handle*/, DWORD size, void* data) {
  if (data == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> resource;
  if (!ReadResource(path, resource)) return FALSE;
  // A short buffer gets the beginning and still succeeds; VerQueryValue then rejects the block,
  // because the root's length exceeds the size given.
  std::memcpy(data, resource.data(), size < resource.size() ? size : resource.size());
  return TRUE;
}

BOOL VerQueryValue(const void* block, DWORD blockSize, std::string_view subBlock, const void** value, UINT* length) {
  if (value) *value = nullptr;
  if (length) *length = 0;
  if (block == nullptr || value == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* bytes = static_cast<const BYTE*>(block);
  Node node;
  if (!ReadNode(bytes, 0, blockSize, node)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::size_t i = 0;
  // Each name between backslashes goes one level down: "\StringFileInfo\040904B0\CompanyName"
  // takes three steps, while "\" takes none and leaves the root. Repeated or trailing backslashes
  // add no step.
  while (i < subBlock.size()) {
    while (i < subBlock.size() && subBlock[i] == '\\') ++i;
    const std::size_t start = i;
    while (i < subBlock.size() && subBlock[i] != '\\') ++i;
    if (i == start) continue;
    Node child;
    if (!FindChild(bytes, node, subBlock.substr(start, i - start), child)) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    node = std::move(child);
  }
  // An empty text value is a success of length 0, but an empty binary value counts as absent. The
  // length given back is in UTF-16 units for text and in bytes otherwise.
  if (node.valueBytes == 0 && !node.text) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *value = bytes + node.value;
  *length = static_cast<UINT>(node.text ? node.valueBytes / 2 : node.valueBytes);
  return TRUE;
}

}  // namespace platform
