#include "clients/update/FtpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "clients/update/UpdateLimits.h"

namespace hweu {
namespace {

struct Transfer {
  const PieceSink* sink = nullptr;
  const StillWanted* wanted = nullptr;
  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
  std::size_t maxBytes = 0;
  std::size_t received = 0;
  bool stopped = false;
  bool tooLarge = false;
};

// libcurl calls this often while it waits for the server, bytes or none.
int OnTick(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  if (transfer->wanted == nullptr || !*transfer->wanted) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - transfer->asked < std::chrono::seconds(1)) return 0;
  transfer->asked = now;
  if ((*transfer->wanted)()) return 0;
  transfer->stopped = true;
  return 1;
}

std::size_t OnPiece(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (bytes > transfer->maxBytes - transfer->received) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->received += bytes;
  if (!(*transfer->sink)(std::string_view(data, bytes))) {
    transfer->stopped = true;
    return 0;
  }
  return bytes;
}

std::string EscapedPath(CURL* curl, std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string segment(path.substr(start, end - start));
    std::unique_ptr<char, void (*)(void*)> escaped(
        curl_easy_escape(curl, segment.c_str(), static_cast<int>(segment.size())), &curl_free);
    if (escaped == nullptr) return {};
    if (!out.empty() || start > 0) out += '/';
    out += escaped.get();
    start = end + 1;
  }
  return out;
}

// The kind of failure first (the name, the connection, the server's refusal, the time),
// then libcurl's own account of it, which names the host and what it answered.
std::string Reason(CURLcode code, const char* detail) {
  const char* kind = "the transfer failed";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: kind = "the server's name does not resolve"; break;
    case CURLE_COULDNT_CONNECT: kind = "no connection to the server"; break;
    case CURLE_OPERATION_TIMEDOUT: kind = "the server sent too slowly, or for too long"; break;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_WEIRD_SERVER_REPLY: kind = "refused by the server"; break;
    case CURLE_WRITE_ERROR: kind = "the file is larger than allowed, or cannot be written"; break;
    default: break;
  }
  return std::string(kind) + ": " + (detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code));
}

}  // namespace

bool IsPlainHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

FetchOutcome FtpFetch(const FtpServer& server, const FtpFile& file, const PieceSink& sink) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const TransferTimes& times = file.times;
  if (!IsPlainHostName(server.host) || server.port <= 0 || server.port > 65535)
    return {FetchResult::kNoConnection, 0,
            "not a server's name and port: \"" + server.host + "\" port " + std::to_string(server.port)};
  if (times.total.count() <= 0) return {FetchResult::kTooSlow, 0, "the run's time for its transfers is up"};
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (curl == nullptr) return {FetchResult::kNoSession, 0, "no transfer could be set up"};
  const std::string path = EscapedPath(curl.get(), file.remotePath);
  if (path.empty()) return {FetchResult::kNoSession, 0, "no transfer could be set up"};
  const std::string url = "ftp://" + server.host + ":" + std::to_string(server.port) + "/" + path;

  Transfer transfer;
  transfer.sink = &sink;
  transfer.wanted = &file.wanted;
  transfer.maxBytes = file.maxBytes;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // direct access, whatever the environment says
  if (!server.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
  }
  // Passive mode with PASV; the path goes whole to RETR, relative to the login folder.
  curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, file.ascii ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceBytes));
  // A server that sends slowly, or a little at a time, is given up on: the next run waits
  // behind this one.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(times.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(times.total.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, times.minimumRate);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, times.rateWindow.count())));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnPiece);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnTick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);

  const CURLcode code = curl_easy_perform(c);
  const int error = static_cast<int>(code);
  if (code == CURLE_OK) return {FetchResult::kDone, error, {}};
  if (transfer.stopped) return {FetchResult::kStopped, error, {}};
  if (transfer.tooLarge)
    return {FetchResult::kFailed, error, "larger than the " + std::to_string(file.maxBytes) + " bytes allowed"};
  std::string reason = Reason(code, detail);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {FetchResult::kTooSlow, error, std::move(reason)};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_WEIRD_SERVER_REPLY: return {FetchResult::kNoConnection, error, std::move(reason)};
    default: return {FetchResult::kFailed, error, std::move(reason)};
  }
}

}  // namespace hweu
