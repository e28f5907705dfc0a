/*
 * Drives a TisDriver by hand, playing both the transport below it and the client that judges its
 * traffic. The fixture adds a watch entry and switches inspection on; a test then starts a
 * SectionClient, opens a connection, feeds data or disconnects into the driver and answers the
 * resulting events with verdicts. What the driver does in response shows up as text lines in the
 * recording transport, and these are compared as whole lists, so order counts. The client has to
 * exist before the connection opens, since a watched connection whose event has no buffer is
 * aborted, and data events come after the connection verdict.
 */
#include <gtest/gtest.h>

#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdtis/TisLimits.h"
#include "drivers/qdtis/testkit/TisProbe.h"
#include "drivers/qdtis/tests/TisTestKit.h"

namespace qdtis {
namespace {

using testing::Control;
using testing::Head;
using testing::Payload;
using testing::RecordingTransport;
using testing::SectionClient;

// Borrows the characters without copying or adding a terminator, so callers pass the length
// separately and keep the text alive for the call.
const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

class TisInspectionTest : public ::testing::Test {
 protected:
  // The entry with zeros after its first field matches whatever Connect opens, so a test watches
  // all its connections until it clears the list. ASSERT stops the setup here, because later
  // expectations mean nothing without inspection switched on.
  void SetUp() override {
    const QdTisEntry everything{1, 0, 0, 0, 0, 0};
    ASSERT_EQ(Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &everything, sizeof everything), STATUS_SUCCESS);
    ASSERT_EQ(Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);
  }

  // An outbound connection, established: its connection event goes to the client.
  std::uint64_t Connect(std::uint16_t localPort = 0x3930) {
    // Takes two file numbers a call, the address endpoint first and the connection second: 0x1000
    // and 0x1001 for the first connection of a test. The driver's own key is a different number;
    // the first one is 1, as the expected call texts show.
    const std::uint64_t address = nextFile_++;
    testing::OpenTcpAddress(driver_, lower_, address, localPort, 4242);
    const std::uint64_t key = testing::OpenTcpConnection(driver_, lower_, nextFile_++, address);
    driver_.ConnectRequested(key, 0x0100007F, 0x5000);
    driver_.ConnectCompleted(key, true);
    return key;
  }

  // Hands back the status instead of checking it, so a test can also expect a verdict to be
  // rejected.
  NTSTATUS Verdict(const std::vector<std::uint8_t>& v) {
    return Control(driver_, IOCTL_QDTIS_SET_VERDICT, v.data(), v.size());
  }

  // For data the driver is expected to take. Tests that expect PassToClient or Refused call
  // driver_.Received themselves.
  void Receive(std::uint64_t key, std::string_view data) {
    EXPECT_EQ(driver_.Received(key, Bytes(data), data.size(), data.size()), TisReceive::Taken);
  }

