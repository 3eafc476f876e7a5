// The device list: look-ups, display order, "devices.plist" and "alarm.plist" as other tools see
// them, passwords kept in the credential store, hostile files, and the one-time "device.ggx" import.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/utilities/FileManager.h"
#include "device/TQDeviceManager.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/PlistCheck.h"
#include "platform/Settings.h"

using namespace samblor;
using nlohmann::json;
using samblor::test::plistlibRead;
using samblor::test::plistlibWrite;
using samblor::test::TempFolder;

namespace {

// A file that cannot be opened gives an empty string, not an error. A check that some text is
// absent therefore means something only once the save before it has been asserted.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// stat succeeds for folders as well as files, and the checks on moved media folders rely on that.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A non-null picture for setBtImage. The display order depends on whether a device has a picture,
// so the stub needs no content.
struct DeviceImageStub : DeviceImage {};

// Sets no device id: a fresh Device already has its own, which is why two of these can be added to
// one manager. An empty udid matters for passwords, because the credential key then comes from
// another field, such as the DDNS id.
std::shared_ptr<Device> makeDevice(const std::string& name, const std::string& udid, const std::string& password) {
  auto d = std::make_shared<Device>();
  d->setName(name);
  d->setUdid(udid);
  d->setPassword(password);
  d->setUserName("admin");
  d->setAddress("10.0.0.5");
  d->setMediaPort(5000);
  d->setChannelNum(4);
  return d;
}

// Gives each test its own folder tree and in-memory credential store. Managers are made inside the
// tests, so a second manager on the same folders acts like a program restart: it knows just what
// the files and the store hold.
class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed as the shared store before a test makes a manager, so passwords go to memory. The
    // fixture keeps its own pointer to look entries up and to switch the store off and on.
    store_ = std::make_shared<MemoryCredentialStore>();
    CredentialStore::setShared(store_);
    // Has to come before the mkdir below, which creates a single level and needs the "data" folder
    // to be there already.
    files_ = std::make_unique<FileManager>(dir_.path() + "/data");
    // Filled by position: config, photos, records, documents, legacyLibrary. The last is just a
    // path at this point; the import test creates the folders under it.
    folders_ = {files_->configPath(), files_->photoPath(), files_->recordPath(), dir_.path() + "/data/Documents",
                dir_.path() + "/data/Library/Documentation"};
    ::mkdir(folders_.documents.c_str(), 0700);
  }
  void TearDown() override { CredentialStore::setShared(nullptr); }

  std::string devicesFile() const { return folders_.config + "/devices.plist"; }
  std::string alarmFile() const { return folders_.config + "/alarm.plist"; }

  // Declared first, so it is destroyed last, after the FileManager that works inside it.
  TempFolder dir_;
  std::shared_ptr<MemoryCredentialStore> store_;
  std::unique_ptr<FileManager> files_;
  TQDeviceManager::Folders folders_;
};

// One record of the older version's file, laid out field by field.
std::string legacyRecord(const std::string& name, const std::string& address, uint32_t port, const std::string& user,
                         const std::string& password, uint32_t channels, const std::string& pictureFolder,
                         const std::string& recordFolder) {
  // Starts as all NUL bytes, so a text shorter than its field is terminated by what is already
  // there. A text that fills its field has no terminator, and the import test uses that for a
  // 128-character name.
  std::string r(TQDeviceManager::kLegacyRecordSize, '\0');
  // Overwrites exactly as many bytes as it writes, so the record keeps its length and later
  // offsets stay right. "Garage" replaces 6 bytes of the 128-byte name and leaves 122 NULs; a
  // longer text is cut to the field width.
  auto put = [&r](size_t offset, size_t width, const std::string& text) {
    r.replace(offset, std::min(width, text.size()), text.substr(0, width));
  };
  // Writes the low byte first: 5050 is 0x13BA and is stored as BA 13 00 00.
  auto u32 = [&r](size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[offset + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, 128, name);
  put(128, 128, address);
  u32(256, port);
  put(260, 128, user);
  put(388, 128, password);
  u32(516, channels);
  put(520, 260, pictureFolder);
  // The last field ends at byte 1044 (780 + 264).
  put(780, 264, recordFolder);
  return r;
}

}  // namespace

