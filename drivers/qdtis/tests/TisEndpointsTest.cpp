// The filter devices and the two endpoint tables: what a create records on which device,
// the queries that fill an address endpoint, event handlers, associations and closes.
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdtis/TisLimits.h"
#include "drivers/qdtis/testkit/TisProbe.h"
#include "drivers/qdtis/tests/TisTestKit.h"

namespace qdtis {
namespace {

using testing::Create;
using testing::Internal;
using testing::RecordingLower;

constexpr std::uint32_t kLoopback = 0x0100007F;

class TisEndpointsTest : public ::testing::Test {
 protected:
  const TisAddressView* Address(std::uint64_t file) {
    views_ = TisProbe::Addresses(driver_);
    for (const TisAddressView& v : views_)
      if (v.fileObject == file) return &v;
    return nullptr;
  }
  NTSTATUS Dispatch(TisDevice device, TisRequest request) { return driver_.Dispatch(device, request, lower_); }

  qdapifsm::ManualClock clock_;
  testing::RecordingTransport transport_;
  RecordingLower lower_;
  TisDriver driver_{clock_, transport_};
  std::vector<TisAddressView> views_;
};

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

std::vector<std::uint8_t> Renamed(std::vector<std::uint8_t> ea) {
  ea[8 + 15] = 'X';  // "TransportAddresX"
  return ea;
}

TEST_F(TisEndpointsTest, ACreateIsRecordedByWhatItsFirstAttributeNamesAndOnWhichDevice) {
  lower_.table = {{0x0A00000A, 3}, {kLoopback, 1}};
  const std::vector<std::uint8_t> address = TisTransportAddressEa(0, 0x3930);
  struct Row {
    const char* what;
    TisDevice device;
    std::u16string name;
    std::vector<std::uint8_t> ea;
    NTSTATUS lowerAnswer;
    bool addressRecorded;
    bool connectionRecorded;
    std::uint32_t protocol;
    std::uint32_t listenState;
    TisDevice queried;
  } rows[] = {
      {"TCP address", TisDevice::Tcp, u"", address, STATUS_SUCCESS, true, false, 6, 1, TisDevice::Tcp},
      {"UDP address", TisDevice::Udp, u"", address, STATUS_SUCCESS, true, false, 17, 1, TisDevice::Udp},
      {"raw IP 255", TisDevice::RawIp, u"\\255", address, STATUS_SUCCESS, true, false, 255, 1, TisDevice::Udp},
      {"raw IP 47 listens", TisDevice::RawIp, u"\\47", address, STATUS_SUCCESS, true, false, 47, 3, TisDevice::Udp},
      {"raw IP 256", TisDevice::RawIp, u"\\256", address, STATUS_SUCCESS, false, false, 0, 0, TisDevice::Tcp},
      {"raw IP without a number", TisDevice::RawIp, u"", address, STATUS_SUCCESS, false, false, 0, 0, TisDevice::Tcp},
      {"raw IP, not a number", TisDevice::RawIp, u"\\6x", address, STATUS_SUCCESS, false, false, 0, 0, TisDevice::Tcp},
      {"IP device", TisDevice::Ip, u"", address, STATUS_SUCCESS, false, false, 0, 0, TisDevice::Tcp},
      {"another attribute", TisDevice::Tcp, u"", Renamed(address), STATUS_SUCCESS, false, false, 0, 0, TisDevice::Tcp},
      {"no attributes", TisDevice::Tcp, u"", {}, STATUS_SUCCESS, false, false, 0, 0, TisDevice::Tcp},
      {"attribute past the buffer", TisDevice::Tcp, u"", Cut(address, 1), STATUS_SUCCESS, false, false, 0, 0,
       TisDevice::Tcp},
      {"refused by the transport", TisDevice::Tcp, u"", address, STATUS_UNSUCCESSFUL, false, false, 0, 0,
       TisDevice::Tcp},
      {"connection", TisDevice::Tcp, u"", TisConnectionContextEa(77), STATUS_SUCCESS, false, true, 0, 0,
       TisDevice::Tcp},
  };
  std::uint64_t file = 0x100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ++file;
    lower_.local[file] = {kLoopback, 0x3930};
    lower_.answer = row.lowerAnswer;
    lower_.passed.clear();
    lower_.queried.clear();
    EXPECT_EQ(Dispatch(row.device, Create(file, row.ea, 4242, row.name)), row.lowerAnswer);
    // Every create goes on to the transport it was sent to, once.
    ASSERT_EQ(lower_.passed.size(), 1u);
    EXPECT_EQ(lower_.passed[0].device, row.device);
    EXPECT_EQ(driver_.ConnectionOf(file) != 0, row.connectionRecorded);
    const TisAddressView* recorded = Address(file);
    ASSERT_EQ(recorded != nullptr, row.addressRecorded);
    if (recorded == nullptr) continue;
    EXPECT_EQ(recorded->protocol, row.protocol);
    EXPECT_EQ(recorded->listenState, row.listenState);
    EXPECT_EQ(recorded->processId, 4242u);
    EXPECT_EQ(recorded->requestedPort, 0x3930);
    EXPECT_EQ(recorded->localAddress, kLoopback);
    EXPECT_EQ(recorded->localPort, 0x3930);
    EXPECT_EQ(recorded->interfaceIndex, 1u);
    EXPECT_NE(recorded->openTime.Year, 0u);
    ASSERT_EQ(lower_.queried.size(), 1u);
    EXPECT_EQ(lower_.queried[0], row.queried);
  }
}

TEST_F(TisEndpointsTest, TheLocalAddressAndItsInterfaceComeFromTheTransportOrStayZero) {
  struct Row {
    const char* what;
    bool answered;
    std::vector<TisIpAddressEntry> table;
    std::uint32_t newAddresses;
    std::uint32_t index;
    int tableQueries;
  } rows[] = {
      {"found", true, {{0x0A00000A, 3}, {kLoopback, 7}}, 0, 7, 1},
      {"an address came between the two queries", true, {{0x0A00000A, 3}, {kLoopback, 7}}, 1, 7, 2},
      {"not in the table", true, {{0x0A00000A, 3}}, 0, 0, 1},
      {"no address table", true, {}, 0, 0, 0},
      {"the query fails", false, {{kLoopback, 7}}, 0, 0, 0},
  };
  std::uint64_t file = 0x200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ++file;
    if (row.answered) lower_.local[file] = {kLoopback, 0x5000};
    lower_.table = row.table;
    lower_.newAddresses = row.newAddresses;
    lower_.tableQueries = 0;
    ASSERT_EQ(Dispatch(TisDevice::Tcp, Create(file, TisTransportAddressEa(0, 0))), STATUS_SUCCESS);
    const TisAddressView* recorded = Address(file);
    ASSERT_NE(recorded, nullptr);  // a failed query leaves zeros, the endpoint is still recorded
    EXPECT_EQ(recorded->localAddress, row.answered ? kLoopback : 0u);
    EXPECT_EQ(recorded->localPort, row.answered ? 0x5000 : 0);
    EXPECT_EQ(recorded->interfaceIndex, row.index);
    EXPECT_EQ(lower_.tableQueries, row.tableQueries);
  }
}

