// Writes archives in memory with libarchive's writer, for tests and benchmarks.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lurca::testkit {

enum class ArchiveKind { Zip, Tar, TarGz, Gzip, SevenZip, EncryptedZip, StoredZip };

// Members in order: name and content. Gzip takes one member.
std::string MakeArchive(ArchiveKind kind, const std::vector<std::pair<std::string, std::string>>& members);

// A zip holding one member of size zero bytes, written in chunks.
std::string MakeZeroZip(const std::string& name, unsigned long long size);

// A rar (the format before 5) of stored members: libarchive writes none.
std::string MakeStoredRar(const std::vector<std::pair<std::string, std::string>>& members);

// A cabinet of one uncompressed folder holding the members: libarchive writes none.
std::string MakeStoredCab(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace lurca::testkit