// ---- the lists ---------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, LookUpsAndTheDuplicateRule) {
  TQDeviceManager manager(folders_);
  auto a = makeDevice("A", "SIM0001", "");
  auto b = makeDevice("B", "SIM0002", "");
  EXPECT_TRUE(manager.addDevice(a));
  EXPECT_TRUE(manager.addDevice(b));
  // A separate object with a copied id: the refusal below shows that duplicates are found by id,
  // not by pointer.
  auto twin = std::make_shared<Device>(*a);  // same deviceId
  EXPECT_FALSE(manager.addDevice(twin));
  EXPECT_FALSE(manager.addDevice(nullptr));
  EXPECT_EQ(manager.countOfDevices(), 2u);
  EXPECT_EQ(manager.deviceWithId(b->deviceId()), b);
  EXPECT_EQ(manager.deviceWithId(-7), nullptr);
  EXPECT_EQ(manager.deviceWithUID(std::string("SIM0002")), b);
  EXPECT_EQ(manager.deviceWithUID(std::nullopt), nullptr);
  EXPECT_EQ(manager.deviceWithUID(std::string("nope")), nullptr);
  EXPECT_EQ(manager.objectInDevicesAtIndex(1), b);
  // Two devices occupy indexes 0 and 1, so 2 is the first index past the end. It gives nullptr
  // instead of reading beyond the list.
  EXPECT_EQ(manager.objectInDevicesAtIndex(2), nullptr);

  // These lists are filled directly through their references, so addDevice's duplicate rule does
  // not apply and the same record can sit in several lists at once.
  manager.priList().push_back(a);
  manager.alarmList().push_back(a);
  manager.removeDevice(a);
  EXPECT_EQ(manager.countOfDevices(), 1u);
  EXPECT_EQ(manager.priList().size(), 1u);  // removeDevice touches `devices` only
  // Clears `devices` and `priList` together but leaves `alarmList` alone, unlike removeDevice,
  // which takes one record out of `devices`.
  manager.removeAllDevice();
  EXPECT_TRUE(manager.devices().empty());
  EXPECT_TRUE(manager.priList().empty());
  EXPECT_EQ(manager.alarmList().size(), 1u);
}

TEST_F(DeviceManagerTest, ReloadOrdersOnlineThenPlainThenPictured) {
  TQDeviceManager manager(folders_);
  auto pictured = makeDevice("pictured", "P", "");
  pictured->setBtImage(std::make_shared<DeviceImageStub>());
  auto online = makeDevice("online", "O", "");
  online->setIsOnLine(true);
  auto plain = makeDevice("plain", "N", "");
  auto stranger = makeDevice("stranger", "S", "");  // not in `devices`
  // Added in an order that differs from the expected result, so neither the manager's order nor
  // the order of the list passed in could pass for the sorted one.
  for (auto& d : {pictured, online, plain}) manager.addDevice(d);
  DeviceList list{pictured, stranger, online, plain};
  manager.reloadDeviceList(list);
  // The stranger is gone: an entry whose id the manager does not hold is dropped, not kept at the
  // end.
  EXPECT_EQ(list, (DeviceList{online, plain, pictured}));
  // An entry is looked up again by id: a copy in the list comes back as the managed record.
  DeviceList copies{std::make_shared<Device>(*plain)};
  manager.reloadDeviceList(copies);
  // DeviceList holds shared pointers, which compare by address. Equality here proves that the copy
  // was replaced by the managed object, not merely by one with equal fields.
  EXPECT_EQ(copies, DeviceList{plain});
}