  qdapifsm::ManualClock clock_;
  RecordingTransport transport_;
  testing::RecordingLower lower_;
  std::uint64_t nextFile_ = 0x1000;
  // Declared last because it is given the clock and the transport: it is built after them and
  // destroyed before them.
  TisDriver driver_{clock_, transport_};
};

// Follows one connection through all three stages: event, parked data, data verdicts. Parked data
// keeps its capture order across both directions once the connection verdict arrives.
TEST_F(TisInspectionTest, ParkedUntilTheConnectionVerdictThenReleasedOldestFirst) {
  SectionClient client(driver_);
  const std::uint64_t key = Connect();
  auto records = client.WaitFor(1);
  ASSERT_EQ(records.size(), 1u);
  const TisEventRecord connection = Head(records[0]);
  EXPECT_EQ(connection.Kind, kKindConnection);
  EXPECT_EQ(connection.ConnectionKey, key);
  EXPECT_EQ(connection.Direction, kDirectionOut);
  EXPECT_EQ(connection.Connection.RemoteAddress, 0x0100007Fu);
  EXPECT_EQ(connection.Connection.RemotePort, 0x5000);
  EXPECT_EQ(connection.Connection.LocalPort, 0x3930);
  EXPECT_EQ(connection.Connection.ProcessId, 4242u);
  // A connection event has no data behind it, so the record is just the fixed part: 136 bytes,
  // beginning 24 bytes into the section.
  EXPECT_EQ(records[0].size(), kEventFixedBytes);
  const TisSectionHeader header = client.Headers()[0];
  EXPECT_EQ(header.RecordOffset, 24u);
  EXPECT_EQ(header.RecordLength, 136u);

  // No answer yet: data waits in the driver, sends complete but reach nothing.
  Receive(key, "in-1");
  NTSTATUS status;
  // Completed answers the sender at once, so no send-done call is noted for request 11. The bytes
  // themselves leave when a data verdict carries them.
  EXPECT_EQ(driver_.Send(key, Bytes("out-1"), 5, 11, status), TisSend::Completed);
  Receive(key, "in-2");
  // Parked data is not a pending event, so Settled returns and still finds the connection record
  // alone.
  EXPECT_EQ(client.Settled().size(), 1u);
  EXPECT_TRUE(transport_.Calls().empty());

  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, key, 0xC00C1E)), STATUS_SUCCESS);
  // The connection record plus the three parked pieces. Each data event carries the cookie of the
  // connection verdict, which lets the client recognise its connection.
  records = client.WaitFor(4);
  ASSERT_EQ(records.size(), 4u);
  const char* expected[] = {"in-1", "out-1", "in-2"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Head(records[i + 1]).Kind, kKindData);
    EXPECT_EQ(Head(records[i + 1]).Cookie, 0xC00C1Eu);
    EXPECT_EQ(Payload(records[i + 1]), expected[i]);
  }
  EXPECT_EQ(Head(records[2]).Direction, kDirectionOut);

  // Verdicts deliver what the client says, not what was captured.
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, key, 0, 0, kDirectionOut, "OTHER")), STATUS_SUCCESS);
  // One verdict may cover several captured pieces: the two inbound events come back as eight bytes
  // and reach the client in a single indication.
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, key, 0, 0, kDirectionIn, "in-1in-2")), STATUS_SUCCESS);
  // Empty data is accepted and sends nothing, which is how a client drops a piece; the list below
  // has no third call.
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, key, 0, 0, kDirectionOut, "")), STATUS_SUCCESS);
  EXPECT_EQ(transport_.Calls(), (std::vector<std::string>{"send 1 OTHER", "indicate 1 in-1in-2"}));
}

// Shows two ways for traffic to bypass inspection: no entry matches the connection, or inspection
// is switched off while a matching connection is open.
TEST_F(TisInspectionTest, UnwatchedAndDisabledTrafficPassesUntouched) {
  SectionClient client(driver_);
  // The fixture's entry matches everything and would hide the effect of the narrower one.
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_CLEAR_ENTRIES), STATUS_SUCCESS);
  // Both connections have remote port 0x5000, so the differing results for them show that the last
  // field is compared with the local port.
  const QdTisEntry port80{2, 0, 4, 0, 0, 0x5000};
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &port80, sizeof port80), STATUS_SUCCESS);
  const std::uint64_t other = Connect(0x1111);
  const std::uint64_t watched = Connect(0x5000);
  EXPECT_FALSE(driver_.Watched(other));
  EXPECT_TRUE(driver_.Watched(watched));
  EXPECT_EQ(driver_.Received(other, Bytes("x"), 1, 1), TisReceive::PassToClient);
  NTSTATUS status;
  EXPECT_EQ(driver_.Send(other, Bytes("x"), 1, 1, status), TisSend::PassDown);
  // The watched connection still has no verdict, so its data would be parked if inspection were
  // on. Switching it off lets the data through at once.
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_DISABLE), STATUS_SUCCESS);
  EXPECT_EQ(driver_.Received(watched, Bytes("x"), 1, 1), TisReceive::PassToClient);
  // The one record is the connection event of the watched connection, made before inspection was
  // switched off.
  EXPECT_EQ(client.Settled().size(), 1u);
}

// A local disconnect request is held, then the remote side aborts. The second disconnect passes
// without an event, and the held one goes down when a verdict names its request.
TEST_F(TisInspectionTest, OneHeldDisconnectAtATimeAndOnlyItsReferenceReleasesIt) {
  SectionClient client(driver_);
  const std::uint64_t key = Connect();
  ASSERT_EQ(client.WaitFor(1).size(), 1u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, key, 5)), STATUS_SUCCESS);

  NTSTATUS status;
  EXPECT_EQ(driver_.DisconnectRequested(key, kDisconnectRelease, 0x1234, status), TisDisconnect::Held);
  EXPECT_EQ(driver_.DisconnectIndicated(key, kDisconnectAbort), TisDisconnect::PassOn);  // state 8 now
  auto records = client.Settled();
  // The connection event and the held request. The abort that passed on made no record.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Head(records[1]).Kind, kKindDisconnect);
  EXPECT_EQ(Head(records[1]).Direction, kDirectionOut);
  EXPECT_EQ(Head(records[1]).Disconnect.RequestReference, 0x1234u);
  // Clears what the passed-on abort may have noted, so the checks below see the effect of the
  // verdicts alone.
  transport_.Forget();

  // A verdict with another reference is rejected and the request stays held, which the next,
  // matching verdict proves by releasing it.
  EXPECT_EQ(Verdict(testing::Verdict(kKindDisconnect, key, 5, 0, 0, {}, 0x9999)), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(transport_.Calls().empty());
  EXPECT_EQ(Verdict(testing::Verdict(kKindDisconnect, key, 5, 0, 0, {}, 0x1234)), STATUS_SUCCESS);
  // The request number is printed in decimal: 0x1234 is 4660.
  EXPECT_EQ(transport_.Calls(), (std::vector<std::string>{"disconnect-down 1 #4660"}));
}

