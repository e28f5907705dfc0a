// One HTTP/1.1 POST of a SOAP request, over libcurl, bounded in time and answer size.
#pragma once

#include <string>
#include <string_view>

namespace hwul {

struct HttpTimeouts {
  long connectMs;
  long totalMs;
};

enum class PostStage {
  Answered,       // an HTTP answer came, whatever its status
  InitFailed,     // the client could not be set up
  ConnectFailed,  // no connection, or the request could not be sent
  ReadFailed,     // the answer did not come whole (broken, too long, or too late)
};

struct HttpAnswer {
  PostStage stage = PostStage::InitFailed;
  long status = 0;
  std::string body;
};

// Headers: Content-Type "text/xml; charset=utf-8", SOAPAction the quoted action,
// Accept "text/xml" and the length. Only http: URLs; no proxy, no redirect followed.
HttpAnswer PostSoapRequest(const std::string& url, std::string_view soapAction, const std::string& body,
                           const HttpTimeouts& timeouts);

}  // namespace hwul