// ---- files -------------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, DevicesFileHasTheRightTypesAndNoPassword) {
  TQDeviceManager manager(folders_);
  auto cam = makeDevice("Front door", "SIM0001", "cam-secret");
  cam->setAlarmOnGuard(true);
  cam->setServerPort(40000);
  cam->setUseOwsp3(true);
  cam->setDeviceName("IPC-100");
  cam->setServerIP(std::nullopt);
  // With an empty UDID the password is filed under the DDNS id, as "ddns:" plus the id, while the
  // camera above uses "udid:" plus its UDID.
  auto dvr = makeDevice("Yard", "", "dvr-secret");
  dvr->setDeviceConType(1);
  dvr->setDdnsid(std::string("yard.example"));
  dvr->setInHourseIpStr(std::string("1.2.3.4,192.168.1.9,5000,1"));
  manager.addDevice(cam);
  manager.addDevice(dvr);
  ASSERT_TRUE(manager.saveDeviceList());

  // Searches the raw bytes instead of the parsed entries, so a password written under an
  // unexpected key would be found too.
  std::string bytes = slurp(devicesFile());
  EXPECT_EQ(bytes.find("cam-secret"), std::string::npos);
  EXPECT_EQ(bytes.find("dvr-secret"), std::string::npos);
  EXPECT_EQ(store_->lookup("device", "udid:SIM0001"), "cam-secret");
  EXPECT_EQ(store_->lookup("device", "ddns:yard.example"), "dvr-secret");
  EXPECT_EQ(cam->serverIP(), std::string());  // a missing server becomes "" in the record too

  // The reader wraps each value in its type, for example {"int": 5000}. The comparisons below
  // therefore fail if a number is written as a string, even when the digits match.
  json seen = plistlibRead(devicesFile());
  ASSERT_TRUE(seen.contains("array"));
  ASSERT_EQ(seen["array"].size(), 2u);
  json e = seen["array"][0]["dict"];
  EXPECT_EQ(e["name"], json({{"string", "Front door"}}));
  EXPECT_EQ(e["address"], json({{"string", "10.0.0.5"}}));
  EXPECT_EQ(e["mediaPort"], json({{"int", 5000}}));
  EXPECT_EQ(e["deviceddnsid"], json({{"string", ""}}));
  EXPECT_EQ(e["userName"], json({{"string", "admin"}}));
  EXPECT_EQ(e["encryptType"], json({{"int", 0}}));
  EXPECT_EQ(e["deviceName"], json({{"string", "IPC-100"}}));
  EXPECT_EQ(e["deviceUDID"], json({{"string", "SIM0001"}}));
  EXPECT_EQ(e["videoChannelNum"], json({{"int", 4}}));
  EXPECT_EQ(e["alarmOnGuard"], json({{"bool", true}}));
  EXPECT_EQ(e["deviceConType"], json({{"int", 0}}));
  EXPECT_EQ(e["serverIP"], json({{"string", ""}}));
  // The port is written as it was set, yet reading the file back gives 28622, so this value does
  // not survive a round trip.
  EXPECT_EQ(e["serverPort"], json({{"int", 40000}}));
  EXPECT_EQ(e["useOwsp3"], json({{"bool", true}}));
  EXPECT_EQ(e["inhourseIPstr1"], json({{"string", ""}}));
  EXPECT_FALSE(e.contains("password"));
  EXPECT_FALSE(e.contains("inhourseIPstr"));
  EXPECT_FALSE(seen["array"][1]["dict"].contains("deviceName"));  // written only when set
  EXPECT_EQ(seen["array"][1]["dict"]["inhourseIPstr1"], json({{"string", "1.2.3.4,192.168.1.9,5000,1"}}));

  TQDeviceManager again(folders_);
  again.readDeviceList();
  ASSERT_EQ(again.countOfDevices(), 2u);
  auto back = again.objectInDevicesAtIndex(0);
  EXPECT_NE(back->deviceId(), cam->deviceId());  // new ids from the counter
  EXPECT_EQ(back->name(), "Front door");
  // The file has no password key, so this value can only have come from the credential store.
  EXPECT_EQ(back->password(), "cam-secret");
  EXPECT_FALSE(back->alarmOnGuard());              // never read from the devices file
  EXPECT_EQ(back->serverPort(), 28622);            // replaced on reading
  EXPECT_TRUE(back->useOwsp3());
  EXPECT_EQ(back->deviceName(), "");               // never read back
  EXPECT_EQ(back->serverIP(), std::string());      // a devices-file entry keeps ""
  EXPECT_EQ(again.objectInDevicesAtIndex(1)->password(), "dvr-secret");
  EXPECT_EQ(again.objectInDevicesAtIndex(1)->ddnsid(), std::string("yard.example"));
}