// Checks the rule in both directions, with remote disconnects on the first connection and local
// requests on the second. In each pair the first is held and the second passes on.
TEST_F(TisInspectionTest, NoSecondDisconnectEventWhileOneIsHeld) {
  SectionClient client(driver_);
  const std::uint64_t key = Connect();
  ASSERT_EQ(client.WaitFor(1).size(), 1u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, key, 5)), STATUS_SUCCESS);
  const std::uint64_t second = Connect(0x4000);
  ASSERT_EQ(client.WaitFor(2).size(), 2u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, second, 6)), STATUS_SUCCESS);
  // The remote side goes; a data verdict leaves the driver holding data for the client.
  EXPECT_EQ(driver_.DisconnectIndicated(key, kDisconnectRelease), TisDisconnect::Held);
  EXPECT_EQ(driver_.DisconnectIndicated(key, kDisconnectRelease), TisDisconnect::PassOn);
  NTSTATUS status;
  EXPECT_EQ(driver_.DisconnectRequested(second, 0, 1, status), TisDisconnect::Held);
  // PassOn leaves the request to the caller, so no disconnect-down call is noted for it.
  EXPECT_EQ(driver_.DisconnectRequested(second, 0, 2, status), TisDisconnect::PassOn);
  const auto records = client.Settled();
  int disconnects = 0;
  // The comparison is evaluated before the addition, so each disconnect record adds one. Four
  // disconnects were made and two events are expected, one for each connection.
  for (const auto& r : records) disconnects += Head(r).Kind == kKindDisconnect;
  EXPECT_EQ(disconnects, 2);
  // The second indication meets a connection in state 8: its client hears of it at once.
  EXPECT_EQ(transport_.Calls(), (std::vector<std::string>{"disconnect 1 4"}));
}

// The disconnect verdict arrives while released data is still buffered. The disconnect has to wait
// until the client has read the last byte, or that data would be lost to it.
TEST_F(TisInspectionTest, ReleasedDataReachesTheClientBeforeItsDisconnect) {
  SectionClient client(driver_);
  const std::uint64_t key = Connect();
  ASSERT_EQ(client.WaitFor(1).size(), 1u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, key, 5)), STATUS_SUCCESS);
  Receive(key, "hello");
  EXPECT_EQ(driver_.DisconnectIndicated(key, kDisconnectRelease), TisDisconnect::Held);
  ASSERT_EQ(client.WaitFor(3).size(), 3u);

  transport_.takeAll = false;  // the client's handler takes nothing: the data stays buffered
  // The data is offered once and refused by the transport, so it stays in a driver buffer until
  // receive requests fetch it.
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, key, 5, 0, kDirectionIn, "hello")), STATUS_SUCCESS);
  ASSERT_EQ(Verdict(testing::Verdict(kKindDisconnect, key, 5, kDisconnectRelease)), STATUS_SUCCESS);
  std::vector<std::uint8_t> data;
  NTSTATUS status;
  // Three of the five bytes go to request 70. The next request asks for 100 and gets the remaining
  // two, which empties the buffer and lets the disconnect follow.
  EXPECT_EQ(driver_.ReceiveRequested(key, 3, 70, data, status), TisReceiveRequest::Completed);
  EXPECT_EQ(driver_.ReceiveRequested(key, 100, 71, data, status), TisReceiveRequest::Completed);
  // The 0 after the request number is the status, STATUS_SUCCESS, printed in decimal.
  EXPECT_EQ(transport_.Calls(), (std::vector<std::string>{"indicate 1 hello", "receive 1 #70 0 hel",
                                                          "receive 1 #71 0 lo", "disconnect 1 4"}));
  EXPECT_EQ(TisProbe::State(driver_, key), 1u);
  EXPECT_EQ(TisProbe::OutstandingBuffers(driver_), 0u);
}

