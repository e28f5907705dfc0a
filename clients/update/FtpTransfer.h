// One FTP download over libcurl: passive mode, a path relative to the login folder, ASCII
// or binary, handed to a sink a piece at a time.
#pragma once

#include <chrono>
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
  kNoSession,     // the transfer could not be set up at all
  kNoConnection,  // the server could not be reached or refused the login
  kFailed,        // the file could not be fetched, or was larger than allowed
  kTooSlow,       // the transfer passed its deadline or fell below the minimum rate
  kStopped,       // the sink, or the question whether it is still wanted, asked to stop
};

// How long one transfer may take.
struct TransferTimes {
  std::chrono::milliseconds connect;  // to reach the server
  std::chrono::milliseconds total;    // the whole transfer, the connection included
  long minimumRate;                   // bytes a second, averaged over rateWindow
  std::chrono::seconds rateWindow;
};

// Receives each piece (at most kPieceBytes); false stops the transfer.
using PieceSink = std::function<bool(std::string_view piece)>;

// Asked about once a second, whatever the server sends or does not send: false stops the
// transfer (a stop must not wait for a stalled server's deadlines).
using StillWanted = std::function<bool()>;

// One file to fetch.
struct FtpFile {
  std::string_view remotePath;  // "a/b", '/'-separated, relative to the login folder
  bool ascii = false;
  std::size_t maxBytes = 0;
  TransferTimes times;
  StillWanted wanted;  // none: the transfer runs to its end or its deadlines
};

// How a fetch ended, with the transfer's error number for the debugger output and, when
// it failed, why in an admin's words ("refused by the server: ...").
struct FetchOutcome {
  FetchResult result = FetchResult::kFailed;
  int error = 0;
  std::string reason;
};

FetchOutcome FtpFetch(const FtpServer& server, const FtpFile& file, const PieceSink& sink);

// A host name or IPv4 address that can stand in a URL as it is.
bool IsPlainHostName(std::string_view host);

}  // namespace hweu