TEST_F(TisEndpointsTest, EventHandlersSetTheListenStateAndTheProcessAndAreReplacedOnTheirWay) {
  testing::OpenTcpAddress(driver_, lower_, 0x10, 0x3930, 100);
  struct Row {
    std::uint32_t type;
    bool handler;
    std::uint32_t listenState;
    bool handlerPassed;           // the request goes on with a handler
    std::uint64_t contextPassed;  // and this context
  } rows[] = {
      {TDI_EVENT_CONNECT, true, 3, true, 0x10},
      {TDI_EVENT_CONNECT, false, 1, false, 0},
      {TDI_EVENT_RECEIVE_DATAGRAM, true, 3, true, 0xC11E47},
      {TDI_EVENT_RECEIVE_DATAGRAM, false, 1, false, 0},
      {TDI_EVENT_RECEIVE, true, 1, true, 0x10},
      {TDI_EVENT_DISCONNECT, true, 1, true, 0x10},
      {TDI_EVENT_RECEIVE_EXPEDITED, true, 1, true, 0x10},
      {TDI_EVENT_CHAINED_RECEIVE, true, 1, false, 0},
      {TDI_EVENT_CHAINED_RECEIVE_DATAGRAM, true, 1, false, 0},
      {TDI_EVENT_CHAINED_RECEIVE_EXPEDITED, true, 1, false, 0},
  };
  std::uint32_t process = 200;
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type << (row.handler ? " set" : " cleared"));
    lower_.passed.clear();
    ++process;
    ASSERT_EQ(Dispatch(TisDevice::Tcp, testing::EventHandler(0x10, row.type, row.handler, process)), STATUS_SUCCESS);
    ASSERT_EQ(lower_.passed.size(), 1u);
    EXPECT_EQ(lower_.passed[0].request.handler, row.handlerPassed);
    EXPECT_EQ(lower_.passed[0].request.handlerContext, row.contextPassed);
    EXPECT_EQ(Address(0x10)->listenState, row.listenState);
    EXPECT_EQ(Address(0x10)->processId, process);
  }
  // An endpoint the table does not hold: the request goes on as it came.
  lower_.passed.clear();
  ASSERT_EQ(Dispatch(TisDevice::Tcp, testing::EventHandler(0x99, TDI_EVENT_CHAINED_RECEIVE, true, 1)), STATUS_SUCCESS);
  ASSERT_EQ(lower_.passed.size(), 1u);
  EXPECT_TRUE(lower_.passed[0].request.handler);
  EXPECT_EQ(lower_.passed[0].request.handlerContext, 0xC11E47u);
}

