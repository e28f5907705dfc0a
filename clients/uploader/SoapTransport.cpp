#include "clients/uploader/SoapTransport.h"

#include <curl/curl.h>

#include <memory>

#include "clients/uploader/UploaderLimits.h"

namespace hwul {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool GlobalInit() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

size_t Collect(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  // A longer answer fails the transfer rather than growing without end.
  if (bytes > kMaxAnswerBytes || body->size() > kMaxAnswerBytes - bytes) return 0;
  body->append(data, bytes);
  return bytes;
}

bool AddHeader(std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& header) {
  curl_slist* grown = curl_slist_append(list.get(), header.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

PostStage StageOf(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OK: return PostStage::Answered;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY: return PostStage::InitFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR: return PostStage::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT: {
      // Late before anything was sent: no connection; after: no answer.
      long sent = 0;
      curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
      return sent > 0 ? PostStage::ReadFailed : PostStage::ConnectFailed;
    }
    default: return PostStage::ReadFailed;
  }
}

}  // namespace

HttpAnswer PostSoapRequest(const std::string& url, std::string_view soapAction, const std::string& body,
                           const HttpTimeouts& timeouts) {
  HttpAnswer answer;
  if (!GlobalInit()) return answer;
  const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<curl_slist, ListDeleter> headers;
  if (!easy || !AddHeader(headers, "Content-Type: text/xml; charset=utf-8") ||
      !AddHeader(headers, "SOAPAction: \"" + std::string(soapAction) + "\"") ||
      !AddHeader(headers, "Accept: text/xml") || !AddHeader(headers, "Expect:")) {
    return answer;
  }
  CURL* const handle = easy.get();
  const bool set =
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeouts.totalMs) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body) == CURLE_OK;
  if (!set) return answer;
  answer.stage = StageOf(curl_easy_perform(handle), handle);
  if (answer.stage == PostStage::Answered) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace hwul
