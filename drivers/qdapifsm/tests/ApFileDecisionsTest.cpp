// Which creates, renames and closes are reported, refused or let through, and the
// verdict cache behind them.
#include "drivers/qdapifsm/ApNameKey.h"
#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdapifsm/tests/ApTestKit.h"

namespace qdapifsm::testing {
namespace {

class FileDecisionsTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    probe_.AddFile(std::string(kVolume) + "\\a.exe");
    probe_.AddFile(std::string(kVolume) + "\\b.exe");
    probe_.AddFile(std::string(kVolume) + "\\dir", true);
    MonitorFiles(true);
  }
};

TEST_F(FileDecisionsTest, CreateRows) {
  ASSERT_EQ(Command(AP_CMD_ADD_EXEMPT_PID, 666), STATUS_SUCCESS);
  ASSERT_EQ(Command(AP_CMD_ADD_ALLOWED_PID, 300), STATUS_SUCCESS);
  struct Row {
    const char* what;
    std::uint64_t pid;
    const char* name;
    std::uint32_t access;
    std::uint32_t disposition;
    std::uint32_t options;
    std::uint32_t reported;  // 0: nothing sent
    ApPreOp result;
  };
  const Row rows[] = {
      {"existing file opened for write", kApp, "\\a.exe", FILE_WRITE_DATA, FILE_OPEN, 0, AP_OP_FILE_OPEN_WRITE,
       ApPreOp::SuccessWithCallback},
      {"existing file overwritten without write access", kApp, "\\a.exe", FILE_READ_DATA, FILE_OVERWRITE, 0,
       AP_OP_FILE_OPEN_WRITE, ApPreOp::SuccessNoCallback},
      {"existing file read", kApp, "\\a.exe", FILE_READ_DATA, FILE_OPEN, 0, AP_OP_FILE_OPEN_READ,
       ApPreOp::SuccessNoCallback},
      {"the same file read again: cached", kApp, "\\a.exe", FILE_READ_DATA, FILE_OPEN, 0, 0,
       ApPreOp::SuccessNoCallback},
      {"attributes only", kApp, "\\b.exe", FILE_READ_ATTRIBUTES, FILE_OPEN, 0, 0, ApPreOp::SuccessNoCallback},
      {"missing file opened", kApp, "\\gone.exe", FILE_READ_DATA, FILE_OPEN, 0, 0, ApPreOp::SuccessNoCallback},
      {"missing file created", kApp, "\\new.exe", FILE_WRITE_DATA, FILE_CREATE, 0, AP_OP_FILE_CREATE,
       ApPreOp::SuccessWithCallback},
      {"directory created", kApp, "\\newdir", FILE_WRITE_DATA, FILE_CREATE, FILE_DIRECTORY_FILE, AP_OP_DIRECTORY_CREATE,
       ApPreOp::SuccessNoCallback},
      {"existing directory", kApp, "\\dir", FILE_READ_DATA, FILE_OPEN, 0, 0, ApPreOp::SuccessNoCallback},
      {"existing file with create", kApp, "\\b.exe", FILE_WRITE_DATA, FILE_CREATE, 0, 0, ApPreOp::SuccessNoCallback},
      {"delete on close", kApp, "\\b.exe", FILE_READ_DATA, FILE_OPEN, FILE_DELETE_ON_CLOSE, 0,
       ApPreOp::SuccessNoCallback},
      {"an allowed process", 300, "\\b.exe", FILE_READ_DATA, FILE_OPEN, 0, 0, ApPreOp::SuccessNoCallback},
      {"a process without an image", 4242, "\\b.exe", FILE_READ_DATA, FILE_OPEN, 0, 0, ApPreOp::SuccessNoCallback},
      {"a denied process", 666, "\\b.exe", FILE_READ_DATA, FILE_OPEN, 0, 0, ApPreOp::Complete},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    client_.Clear();
    std::shared_ptr<ApCallbackData> data;
    EXPECT_EQ(Create(row.pid, row.name, row.access, row.disposition, row.options, &data), row.result);
    const std::vector<std::uint32_t> ops = client_.Operations();
    if (row.reported == 0) {
      EXPECT_TRUE(ops.empty());
    } else {
      ASSERT_EQ(ops.size(), 1u);
      EXPECT_EQ(ops[0], row.reported);
      const ApReceived sent = client_.Sent()[0];
      EXPECT_EQ(AttributeText(sent, AP_ATTR_PATH), std::string("e1") + row.name);
      EXPECT_EQ(sent.Header().ProcessId, row.pid);
      EXPECT_EQ(sent.Header().VolumeName[0], u'C');
    }
    if (row.result == ApPreOp::Complete) {
      EXPECT_EQ(data->status, STATUS_ACCESS_DENIED);
    }
  }
}