TEST_F(DeviceManagerTest, AlarmFileHoldsTheOwnListWithItsOwnKeys) {
  TQDeviceManager manager(folders_);
  auto cam = makeDevice("Front door", "SIM0001", "pw");
  cam->setAlarmOnGuard(true);
  cam->setDdnsid(std::string("ignored"));
  // Saving and loading use different lists: saveAlarmList writes `priList`, while readAlarmList
  // fills `alarmList`.
  manager.priList().push_back(cam);
  ASSERT_TRUE(manager.saveAlarmList());
  json seen = plistlibRead(alarmFile());
  ASSERT_EQ(seen["array"].size(), 1u);
  json e = seen["array"][0]["dict"];
  EXPECT_FALSE(e.contains("deviceddnsid"));
  // The same setting has a different key in each file: "inhourseIPstr" here and "inhourseIPstr1"
  // in the devices file. Swapping them would lose the value for other readers of these files.
  EXPECT_EQ(e["inhourseIPstr"], json({{"string", ""}}));
  EXPECT_FALSE(e.contains("inhourseIPstr1"));
  EXPECT_EQ(e["alarmOnGuard"], json({{"bool", true}}));
  EXPECT_FALSE(e.contains("password"));

  // An entry without "serverIP" gets the default cloud server.
  ASSERT_TRUE(plistlibWrite(alarmFile(),
                            "[{'name': 'a', 'deviceUDID': 'SIM0001', 'alarmOnGuard': True},"
                            " {'name': 'b', 'serverIP': '10.1.1.1', 'alarmOnGuard': False, 'serverPort': 1}]",
                            false));
  // Shows that reading replaces the list: the file's two entries remain, not three.
  manager.alarmList().push_back(makeDevice("stale", "X", ""));
  manager.readAlarmList();
  ASSERT_EQ(manager.alarmList().size(), 2u);
  // The guard flag is restored from this file, whereas the devices file writes it but ignores it
  // on reading.
  EXPECT_TRUE(manager.alarmList()[0]->alarmOnGuard());
  EXPECT_EQ(manager.alarmList()[0]->serverIP(), Settings::shared().string("primaryCloudHost"));
  // The hand-written entry has no password. It shares the UDID of the camera saved above, whose
  // password saveAlarmList had put in the store.
  EXPECT_EQ(manager.alarmList()[0]->password(), "pw");
  EXPECT_EQ(manager.alarmList()[1]->serverIP(), std::string("10.1.1.1"));
  EXPECT_EQ(manager.alarmList()[1]->serverPort(), 28622);
  // No alarm file: the list is emptied.
  ::unlink(alarmFile().c_str());
  manager.readAlarmList();
  EXPECT_TRUE(manager.alarmList().empty());
}

TEST_F(DeviceManagerTest, FilesFromOtherToolsLoadAndLeftoverPasswordsMoveToTheStore) {
  // Runs for both plist formats because a save keeps the format it finds on disk, as the last
  // check of the loop confirms.
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    ASSERT_TRUE(plistlibWrite(devicesFile(),
                              "[{'name': 'old', 'address': '10.0.0.9', 'mediaPort': 8000, 'userName': 'u',"
                              " 'password': 'clear-text-pw', 'deviceUDID': 'OLD1', 'videoChannelNum': 2,"
                              " 'alarmOnGuard': True, 'deviceConType': 1, 'serverIP': 's', 'serverPort': 5,"
                              " 'useOwsp3': False, 'encryptType': 1}]",
                              binary));
    TQDeviceManager manager(folders_);
    manager.readDeviceList();
    ASSERT_EQ(manager.countOfDevices(), 1u);
    auto d = manager.objectInDevicesAtIndex(0);
    EXPECT_EQ(d->password(), "clear-text-pw");
    EXPECT_EQ(d->mediaPort(), 8000u);
    EXPECT_EQ(d->encryptType(), 1);
    EXPECT_EQ(d->deviceConType(), 1);
    EXPECT_EQ(d->ddnsid(), std::string());  // missing key gives ""
    EXPECT_FALSE(d->alarmOnGuard());
    // Loading takes the clear-text password into the record; this save is the step that moves it
    // to the store and drops it from the file.
    ASSERT_TRUE(manager.saveDeviceList());
    EXPECT_EQ(slurp(devicesFile()).find("clear-text-pw"), std::string::npos);
    EXPECT_EQ(store_->lookup("device", "udid:OLD1"), "clear-text-pw");
    EXPECT_EQ(PropertyList::formatOfFile(devicesFile()), binary ? PlistFormat::Binary : PlistFormat::Xml);
  }
}