// Fills buffers up to and just over the limit, checks that new data is refused and a send is held,
// then frees one buffer and checks what the driver catches up on.
TEST_F(TisInspectionTest, OverTheLimitReceivedDataIsRefusedUntilABufferIsReleased) {
  SectionClient client(driver_);
  transport_.takeAll = false;
  // 101 connections each holding released data the client has not taken: 101 buffers.
  std::vector<std::uint64_t> keys;
  std::uint64_t lastFile = 0;
  for (int i = 0; i < 103; ++i) {
    // Two file numbers are used per connection, so the last round starts at 0x1000 + 204 = 0x10CC
    // and its connection gets 0x10CD. The disassociation below needs that number.
    lastFile = nextFile_ + 1;  // Connect opens the address endpoint, then the connection
    keys.push_back(Connect(static_cast<std::uint16_t>(i + 1)));
  }
  ASSERT_EQ(client.WaitFor(103).size(), 103u);
  for (auto key : keys) ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, key, 1)), STATUS_SUCCESS);
  // These verdicts deliver data that was never captured. Since the transport takes nothing, each
  // leaves one buffer outstanding.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(Verdict(testing::Verdict(kKindData, keys[i], 1, 0, kDirectionIn, "d")), STATUS_SUCCESS);
  EXPECT_EQ(TisProbe::OutstandingBuffers(driver_), 100u);
  Receive(keys[101], "at the limit");  // 100 is not over it
  ASSERT_EQ(client.WaitFor(104).size(), 104u);
  // The 101st buffer crosses the limit: with 100 outstanding the data above was still taken, from
  // here on it is refused.
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, keys[100], 1, 0, kDirectionIn, "d")), STATUS_SUCCESS);
  EXPECT_EQ(TisProbe::OutstandingBuffers(driver_), 101u);

  EXPECT_EQ(driver_.Received(keys[101], Bytes("refused"), 7, 7), TisReceive::Refused);
  EXPECT_EQ(driver_.Received(keys[102], Bytes("refused too"), 11, 11), TisReceive::Refused);
  NTSTATUS status;
  EXPECT_EQ(driver_.Send(keys[101], Bytes("held"), 4, 99, status), TisSend::Held);
  // The last connection loses its address endpoint: there is nothing to pull its bytes on.
  TisRequest disassociate = testing::Internal(TDI_DISASSOCIATE_ADDRESS, lastFile);
  ASSERT_EQ(driver_.Dispatch(TisDevice::Tcp, disassociate, lower_), STATUS_SUCCESS);
  ASSERT_EQ(TisProbe::AddressOf(driver_, keys[102]), 0u);
  // Removes the indications noted while the buffers were filled, so the final list holds just what
  // the release causes.
  transport_.Forget();
  // WaitFor can return as soon as the record is copied, before the client has signalled the driver
  // that it took it. This waits for that last step too.
  ASSERT_TRUE(hwtest::WaitUntil([this] { return TisProbe::PendingEvents(driver_) == 0; }));
  std::vector<std::uint8_t> data;
  // Reading the single byte frees one buffer, going from 101 to 100. The held send completes and
  // the 7 refused bytes are pulled before the receive itself is noted; the 11 bytes of the
  // connection without an address endpoint are not pulled.
  EXPECT_EQ(driver_.ReceiveRequested(keys[0], 10, 5, data, status), TisReceiveRequest::Completed);
  EXPECT_EQ(transport_.Calls(), (std::vector<std::string>{"send-done " + std::to_string(keys[101]) + " #99 4",
                                                          "pull " + std::to_string(keys[101]) + " 7",
                                                          "receive " + std::to_string(keys[0]) + " #5 0 d"}));
}

// Here the client is started after the connection opens, so the usual connection event is missing
// and a held abort takes its place.
TEST_F(TisInspectionTest, WithoutABufferAWatchedConnectionIsAborted) {
  const std::uint64_t key = Connect();  // no buffer: the connection event cannot be made
  Receive(key, "dropped");              // an abort is held: nothing more is captured
  SectionClient client(driver_);
  // No connection event was seen, yet the verdict is accepted: it turns the held abort into an
  // event that carries its cookie.
  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, key, 3)), STATUS_SUCCESS);
  const auto records = client.Settled();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Head(records[0]).Kind, kKindDisconnect);
  EXPECT_EQ(Head(records[0]).Reason, kDisconnectAbort);
  EXPECT_EQ(Head(records[0]).Cookie, 3u);
  // The verdict gives reason 0, and the client is still told 2, the reason of the held abort.
  ASSERT_EQ(Verdict(testing::Verdict(kKindDisconnect, key, 3)), STATUS_SUCCESS);
  EXPECT_EQ(transport_.Calls(), (std::vector<std::string>{"disconnect 1 2"}));
}

