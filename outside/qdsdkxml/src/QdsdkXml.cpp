// The results library stand-in over pugixml.
#include "QdsdkXml.h"

#include <pugixml.hpp>

#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "include/ResultsDocumentNames.h"

namespace {

namespace names = results_names;

// Results documents of a scan stay well below this; anything larger is refused.
constexpr std::size_t kMaxDocumentBytes = 256u * 1024u * 1024u;

class Threat final : public INVScanThreat {
 public:
  explicit Threat(pugi::xml_node node) : node_(node) {}
  int ThreatValue() const override { return node_.attribute(names::kAdviseType).as_int(0); }
  void SetRequestedAction(int action) override {
    pugi::xml_attribute attribute = node_.attribute(names::kActionRequested);
    if (!attribute) attribute = node_.append_attribute(names::kActionRequested);
    attribute.set_value(action);
  }

 private:
  pugi::xml_node node_;
};

class Enumerator final : public INVThreatEnumerator {
 public:
  explicit Enumerator(std::vector<std::unique_ptr<Threat>>& threats) : threats_(threats) {}
  void Reset() override { next_ = 0; }
  INVScanThreat* Next() override { return next_ < threats_.size() ? threats_[next_++].get() : nullptr; }

 private:
  std::vector<std::unique_ptr<Threat>>& threats_;
  std::size_t next_ = 0;
};

class Results final : public INVScanResults {
 public:
  explicit Results(std::unique_ptr<pugi::xml_document> document) : document_(std::move(document)) {
    // The threats of the first threats element, each name matched as the document's readers
    // match it.
    const pugi::xml_node list = names::ChildElement(document_->document_element(), names::kThreats);
    for (pugi::xml_node threat = list.first_child(); threat; threat = threat.next_sibling()) {
      if (names::ElementNameIs(threat.name(), names::kThreat)) threats_.push_back(std::make_unique<Threat>(threat));
    }
  }
  INVThreatEnumerator* Threats() override { return &enumerator_; }
  std::string Document() const override {
    std::ostringstream out;
    document_->save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
  }
  void Release() override { delete this; }

 private:
  std::unique_ptr<pugi::xml_document> document_;
  std::vector<std::unique_ptr<Threat>> threats_;
  Enumerator enumerator_{threats_};
};

class Factory final : public INVScanResultsFactory {
 public:
  INVScanResults* Parse(std::string_view text, int& status) override {
    status = kNVParseMalformed;
    if (text.size() > kMaxDocumentBytes) return nullptr;
    auto document = std::make_unique<pugi::xml_document>();
    // Whitespace is kept: the engine reads every text node of the document it gets back.
    const pugi::xml_parse_result parsed =
        document->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                              pugi::encoding_utf8);
    if (!parsed) return nullptr;
    int elements = 0;
    for (pugi::xml_node child : document->children()) elements += child.type() == pugi::node_element ? 1 : 0;
    if (elements != 1) return nullptr;
    if (!names::RootOf(static_cast<pugi::xml_node>(*document))) {
      status = kNVParseNotResults;
      return nullptr;
    }
    status = kNVParseOk;
    return new (std::nothrow) Results(std::move(document));
  }
};

}  // namespace

extern "C" INVScanResultsFactory* GetNVScanResultsFactory() {
  static Factory factory;
  return &factory;
}