TEST_F(DeviceManagerTest, WithoutAStoreNoNewSecretReachesAFileAndNoOldOneIsLost) {
  ASSERT_TRUE(plistlibWrite(devicesFile(), "[{'name': 'old', 'deviceUDID': 'OLD1', 'password': 'kept-pw'}]", false));
  // Switched off before the read, so the old password exists only in the file and in the record
  // loaded from it.
  store_->setAvailable(false);
  TQDeviceManager manager(folders_);
  manager.readDeviceList();
  manager.addDevice(makeDevice("new", "NEW1", "new-pw"));
  // The save still reports success without a store. The new password stays in memory alone, and
  // the old one is written back so that it is not lost.
  ASSERT_TRUE(manager.saveDeviceList());
  std::string bytes = slurp(devicesFile());
  EXPECT_EQ(bytes.find("new-pw"), std::string::npos);
  EXPECT_NE(bytes.find("kept-pw"), std::string::npos);  // where it already was, until the store takes it
  store_->setAvailable(true);
  // The same manager saves again. Both records still hold their passwords, so the store now
  // receives both and the file can let go of the old one.
  ASSERT_TRUE(manager.saveDeviceList());
  EXPECT_EQ(slurp(devicesFile()).find("kept-pw"), std::string::npos);
  EXPECT_EQ(store_->lookup("device", "udid:OLD1"), "kept-pw");
  EXPECT_EQ(store_->lookup("device", "udid:NEW1"), "new-pw");
}

TEST_F(DeviceManagerTest, PasswordsThatCouldNotBeReadAreNotErasedAndRemovedDevicesLeaveTheStore) {
  TQDeviceManager manager(folders_);
  auto keep = makeDevice("keep", "K1", "k-pw");
  auto drop = makeDevice("drop", "D1", "d-pw");
  manager.addDevice(keep);
  manager.addDevice(drop);
  ASSERT_TRUE(manager.saveDeviceList());

  // A second manager loads while the store is off, so its passwords are unknown, which must be
  // kept apart from empty.
  store_->setAvailable(false);
  TQDeviceManager later(folders_);
  later.readDeviceList();  // passwords unknown for now
  store_->setAvailable(true);
  // If this save took an unknown password for a cleared one, it would delete the entries that the
  // first manager had stored.
  ASSERT_TRUE(later.saveDeviceList());
  EXPECT_EQ(store_->lookup("device", "udid:K1"), "k-pw");

  // Removing the device does not yet prove anything about the store; the entry is checked after
  // the save that follows, which leaves other devices' entries in place.
  manager.removeDevice(drop);
  ASSERT_TRUE(manager.saveDeviceList());
  EXPECT_EQ(store_->lookup("device", "udid:D1"), std::nullopt);
  EXPECT_EQ(store_->lookup("device", "udid:K1"), "k-pw");
  // The counterpart of the unknown password above: this manager knows the value and it is now
  // empty, so saving deletes the entry.
  keep->setPassword("");  // a password the user cleared
  ASSERT_TRUE(manager.saveDeviceList());
  EXPECT_EQ(store_->lookup("device", "udid:K1"), std::nullopt);
}