// The client lives behind a pointer so that the test can end it early and look at the driver
// afterwards.
TEST_F(TisInspectionTest, StoppingTheBufferReleasesQueuedDisconnects) {
  auto client = std::make_unique<SectionClient>(driver_);
  const std::uint64_t key = Connect();
  ASSERT_EQ(client->WaitFor(1).size(), 1u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, key, 3)), STATUS_SUCCESS);
  // Takes back the SIGNAL_INC of the client's constructor. Settled would be no use after this,
  // because the queued event stays pending.
  Control(driver_, IOCTL_QDTIS_SIGNAL_DEC);  // no reader: the next event stays queued
  EXPECT_EQ(driver_.DisconnectIndicated(key, kDisconnectRelease), TisDisconnect::Held);
  EXPECT_TRUE(transport_.Calls().empty());
  // The destructor stops the buffer. The queued disconnect can no longer get a verdict, so it is
  // released without one.
  client.reset();
  EXPECT_EQ(transport_.Calls(), (std::vector<std::string>{"disconnect 1 4"}));
  EXPECT_EQ(TisProbe::PendingEvents(driver_), 0u);
}

// Opens two connections while inspection is off, then makes each one watched by a different route:
// the first by enabling, the second by a new entry.
TEST_F(TisInspectionTest, EnablingOrAddingAnEntryJudgesOpenConnectionsAgain) {
  SectionClient client(driver_);
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_DISABLE), STATUS_SUCCESS);
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_CLEAR_ENTRIES), STATUS_SUCCESS);
  const std::uint64_t first = Connect(0x1000);
  const std::uint64_t second = Connect(0x2000);
  const std::uint32_t mode = 1;
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_SET_MODE, &mode, 4), STATUS_SUCCESS);
  const QdTisEntry firstPort{5, 0, 4, 0, 0, 0x1000};
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &firstPort, sizeof firstPort), STATUS_SUCCESS);
  EXPECT_TRUE(client.Settled().empty());  // inspection is off: nothing is judged

  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);
  auto records = client.WaitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Head(records[0]).ConnectionKey, first);
  // The reason shows which step caused the judgement: 2 after enabling here, 1 after adding an
  // entry below.
  EXPECT_EQ(Head(records[0]).Reason, 2u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, first, 9)), STATUS_SUCCESS);

  const QdTisEntry secondPort{6, 0, 4, 0, 0, 0x2000};
  // Judging again must leave the first connection alone: the one new record belongs to the second.
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &secondPort, sizeof secondPort), STATUS_SUCCESS);
  records = client.WaitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Head(records[1]).ConnectionKey, second);
  EXPECT_EQ(Head(records[1]).Reason, 1u);
  // The first connection keeps its verdict: its data still flows to the client.
  Receive(first, "still flowing");
  records = client.WaitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Payload(records[2]), "still flowing");
  EXPECT_EQ(Head(records[2]).Cookie, 9u);
}

// The 20000 bytes split into 8192, 8192 and 3616.
TEST_F(TisInspectionTest, LargeDataBecomesEventsOfAtMost8192Bytes) {
  SectionClient client(driver_);
  const std::uint64_t key = Connect();
  ASSERT_EQ(client.WaitFor(1).size(), 1u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, key, 1)), STATUS_SUCCESS);
  std::string data(20000, 'a');
  // Marks the last byte of the first piece and the first byte of the second, so a split that is
  // off by one fails the comparison.
  data[8191] = 'b';
  data[8192] = 'c';
  Receive(key, data);
  const auto records = client.WaitFor(4);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(Payload(records[1]), data.substr(0, 8192));
  EXPECT_EQ(Payload(records[2]), data.substr(8192, 8192));
  EXPECT_EQ(Payload(records[3]), data.substr(16384));
  // Header 0 belongs to the connection event, so index 3 is the last piece: 136 + 3616 = 3752
  // bytes.
  EXPECT_EQ(client.Headers()[3].RecordLength, kEventFixedBytes + 20000 - 16384);
}

}  // namespace
}  // namespace qdtis
