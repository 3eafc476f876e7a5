// The remote record screens against the simulated recorders, driven through their widgets: the
// search form's request bytes, the file list in the device's order (empty, long, a name that
// fills its field, a device that keeps answering), playback with moving pictures until the
// recording ends, leaving a playback early, and the same over the relayed and hole-punched paths.
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QDateTimeEdit>
#include <QDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "base/utilities/FileManager.h"
#include "base/utilities/NETStatusObj.h"
#include "device/DcSim.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "net/cloud/QelClient.h"
#include "platform/SerialQueue.h"
#include "support/LiveSetup.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/video/TQGLView.h"
#include "ui/viewing/PlayRemoteRecordController.h"
#include "ui/viewing/QueryRemoteRecordSetting.h"
#include "ui/viewing/RemoteRecodeFileList.h"
#include "ui/viewing/UIChannelSelection.h"

using namespace samblor;
using test::DcSim;

namespace {

const std::string kFullName = std::string(259, 'L') + "Z";  // fills the 260-byte field: no NUL

std::string config() {
  const std::string rec = R"("video": "h264_320x240_3byte.h264", "channel": 1, "type": 1)";
  auto files = [&](const std::string& fps, std::initializer_list<const char*> names) {
    std::string out;
    int minute = 0;
    for (const char* n : names) {
      if (!out.empty()) out += ",";
      out += std::string(R"({"file": ")") + n + R"(", "fps": )" + fps + ", " + rec + R"(, "start": "2024-05-01 08:)" +
             (minute < 10 ? "0" : "") + std::to_string(minute) + R"(:00", "end": "2024-05-01 08:)" +
             (minute < 10 ? "0" : "") + std::to_string(minute) + R"(:30"})";
      minute += 5;
    }
    return "[" + out + "]";
  };
  return R"({
  "devices": [
    {"udid": "RECLAN", "user": "admin", "password": "pw", "channels": 4, "records": )" +
         files("50", {"rec-c.264", "rec-a.264", "rec-b.264"}) + R"(},
    {"udid": "RECSLOW", "user": "admin", "password": "pw", "records": )" + files("4", {"slow.264"}) + R"(},
    {"udid": "RECEMPTY", "user": "admin", "password": "pw"},
    {"udid": "RECLONG", "user": "admin", "password": "pw",
     "catalogue": {"count": 240, "prefix": "long_", "start": "2024-05-01 03:00:00", "end": "2024-05-01 03:01:00"}},
    {"udid": "RECFULL", "user": "admin", "password": "pw", "records": [{"file": ")" + kFullName +
         R"(", "start": "2024-05-01 04:00:00", "end": "2024-05-01 04:01:00",
                                              "video": "h264_320x240_3byte.h264", "fps": 50}]},
    {"udid": "RECKEEP", "user": "admin", "password": "pw", "records": )" + files("50", {"keep.264"}) + R"(,
     "faults": {"keep_answering": 1000000}},
    {"udid": "RECRELAY", "user": "admin", "password": "pw", "records": )" + files("50", {"relayed.264"}) + R"(},
    {"udid": "RECPUNCH", "user": "admin", "password": "pw", "records": )" + files("50", {"punched.264"}) + R"(},
    {"udid": "RECSILENT", "user": "admin", "password": "pw"}
  ],
  "cloud": {"paths": {"RECRELAY": "relay", "RECPUNCH": {"mode": "punch", "hole": "punch"},
                      "RECSILENT": {"mode": "direct", "fault": "silent"}}}
})";
}

constexpr int kWaitMs = 30000;

// The request record the form must send for this search, packed word by word.
std::string packedSearch(uint32_t mask, const uint32_t start[6], const uint32_t end[6], uint32_t type) {
  std::vector<uint32_t> words{0, mask, 0};
  words.insert(words.end(), start, start + 6);
  words.push_back(0);
  words.insert(words.end(), end, end + 6);
  words.insert(words.end(), {type, 100, 10, 0});
  std::string hex;
  char b[3];
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) {
      std::snprintf(b, sizeof b, "%02x", (w >> (8 * i)) & 0xFF);
      hex += b;
    }
  return hex;
}