TEST_F(DeviceManagerTest, HostileFilesLoadEmptyOrPartialAndAreKeptUntilAGoodSave) {
  std::string good = PropertyList::serialize(
      PropertyList::array().append(PropertyList::dict().set("name", "cam").set("deviceUDID", "G1")), PlistFormat::Xml);
  struct Case {
    const char* name;
    std::string bytes;
    // Number of devices the damaged file still yields. The save after one more device must
    // therefore hold loaded + 1 entries.
    size_t loaded;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 20), 0},
      {"root is a dictionary", PropertyList::serialize(PropertyList::dict().set("name", "x"), PlistFormat::Xml), 0},
      {"garbage", "\x01\x02 not a list", 0},
      {"some entries are not records",
       PropertyList::serialize(PropertyList::array()
                                   .append("junk")
                                   .append(PropertyList::dict().set("name", "ok"))
                                   .append(PropertyList::integer(3)),
                               PlistFormat::Xml),
       1},
  };
  // The kept copy is deleted at the start of each round, so one left by an earlier case cannot
  // satisfy the check below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((devicesFile() + ".unreadable").c_str());
    { std::ofstream(devicesFile(), std::ios::binary | std::ios::trunc) << c.bytes; }
    std::vector<std::string> lines;
    // The sink refers to `lines`, a local of this round, and is taken off again right after the
    // read so that it cannot outlive it.
    setLogSink([&](LogLevel level, const std::string& line) {
      if (level == LogLevel::Error) lines.push_back(line);
    });
    TQDeviceManager manager(folders_);
    manager.readDeviceList();
    setLogSink({});
    EXPECT_EQ(manager.countOfDevices(), c.loaded);
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(slurp(devicesFile()), c.bytes);  // reading never rewrites
    manager.addDevice(makeDevice("fresh", "F1", ""));
    ASSERT_TRUE(manager.saveDeviceList());
    // Holds for the partly readable file as well: its whole original is kept, because the new
    // devices file carries over just the entry that could be read.
    EXPECT_EQ(slurp(devicesFile() + ".unreadable"), c.bytes);  // what could not be read is kept
    EXPECT_EQ(plistlibRead(devicesFile())["array"].size(), c.loaded + 1);
  }
}

TEST_F(DeviceManagerTest, WrongTypedFieldsAreReadAsSafeValues) {
  ASSERT_TRUE(plistlibWrite(devicesFile(),
                            "[{'name': 42, 'address': ['x'], 'mediaPort': -5, 'videoChannelNum': 1000000000,"
                            " 'encryptType': 300, 'deviceUDID': {'a': 1}, 'useOwsp3': 'YES', 'deviceConType': '2'}]",
                            true));
  TQDeviceManager manager(folders_);
  manager.readDeviceList();
  ASSERT_EQ(manager.countOfDevices(), 1u);
  auto d = manager.objectInDevicesAtIndex(0);
  // A number is not turned into text: 42 gives an empty name, not "42".
  EXPECT_EQ(d->name(), "");
  EXPECT_EQ(d->address(), "");
  // Negative values become 0 instead of wrapping round to a huge unsigned port.
  EXPECT_EQ(d->mediaPort(), 0u);
  EXPECT_EQ(d->channelNum(), 255);  // one byte on the wire, so no more
  // Clamped, not truncated: keeping just the low byte of 300 would have given 44.
  EXPECT_EQ(d->encryptType(), 255);
  EXPECT_EQ(d->udid(), "");
  // Texts are accepted where a flag or a number is expected: 'YES' reads as true and '2' as 2.
  EXPECT_TRUE(d->useOwsp3());
  EXPECT_EQ(d->deviceConType(), 2);
}

TEST_F(DeviceManagerTest, NoConfigurationFolderMeansNoSaveAndNoCrash) {
  TQDeviceManager::Folders none = folders_;
  // This folder is not created, so both reads find no file and both saves have nowhere to write.
  none.config = dir_.path() + "/missing-folder";
  TQDeviceManager manager(none);
  manager.readDeviceList();
  manager.readAlarmList();
  manager.addDevice(makeDevice("x", "X1", ""));
  EXPECT_FALSE(manager.saveDeviceList());
  EXPECT_FALSE(manager.saveAlarmList());
}

// ---- the older version's file ------------------------------------------------------------------

