#include "drivers/qdtis/posix/TisPacket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cstring>

namespace qdtis {

bool ParseTcpSegment(const std::uint8_t* packet, std::size_t size, TisSegmentView& s) {
  if (size < sizeof(iphdr)) return false;
  iphdr ip;
  std::memcpy(&ip, packet, sizeof ip);
  const std::size_t ipLength = ip.ihl * 4u;
  const std::size_t total = std::min<std::size_t>(ntohs(ip.tot_len), size);
  if (ip.version != 4 || ip.protocol != IPPROTO_TCP || ipLength < sizeof(iphdr) || total < ipLength ||
      total - ipLength < sizeof(tcphdr))
    return false;
  tcphdr tcp;
  std::memcpy(&tcp, packet + ipLength, sizeof tcp);
  const std::size_t tcpLength = tcp.doff * 4u;
  if (tcpLength < sizeof(tcphdr) || tcpLength > total - ipLength) return false;
  s.src = ip.saddr;
  s.dst = ip.daddr;
  s.sport = tcp.source;
  s.dport = tcp.dest;
  s.seq = ntohl(tcp.seq);
  s.ack = ntohl(tcp.ack_seq);
  s.syn = tcp.syn;
  s.ack_flag = tcp.ack;
  s.fin = tcp.fin;
  s.rst = tcp.rst;
  s.payload = packet + ipLength + tcpLength;
  s.payloadSize = total - ipLength - tcpLength;
  s.truncated = ntohs(ip.tot_len) > size;
  return true;
}

bool ParseDatagram(const std::uint8_t* packet, std::size_t size, TisDatagramView& d) {
  if (size < sizeof(iphdr)) return false;
  iphdr ip;
  std::memcpy(&ip, packet, sizeof ip);
  const std::size_t ipLength = ip.ihl * 4u;
  const std::size_t total = std::min<std::size_t>(ntohs(ip.tot_len), size);
  // Only a first fragment carries the transport header.
  if (ip.version != 4 || ip.protocol == IPPROTO_TCP || ipLength < sizeof(iphdr) || total < ipLength ||
      (ntohs(ip.frag_off) & IP_OFFMASK) != 0)
    return false;
  d = TisDatagramView();
  d.protocol = ip.protocol;
  d.src = ip.saddr;
  d.dst = ip.daddr;
  if (ip.protocol != IPPROTO_UDP) return true;
  if (total - ipLength < sizeof(udphdr)) return false;
  udphdr udp;
  std::memcpy(&udp, packet + ipLength, sizeof udp);
  d.sport = udp.source;
  d.dport = udp.dest;
  return true;
}

}  // namespace qdtis