void clickRow(QTableWidget* table, int row) {
  const QRect r = table->visualItemRect(table->item(row, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
}

void clickRow(QListWidget* list, int row) {
  list->scrollToItem(list->item(row));
  const QRect r = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

std::vector<std::string> rows(QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

bool differ(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return true;
  for (int y = 0; y < a.height(); y += 2)
    for (int x = 0; x < a.width(); x += 2)
      if (a.pixel(x, y) != b.pixel(x, y)) return true;
  return false;
}

}  // namespace

class RemoteRecordsE2E : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  std::unique_ptr<DcSim> sim_;
  std::unique_ptr<MainQueueBridge> bridge_;
  int nextId_ = 7000;

  std::shared_ptr<Device> device(const std::string& udid) {
    auto d = std::make_shared<Device>();
    d->setDeviceId(++nextId_);
    d->setUdid(udid);
    d->setName(udid);
    d->setUserName("admin");
    d->setPassword("pw");
    d->setChannelNum(udid == "RECLAN" ? 4 : 1);
    if (udid == "RECRELAY" || udid == "RECPUNCH" || udid == "RECSILENT") {
      d->setDeviceConType(0);
      d->setServerIP(std::string("127.0.0.1"));
    } else {  // reached on the LAN by its address
      d->setDeviceConType(1);
      d->setAddress("127.0.0.1");
      d->setMediaPort(static_cast<uint32_t>(sim_->tcpPort(udid)));
    }
    return d;
  }

  size_t count(const std::string& udid, const std::string& type, const std::string& which = "device") {
    return sim_->select(DcSim::of(udid, type), which).size();
  }

  // The form on a navigation stack, shown, for the device; the day of the test catalogues.
  struct Screens {
    UINavigationController nav;
    QueryRemoteRecordSetting* form;
    explicit Screens(std::shared_ptr<Device> device) : form(new QueryRemoteRecordSetting(std::move(device))) {
      nav.setViewControllers({form});
      nav.resize(320, 480);
      nav.show();
      form->setStartTime("2024-05-01-00-00-00");
      form->setEndTime("2024-05-01-23-59-59");
    }
    ~Screens() {
      nav.setViewControllers({});
      delete form;
    }
    QPushButton* barButton(const char* name) { return nav.findChild<QPushButton*>(name); }
  };

  // Presses the form's search button and waits for the list to finish its search.
  RemoteRecodeFileList* search(Screens& s) {
    QPushButton* go = s.barButton("searchStart");
    if (!go) return nullptr;
    QTest::mouseClick(go, Qt::LeftButton);
    RemoteRecodeFileList* list = s.form->fileList();
    if (!list) return nullptr;
    if (!QTest::qWaitFor([&] { return !list->isSearching() && list->isControlIdle(); }, kWaitMs)) return nullptr;
    return list;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    test::useHomeFolder(home_.path().toStdString());
    sim_ = std::make_unique<DcSim>(config());
    QVERIFY2(sim_->ready(), "the simulated peers did not start");
    test::goOnlineOnWifi();
    mainQueue().bindToCurrentThread();
    bridge_ = std::make_unique<MainQueueBridge>();
    UIAlertView::installAsUtilityPresenter();
    // The controller's texts come from the string table, as the app sets it up.
    DataController::setTextLookup([](const std::string& key) { return Localization::shared().text(key); });
  }

  void init() { sim_->restoreSettings(); }

  void cleanupTestCase() {
    QTest::qWait(300);
    bridge_.reset();
    sim_.reset();
  }

  // The form's choices become the request the device receives, byte for byte; a bad range is refused.
  void formSendsTheSearchItBuilds() {
    Screens s(device("RECLAN"));
    QCOMPARE(s.form->table(0)->item(0, 1)->text(), L("All"));
    QCOMPARE(s.form->channels(), 0xFu);

    // A range within one hour, the end picked with the date picker.
    s.form->setStartTime("2024-05-01-08-00-00");
    clickRow(s.form->table(0), 2);
    QVERIFY(s.form->datePicker());
    s.form->datePickerEdit()->setDateTime(QDateTime::fromString("2024-05-01-09-30-00", "yyyy-MM-dd-HH-mm-ss"));
    QTest::mouseClick(s.form->datePicker()->findChild<QPushButton*>("datePickerDone"), Qt::LeftButton);
    QCOMPARE(QString::fromStdString(s.form->endTime()), QString("2024-05-01-09-30-00"));
    QCOMPARE(s.form->table(0)->item(2, 1)->text(), QString("2024-05-01-09-30-00"));

    // Channel 2 cleared in the picker.
    clickRow(s.form->table(0), 0);
    UIChannelSelection* picker = s.form->channelSelection();
    QVERIFY(picker);
    QTRY_COMPARE(s.nav.topViewController(), static_cast<UIViewController*>(picker));
    QCOMPARE(picker->table()->rowCount(), 5);
    clickRow(picker->table(), 2);
    QTest::mouseClick(s.barButton("channelsDone"), Qt::LeftButton);
    QTRY_COMPARE(s.nav.topViewController(), static_cast<UIViewController*>(s.form));
    QCOMPARE(s.form->channels(), 0xDu);
    QCOMPARE(s.form->table(0)->item(0, 1)->text(), QString("[1,3,4]"));

    // Motion and manual recordings only.
    for (int row : {4, 1, 3}) clickRow(s.form->table(1), row);

    // A reversed range is refused with an alert and sends nothing.
    const size_t searchesBefore = count("RECLAN", "search");
    s.form->setEndTime("2024-05-01-07-00-00");
    QTest::mouseClick(s.barButton("searchStart"), Qt::LeftButton);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("DATEERROR"));
    UIAlertView::lastOpenAlert()->pressButton(0);
    QVERIFY(!s.form->fileList());

    s.form->setEndTime("2024-05-01-09-30-00");
    RemoteRecodeFileList* list = search(s);
    QVERIFY(list);
    QCOMPARE(s.form->searchType(), 10u);
    QVERIFY(sim_->waitFor(DcSim::of("RECLAN", "search"), searchesBefore + 1));
    const auto ev = sim_->select(DcSim::of("RECLAN", "search")).back();
    const uint32_t start[6] = {2024, 5, 1, 8, 0, 0}, end[6] = {2024, 5, 1, 9, 30, 0};
    QCOMPARE(QString::fromStdString(ev.value("raw", "")), QString::fromStdString(packedSearch(0xD, start, end, 10)));
    // The record-search login: channel 1, mode 3, kind 0.
    const auto login = sim_->select(DcSim::of("RECLAN", "login")).back();
    QCOMPARE(login.value("mode", 0), 3);
    QCOMPARE(login.value("kind", -1), 0);
    // Nothing of those kinds on channels 1, 3, 4: an empty list, and the connection ended.
    QCOMPARE(list->table()->count(), 0);
    QVERIFY(!ProgressOverlay::HUDForView(list));

    // Back on the form its choices are kept; a second search with only the alarm-input kind.
    QTest::mouseClick(s.nav.navigationBar()->findChild<QPushButton*>("backButton"), Qt::LeftButton);
    QTRY_COMPARE(s.nav.topViewController(), static_cast<UIViewController*>(s.form));
    QCOMPARE(s.form->channels(), 0xDu);
    QCOMPARE(QString::fromStdString(s.form->endTime()), QString("2024-05-01-09-30-00"));
    for (int row : {1, 3, 0}) clickRow(s.form->table(1), row);
    QVERIFY(search(s));
    QCOMPARE(s.form->searchType(), 1u);
    QVERIFY(sim_->waitFor(DcSim::of("RECLAN", "search"), searchesBefore + 2));
    QCOMPARE(QString::fromStdString(sim_->select(DcSim::of("RECLAN", "search")).back().value("raw", "")),
             QString::fromStdString(packedSearch(0xD, start, end, 1)));
    // Channel 1, alarm input, 08:00 to 09:30: the three recordings of the day's first hour.
    QCOMPARE(rows(s.form->fileList()->table()), (std::vector<std::string>{"rec-c.264", "rec-a.264", "rec-b.264"}));
  }

  // A name that fills its field is played by its first 259 bytes, all the request can carry.
  void fullLengthNamePlays() {
    Screens s(device("RECFULL"));
    RemoteRecodeFileList* list = search(s);
    QVERIFY(list);
    QCOMPARE(rows(list->table()), std::vector<std::string>{kFullName});
    clickRow(list->table(), 0);
    PlayRemoteRecordController* player = list->player();
    QVERIFY(player);
    QVERIFY(sim_->waitFor(DcSim::of("RECFULL", "play_record")));
    QCOMPARE(QString::fromStdString(sim_->select(DcSim::of("RECFULL", "play_record")).back().value("file", "")),
             QString::fromStdString(kFullName.substr(0, 259)));
    QTRY_VERIFY_WITH_TIMEOUT(player->channelViewController()->framesDrawn() >= 3, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(player->channelViewController()->titleLabel()->text(), L("RECORDEND"), kWaitMs);
    QCOMPARE(count("RECFULL", "error"), 0u);
  }

  // The list shows what the device found, in the device's order, and the search connection ends.
  void listShowsTheCatalogueInOrder() {
    std::vector<std::string> longNames;
    for (int i = 1; i <= 240 && longNames.size() < 255; ++i) {
      char n[32];
      std::snprintf(n, sizeof n, "long_%05d", i);
      longNames.push_back(n);
    }
    longNames.resize(240);
    const struct {
      const char* udid;
      std::vector<std::string> names;
    } cases[] = {
        {"RECLAN", {"rec-c.264", "rec-a.264", "rec-b.264"}},
        {"RECEMPTY", {}},
        {"RECLONG", longNames},
        {"RECFULL", {kFullName}},
    };
    for (const auto& c : cases) {
      qInfo("%s", c.udid);
      const size_t ends = count(c.udid, "session_end");
      Screens s(device(c.udid));
      RemoteRecodeFileList* list = search(s);
      QVERIFY(list);
      QCOMPARE(rows(list->table()), c.names);
      QVERIFY(!list->cappedNote()->isVisibleTo(list));
      QVERIFY(!ProgressOverlay::HUDForView(list));
      // The list stopped its connection by itself once the last announced file came.
      QVERIFY(sim_->waitFor(DcSim::of(c.udid, "session_end"), ends + 1));
      QCOMPARE(list->dataController().deviceId(), -1);
    }
  }

  // A search whose connection never opens: the screen stays live under the progress overlay, and
  // the bar's cancel ends the blocked start.
  void searchThatHangsIsCancelled() {
    Screens s(device("RECSILENT"));
    QTest::mouseClick(s.barButton("searchStart"), Qt::LeftButton);
    RemoteRecodeFileList* list = s.form->fileList();
    QVERIFY(list);
    // The click returned while the start is still connecting.
    QVERIFY(list->isSearching());
    QVERIFY(ProgressOverlay::HUDForView(list));
    QCOMPARE(ProgressOverlay::HUDForView(list)->text(), L("RECORD_SEARCHING"));
    QVERIFY(sim_->waitFor([](const nlohmann::json& e) { return e.value("udid", "") == "RECSILENT"; }, 1,
                          std::chrono::milliseconds(kWaitMs), "cloud"));
    QVERIFY(!list->isControlIdle());
    QTRY_VERIFY(s.barButton("recordSearchCancel") && s.barButton("recordSearchCancel")->isVisible());
    QTest::mouseClick(s.barButton("recordSearchCancel"), Qt::LeftButton);
    QVERIFY(!list->isSearching());
    QVERIFY(!ProgressOverlay::HUDForView(list));
    QTRY_VERIFY_WITH_TIMEOUT(list->isControlIdle(), kWaitMs);
    QCOMPARE(list->dataController().deviceId(), -1);
    QCOMPARE(list->table()->count(), 0);
  }

  // A device that keeps sending files after its count: the list still stops the connection, and
  // what it lists stays bounded.
  void deviceThatKeepsAnsweringIsStopped() {
    Screens s(device("RECKEEP"));
    RemoteRecodeFileList* list = search(s);
    QVERIFY(list);
    QVERIFY(sim_->waitFor(DcSim::of("RECKEEP", "keep_answering"), 1, std::chrono::milliseconds(kWaitMs)));
    const auto ev = sim_->select(DcSim::of("RECKEEP", "keep_answering")).back();
    QVERIFY(ev.value("closed", false));
    QVERIFY(ev.value("sent", 0) < 1000000);
    QVERIFY(list->table()->count() >= 1);
    QCOMPARE(list->table()->item(0)->text(), QString("keep.264"));
    QVERIFY(list->table()->count() <= static_cast<int>(RemoteRecordCatalogue::kMaxFiles));
  }

  // Files beyond the cap are not listed, and the screen says so.
  void catalogueIsCappedAndSaysSo() {
    RemoteRecodeFileList list;
    list.show();
    TLV_V_SearchFileResponse answer;
    answer.count = 255;
    list.deviceDidReceiveSearchResp(nullptr, answer, 0);
    // Delivered from a network thread, as the connection does. The main thread waits for that
    // thread meanwhile (as a stop waits for a callback in progress): a hand-over that waited for
    // the main queue would never return.
    SerialQueue net("test.net");
    net.async([&] {
      TLV_V_FileInfo info;
      for (int i = 0; i < 10100; ++i) {
        std::snprintf(info.fileName, sizeof info.fileName, "f%05d", i);
        list.deviceDidReceiveFileInfo(nullptr, info, 0);
      }
    });
    net.sync([] {});
    QTRY_COMPARE_WITH_TIMEOUT(list.table()->count(), static_cast<int>(RemoteRecordCatalogue::kMaxFiles), kWaitMs);
    QTRY_VERIFY(list.catalogue().files().size() == RemoteRecordCatalogue::kMaxFiles && list.cappedNote()->isVisible());
    QCOMPARE(list.table()->item(9999)->text(), QString("f09999"));
    QVERIFY(list.cappedNote()->text().contains("10000"));
  }

  // A tapped file plays with moving pictures until the device ends it; the cell is then free.
  void chosenFilePlaysToItsEnd() {
    Screens s(device("RECLAN"));
    RemoteRecodeFileList* list = search(s);
    QVERIFY(list);
    QCOMPARE(list->table()->count(), 3);
    const size_t plays = count("RECLAN", "play_record");
    clickRow(list->table(), 1);
    PlayRemoteRecordController* player = list->player();
    QVERIFY(player);
    QTRY_COMPARE(s.nav.topViewController(), static_cast<UIViewController*>(player));
    QVERIFY(sim_->waitFor(DcSim::of("RECLAN", "play_record"), plays + 1));
    const auto ev = sim_->select(DcSim::of("RECLAN", "play_record")).back();
    QCOMPARE(QString::fromStdString(ev.value("file", "")), QString("rec-a.264"));
    std::string raw = "00000000";
    char b[3];
    for (size_t i = 0; i < 260; ++i) {
      std::snprintf(b, sizeof b, "%02x", i < 9 ? static_cast<unsigned char>("rec-a.264"[i]) : 0);
      raw += b;
    }
    raw += std::string(56, '0') + "01010100";
    QCOMPARE(QString::fromStdString(ev.value("raw", "")), QString::fromStdString(raw));

    ChannelViewController* cell = player->channelViewController();
    QTRY_VERIFY_WITH_TIMEOUT(cell->framesDrawn() >= 5, kWaitMs);
    QVERIFY(!ProgressOverlay::HUDForView(player));
    const QImage first = cell->glView()->widget()->grab().toImage();
    const int drawn = cell->framesDrawn();
    QTRY_VERIFY_WITH_TIMEOUT(cell->framesDrawn() >= drawn + 10, kWaitMs);
    QVERIFY(differ(first, cell->glView()->widget()->grab().toImage()));

    QTRY_COMPARE_WITH_TIMEOUT(cell->titleLabel()->text(), L("RECORDEND"), kWaitMs);
    QCOMPARE(cell->state(), 0);
    QCOMPARE(cell->deviceId(), -1);
    QTRY_VERIFY_WITH_TIMEOUT(cell->isControlIdle(), kWaitMs);
    QCOMPARE(cell->dataController().deviceId(), -1);
  }

  // Leaving the playback screen while it plays stops the device's stream and frees the cell.
  void leavingMidPlaybackStopsTheStream() {
    Screens s(device("RECSLOW"));
    RemoteRecodeFileList* list = search(s);
    QVERIFY(list);
    QCOMPARE(list->table()->count(), 1);
    const size_t ends = count("RECSLOW", "session_end");
    clickRow(list->table(), 0);
    PlayRemoteRecordController* player = list->player();
    QVERIFY(player);
    ChannelViewController* cell = player->channelViewController();
    QTRY_VERIFY_WITH_TIMEOUT(cell->framesDrawn() >= 3, kWaitMs);
    QVERIFY(cell->state() != 0);
    QTest::mouseClick(s.nav.navigationBar()->findChild<QPushButton*>("backButton"), Qt::LeftButton);
    QTRY_COMPARE(s.nav.topViewController(), static_cast<UIViewController*>(list));
    QTRY_COMPARE(cell->state(), 0);
    QCOMPARE(cell->deviceId(), -1);
    QVERIFY(sim_->waitFor(DcSim::of("RECSLOW", "session_end"), ends + 1));
    QVERIFY(count("RECSLOW", "record_end") == 0);
    QTRY_VERIFY_WITH_TIMEOUT(cell->isControlIdle(), kWaitMs);
    QCOMPARE(cell->dataController().deviceId(), -1);
    QVERIFY(cell->titleLabel()->text() != L("RECORDEND"));
    // The list is kept as it was; no new search.
    QCOMPARE(list->table()->count(), 1);
  }

  // The cancel on the playback screen's bar while it starts: the playback stops and the screen goes.
  void cancellingAStartingPlaybackLeavesTheScreen() {
    Screens s(device("RECSLOW"));
    RemoteRecodeFileList* list = search(s);
    QVERIFY(list);
    clickRow(list->table(), 0);
    PlayRemoteRecordController* player = list->player();
    QVERIFY(player);
    QVERIFY(player->isStarting());
    QVERIFY(ProgressOverlay::HUDForView(player));
    QTRY_VERIFY(s.barButton("recordPlayCancel") && s.barButton("recordPlayCancel")->isVisible());
    QTest::mouseClick(s.barButton("recordPlayCancel"), Qt::LeftButton);
    QTRY_COMPARE(s.nav.topViewController(), static_cast<UIViewController*>(list));
    QVERIFY(!ProgressOverlay::HUDForView(player));
    QTRY_COMPARE(player->channelViewController()->state(), 0);

    // A device whose connection never opens: the screen stays live and the cancel ends the start.
    PlayRemoteRecordController hanging;
    s.nav.pushViewController(&hanging, false);
    hanging.PlayRemoteRecord(device("RECSILENT"), 0, "never.264");
    QVERIFY(hanging.isStarting());
    QVERIFY(ProgressOverlay::HUDForView(&hanging));
    ChannelViewController* cell = hanging.channelViewController();
    QTRY_VERIFY_WITH_TIMEOUT(!cell->isControlIdle(), kWaitMs);
    QTRY_VERIFY(s.barButton("recordPlayCancel") && s.barButton("recordPlayCancel")->isVisible());
    QTest::mouseClick(s.barButton("recordPlayCancel"), Qt::LeftButton);
    QTRY_COMPARE(s.nav.topViewController(), static_cast<UIViewController*>(list));
    QVERIFY(!ProgressOverlay::HUDForView(&hanging));
    QCOMPARE(cell->state(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(cell->isControlIdle(), kWaitMs);
    QCOMPARE(cell->dataController().deviceId(), -1);
  }

  // The picture's area by orientation: the whole view in landscape on a phone, below the bar in
  // portrait; turning from one landscape to the other changes nothing.
  void playbackScreenLayoutFollowsTheOrientation() {
    UINavigationController nav;
    auto* root = new UIViewController;
    nav.setViewControllers({root});
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    PlayRemoteRecordController player;
    nav.pushViewController(&player, false);
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(&player));
    auto cellFillsTheDisplay = [&] {
      return player.channelViewController()->geometry() == player.displayView()->rect();
    };
    QCOMPARE(player.displayView()->geometry(), QRect(0, 59, player.width(), player.height() - 172));
    QVERIFY(cellFillsTheDisplay());

    player.setInterfaceOrientation(InterfaceOrientation::LandscapeLeft);
    QVERIFY(nav.isNavigationBarHidden());
    QTRY_COMPARE(player.displayView()->geometry(), player.rect());
    QVERIFY(cellFillsTheDisplay());
    const QRect landscape = player.displayView()->geometry();

    player.setInterfaceOrientation(InterfaceOrientation::LandscapeRight);
    QVERIFY(nav.isNavigationBarHidden());
    QCOMPARE(player.displayView()->geometry(), landscape);

    player.setInterfaceOrientation(InterfaceOrientation::Portrait);
    QVERIFY(!nav.isNavigationBarHidden());
    QTRY_COMPARE(player.displayView()->geometry(), QRect(0, 59, player.width(), player.height() - 172));
    QVERIFY(cellFillsTheDisplay());
    nav.setViewControllers({});
    delete root;
  }

  // Search and playback over the relayed and the hole-punched paths.
  void searchAndPlaybackOverCloudPaths() {
    const struct {
      const char* udid;
      const char* file;
      int mode;
    } cases[] = {
        {"RECRELAY", "relayed.264", QelClient::kRelay},
        {"RECPUNCH", "punched.264", QelClient::kHoleOuter},
    };
    for (const auto& c : cases) {
      qInfo("%s", c.udid);
      Screens s(device(c.udid));
      RemoteRecodeFileList* list = search(s);
      QVERIFY(list);
      QCOMPARE(rows(list->table()), std::vector<std::string>{c.file});
      clickRow(list->table(), 0);
      PlayRemoteRecordController* player = list->player();
      QVERIFY(player);
      ChannelViewController* cell = player->channelViewController();
      QTRY_VERIFY_WITH_TIMEOUT(cell->framesDrawn() >= 5, kWaitMs);
      QCOMPARE(cell->dataController().client().getConnectMode(), c.mode);
      QTRY_COMPARE_WITH_TIMEOUT(cell->titleLabel()->text(), L("RECORDEND"), kWaitMs);
      QCOMPARE(cell->state(), 0);
      const auto plays = sim_->select(DcSim::of(c.udid, "play_record"));
      QVERIFY(!plays.empty());
      QCOMPARE(QString::fromStdString(plays.back().value("file", "")), QString(c.file));
    }
  }
};

QTEST_MAIN(RemoteRecordsE2E)
#include "test_remote_records_e2e.moc"