TEST_F(DeviceManagerTest, LegacyFileIsImportedOnceSavedFirstThenDeleted) {
  std::string library = folders_.legacyLibrary;
  ASSERT_EQ(::system(("mkdir -p '" + library + "/image/pics1' '" + library + "/Records/recs1' '" + library +
                      "/image/x'")
                         .c_str()),
            0);
  { std::ofstream(library + "/image/pics1/old.png") << "png"; }
  // One leading byte, two whole records and a 100-byte tail too short to be a record. The import
  // yields two devices, so the tail is ignored, and the leading byte (7 here) is not taken as the
  // number of records.
  std::string legacy = std::string(1, '\x07') +
                       legacyRecord("Garage", "192.168.1.20", 5050, "admin", "ggx-pw", 4, "pics1", "recs1") +
                       legacyRecord(std::string(128, 'N'), "host.example", 6060, "root", "", 0, "../../x", "") +
                       std::string(100, '\x55');
  std::string path = folders_.documents + "/device.ggx";
  { std::ofstream(path, std::ios::binary) << legacy; }
  // What devices.plist held is replaced by the import.
  ASSERT_TRUE(plistlibWrite(devicesFile(), "[{'name': 'current', 'deviceUDID': 'C1'}]", false));

  TQDeviceManager manager(folders_);
  // This one call does the whole import: it loads the records, saves them to devices.plist and the
  // store, moves the media folders and then deletes the old file.
  manager.readDeviceList();
  ASSERT_EQ(manager.countOfDevices(), 2u);
  auto garage = manager.objectInDevicesAtIndex(0);
  EXPECT_EQ(garage->deviceName(), "Garage");
  // The old record's name goes into deviceName, so name stays empty.
  EXPECT_EQ(garage->name(), "");
  EXPECT_EQ(garage->address(), "192.168.1.20");
  EXPECT_EQ(garage->mediaPort(), 5050u);
  EXPECT_EQ(garage->userName(), "admin");
  EXPECT_EQ(garage->password(), "ggx-pw");
  EXPECT_EQ(garage->channelNum(), 4);
  EXPECT_EQ(manager.objectInDevicesAtIndex(1)->deviceName(), std::string(128, 'N'));  // no NUL: the whole field

  EXPECT_FALSE(exists(path));
  json saved = plistlibRead(devicesFile());
  ASSERT_EQ(saved["array"].size(), 2u);
  EXPECT_EQ(saved["array"][0]["dict"]["deviceName"], json({{"string", "Garage"}}));
  EXPECT_EQ(slurp(devicesFile()).find("ggx-pw"), std::string::npos);
  // The old layout has no field for a UDID or a DDNS id, so the key is asked of credentialKey
  // instead of being spelled out.
  EXPECT_EQ(store_->lookup("device", TQDeviceManager::credentialKey(*garage)), "ggx-pw");
  // The old media folders moved under the device's name; a hostile folder name moved nothing out.
  EXPECT_TRUE(exists(folders_.photos + "/Garage/old.png"));
  EXPECT_TRUE(exists(folders_.records + "/Garage"));
  EXPECT_TRUE(exists(library + "/image/x"));

  // Done once: the next read takes devices.plist.
  TQDeviceManager next(folders_);
  next.readDeviceList();
  EXPECT_EQ(next.countOfDevices(), 2u);
  // The password is found again after a reload, so the credential key must come out the same for
  // the imported record and for the one read from devices.plist.
  EXPECT_EQ(next.objectInDevicesAtIndex(0)->password(), "ggx-pw");
}

TEST_F(DeviceManagerTest, EmptyOrBrokenLegacyFileDoesNotStopTheDeviceFile) {
  ASSERT_TRUE(plistlibWrite(devicesFile(), "[{'name': 'current', 'deviceUDID': 'C1'}]", false));
  // None of these holds a leading byte plus one whole record, so there is nothing to import and
  // the devices file is read as usual.
  for (std::string legacy : {std::string(), std::string(1, '\0'), std::string(500, 'x')}) {
    SCOPED_TRACE(legacy.size());
    { std::ofstream(folders_.documents + "/device.ggx", std::ios::binary | std::ios::trunc) << legacy; }
    TQDeviceManager manager(folders_);
    manager.readDeviceList();
    ASSERT_EQ(manager.countOfDevices(), 1u);
    EXPECT_EQ(manager.objectInDevicesAtIndex(0)->name(), "current");
  }
}

TEST_F(DeviceManagerTest, LegacyFileStaysWhenTheImportCannotBeSaved) {
  std::string path = folders_.documents + "/device.ggx";
  { std::ofstream(path, std::ios::binary) << std::string(1, '\0') + legacyRecord("Cam", "h", 1, "u", "p", 1, "", ""); }
  TQDeviceManager::Folders broken = folders_;
  // Just the configuration folder is missing. The documents folder is still right, so the old file
  // is found and read but its import cannot be saved.
  broken.config = dir_.path() + "/no-such-config";
  TQDeviceManager manager(broken);
  manager.readDeviceList();
  // The imported device is usable in this session even though the save failed; deleting the old
  // file is what depends on a successful save.
  EXPECT_EQ(manager.countOfDevices(), 1u);
  EXPECT_TRUE(exists(path));  // nothing is lost: the import runs again next time
}
