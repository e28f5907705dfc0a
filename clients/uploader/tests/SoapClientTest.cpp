// The proxy on its own: the envelope's text, the reading of answers, and the result code
// of each stage against the stand-in service.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/uploader/HwULService.h"
#include "clients/uploader/SoapAnswer.h"
#include "clients/uploader/SoapEnvelope.h"
#include "clients/uploader/tests/SoapPeer.h"

namespace {

using hwul::AnswerKind;
using namespace HwULService;

constexpr const char* kEnvelopeNs = "{http://schemas.xmlsoap.org/soap/envelope/}";
constexpr const char* kServiceNs = "{http://tempuri.org/}";

// One field's bytes as the envelope carries them: markup characters escaped, a carriage
// return as a reference so that it survives, what XML forbids replaced by U+FFFD.
TEST(SoapEnvelopeTest, FieldTextIsEscapedAndWhatXmlForbidsIsReplaced) {
  const struct {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {
      {"a&b<c>d\"e'f", "<F>a&amp;b&lt;c&gt;d\"e'f</F>"},
      {"&amp; ]]> &#13;", "<F>&amp;amp; ]]&gt; &amp;#13;</F>"},
      {"tab\there\nnewline", "<F>tab\there\nnewline</F>"},
      {"cr\rkept\r\n", "<F>cr&#13;kept&#13;\n</F>"},
      {std::string("nul\0end", 7), "<F>nul\xEF\xBF\xBD"
                                   "end</F>"},
      {"bell\x07 esc\x1B", "<F>bell\xEF\xBF\xBD esc\xEF\xBF\xBD</F>"},
      {"bad\xFF\xC3", "<F>bad\xEF\xBF\xBD\xEF\xBF\xBD</F>"},
      {"surrogate\xED\xA0\x80", "<F>surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</F>"},
      {"nonchar\xEF\xBF\xBF", "<F>nonchar\xEF\xBF\xBD</F>"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "<F>caf\xC3\xA9 \xF0\x9F\x98\x80</F>"},
      {"", "<F></F>"},
      {std::nullopt, "<F xsi:nil=\"1\"/>"},
  };
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
      " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<soap:Body><Op xmlns=\"http://tempuri.org/\"><P>";
  const std::string tail = "</P><Empty></Empty></Op></soap:Body></soap:Envelope>";
  for (const auto& c : cases) {
    hwul::SoapEnvelopeWriter writer("http://tempuri.org/", "Op");
    writer.OpenElement("P");
    const hwul::NamedField field[] = {{"F", &c.in}};
    writer.WriteFields(field);
    writer.CloseElement();
    writer.OpenElement("Empty");
    EXPECT_EQ(writer.Finish(), head + c.out + tail) << c.in.value_or("(nil)");
  }
}

std::string Answer(const std::string& inner,
                   const std::string& envelopeNs = "http://schemas.xmlsoap.org/soap/envelope/") {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"" + envelopeNs + "\"><s:Body>" + inner +
         "</s:Body></s:Envelope>";
}

TEST(SoapAnswerTest, OnlyTheOperationsResponseInTheServiceNamespaceCounts) {
  const std::string ns = "http://tempuri.org/";
  const struct {
    const char* name;
    std::string body;
    AnswerKind kind;
    bool result;
  } cases[] = {
      {"true", Answer("<OpResponse xmlns=\"http://tempuri.org/\"><OpResult>true</OpResult></OpResponse>"),
       AnswerKind::Result, true},
      {"prefixed, one, blanks",
       Answer("<m:OpResponse xmlns:m=\"http://tempuri.org/\"><m:OpResult> 1\n</m:OpResult></m:OpResponse>"),
       AnswerKind::Result, true},
      {"false", Answer("<OpResponse xmlns=\"http://tempuri.org/\"><OpResult>false</OpResult></OpResponse>"),
       AnswerKind::Result, false},
      {"fault", Answer("<s:Fault><faultcode>s:Client</faultcode></s:Fault>"), AnswerKind::Fault, false},
      {"another namespace",
       Answer("<OpResponse xmlns=\"http://other.example/\"><OpResult>true</OpResult></OpResponse>"),
       AnswerKind::Unparsable, false},
      {"result outside the namespace",
       Answer("<m:OpResponse xmlns:m=\"http://tempuri.org/\"><OpResult>true</OpResult></m:OpResponse>"),
       AnswerKind::Unparsable, false},
      {"another operation",
       Answer("<OtherResponse xmlns=\"http://tempuri.org/\"><OtherResult>true</OtherResult></OtherResponse>"),
       AnswerKind::Unparsable, false},
      {"no result", Answer("<OpResponse xmlns=\"http://tempuri.org/\"/>"), AnswerKind::Unparsable, false},
      {"not a boolean", Answer("<OpResponse xmlns=\"http://tempuri.org/\"><OpResult>yes</OpResult></OpResponse>"),
       AnswerKind::Unparsable, false},
      {"envelope of another namespace",
       Answer("<OpResponse xmlns=\"http://tempuri.org/\"><OpResult>true</OpResult></OpResponse>", "urn:x"),
       AnswerKind::Unparsable, false},
      {"document type",
       "<!DOCTYPE s:Envelope [<!ENTITY e \"true\">]>" +
           Answer("<OpResponse xmlns=\"http://tempuri.org/\"><OpResult>&e;</OpResult></OpResponse>"),
       AnswerKind::Unparsable, false},
      {"truncated", Answer("<OpResponse xmlns=\"http://tempuri.org/\"><OpResult>true</OpResult>").substr(0, 60),
       AnswerKind::Unparsable, false},
      {"empty", "", AnswerKind::Unparsable, false},
  };
  for (const auto& c : cases) {
    const hwul::SoapAnswer answer = hwul::ParseSoapAnswer(c.body, ns, "Op");
    EXPECT_EQ(answer.kind, c.kind) << c.name;
    EXPECT_EQ(answer.result, c.result) << c.name;
  }
}

// Short time-outs: the silent peer is given up after a second.
CHwULServiceT Proxy(const SoapPeer& peer) {
  return CHwULServiceT("http://" + peer.Server() + std::string(kServicePath), hwul::HttpTimeouts{1000, 1000});
}

TEST(SoapProxyTest, EachStageHasItsResultCode) {
  const struct {
    const char* mode;
    int code;
    bool result;  // what the call leaves in the result; it starts as the opposite of "false"
  } cases[] = {
      {"true", kSoapSuccess, true},        {"false", kSoapSuccess, false},     {"fault", kSoapFaultError, true},
      {"http500", kSoapServerError, true}, {"garbage", kSoapParseError, true}, {"silent", kSoapReadError, true},
  };
  EventLogInfo item;
  item.Module = "RealTime";
  for (const auto& c : cases) {
    SoapPeer peer(c.mode);
    bool result = true;
    EXPECT_EQ(Proxy(peer).UploadEventLogData(&item, 1, &result), c.code) << c.mode;
    EXPECT_EQ(result, c.result) << c.mode;
    EXPECT_EQ(peer.Requests().size(), 1u) << c.mode;
  }

  SoapPeer gone("true");
  gone.Stop();
  bool result = true;
  EXPECT_EQ(Proxy(gone).UploadEventLogData(&item, 1, &result), kSoapConnectError);
  EXPECT_EQ(CHwULServiceT("ftp://127.0.0.1/").UploadEventLogData(&item, 1, &result), kSoapConnectError);
  EXPECT_TRUE(result);
  EXPECT_NE(std::string(SoapResultText(kSoapReadError)), SoapResultText(kSoapConnectError));
}

// The parameter holds one item per array element, however many; the count is not sent.
TEST(SoapProxyTest, ArraysWriteOneItemPerElement) {
  SoapPeer peer("true");
  std::vector<UpdateLogInfo> items(2);
  items[0].ClientName = "first";
  items[1].ClientName = "second";
  bool result = false;
  ASSERT_EQ(Proxy(peer).UploadUpdateLogData(items.data(), 2, &result), kSoapSuccess);
  ASSERT_EQ(Proxy(peer).UploadUpdateLogData(items.data(), 0, &result), kSoapSuccess);
  EXPECT_EQ(Proxy(peer).UploadUpdateLogData(items.data(), -1, &result), kSoapGenerateError);
  EXPECT_EQ(Proxy(peer).UploadUpdateLogData(nullptr, 1, &result), kSoapGenerateError);

  const std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto items4 = [](const PeerRequest& request) {
    std::vector<std::string> names;
    for (const PeerElement& e : request.elements) {
      if (e.depth == 4) names.push_back(e.tag);
      if (e.depth == 5 && e.tag == std::string(kServiceNs) + "ClientName") names.back() += "=" + e.text;
    }
    return names;
  };
  const std::string item = std::string(kServiceNs) + "UpdateLogInfo";
  EXPECT_EQ(items4(requests[0]), (std::vector<std::string>{item + "=first", item + "=second"}));
  EXPECT_TRUE(items4(requests[1]).empty());
  EXPECT_TRUE(requests[1].parsed);
  EXPECT_EQ(requests[1].elements.at(3).tag, std::string(kServiceNs) + "Updateloginfo");
  EXPECT_EQ(requests[1].elements.at(0).tag, std::string(kEnvelopeNs) + "Envelope");
}

// What the service's own parser reads is the text as given, a carriage return included.
TEST(SoapProxyTest, TheServiceReadsFieldTextAsGiven) {
  SoapPeer peer("true");
  UpdateLogInfo item;
  item.ClientName = "a&b<c>\"d'\r\ne\rf";
  item.MacAddress = "";
  bool result = false;
  ASSERT_EQ(Proxy(peer).UploadUpdateLogData(&item, 1, &result), kSoapSuccess);
  const std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::pair<bool, std::string>> fields;
  for (const PeerElement& e : requests[0].elements) {
    if (e.depth == 5) fields[e.tag.substr(std::string(kServiceNs).size())] = {e.nil, e.text};
  }
  EXPECT_EQ(fields["ClientName"], std::make_pair(false, *item.ClientName));
  EXPECT_EQ(fields["MacAddress"], std::make_pair(false, std::string()));
  EXPECT_EQ(fields["DateTime"], std::make_pair(true, std::string()));
}

}  // namespace
