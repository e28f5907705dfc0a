// The results document of one engine context (root QdfwDuviroDigineResults): written
// from the context's statistics, errors, options and detected threats, and read back
// into them as the cleaner's input. One object per context, used by its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/common/XMLParser/CustomXMLParser.h"

class CleanerOptions;
class CleanerStatsSummary;
class DetectedThreats;
class DuviroDigineUtils;
namespace results_read {
struct StreamedThreats;
}
class ScanErrors;
class ScannerOptions;
class ScannerStatsSummary;
class ThreatData;
class ThreatTraces;
class TraceArena;

// The context's objects a results document is written from and read back into.
struct ResultsParts {
  DetectedThreats* detectedThreats = nullptr;
  ScannerStatsSummary* scannerStats = nullptr;
  CleanerStatsSummary* cleanerStats = nullptr;
  ScannerOptions* scannerOptions = nullptr;
  CleanerOptions* cleanerOptions = nullptr;  // optional
  DuviroDigineUtils* utils = nullptr;
  ScanErrors* scanErrors = nullptr;   // optional
  ScanErrors* cleanErrors = nullptr;  // optional
};

// How AddThreatAttributes writes a threat: its id under idName ("id" when empty), and its
// four text children when asked.
struct ThreatElementForm {
  std::string_view idName{};
  bool withChildren = false;
};

// Where ParseThreatDataElms copies the element it read: under parent, in parser's document.
struct ThreatDataCopy {
  CustomXMLParser* parser = nullptr;
  XmlNode parent{};
};

class DuviroDigineResults {
 public:
  DuviroDigineResults();
  // Releases nothing itself beyond what it owns; the owner calls Reset first.
  virtual ~DuviroDigineResults();
  DuviroDigineResults(const DuviroDigineResults&) = delete;
  DuviroDigineResults& operator=(const DuviroDigineResults&) = delete;

  // Every bound pointer to null; frees nothing.
  virtual void SetDefaults();

  // Binds the context's objects. Everything but the cleaner options and the two error
  // lists is required (16007, nothing stored); a missing error list is written as an
  // empty errors element and receives nothing when read.
  bool Create(const ResultsParts& parts);

  // The document of the bound state; the same text until Cleanup or Reset. Null when it
  // cannot be written.
  const char* ToXML();
  // Reads a document back into the bound state. False, with 16007 for a null or empty
  // text and 16004/16011 for documents it cannot take; whatever was read before a
  // failing element stays applied.
  bool ToXML(const char* document);

  bool Cleanup();
  bool Reset();

  // Writes a threat's attributes and, when asked, its text children onto element. 0, or
  // negative on failure.
  static int AddThreatAttributes(XmlDocument* document, ThreatTraces* threat, XmlNode element,
                                 const ThreatElementForm& form);
  // The threat description from an element's attributes (the id under idName, "id" when
  // empty); the map stays filled for the caller.
  static bool ParseThreatAttributes(CustomXMLParser* parser, XmlNode element, ThreatData* target,
                                    XmlAttributeMap& attributes, std::string_view idName);
  // The threat description from an element's attributes already gathered.
  static void ApplyThreatAttributes(const XmlAttributeMap& attributes, ThreatData& target, std::string_view idName);
  // One of the four text children into target; copied when both parts of copyTo are given.
  // Any other name does nothing and succeeds.
  static bool ParseThreatDataElms(CustomXMLParser* parser, std::string_view name, XmlNode element, ThreatData* target,
                                  const ThreatDataCopy& copyTo = {});

  static bool GetMyVersion(std::string& version);

  // Lenient decimal reading of the document's numbers: leading blanks, a sign, digits up
  // to the first other character, clamped to the signed 32-bit range; no digit reads 0.
  static std::int32_t ReadNumber(std::string_view text);

  CustomXMLParser* GetParser() const { return parser_.get(); }

 private:
  bool InitXMLParser();
  bool InitXMLParser2(std::string_view document);
  const char* GenerateXML();

  // Writer sections; false ends the generation.
  bool WriteSummary(XmlDocument* document, XmlNode root);
  bool WriteErrors(XmlDocument* document, XmlNode parent, const ScanErrors* errors);
  bool WriteScannerOptions(XmlDocument* document, XmlNode root);
  bool WriteCleanerOptions(XmlDocument* document, XmlNode root);
  // The document printed section by section (and threat by threat) into sink.
  class TextSink;
  bool StreamDocument(const std::string& version, TextSink& sink);
  // The parser's document emptied, holding only a new root element to build under.
  XmlNode FreshRoot();
  static bool FlushSections(XmlNode root, pugi::xml_writer& sink);
  bool WriteThreats(XmlDocument* document, TextSink& sink);

  // Reader sections.
  // The document read with its threats taken from the text as a stream, the rest as a
  // tree; false, nothing read, when its form asks for the tree throughout.
  bool ReadWithStreamedThreats(std::string_view document, bool& read);
  bool ParseXML();
  bool ParseFromRoot(XmlNode root);
  bool ParseSummary(XmlNode element);
  bool ParseScannerSummary(XmlNode element);
  bool ParseCleanerSummary(XmlNode element);
  bool ParseErrors(ScanErrors* errors, XmlNode element);
  bool ParseScannerOptions(XmlNode element);
  bool ParseScanPaths(bool included, XmlNode element);
  bool ParseIgnoredThreats(bool add, XmlNode element);
  bool ParseCleanerOptions(XmlNode element);
  bool ParseThreatCategoryActions(XmlNode element);
  bool ParseThreats(XmlNode element);
  // The traces are made in arena.
  bool ParseThreatTraces(ThreatTraces* entry, XmlNode element, const std::shared_ptr<TraceArena>& arena);
  // Hands the threats read from the text to the detected threats, at their place.
  bool ApplyStreamedThreats(results_read::StreamedThreats& threats);

  // The threats read from the text while ToXML reads the rest; null otherwise.
  results_read::StreamedThreats* streamed_ = nullptr;

  DetectedThreats* detectedThreats_ = nullptr;
  std::unique_ptr<CustomXMLParser> parser_;
  ScannerStatsSummary* scannerStats_ = nullptr;
  CleanerStatsSummary* cleanerStats_ = nullptr;
  ScannerOptions* scannerOptions_ = nullptr;
  CleanerOptions* cleanerOptions_ = nullptr;
  DuviroDigineUtils* utils_ = nullptr;
  ScanErrors* scanErrors_ = nullptr;
  ScanErrors* cleanErrors_ = nullptr;
  std::unique_ptr<std::string> resultsText_;
};
