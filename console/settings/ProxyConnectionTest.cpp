#include "console/settings/ProxyConnectionTest.h"

#include <cctype>

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

#include "console/settings/SettingsLimits.h"

namespace hwconsole {

bool ProxyConnectionOpens(const std::string& server, const std::string& port) {
  if (server.empty() || port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const int portNumber = std::stoi(port);
  if (portNumber < 1 || portNumber > 65535) return false;

  QHostAddress address;
  if (std::isalpha(static_cast<unsigned char>(server[0]))) {
    // The first IPv4 address of the name.
    const QHostInfo info = QHostInfo::fromName(QString::fromStdString(server));
    for (const QHostAddress& candidate : info.addresses()) {
      if (candidate.protocol() != QAbstractSocket::IPv4Protocol) continue;
      address = candidate;
      break;
    }
  } else if (!address.setAddress(QString::fromStdString(server)) ||
             address.protocol() != QAbstractSocket::IPv4Protocol) {
    return false;
  }
  if (address.isNull()) return false;

  QTcpSocket socket;
  socket.connectToHost(address, static_cast<quint16>(portNumber));
  const bool opened = socket.waitForConnected(kProxyTestTimeoutMs);
  socket.abort();
  return opened;
}

}  // namespace hwconsole