TEST_F(TisEndpointsTest, AssociationsLinkAndUnlinkAndAnAddressCloseLeavesItsConnectionsWithout) {
  SCOPED_TRACE("an established connection is judged with its address endpoint's port and process");
  testing::SectionClient client(driver_);
  const QdTisEntry everything{1, 0, 0, 0, 0, 0};
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &everything, sizeof everything), STATUS_SUCCESS);
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);
  testing::OpenTcpAddress(driver_, lower_, 0x10, 0x3930, 4242, true);
  const std::uint64_t a = testing::OpenTcpConnection(driver_, lower_, 0x20, 0x10);
  const std::uint64_t b = testing::OpenTcpConnection(driver_, lower_, 0x21, 0x10);
  const std::uint64_t loose = testing::OpenTcpConnection(driver_, lower_, 0x22);
  EXPECT_EQ(TisProbe::AddressOf(driver_, a), 0x10u);
  EXPECT_EQ(Address(0x10)->connections, (std::vector<std::uint64_t>{a, b}));
  EXPECT_EQ(TisProbe::State(driver_, a), 1u);

  driver_.AcceptStarted(a, kLoopback, 0x5000);
  driver_.AcceptCompleted(a, true);
  const auto records = client.WaitFor(1);
  ASSERT_EQ(records.size(), 1u);
  const TisEventRecord event = testing::Head(records[0]);
  EXPECT_EQ(event.ConnectionKey, a);
  EXPECT_EQ(event.Connection.LocalPort, 0x3930);
  EXPECT_EQ(event.Connection.ProcessId, 4242u);

  // Disassociating one that never was: it goes on, nothing changes.
  lower_.passed.clear();
  ASSERT_EQ(Dispatch(TisDevice::Tcp, Internal(TDI_DISASSOCIATE_ADDRESS, 0x22)), STATUS_SUCCESS);
  EXPECT_EQ(lower_.passed.size(), 1u);
  EXPECT_EQ(TisProbe::AddressOf(driver_, loose), 0u);
  EXPECT_EQ(Address(0x10)->connections.size(), 2u);
  // A connection without an address endpoint is not judged: its connect changes nothing.
  driver_.ConnectRequested(loose, kLoopback, 0x5000);
  EXPECT_EQ(TisProbe::State(driver_, loose), 1u);

  ASSERT_EQ(Dispatch(TisDevice::Tcp, Internal(TDI_DISASSOCIATE_ADDRESS, 0x21)), STATUS_SUCCESS);
  EXPECT_EQ(TisProbe::AddressOf(driver_, b), 0u);
  EXPECT_EQ(Address(0x10)->connections, std::vector<std::uint64_t>{a});

  // Not connected on an address endpoint with a connect handler is state 3.
  driver_.ConnectCompleted(a, false);
  EXPECT_EQ(TisProbe::State(driver_, a), 3u);

  // The address endpoint closes under its connection: the connection stays, without it,
  // and not connected is now state 1.
  ASSERT_EQ(Dispatch(TisDevice::Tcp, testing::Close(0x10)), STATUS_SUCCESS);
  EXPECT_EQ(Address(0x10), nullptr);
  EXPECT_EQ(TisProbe::AddressOf(driver_, a), 0u);
  driver_.ConnectCompleted(a, false);
  EXPECT_EQ(TisProbe::State(driver_, a), 1u);

  // A connection's close takes it out of the table and out of its address endpoint's chain.
  testing::OpenTcpAddress(driver_, lower_, 0x11, 0x3931, 4242);
  const std::uint64_t c = testing::OpenTcpConnection(driver_, lower_, 0x23, 0x11);
  ASSERT_EQ(Dispatch(TisDevice::Tcp, testing::Close(0x23)), STATUS_SUCCESS);
  EXPECT_EQ(driver_.ConnectionOf(0x23), 0u);
  EXPECT_EQ(TisProbe::State(driver_, c), 0u);
  EXPECT_TRUE(Address(0x11)->connections.empty());
}

