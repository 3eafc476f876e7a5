// The share sheet: its layout, the index each control reports, and the choices reaching the
// messaging app's outbox back end (files read back with python3's plistlib).
#include <sys/stat.h>

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

#include "platform/PropertyList.h"
#include "ui/kit/Localization.h"
#include "ui/manage/CustomActionSheet.h"
#include "ui/manage/MessagingShareKit.h"
#include "ui/manage/OutboxShareKit.h"

using namespace samblor;

namespace {

// Keeps the reported indexes in order, so a test can see both which index came and how often.
class RecordingDelegate : public CustomActionSheetDelegate {
 public:
  std::vector<int> indexes;
  void actionSheetClickedButtonAtIndex(CustomActionSheet&, int buttonIndex) override { indexes.push_back(buttonIndex); }
};

// What the device screen does with the choice: one send request for the chosen scene.
class SharingDelegate : public CustomActionSheetDelegate {
 public:
  // Holds the kit by reference, so the kit must outlive this delegate.
  explicit SharingDelegate(MessagingShareKit& kit) : kit_(kit) {}
  // One entry for each request handed to the kit, holding its result. Cancel adds none, so an
  // empty vector means that nothing was tried.
  std::vector<bool> sent;
  void actionSheetClickedButtonAtIndex(CustomActionSheet&, int buttonIndex) override {
    // Cancel and unknown indexes have no scene, so they return before a request is built.
    const auto scene = CustomActionSheet::sceneForButtonIndex(buttonIndex);
    if (!scene) return;
    SendMessageToMessagingAppReq req;
    req.scene = *scene;
    req.message.title = "Samblor";
    req.message.description = "invitation";
    // The explicit length makes this exactly 3 bytes, the thumbnail length the outbox check reads
    // back.
    req.message.thumbData = std::string("\xff\xd8\xff", 3);
    // Each kind fills only its own fields: the session scene carries extInfo, url and fileData,
    // the other one webpageUrl. The Python reader prints the fields it finds missing as empty or
    // 0.
    if (*scene == SendMessageToMessagingAppReq::kSceneSession) {
      req.message.kind = MessagingMediaMessage::Kind::AppExtension;
      req.message.extInfo = "KELDA share info|KELDA20140101120000|12|udid1|cam|admin|pw|0";
      req.message.url = "https://store.example/app";
      // The count constructor keeps the zero bytes, so the file data really is 102400 bytes long.
      req.message.fileData = std::string(102400, '\0');
    } else {
      req.message.kind = MessagingMediaMessage::Kind::WebPage;
      req.message.webpageUrl = "https://web.example/geturl.php?url=abc";
    }
    sent.push_back(kit_.sendReq(req));
  }

