// What an engine context asks of the results document and of the cleaner with its
// quarantine store. Each back-end is made per context by the maker installed in
// EngineContextParts (makeResults when the context is made, makeCleaner on first use);
// while none is installed the context answers as an uninitialised one would (16001), so
// hosts see a clean refusal rather than a half-done operation. The context owns what the
// makers return and deletes it before any of its own members. All texts are UTF-8.
//
// The exports do the argument checks, the engine lock, the two-call protocol, the host's
// buffers and the ANSI forms; a back-end only answers with whole texts and results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Scanner;

// The results document of one context: its detected threats and the document built from
// them, the statistics, the options and the error lists of the context.
class ResultsBackEnd {
 public:
  virtual ~ResultsBackEnd() = default;
  // A scanner made for this context: hand it the detected threats it reports into.
  virtual void AttachScanner(Scanner& scanner) = 0;
  // ResetScanner: the detected threats emptied and the cached document dropped.
  virtual void Reset() = 0;
  // After a clean: the cached document dropped, so the next call builds it again.
  virtual void Cleanup() = 0;
  // The document, built on first use after a reset or clean and kept; null on failure.
  virtual const std::string* ToXML() = 0;
  // A host's document for a clean: rebuilds the detected threats with each threat's
  // requested action, keeping only the traces this context's scan found (with what the
  // scan recorded of them). False when it does not parse.
  virtual bool LoadDocument(std::string_view document) = 0;
};

// One quarantine of a single object, as a one-threat clean.
struct QuarantineRequest {
  std::int32_t source = 0;  // recorded with the threat; 2 marks a buffer-only quarantine
  std::int32_t threatId = 0;
  std::string path;  // the file, or the name of the buffer
  bool isBuffer = false;
  const void* data = nullptr;  // the buffer's bytes
  std::uint32_t length = 0;
  bool isFileInfector = false;
  // Receives the disinfected contents of a file-infector buffer, when there are any.
  std::vector<std::uint8_t>* cleanBuffer = nullptr;
};

// The cleaner of one context and the quarantine store behind it. It reaches the context's
// options, statistics, utilities and scanners through the DuviroDigineManager it was made
// with, and the detected threats through the results back-end handed to its maker.
class CleanerBackEnd {
 public:
  virtual ~CleanerBackEnd() = default;
  // Cleans the detected threats of the context's results; a clean result code.
  virtual std::int32_t Clean() = 0;
  virtual bool UnquarantineThreat(std::string_view quarantineId, std::string_view restoreFolder) = 0;
  virtual bool DeleteThreat(std::string_view quarantineId) = 0;
  virtual bool PurgeQuarantine(std::int32_t ageInDays) = 0;
  // The quarantine history document; false when there is none.
  virtual bool GetQuarantineHistory(std::string& out) = 0;
  // The text of one record file. found is false when no record file exists for the id.
  virtual bool GetQuarantineRecord(std::string_view quarantineId, std::string& out, bool& found) = 0;
  // The id after previous (the first for an empty one); false at the end.
  virtual bool GetNextQuarantineID(std::string_view previous, std::string& next) = 0;
  // A one-threat clean of the object under request.threatId with action quarantine (6 for
  // a file infector): the file scanner slot made with the scan GUID "CustomClean" when
  // empty, the file counted and reported to the host first (a FALSE answer: result 0), the
  // trace added as the only detected threat, then cleaned. The context has already checked
  // the request, reset its scanner state and made its scanning utilities. A clean result
  // code; newId receives the quarantine id on success.
  virtual std::int32_t Quarantine(const QuarantineRequest& request, std::string& newId) = 0;
};
