// Limits on what the engine accepts from hostile input, kept in one place.
#pragma once

#include <cstddef>

// An XML document (results, quarantine record, settings) read from a file.
inline constexpr std::size_t kMaxXmlDocumentBytes = std::size_t{256} << 20;
// A module image read from a process's memory to be checked: a process chooses the size of
// what it maps.
inline constexpr std::size_t kMaxModuleImageBytes = std::size_t{256} << 20;
