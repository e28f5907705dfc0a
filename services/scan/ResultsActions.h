// The requested actions of the automatic cleaning modes, set through the outside results
// library: quarantine (3) for a threat whose threat value is 5, the mode for the others.
#pragma once

#include <optional>
#include <string>

namespace scansvc {

// The document with every threat's actionRequested set; none when the library cannot
// read the document.
std::optional<std::string> SetRequestedActions(const std::string& scannerDocument, int cleanerMode);

// Whether the document lists a threat; a document the library cannot read lists none. A
// prompt run whose document lists none ends without waiting, and the scan dialogs end
// without a request by the same rule, so neither waits for the other.
bool ResultsListThreats(const std::string& document);

}  // namespace scansvc