 private:
  MessagingShareKit& kit_;
};

// A visible parent view with an open sheet of the same size, whose choices go to the recording
// delegate.
struct Host {
  QWidget view;
  RecordingDelegate delegate;
  // A closed sheet may be deleted while the Host still exists. QPointer turns null then, so the
  // destructor does not touch a dead object.
  QPointer<CustomActionSheet> sheet;
  explicit Host(QSize size = {320, 480}) {
    view.resize(size);
    view.show();
    sheet = new CustomActionSheet(size.width(), size.height());
    sheet->setDelegate(&delegate);
    sheet->showInView(&view);
  }
  // Closes a sheet the test left open, then runs the pending deleteLater calls at once, since no
  // event loop is there to do it. Members are destroyed after this body, so the view and the
  // delegate still exist while the sheet goes.
  ~Host() {
    if (sheet) sheet->dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// The outbox files, in name order, as python3's plistlib reads them: one line per file.
QStringList readOutboxWithPython(const QString& folder) {
  // The folder is passed as an argument after the script, where Python sees it as sys.argv[1], so
  // its path needs no quoting inside the code.
  QProcess py;
  py.start("python3", {"-c",
                       "import plistlib,sys,os\n"
                       "d=sys.argv[1]\n"
                       "for n in sorted(os.listdir(d)):\n"
                       "  p=plistlib.load(open(os.path.join(d,n),'rb'))\n"
                       "  m=p['message']\n"
                       "  print(n,p['scene'],p['bText'],m['kind'],m['title'],len(m['thumbData']),"
                       "m.get('extInfo',''),len(m.get('fileData',b'')),m.get('webpageUrl',''))\n",
                       folder});
  // A missing python3, a run over 30 seconds or an error exit gives a list of one line with the
  // error output. The caller expects two lines, so this cannot pass as a result.
  if (!py.waitForFinished(30000) || py.exitCode() != 0) return {"python failed: " + QString(py.readAllStandardError())};
  return QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class ShareSheetTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs after each test function and data row. The list of open sheets is shared by the whole
  // process, and some tests require it to be empty, so a sheet left over from one must not reach
  // the next.
  void cleanup() {
    for (auto* s : UIActionSheet::openSheets()) s->dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void layoutPlacesButtonsAboveTheBottom() {
    Host host;
    CustomActionSheet* sheet = host.sheet;
    QCOMPARE(sheet->customViewHeight(), 480.0);
    QCOMPARE(sheet->customView()->geometry(), QRect(0, 0, 320, 480));
    QCOMPARE(sheet->y(), 0);
    // Vertical places are measured from the bottom edge: in a height of 480 the pictures start at
    // 335, the captions at 405 and the cancel button at 430. The moments controls are also
    // measured from the right edge, so that button starts at 320 - 100 = 220 and ends 20 short of
    // the edge.
    QCOMPARE(sheet->chatButton()->geometry(), QRect(20, 480 - 145, 80, 80));
    QCOMPARE(sheet->chatCaption()->geometry(), QRect(15, 480 - 75, 90, 20));
    QCOMPARE(sheet->momentsButton()->geometry(), QRect(320 - 100, 480 - 145, 80, 80));
    QCOMPARE(sheet->momentsCaption()->geometry(), QRect(320 - 108, 480 - 75, 95, 20));
    QCOMPARE(sheet->cancelButton()->geometry(), QRect(20, 480 - 50, 320 - 40, 40));
    QCOMPARE(sheet->chatCaption()->text(), L("WeC_FRI"));
    QCOMPARE(sheet->momentsCaption()->text(), L("WeC_CIR"));
    QCOMPARE(sheet->cancelButton()->text(), L("CANCEL"));
    // The mask keeps only the horizontal centring flag, so the vertical alignment is left open.
    QCOMPARE(sheet->chatCaption()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(sheet->chatCaption()->font().pointSize(), 12);

  }

  // Every size change (a rotation, a pad's split) lays the buttons out again inside the new
  // bounds; no pass adds a second set.
  void layoutFollowsEverySizeChange_data() {
    // The first size in each list is the one the sheet is created with; the later ones are the
    // changes.
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::newRow("portrait to landscape") << QList<QSize>{{320, 480}, {480, 320}};
    QTest::newRow("and back") << QList<QSize>{{320, 480}, {480, 320}, {320, 480}};
    QTest::newRow("pad landscape then portrait") << QList<QSize>{{1024, 768}, {768, 1024}};
    QTest::newRow("small landscape phone") << QList<QSize>{{568, 320}, {320, 568}, {568, 320}};
  }
  void layoutFollowsEverySizeChange() {
    QFETCH(QList<QSize>, sizes);
    Host host(sizes.first());
    CustomActionSheet* sheet = host.sheet;
    for (const QSize& size : sizes) {
      const int passes = sheet->layoutPasses();
      host.view.resize(size);
      QTRY_COMPARE(sheet->size(), size);
      // A new size must cause at least one more layout pass. Sizes equal to the first are excused,
      // because resizing to the size the view already has brings no change; this also excuses the
      // return in "and back", where the geometry checks below still apply.
      QTRY_VERIFY(sheet->layoutPasses() > passes || size == sizes.first());
      const int w = size.width(), h = size.height();
      QCOMPARE(sheet->customView()->geometry(), QRect(0, 0, w, h));
      QCOMPARE(sheet->chatButton()->geometry(), QRect(20, h - 145, 80, 80));
      QCOMPARE(sheet->chatCaption()->geometry(), QRect(15, h - 75, 90, 20));
      QCOMPARE(sheet->momentsButton()->geometry(), QRect(w - 100, h - 145, 80, 80));
      QCOMPARE(sheet->momentsCaption()->geometry(), QRect(w - 108, h - 75, 95, 20));
      QCOMPARE(sheet->cancelButton()->geometry(), QRect(20, h - 50, w - 40, 40));
      // The casts give the list one element type. The controls are placed within customView, which
      // fills the sheet from (0, 0), so their geometry can be compared with the sheet's own
      // rectangle.
      for (QWidget* control : {static_cast<QWidget*>(sheet->chatButton()), static_cast<QWidget*>(sheet->momentsButton()),
                               static_cast<QWidget*>(sheet->cancelButton()), static_cast<QWidget*>(sheet->chatCaption()),
                               static_cast<QWidget*>(sheet->momentsCaption())})
        QVERIFY2(sheet->rect().contains(control->geometry()), qPrintable(control->objectName()));
      // One more pass without a size change must move the existing controls, not create new ones:
      // three buttons and two captions remain.
      sheet->layoutSubviews();
      QCOMPARE(sheet->customView()->findChildren<QPushButton*>().size(), 3);
      QCOMPARE(sheet->customView()->findChildren<QLabel*>().size(), 2);
    }
    // The moved buttons still answer.
    QTest::mouseClick(sheet->momentsButton(), Qt::LeftButton);
    QCOMPARE(host.delegate.indexes, std::vector<int>{CustomActionSheet::kMomentsIndex});
  }

  // An empty name stands for the sheet itself. A click that misses the two pictures counts as
  // cancel, index 0, and that includes a click on a caption.
  void eachControlReportsItsIndexOnce_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("index");
    QTest::newRow("chat picture") << "chatButton" << 1;
    QTest::newRow("moments picture") << "momentsButton" << 2;
    QTest::newRow("cancel button") << "cancelButton" << 0;
    QTest::newRow("dimmed area") << "customView" << 0;
    QTest::newRow("the sheet itself") << "" << 0;
    QTest::newRow("caption (not a button)") << "chatCaption" << 0;
  }
  void eachControlReportsItsIndexOnce() {
    QFETCH(QString, control);
    QFETCH(int, index);
    Host host;
    QWidget* target = host.sheet;
    // A free spot for the large areas: at a height of 480 the topmost control starts at y 335.
    // Smaller targets use their own centre, because (160, 100) would lie outside an 80 by 80
    // button.
    QPoint at(160, 100);
    if (!control.isEmpty()) {
      target = control == "customView" ? host.sheet->customView()
                                       : host.sheet->customView()->findChild<QWidget*>(control);
      QVERIFY(target);
      if (target != host.sheet->customView()) at = target->rect().center();
    }
    // The first click may lead to the target being deleted, so the second one must check that it
    // is still there.
    QPointer<QWidget> guard = target;
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    QCOMPARE(host.delegate.indexes, std::vector<int>{index});
    QVERIFY(UIActionSheet::openSheets().isEmpty());
    QVERIFY(!host.sheet->isVisible());
    // A second tap before the sheet is gone reports nothing more.
    if (guard) QTest::mouseClick(guard, Qt::LeftButton, {}, at);
    // Calls the sharing method directly, without a widget, so the once-only rule has to hold in
    // the sheet itself.
    host.sheet->shareWithWeiX();
    // Written as size_t because QCOMPARE wants both sides to have the same type.
    QCOMPARE(host.delegate.indexes.size(), size_t{1});
  }

  void closingFromOutsideTellsTheDelegateNothing() {
    Host host;
    // Closing by code takes an index but does not report it, unlike a tap on the cancel button. A
    // sharing call after that stays silent too.
    host.sheet->dismissWithClickedButtonIndex(CustomActionSheet::kCancelIndex);
    QVERIFY(UIActionSheet::openSheets().isEmpty());
    host.sheet->shareWithWeiXFriend();
    QVERIFY(host.delegate.indexes.empty());
  }

  // Here -1 stands for "no scene": index 1 gives scene 0, index 2 gives scene 1, and others such
  // as 0 and 3 give none.
  void choicesMapToScenes_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("scene");
    QTest::newRow("cancel") << 0 << -1;
    QTest::newRow("chat") << 1 << 0;
    QTest::newRow("moments") << 2 << 1;
    QTest::newRow("unknown") << 3 << -1;
  }
  void choicesMapToScenes() {
    QFETCH(int, index);
    QFETCH(int, scene);
    QCOMPARE(CustomActionSheet::sceneForButtonIndex(index).value_or(-1), scene);
  }

  void choicesReachTheOutbox() {
    QTemporaryDir home;
    const QString outbox = home.filePath("Outbox");
    // The folder does not exist yet; the test leaves its creation to the kit.
    OutboxShareKit kit(outbox.toStdString());
    // One kit serves three sheets, with cancel in the middle. The files are still numbered 000001
    // and 000002, which shows that cancel writes nothing and uses up no number.
    for (const char* control : {"chatButton", "cancelButton", "momentsButton"}) {
      Host host;
      SharingDelegate sharing(kit);
      host.sheet->setDelegate(&sharing);
      QTest::mouseClick(host.sheet->customView()->findChild<QPushButton*>(control), Qt::LeftButton);
      QCOMPARE(sharing.sent, std::string(control) == "cancelButton" ? std::vector<bool>{} : std::vector<bool>{true});
    }
    const QStringList files = readOutboxWithPython(outbox);
    QCOMPARE(files.size(), 2);
    // The fields follow the print call in readOutboxWithPython: name, scene, bText, kind, title,
    // thumbnail length, extInfo, file length, web address. Empty fields still get their
    // separators, hence the trailing space here and the double space in the second file's line.
    QCOMPARE(files[0], QString("message-000001.plist 0 False appExtension Samblor 3 "
                               "KELDA share info|KELDA20140101120000|12|udid1|cam|admin|pw|0 102400 "));
    QCOMPARE(files[1], QString("message-000002.plist 1 False webPage Samblor 3  0 "
                               "https://web.example/geturl.php?url=abc"));

    // The device login travels in the messages: only the user may read them.
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(outbox).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0700 for the
    // folder, 0600 for the file.
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(outbox + "/message-000001.plist").constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
  }

  void outboxThatCannotBeMadeRefusesTheRequest() {
    QTemporaryDir home;
    // A regular file stands where the parent folder should be. Creating a folder below it fails
    // even for root, which a test based on permissions could not promise.
    const QString blocker = home.filePath("file");
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    OutboxShareKit kit((blocker + "/Outbox").toStdString());
    QVERIFY(!kit.sendReq(SendMessageToMessagingAppReq{}));
  }

  void sharedKitIsTheOutboxUnlessReplaced() {
    QVERIFY(dynamic_cast<OutboxShareKit*>(MessagingShareKit::shared().get()));
    class Refusing : public MessagingShareKit {
     public:
      bool sendReq(const SendMessageToMessagingAppReq&) override { return false; }
    };
    auto refusing = std::make_shared<Refusing>();
    MessagingShareKit::setShared(refusing);
    // The conversion gives both sides the same type for QCOMPARE; two shared pointers are equal
    // when they hold the same object.
    QCOMPARE(MessagingShareKit::shared(), std::shared_ptr<MessagingShareKit>(refusing));
    // Null brings back the default kit. The shared kit belongs to the whole process, so this also
    // keeps the refusing one from staying in place after the test.
    MessagingShareKit::setShared(nullptr);
    QVERIFY(dynamic_cast<OutboxShareKit*>(MessagingShareKit::shared().get()));
  }
};

QTEST_MAIN(ShareSheetTest)
#include "test_manage_share.moc"