TEST_F(TisEndpointsTest, DatagramsAndOtherRequestsGoOnToTheirTransport) {
  testing::OpenTcpAddress(driver_, lower_, 0x10, 0x3930, 1);
  for (const std::uint8_t minor : {TDI_SEND_DATAGRAM, TDI_RECEIVE_DATAGRAM, TDI_LISTEN, TDI_QUERY_INFORMATION}) {
    for (const std::uint64_t file : {std::uint64_t{0x10}, std::uint64_t{0x99}}) {
      lower_.passed.clear();
      lower_.answer = STATUS_UNSUCCESSFUL;  // the transport's answer is the filter's
      EXPECT_EQ(Dispatch(TisDevice::Udp, Internal(minor, file)), STATUS_UNSUCCESSFUL) << int(minor);
      ASSERT_EQ(lower_.passed.size(), 1u);
      EXPECT_EQ(lower_.passed[0].request.minor, minor);
    }
  }
}

TEST_F(TisEndpointsTest, TheAddressTableNeverGrowsAndItsLastEndpointPassesUnrecorded) {
  for (std::uint64_t file = 1; file <= kAddressSlots + 1; ++file) {
    TisRequest create = Create(file, TisTransportAddressEa(0, 0));
    ASSERT_EQ(driver_.Dispatch(TisDevice::Udp, create, lower_), STATUS_SUCCESS);
  }
  EXPECT_EQ(TisProbe::Addresses(driver_).size(), kAddressSlots);
  EXPECT_EQ(Address(kAddressSlots + 1), nullptr);
  // A slot freed by a close takes the next one.
  ASSERT_EQ(Dispatch(TisDevice::Udp, testing::Close(1)), STATUS_SUCCESS);
  ASSERT_EQ(Dispatch(TisDevice::Udp, Create(kAddressSlots + 2, TisTransportAddressEa(0, 0))), STATUS_SUCCESS);
  EXPECT_NE(Address(kAddressSlots + 2), nullptr);
}

}  // namespace
}  // namespace qdtis
