// The base of every trace: one place where a detected threat lives. Scanners fill
// traces, the detected-threat collection keeps clones of them, the results document
// writes and reads them, and the cleaner removes each through its own Quarantine.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/threat/TraceAttributes.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/QdfwCRC8.h"

class Cleaner;
class DuviroDigineUtils;
class RebootCleanerSetup;
class Scanner;
class ScannerStatsSummary;

// How a number attribute is written and read: "%X" when hex, else "%ld" when isSigned,
// else "%lu".
struct AttributeNumberForm {
  bool isSigned = false;
  bool hex = false;
};

// The text a threat's traces are ordered and told apart by, as pieces that join into it:
// views of the trace's own members (or of scratch), so that comparing makes no copy.
struct TraceSortKey {
  std::array<std::string_view, 3> pieces;
  bool empty() const { return pieces[0].empty() && pieces[1].empty() && pieces[2].empty(); }
};

class Trace {
 public:
  Trace();
  virtual ~Trace();

  virtual std::uint32_t GetTraceType() const;
  std::string GetTraceKey() const;
  // The key without a copy: a view of the member that holds it, or of scratch when the
  // class makes it.
  virtual std::string_view TraceKeyView(std::string& scratch) const;
  // The key, for every class whose entries differ in their key.
  virtual TraceSortKey SortKey(std::string& scratch) const;
  virtual std::string GetTraceData() const;
  virtual void Reset();
  virtual bool IsFalsePositive(DuviroDigineUtils* utils);
  // A new trace of the same class with this one's identity; null (last error 8) when
  // memory runs out. Never carries scanner, cleaningContext, threatId or isDerived.
  virtual std::unique_ptr<Trace> Clone() const = 0;
  virtual void CollectDerivatives(std::uint32_t threatId, Scanner* scanner);
  // 1 done, 0 failed, 3 cancelled by the host.
  virtual int Quarantine();
  virtual bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const = 0;
  // Reads this trace's own data from a trace element's `attr` children.
  virtual bool ParseTraceInfo(CustomXMLParser* parser, XmlNode element);
  // The same from `attr` children already gathered (a document read as a stream).
  virtual bool ParseTraceInfo(const TraceAttributes& attributes) = 0;
  virtual void AddToRebootCleaner(RebootCleanerSetup* setup);
  // Makes this trace a derivative of source; null changes nothing.
  virtual void CopyTraceInfo(const Trace* source);
  // Takes what the scan recorded of the object from found, an equivalent trace the scan
  // made, over what a document said: the key as found, the data, the flags and the
  // digests (file traces: the object's identity and size too).
  virtual void TakeScanRecord(const Trace& found);
  virtual std::uint16_t GetSortOrder() const;
  // The display text (the results document's dispValue).
  virtual void BuildTraceKey(std::string& out) const;
  // The class's counters in the scanner's statistics; 0 and no-ops without a scanner.
  virtual std::uint32_t GetScannedCount() const;
  virtual std::uint32_t GetFoundCount() const;
  virtual void IncScannedCount();
  virtual void IncFoundCount();
  virtual void SetDefaults();

  // One class attribute as an `attr` child element with `n` (the name) and `v` (the value).
  static bool AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name,
                                std::string_view value);
  // A null value is refused.
  static bool AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, const char* value);
  static bool AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, std::uint32_t value,
                                AttributeNumberForm form);
  static bool AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, bool value);
  // 16 hex digits: the low word's bytes, then the high word's, each least significant first.
  static bool AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, const QdfwCRC8& value);
  // A number passed without its flags would otherwise be written as a bool.
  template <typename T>
  requires(!std::same_as<T, bool> && std::is_convertible_v<T, bool> &&
           !std::is_convertible_v<T, std::string_view>) static bool AddTraceAttribute(CustomXMLParser* parser,
                                                                                      XmlNode element,
                                                                                      std::string_view name,
                                                                                      T value) = delete;

  // Reads the first `attr` child named name. False, output untouched, when it is
  // missing or its value cannot be read.
  static bool GetTraceAttribute(const TraceAttributes& attributes, std::string_view name, std::string& value);
  static bool GetTraceAttribute(const TraceAttributes& attributes, std::string_view name, std::uint32_t& value,
                                AttributeNumberForm form);
  // True exactly for "true" in any case; any other non-empty text reads as false.
  static bool GetTraceAttribute(const TraceAttributes& attributes, std::string_view name, bool& value);
  // Exactly 8 bytes.
  static bool GetTraceAttribute(const TraceAttributes& attributes, std::string_view name, QdfwCRC8& value);

  std::string key;
  std::string data;
  bool isDerived;
  std::int32_t optionalScan;
  Scanner* scanner;
  Cleaner* cleaningContext;
  std::uint32_t threatId;
  bool hidden;
  bool isFileInfector;
  QdfwCRC8 crc8;
  std::string md5;
  std::uint32_t detectionType;

 protected:
  Trace(const Trace&) = default;
  Trace& operator=(const Trace&) = default;

  virtual const TraceKindInfo& KindInfo() const = 0;

  // The document form of a trace that is a path and a hidden flag: "hidden" (only when
  // set) and "path" attributes. A read without a path logs missingPathLine.
  bool AddPathInfoToXML(const char* logName, CustomXMLParser* parser, XmlNode element) const;
  bool ParsePathInfo(const char* logName, const char* missingPathLine, const TraceAttributes& attributes);

  // Clone's allocation: a default T that fill gives the identity to.
  template <typename T, typename Fill>
  static std::unique_ptr<Trace> CloneAs(const char* logName, const char* className, Fill fill) {
    try {
      auto copy = std::make_unique<T>();
      fill(*copy);
      return copy;
    } catch (const std::bad_alloc&) {
      return CloneFailed(logName, className);
    }
  }

 private:
  static std::unique_ptr<Trace> CloneFailed(const char* logName, const char* className);
  ScannerStatsSummary* Stats() const;
};