TEST_F(FileDecisionsTest, MonitoringOffReportsAndRefusesNothing) {
  ASSERT_EQ(Command(AP_CMD_ADD_EXEMPT_PID, 666), STATUS_SUCCESS);
  MonitorFiles(false);
  EXPECT_EQ(Create(666, "\\new.exe", FILE_WRITE_DATA, FILE_CREATE), ApPreOp::SuccessNoCallback);
  EXPECT_EQ(Read("\\a.exe"), ApPreOp::SuccessNoCallback);
  EXPECT_TRUE(client_.Sent().empty());
}

TEST_F(FileDecisionsTest, ExtensionListDecidesWhatIsWatched) {
  const auto set = [&](std::u16string list) {
    std::vector<std::uint8_t> input(8, 0);
    input[0] = AP_CMD_SET_EXTENSIONS;
    for (char16_t c : list) {
      input.push_back(static_cast<std::uint8_t>(c));
      input.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return driver_->PortMessage({.input = input.data(), .inputLength = input.size()}).status;
  };
  probe_.AddFile(std::string(kVolume) + "\\noext");
  probe_.AddFile(std::string(kVolume) + "\\doc.txt");
  probe_.AddFile(std::string(kVolume) + "\\UP.EXE");
  ASSERT_EQ(set(std::u16string(u"exe\0", 4)), STATUS_SUCCESS);
  Read("\\UP.EXE");
  Read("\\doc.txt");
  Read("\\noext");
  EXPECT_EQ(client_.Operations(), std::vector<std::uint32_t>{AP_OP_FILE_OPEN_READ});
  client_.Clear();
  ASSERT_EQ(set(std::u16string(u"*\0", 2)), STATUS_SUCCESS);
  Read("\\UP.EXE");
  Read("\\noext");
  EXPECT_EQ(client_.Sent().size(), 1u);
  EXPECT_EQ(AttributeText(client_.Sent()[0], AP_ATTR_PATH), "e1\\noext");
  // 17 characters: refused, and every file is watched again.
  EXPECT_EQ(set(std::u16string(u"abcdefghijklmnopq\0", 18)), STATUS_INVALID_PARAMETER);
  client_.Clear();
  Read("\\doc.txt");
  EXPECT_EQ(client_.Sent().size(), 1u);
}

TEST_F(FileDecisionsTest, ACachedFileOnceWrittenReportsItsReadThenItsClose) {
  EXPECT_EQ(Read("\\a.exe"), ApPreOp::SuccessNoCallback);
  EXPECT_EQ(Read("\\a.exe"), ApPreOp::SuccessNoCallback);
  EXPECT_EQ(client_.Operations(), std::vector<std::uint32_t>{AP_OP_FILE_OPEN_READ});

  std::shared_ptr<ApCallbackData> writer;
  EXPECT_EQ(Create(kApp, "\\a.exe", FILE_WRITE_DATA, FILE_OPEN, 0, &writer), ApPreOp::SuccessWithCallback);
  driver_->PreWrite(writer);
  EXPECT_EQ(driver_->StreamModified(writer->stream), std::optional<bool>(true));
  EXPECT_EQ(Read("\\a.exe"), ApPreOp::SuccessWithCallback);                        // modified: reported although cached
  EXPECT_EQ(driver_->StreamModified(writer->stream), std::optional<bool>(false));  // the client has seen it

  driver_->PreWrite(writer);
  writer->writeAccess = true;
  ASSERT_EQ(driver_->PreCleanup(writer), ApPreOp::Synchronize);
  EXPECT_FALSE(driver_->PostCleanup(writer));
  EXPECT_EQ(client_.Operations(), (std::vector<std::uint32_t>{AP_OP_FILE_OPEN_READ, AP_OP_FILE_OPEN_WRITE,
                                                              AP_OP_FILE_OPEN_READ, AP_OP_FILE_CLOSE_MODIFIED}));
  // Answered clean at its close: cached again.
  client_.Clear();
  EXPECT_EQ(Read("\\a.exe"), ApPreOp::SuccessNoCallback);
  EXPECT_TRUE(client_.Sent().empty());
}

TEST_F(FileDecisionsTest, DenialAndNoCacheReplies) {
  client_.answer = [](const ApReceived&) { return ApPortReply{0, AP_VERDICT_ALLOW, 0, AP_REPLY_NO_CACHE}; };
  Read("\\a.exe");
  Read("\\a.exe");
  EXPECT_EQ(client_.Sent().size(), 2u);
  client_.answer = [](const ApReceived&) { return ApPortReply{0, AP_VERDICT_DENY, 0, 0}; };
  std::shared_ptr<ApCallbackData> data;
  EXPECT_EQ(Create(kApp, "\\a.exe", FILE_READ_DATA, FILE_OPEN, 0, &data), ApPreOp::Complete);
  EXPECT_EQ(data->status, STATUS_ACCESS_DENIED);
}

TEST_F(FileDecisionsTest, VerdictsThatMayNotHoldAreNotKept) {
  const std::string name = std::string(kVolume) + "\\a.exe";
  Read("\\a.exe");
  // Someone opens it for writing: what was known clean goes, and each read is judged.
  probe_.files[name].beingWritten = true;
  Read("\\a.exe");
  Read("\\a.exe");
  EXPECT_EQ(client_.Sent().size(), 3u);
  EXPECT_EQ(driver_->Cache().Count(), 0u);
  // Written meanwhile, as the source tells when the verdict is to be kept.
  probe_.files[name].beingWritten = false;
  auto data = Op(kApp, "\\a.exe");
  data->desiredAccess = FILE_READ_DATA;
  data->createOptions = ApCreateOptions(FILE_OPEN, 0);
  data->stillStable = [] { return false; };
  driver_->PreCreate(data);
  EXPECT_EQ(driver_->Cache().Count(), 0u);
}

class LateVerdictTest : public FileDecisionsTest {
 protected:
  void BeforeLoad() override {
    ownedClock_ = std::make_unique<ManualClock>();
    clock_ = ownedClock_.get();
  }
};

// A verdict after the wait decides nothing here (the deadline answered the operation); a
// clean one still holds for the file it judged and is kept, so the next open is not asked.
TEST_F(LateVerdictTest, AVerdictAfterTheWaitDecidesNothingAndOnlyACleanOneIsKept) {
  // A client that decides in the caller's thread and takes longer than the wait.
  client_.answer = [this](const ApReceived&) {
    static_cast<ManualClock*>(clock_)->Advance(kApTimeoutMs + 1);
    return ApPortReply{0, AP_VERDICT_DENY, 0, 0};
  };
  std::shared_ptr<ApCallbackData> data;
  EXPECT_EQ(Create(kApp, "\\a.exe", FILE_READ_DATA, FILE_OPEN, 0, &data), ApPreOp::SuccessNoCallback);
  EXPECT_TRUE(data->timedOut);
  client_.answer = [this](const ApReceived&) {
    static_cast<ManualClock*>(clock_)->Advance(kApTimeoutMs + 1);
    return ApPortReply{0, AP_VERDICT_ALLOW, 0, 0};
  };
  Read("\\a.exe");
  Read("\\a.exe");
  EXPECT_EQ(client_.Sent().size(), 2u);
  EXPECT_EQ(driver_->Cache().Count(), 1u);
}

// Names below the volume whose keys share a bucket, or are equal.
std::vector<std::string> NamesInOneBucket(std::uint64_t instance, std::size_t count) {
  std::vector<std::string> names;
  std::uint32_t bucket = 0;
  for (int i = 0; names.size() < count && i < 1000000; ++i) {
    const std::string name = "\\f" + std::to_string(i) + ".exe";
    const std::uint32_t b = ApNameKey(std::string(kVolume) + name, instance) & (kCacheBuckets - 1);
    if (names.empty()) bucket = b;
    if (b == bucket) names.push_back(name);
  }
  return names;
}

TEST_F(FileDecisionsTest, ANinthFileEvictsTheLeastUsedOfItsBucket) {
  const std::uint64_t instance = driver_->FindInstance(std::string(kVolume) + "\\x")->Id();
  const std::vector<std::string> names = NamesInOneBucket(instance, 9);
  ASSERT_EQ(names.size(), 9u);
  for (const std::string& name : names) probe_.AddFile(std::string(kVolume) + name);
  for (int i = 0; i < 8; ++i) Read(names[i]);
  for (int i = 0; i < 8; ++i) {
    if (i != 3) Read(names[i]);  // used again, all but the fourth
  }
  // An entry evicted for room still stands for a clean file: no one is told it went. A
  // flush is told of, entry by entry and once in all.
  std::vector<std::string> gone;
  int flushes = 0;
  driver_->Cache().SetRemovalObserver([&](const ApVerdictEntry& entry) { gone.push_back(entry.name); });
  driver_->Cache().SetFlushObserver([&] { ++flushes; });
  client_.Clear();
  Read(names[8]);
  ASSERT_EQ(client_.Sent().size(), 1u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(driver_->Cache().Lookup(std::string(kVolume) + names[i], instance, std::nullopt), i != 3) << i;
  }
  EXPECT_TRUE(gone.empty());
  driver_->Cache().Flush(std::nullopt);
  EXPECT_EQ(gone.size(), 8u);
  EXPECT_EQ(flushes, 1);
  driver_->Cache().SetRemovalObserver(nullptr);
  driver_->Cache().SetFlushObserver(nullptr);
}

TEST_F(FileDecisionsTest, NamesOfEqualKeyAreToldApart) {
  // Two names whose UTF-16 bytes share a CRC (found by a birthday search), so their keys
  // are equal whatever the instance.
  const std::string first = "\\c0c606ae1cf145caa.exe";
  const std::string second = "\\c832d2be8f4f85a30.exe";
  const std::uint64_t instance = driver_->FindInstance(std::string(kVolume) + first)->Id();
  ASSERT_EQ(ApNameKey(std::string(kVolume) + first, instance), ApNameKey(std::string(kVolume) + second, instance));
  probe_.AddFile(std::string(kVolume) + first);
  probe_.AddFile(std::string(kVolume) + second);
  Read(first);
  Read(second);
  Read(first);
  EXPECT_EQ(client_.Sent().size(), 2u);
}

TEST_F(FileDecisionsTest, ARenameOntoACachedNameIsReportedAtTheNextRead) {
  Read("\\b.exe");
  auto rename = Op(kApp, "\\a.exe");
  rename->infoClass = FileRenameInformation;
  rename->targetName = std::string(kVolume) + "\\b.exe";
  EXPECT_EQ(driver_->PreSetInformation(rename), ApPreOp::SuccessNoCallback);
  ASSERT_EQ(client_.Sent().size(), 2u);
  EXPECT_EQ(client_.Sent()[1].Header().Operation, AP_OP_FILE_RENAME);
  EXPECT_EQ(AttributeText(client_.Sent()[1], AP_ATTR_SOURCE_PATH), "e1\\a.exe");
  EXPECT_EQ(AttributeText(client_.Sent()[1], AP_ATTR_TARGET_PATH), "e1\\b.exe");
  client_.Clear();
  Read("\\b.exe");
  EXPECT_EQ(client_.Operations(), std::vector<std::uint32_t>{AP_OP_FILE_OPEN_READ});
}

TEST_F(FileDecisionsTest, InstancesStayOffNetworkRawAndManualAttachments) {
  const ApVolume volume{"\\Device\\HarddiskVolume7", 'Q', {}, {}};
  EXPECT_EQ(driver_->InstanceSetup(volume, 0, FILE_DEVICE_NETWORK_FILE_SYSTEM, FLT_FSTYPE_MUP),
            STATUS_FLT_DO_NOT_ATTACH);
  EXPECT_EQ(driver_->InstanceSetup(volume, 0, FILE_DEVICE_DISK_FILE_SYSTEM, FLT_FSTYPE_RAW), STATUS_FLT_DO_NOT_ATTACH);
  EXPECT_EQ(driver_->InstanceSetup(volume, FLTFL_INSTANCE_SETUP_MANUAL_ATTACHMENT, FILE_DEVICE_DISK_FILE_SYSTEM,
                                   FLT_FSTYPE_NTFS),
            STATUS_FLT_DO_NOT_ATTACH);
  EXPECT_EQ(ApDriver::InstanceQueryTeardown(), STATUS_FLT_DO_NOT_DETACH);
  const ApVolume guid{"\\Device\\HarddiskVolume8", 0, "\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}", {}};
  ASSERT_EQ(driver_->InstanceSetup(guid, 0, FILE_DEVICE_DISK_FILE_SYSTEM, FLT_FSTYPE_NTFS), STATUS_SUCCESS);
  EXPECT_EQ(driver_->FindInstance("\\Device\\HarddiskVolume8\\x")->dosName,
            "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\");
}

}  // namespace
}  // namespace qdapifsm::testing
