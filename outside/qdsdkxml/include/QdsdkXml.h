// The outside results library: plain objects with virtual methods over a results document
// (not COM). The scan service uses it in its automatic cleaning modes to set each threat's
// requested action before the document goes to the engine's cleaner.
#pragma once

#include <string>
#include <string_view>

#if defined(QDSDKXML_BUILDING)
#define QDSDKXML_API __attribute__((visibility("default")))
#else
#define QDSDKXML_API
#endif

class INVScanThreat {
 public:
  // The threat value the caller compares: the threat's adviseType (0 when it has none).
  virtual int ThreatValue() const = 0;
  // Writes the threat's actionRequested as a decimal number.
  virtual void SetRequestedAction(int action) = 0;

 protected:
  ~INVScanThreat() = default;
};

// Walks the threats in document order; the threats belong to the results object.
class INVThreatEnumerator {
 public:
  virtual void Reset() = 0;
  // Null after the last threat.
  virtual INVScanThreat* Next() = 0;

 protected:
  ~INVThreatEnumerator() = default;
};

class INVScanResults {
 public:
  // Owned by the results object; valid until Release.
  virtual INVThreatEnumerator* Threats() = 0;
  // The document with every change made, as UTF-8 text.
  virtual std::string Document() const = 0;
  // Frees the results object and everything it handed out.
  virtual void Release() = 0;

 protected:
  ~INVScanResults() = default;
};

// Statuses of Parse.
enum NVParseStatus {
  kNVParseOk = 0,
  kNVParseMalformed = 1,  // not one well-formed document within the limits
  kNVParseNotResults = 2  // well formed, but its root is not a results document
};

class INVScanResultsFactory {
 public:
  // A results object for the document text (UTF-8), or null with the reason in status.
  virtual INVScanResults* Parse(std::string_view document, int& status) = 0;

 protected:
  ~INVScanResultsFactory() = default;
};

extern "C" QDSDKXML_API INVScanResultsFactory* GetNVScanResultsFactory();
