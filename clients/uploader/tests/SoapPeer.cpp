#include "clients/uploader/tests/SoapPeer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/text.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace

std::string PeerRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (platform::EqualsNoCase(key, name)) return value;
  }
  return {};
}

SoapPeer::SoapPeer(std::string_view mode) {
  char pattern[] = "/tmp/hw_soap_peer_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "no folder for the peer's records";
    return;
  }
  recordDir_ = made;
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  const std::string modeText(mode);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/python3", "python3", SOAP_PEER_SCRIPT, modeText.c_str(), recordDir_.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  pollfd wait{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0) {
    char buffer[64];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) ADD_FAILURE() << "the peer did not start: " << line;
}

SoapPeer::~SoapPeer() {
  Stop();
  if (!recordDir_.empty()) std::filesystem::remove_all(recordDir_);
}

void SoapPeer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string SoapPeer::Server() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<PeerRequest> SoapPeer::Requests() const {
  std::vector<PeerRequest> requests;
  for (int n = 1;; ++n) {
    const std::filesystem::path base = std::filesystem::path(recordDir_) / std::to_string(n);
    if (!std::filesystem::exists(base.string() + ".request")) break;
    PeerRequest request;
    request.body = ReadAll(base.string() + ".body");
    std::istringstream lines(ReadAll(base.string() + ".request"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t blank = line.find(' ');
      const std::string key = line.substr(0, blank);
      const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
      if (key == "method") request.method = rest;
      if (key == "path") request.path = rest;
      if (key == "parsed") request.parsed = rest == "1";
      if (key == "header") {
        const std::size_t colon = rest.find(": ");
        request.headers.emplace_back(rest.substr(0, colon), colon == std::string::npos ? "" : rest.substr(colon + 2));
      }
      if (key == "element") {
        std::istringstream fields(rest);
        PeerElement element{};
        std::string hex;
        int nil = 0;
        fields >> element.depth >> element.tag >> nil >> hex;
        element.nil = nil != 0;
        element.text = FromHex(hex);
        request.elements.push_back(std::move(element));
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}
