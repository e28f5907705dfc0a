// One FTP download over libcurl: passive mode, a path relative to the login folder, ASCII
// or binary, handed to a sink a piece at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace hweu {

struct FtpServer {
  std::string host;
  int port = 21;
  std::string user;  // empty: anonymous
  std::string password;
};

enum class FetchResult {
  kDone,
  kNoSession,      // the transfer could not be set up at all
  kNoConnection,   // the server could not be reached or refused the login
  kFailed,         // the file could not be fetched, or was larger than allowed
  kStopped,        // the sink asked to stop
};

// Receives each piece (at most kPieceBytes); false stops the transfer.
using PieceSink = std::function<bool(std::string_view piece)>;

// Fetches remotePath ("a/b", '/'-separated, relative to the login folder). error gets the
// transfer's error number for the debugger output.
FetchResult FtpFetch(const FtpServer& server, std::string_view remotePath, bool ascii, std::size_t maxBytes,
                     const PieceSink& sink, int& error);

// A host name or IPv4 address that can stand in a URL as it is.
bool IsPlainHostName(std::string_view host);

}  // namespace hweu
