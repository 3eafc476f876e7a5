// The local files screen, the photo browser and the movie player as the user meets them, over a
// data root made by the test with real PNG snapshots and MP4 recordings.
#include <QApplication>
#include <QAudioOutput>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVideoWidget>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/utilities/FileManager.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "ui/kit/Localization.h"
#include "ui/kit/TQToastView.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/FileMgmtController.h"
#include "ui/viewing/MediaPlayController.h"
#include "ui/viewing/PhotoBrowseController.h"
#include "ui/viewing/PhotoPageView.h"

using namespace samblor;
using Table = FileMgmtModel::Table;

namespace {

// A row without a "rowText" label gives an empty string instead of being left out, so positions in
// the result match row numbers. The tests lean on that when they pass indexOf() straight to
// didSelectRow() or setCurrentRow().
QStringList rowTexts(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) {
    auto* label = list->itemWidget(list->item(i))->findChild<QLabel*>("rowText");
    out << (label ? label->text() : QString());
  }
  return out;
}

QString rowDetail(QListWidget* list, int row) {
  auto* label = list->itemWidget(list->item(row))->findChild<QLabel*>("rowDetail");
  return label ? label->text() : QString();
}

// findChildren() searches the whole tree below the host, and a toast counts until it is really
// destroyed. One that was only handed to deleteLater() is still in the list.
QList<TQToastView*> toasts(QWidget* host) { return host->findChildren<TQToastView*>(); }

}  // namespace

// QtTest runs init() and cleanup() around each test function and around each data row, so every
// run starts with an empty data root, a clock of its own and no open alerts. The tests build their
// screens as locals over these members, so the screens are gone before cleanup() releases what
// they refer to.
class ViewingScreensTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<FileManager> files_;
  std::unique_ptr<PicturesFolderAlbum> album_;
  // Time moves only when a test calls advance(), and work waiting on it runs only when the queue
  // is drained, so delays are stepped through rather than slept through.
  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<MainQueue> queue_;

  // The trailing slash lets callers append a file name directly. The channel is written without
  // padding: channel 1 is the folder "1", though the row detail shows it as "01".
  QString photoFolder(const QString& device, int channel) const {
    return QString::fromStdString(files_->photoPath()) + "/" + device + "/" + QString::number(channel) + "/";
  }
  QString recordFolder(const QString& device, int channel) const {
    return QString::fromStdString(files_->recordPath()) + "/" + device + "/" + QString::number(channel) + "/";
  }
  // QVERIFY in a helper returns from the helper only. A failed save marks the test as failed, but
  // the calling test function carries on.
  void makePng(const QString& folder, const QString& name, QColor colour, QSize size = QSize(64, 48)) {
    QDir().mkpath(folder);
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(folder + name, "PNG"));
  }
  // The file is closed when f goes out of scope, so the bytes are on disk by the time the caller
  // builds a screen over them.
  void writeBytes(const QString& folder, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(folder);
    QFile f(folder + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A real recording: the H.264 fixture put into MP4 by ffmpeg.
  bool makeMp4(const QString& folder, const QString& name) {
    // With the variable unset the path starts at the root directory, the fixture is not found and
    // the helper returns false, which the callers turn into a skip instead of a failure.
    QString fixture = qEnvironmentVariable("SAMBLOR_FIXTURES") + "/h264_320x240_3byte.h264";
    if (!QFileInfo::exists(fixture)) return false;
    QDir().mkpath(folder);
    // execute() blocks until ffmpeg ends and returns a negative code if it cannot be started, so a
    // machine without ffmpeg also ends in false. "-c copy" repackages the H.264 stream without
    // encoding it again, and "-nostdin" keeps ffmpeg from reading the terminal the tests run in.
    int rc = QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", fixture, "-c", "copy", folder + name});
    return rc == 0 && QFileInfo(folder + name).size() > 0;
  }
  std::vector<TQFileItem> photoItems(const QString& device) const {
    return files_->getAllPhotosForDevice(device.toStdString());
  }

 private slots:
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    qputenv("SAMBLOR_HOME", home_->path().toUtf8());
    files_ = std::make_unique<FileManager>((home_->path() + "/data").toStdString());
    album_ = std::make_unique<PicturesFolderAlbum>((home_->path() + "/Pictures/Samblor").toStdString());
    clock_ = std::make_unique<ManualClock>();
    queue_ = std::make_unique<MainQueue>(*clock_);
    // The test thread plays the main thread here: it is the one that later calls drain() or
    // runOnce().
    queue_->bindToCurrentThread();
    UIAlertView::installAsUtilityPresenter();
  }

  void cleanup() {
    // An alert left open by a failed test would otherwise be picked up by lastOpenAlert() or
    // counted by openAlerts() in the next one.
    for (auto* a : UIAlertView::openAlerts()) a->dismiss();
    // Objects waiting in deleteLater() are destroyed now, while the queue, clock and file manager
    // still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Released in the reverse order of init(): the queue was built on the clock and so goes before
    // it, and the temporary directory goes last because its destructor removes the files on disk.
    queue_.reset();
    clock_.reset();
    album_.reset();
    files_.reset();
    home_.reset();
  }

  // Walks through the whole screen in one session: both folder pages, a photo folder and its
  // browser, a record folder and its player, then rotation and closing. Each step starts from the
  // state the previous one left, so the order of the blocks matters.
  void filesScreenPagesFoldersAndRows() {
    makePng(photoFolder("Door", 1), "2014_05_07_09_05_03_1.png", Qt::red);
    makePng(photoFolder("Door", 1), "2014_05_07_09_05_04_2.png", Qt::green);
    makePng(photoFolder("Yard", 2), "y.png", Qt::blue);
    QDir().mkpath(QString::fromStdString(files_->photoPath()) + "/EmptyDevice");
    // The size is chosen for the row detail checked further down: 1536000 bytes must read
    // "1536Kb", which holds for 1000 bytes to a Kb; with 1024 it would be 1500.
    writeBytes(recordFolder("Door", 3), "r.mp4", QByteArray(1536000, 'x'));

    UIViewController mainScreen;
    FileMgmtController screen(*files_, *album_, *queue_);
    UINavigationController nav(&mainScreen);
    nav.resize(320, 480);
    nav.show();
    // The clicks and scroll offsets below need a window that is shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    nav.pushViewController(&screen, false);

    QCOMPARE(screen.title(), QString("%1|%2").arg(L("SAMBLOR"), L("Local")));
    QCOMPARE(nav.navigationBar()->rightButton()->text(), L("Delete"));
    QCOMPARE(screen.leftLab()->text(), QString());
    QCOMPARE(screen.rightLab()->text(), L("Records"));
    QCOMPARE(screen.sectionHeader(Table::Photo)->text(), L("Photos"));
    QStringList folders = rowTexts(screen.photoTable());
    // The order in which folders are listed is not part of the check, so the names are sorted
    // before comparing.
    folders.sort();
    QCOMPARE(folders, QStringList({"Door", "Yard"}));  // the empty folder is not listed
    // Only the table of the current page is filled. The records table stays empty until its page
    // is shown, and the photo table is emptied in turn after the swipe.
    QCOMPARE(screen.recordTable()->count(), 0);
    // Before a folder is opened the browser's list already holds the photos of all devices: two
    // from Door and one from Yard.
    QCOMPARE(screen.photoBrowseController()->photos()->size(), size_t(3));

    // Swipe to the records and back.
    QTest::mouseClick(screen.rightLab(), Qt::LeftButton);
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kRecordFolders);
    // Page 1 starts one screen width into the pager, so its offset equals the width.
    QCOMPARE(screen.scroll()->horizontalScrollBar()->value(), screen.width());
    QCOMPARE(screen.leftLab()->text(), L("Photos"));
    QCOMPARE(screen.rightLab()->text(), QString());
    QCOMPARE(rowTexts(screen.recordTable()), QStringList({"Door"}));
    QCOMPARE(screen.photoTable()->count(), 0);
    // The user leaves the pager half-way: it snaps to the page the offset falls in.
    screen.scroll()->horizontalScrollBar()->setValue(screen.width() / 2);
    // Setting the scroll bar is no gesture, so the end of the movement is reported by hand. At a
    // width of 320 the offset is 160, exactly half a page, and that still belongs to page 0.
    screen.scrollViewDidEndDecelerating();
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kPhotoFolders);
    QCOMPARE(screen.scroll()->horizontalScrollBar()->value(), 0);
    // A sideways drag over a table swipes too, and is no tap on a row.
    auto drag = [](QListWidget* list, int fromX, int toX) {
      // The pointer travels 240 pixels sideways and only 4 down, which makes it a clear horizontal
      // drag. Both events go to the viewport, where a list widget receives its mouse input.
      QTest::mousePress(list->viewport(), Qt::LeftButton, {}, QPoint(fromX, 30));
      QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(toX, 34));
    };
    drag(screen.photoTable(), 280, 40);
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kRecordFolders);
    drag(screen.recordTable(), 40, 280);
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kPhotoFolders);
    // Had the drag also counted as a tap, a folder opened through the event loop would show up
    // here, so the same state is checked again after the events have run.
    QCoreApplication::processEvents();
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kPhotoFolders);

    // Open Door's photos: paging is off, the hint labels are empty, the title names the folder.
    int door = rowTexts(screen.photoTable()).indexOf("Door");
    // visualItemRect() is in viewport coordinates, so the click has to go to the viewport and not
    // to the table itself.
    QRect doorRow = screen.photoTable()->visualItemRect(screen.photoTable()->item(door));
    QTest::mouseClick(screen.photoTable()->viewport(), Qt::LeftButton, {}, doorRow.center());
    // Polled, as the folder may open only once the event loop has run after the click.
    QTRY_COMPARE(screen.model().currentFileType(), FileMgmtModel::kPhotoFiles);
    QCOMPARE(screen.title(), QString("Door"));
    QCOMPARE(nav.navigationBar()->titleLabel()->text(), QString("Door"));
    QCOMPARE(screen.leftLab()->text(), QString());
    QCOMPARE(screen.rightLab()->text(), QString());
    QCOMPARE(screen.photoTable()->count(), 2);
    QVERIFY(rowDetail(screen.photoTable(), 0).startsWith("Door, channel: 01, size: "));
    // Inside a folder every way to the other page must fail: the call, the scroll bar and the
    // drag. The offset stays 0 and the file list stays open.
    screen.scrollToPage(1);
    screen.scroll()->horizontalScrollBar()->setValue(screen.width());
    QCOMPARE(screen.scroll()->horizontalScrollBar()->value(), 0);
    drag(screen.photoTable(), 280, 40);
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kPhotoFiles);

    // A photo opens in the browser at its index, named.
    screen.didSelectRow(Table::Photo, 1);
    auto* browser = screen.photoBrowseController();
    QCOMPARE(nav.topViewController(), browser);
    QCOMPARE(browser->currentPage(), 1);
    // The browser's list and the table must share one order, since row 1 is opened as page 1.
    QCOMPARE(browser->fileNameLabel()->text(), rowTexts(screen.photoTable())[1]);
    nav.popViewControllerAnimated(false);
    QCOMPARE(nav.topViewController(), &screen);
    // Coming back from the browser returns to the open folder and not to the folder list.
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kPhotoFiles);
    QCOMPARE(screen.photoTable()->count(), 2);

    // Back to the folders, then the screen closes.
    nav.navigationBar()->leftButton()->click();
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kPhotoFolders);
    QCOMPARE(screen.title(), QString("%1|%2").arg(L("SAMBLOR"), L("Local")));
    QCOMPARE(screen.rightLab()->text(), L("Records"));

    // Records: open, play, come back.
    screen.scrollToPage(1);
    screen.didSelectRow(Table::Record, 0);
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kRecordFiles);
    // The channel is padded to two digits, and 1536000 bytes are shown as 1536Kb.
    QCOMPARE(rowDetail(screen.recordTable(), 0), QString("Door, channel: 03, size: 1536Kb"));
    screen.didSelectRow(Table::Record, 0);
    QCOMPARE(nav.topViewController(), screen.mediaPlayController());
    screen.mediaPlayController()->backFileView();
    QCOMPARE(nav.topViewController(), &screen);
    QCOMPARE(screen.recordTable()->count(), 1);
    QCOMPARE(screen.leftLab()->text(), QString());
    QCOMPARE(screen.rightLab()->text(), QString());
    // Has the same effect as the left bar button inside a folder: one level up, with the screen
    // still open and still on the records page.
    screen.closeButtonTapped();
    QCOMPARE(screen.model().currentFileType(), FileMgmtModel::kRecordFolders);
    QCOMPARE(screen.leftLab()->text(), L("Photos"));

    // Turning lays the pager out for the new width and keeps the page; upside down is refused.
    nav.resize(480, 320);
    QCOMPARE(screen.width(), 480);
    // The two pages lie side by side, so the content is 2 x 480 = 960 wide and the records page
    // starts at 480. The offset has to move from 320 to 480 as well, or the pager would rest
    // between the pages.
    QCOMPARE(screen.scroll()->widget()->width(), 960);
    QCOMPARE(screen.scroll()->horizontalScrollBar()->value(), 480);
    QCOMPARE(screen.recordTable()->parentWidget()->geometry().x(), 480);
    QVERIFY(screen.shouldAutorotateTo(InterfaceOrientation::LandscapeRight));
    QVERIFY(!screen.shouldAutorotateTo(InterfaceOrientation::PortraitUpsideDown));

    // At the folder level the same button closes the screen, whereas inside a folder it only went
    // up one level.
    nav.navigationBar()->leftButton()->click();
    QTRY_COMPARE(nav.topViewController(), &mainScreen);
  }

  // Covers the ways to delete, by call, by the Delete key and by the row's button, and checks each
  // time that the disk, the table and the browser's list agree.
  void filesScreenEditAndDelete() {
    makePng(photoFolder("Door", 1), "a.png", Qt::red);
    makePng(photoFolder("Door", 1), "b.png", Qt::green);
    makePng(photoFolder("Door", 1), "c.png", Qt::green);
    makePng(photoFolder("Yard", 1), "y.png", Qt::blue);
    FileMgmtController screen(*files_, *album_, *queue_);
    UINavigationController nav(&screen);
    nav.resize(320, 480);
    nav.show();

    nav.navigationBar()->rightButton()->click();
    QCOMPARE(nav.navigationBar()->rightButton()->text(), L("Cancel_Button"));
    QVERIFY(screen.model().isEditing());
    auto* firstDelete = screen.photoTable()->itemWidget(screen.photoTable()->item(0))->findChild<QPushButton*>("rowDelete");
    // isHidden() looks at the button's own state and not at whether its parents are on screen.
    QVERIFY(firstDelete && !firstDelete->isHidden());
    nav.navigationBar()->rightButton()->click();
    QCOMPARE(nav.navigationBar()->rightButton()->text(), L("Delete"));
    // The pointer was taken before editing was switched off, so this relies on the row widgets
    // being kept, not rebuilt, when the mode changes.
    QVERIFY(firstDelete->isHidden());

    // A file that cannot be removed keeps its row, and the user is told.
    screen.didSelectRow(Table::Photo, rowTexts(screen.photoTable()).indexOf("Door"));
    QCOMPARE(screen.photoTable()->count(), 3);
    QString gone = rowTexts(screen.photoTable())[0];
    // The file is removed behind the screen's back, so the screen still lists it but its own
    // attempt to delete it has to fail.
    QVERIFY(QFile::remove(photoFolder("Door", 1) + gone));
    screen.commitDeleteRow(Table::Photo, 0);
    QCOMPARE(screen.photoTable()->count(), 3);
    // The browser's list must keep the photo together with the table, or row numbers and page
    // numbers would no longer match.
    QCOMPARE(screen.photoBrowseController()->photos()->size(), size_t(3));
    QCOMPARE(toasts(&screen).size(), 1);
    QCOMPARE(toasts(&screen)[0]->text(), L("DELETE_FAILED"));

    // A removable one goes from disk, the table and the browser's list; the table, read again,
    // drops the file that vanished as well.
    QString other = rowTexts(screen.photoTable())[1];
    // Both names are read before the delete, because the rows move up afterwards.
    QString kept = rowTexts(screen.photoTable())[2];
    screen.commitDeleteRow(Table::Photo, 1);
    QVERIFY(!QFileInfo::exists(photoFolder("Door", 1) + other));
    // Of three photos one was deleted here and one had vanished earlier, which leaves 1.
    QCOMPARE(screen.photoBrowseController()->photos()->size(), size_t(1));
    QCOMPARE(rowTexts(screen.photoTable()), QStringList({kept}));

    // The Delete key asks first; the second button keeps the file.
    screen.photoTable()->setCurrentRow(0);
    QTest::keyClick(screen.photoTable(), Qt::Key_Delete);
    auto* ask = UIAlertView::lastOpenAlert();
    QVERIFY(ask);
    QCOMPARE(ask->message(), L("DELETEPhoto_MSG"));
    ask->pressButton(1);
    QCOMPARE(rowTexts(screen.photoTable()), QStringList({kept}));
    QVERIFY(QFileInfo::exists(photoFolder("Door", 1) + kept));

    // A folder row goes with everything in it, but only once the user said so.
    screen.closeButtonTapped();
    int yard = rowTexts(screen.photoTable()).indexOf("Yard");
    // indexOf() gives -1 for a missing name, and setCurrentRow(-1) would select nothing.
    QVERIFY(yard >= 0);
    screen.photoTable()->setCurrentRow(yard);
    QTest::keyClick(screen.photoTable(), Qt::Key_Delete);
    // Pressing the key must only open the question; the folder is still there until a button is
    // chosen.
    QVERIFY(QFileInfo::exists(QString::fromStdString(files_->photoPath()) + "/Yard"));
    ask = UIAlertView::lastOpenAlert();
    QVERIFY(ask);
    QCOMPARE(ask->title(), QString());
    QCOMPARE(ask->message(), L("DELETEFolder_MSG"));
    QCOMPARE(ask->buttonTitleAtIndex(0), L("Delete"));
    QCOMPARE(ask->buttonTitleAtIndex(1), L("CANCEL"));
    ask->pressButton(1);
    QVERIFY(QFileInfo::exists(QString::fromStdString(files_->photoPath()) + "/Yard"));
    QVERIFY(rowTexts(screen.photoTable()).contains("Yard"));
    // The row is not selected again: after a refused delete, Yard has to be still the current row.
    QTest::keyClick(screen.photoTable(), Qt::Key_Delete);
    UIAlertView::lastOpenAlert()->pressButton(0);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(files_->photoPath()) + "/Yard"));
    QVERIFY(!rowTexts(screen.photoTable()).contains("Yard"));

    // An answer given after the tables changed deletes nothing it did not ask about.
    makePng(photoFolder("Yard", 1), "y.png", Qt::blue);
    // The folder was made while the screen was open, and appearing again is what makes the tables
    // read the disk anew.
    screen.viewWillAppear(false);
    screen.photoTable()->setCurrentRow(rowTexts(screen.photoTable()).indexOf("Yard"));
    QTest::keyClick(screen.photoTable(), Qt::Key_Delete);
    // The question is about Yard, which then disappears before the answer. If Yard was listed
    // above Door, Door has moved into its row, so an answer tied to a bare row number would delete
    // the wrong folder.
    ask = UIAlertView::lastOpenAlert();
    QVERIFY(QDir(QString::fromStdString(files_->photoPath()) + "/Yard").removeRecursively());
    screen.viewWillAppear(false);
    ask->pressButton(0);
    QCOMPARE(rowTexts(screen.photoTable()), QStringList({"Door"}));
    QVERIFY(QFileInfo::exists(QString::fromStdString(files_->photoPath()) + "/Door"));

    // The row's own delete button while editing.
    nav.navigationBar()->rightButton()->click();
    // Looked up after editing was switched on, and row 0 is Door because it is the only folder
    // left.
    auto* doorDelete = screen.photoTable()->itemWidget(screen.photoTable()->item(0))->findChild<QPushButton*>("rowDelete");
    QVERIFY(doorDelete && doorDelete->isVisibleTo(&screen));
    QTest::mouseClick(doorDelete, Qt::LeftButton);
    // Polled, since the row may be removed only after the button's click has been handled.
    QTRY_COMPARE(screen.photoTable()->count(), 0);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(files_->photoPath()) + "/Door"));
  }

  void filesScreenHostileFolderNames() {
    // Folder names as the recorder made them from hostile device names stay inside the folders.
    const QString hostile = QString::fromStdString(FileManager::folderNameForDevice("../../etc/<b>x</b>"));
    // Without a slash the name is a single path component, so the ".." parts in it cannot lead to
    // another directory.
    QVERIFY(!hostile.contains('/'));
    makePng(photoFolder(hostile, 1), "p.png", Qt::red);
    // A marker in the temporary home, above the data folder: a delete that climbed out of the
    // photo folder could take it along.
    writeBytes(home_->path() + "/", "keep.txt", "keep");
    FileMgmtController screen(*files_, *album_, *queue_);
    UINavigationController nav(&screen);
    nav.resize(320, 480);
    nav.show();
    QCOMPARE(rowTexts(screen.photoTable()), QStringList({hostile}));  // shown as plain text
    screen.didSelectRow(Table::Photo, 0);
    QCOMPARE(screen.photoTable()->count(), 1);
    screen.commitDeleteRow(Table::Photo, 0);
    QCOMPARE(screen.photoTable()->count(), 0);
    screen.closeButtonTapped();
    // The first delete removed the photo inside the folder, this one removes the folder row
    // itself. The photo root above it must remain, which is checked below.
    screen.commitDeleteRow(Table::Photo, 0);
    QVERIFY(QFileInfo::exists(home_->path() + "/keep.txt"));
    QVERIFY(QFileInfo::exists(QString::fromStdString(files_->photoPath())));
    QCOMPARE(screen.photoTable()->count(), 0);
  }

  // Deleting shifts the photos behind the gap down by one. With p0, p1 and p2, deleting page 2
  // falls back to page 1, p1; deleting page 0 stays on 0, where p1 has moved in. With a single
  // photo nothing is left to show, so the browser closes and nameAfter is not used.
  void browserDeletesWithTheAlert_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("currentAfter");
    QTest::addColumn<QString>("nameAfter");
    QTest::addColumn<bool>("pops");
    QTest::newRow("the only photo") << 1 << 0 << 0 << QString() << true;
    QTest::newRow("the last of three") << 3 << 2 << 1 << QString("p1.png") << false;
    QTest::newRow("the first of three") << 3 << 0 << 0 << QString("p1.png") << false;
  }

  void browserDeletesWithTheAlert() {
    QFETCH(int, count);
    QFETCH(int, current);
    QFETCH(int, currentAfter);
    QFETCH(QString, nameAfter);
    QFETCH(bool, pops);
    for (int i = 0; i < count; ++i) makePng(photoFolder("Door", 1), QString("p%1.png").arg(i), QColor(40 * i, 0, 0));
    auto items = photoItems("Door");
    // Sorted by name so that page i is "pi.png", which the expected names in the data rows depend
    // on.
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.name < b.name; });
    // The test keeps its own handle on the list given to the browser, so it can see that a delete
    // changes the shared list and not a private copy.
    auto list = makeFileItemList(items);

    UIViewController root;
    PhotoBrowseController browser(*files_, *album_, *queue_);
    UINavigationController nav(&root);
    nav.resize(320, 480);
    nav.show();
    browser.setPhotos(list);
    browser.setCurrentPage(current);
    nav.pushViewController(&browser, false);
    QCOMPARE(browser.fileNameLabel()->text(), QString("p%1.png").arg(current));
    QCOMPARE(browser.saveButton()->text(), L("SavetoPhoto"));
    // The pages leave 44 pixels free at the top and 44 at the bottom, hence the height less 88.
    QCOMPARE(browser.flowView()->geometry(), QRect(0, 44, browser.width(), browser.height() - 88));
    QCOMPARE(browser.flowView()->minimumPageAlpha(), 0.6);
    QCOMPARE(browser.flowView()->minimumPageScale(), 0.96);
    if (count == 1) {  // turning gives the pages the new frame
      nav.resize(480, 320);
      QCOMPARE(browser.flowView()->geometry(), QRect(0, 44, browser.width(), browser.height() - 88));
      // A page that is already built has to be resized too, not only the view around it.
      QCOMPARE(browser.flowView()->cellForIndex(0)->width(), browser.width());
      QVERIFY(!browser.shouldAutorotateTo(InterfaceOrientation::PortraitUpsideDown));
    }

    // The second button keeps the photo.
    browser.deleteCurrentImage();
    auto* alert = UIAlertView::lastOpenAlert();
    QVERIFY(alert);
    QCOMPARE(alert->title(), QString());
    QCOMPARE(alert->message(), L("DELETEPhoto_MSG"));
    QCOMPARE(alert->buttonTitleAtIndex(0), L("Delete"));
    QCOMPARE(alert->buttonTitleAtIndex(1), L("CANCEL"));
    // The refused question must leave the list and the file alone; the same photo is then asked
    // about again and really deleted.
    alert->pressButton(1);
    QCOMPARE(list->size(), size_t(count));
    QVERIFY(QFileInfo::exists(photoFolder("Door", 1) + QString("p%1.png").arg(current)));

    // The first deletes.
    browser.deleteCurrentImage();
    UIAlertView::lastOpenAlert()->pressButton(0);
    QVERIFY(!QFileInfo::exists(photoFolder("Door", 1) + QString("p%1.png").arg(current)));
    QCOMPARE(list->size(), size_t(count - 1));  // the files screen's list too
    QCOMPARE(toasts(&browser).size(), 1);
    QCOMPARE(toasts(&browser)[0]->text(), L("DeleteSusccess"));
    if (pops) {
      // Checked without moving the clock: when the list runs empty the browser closes as part of
      // the answer, not after the delete animation.
      QCOMPARE(nav.topViewController(), &root);
      return;
    }
    // The move to the next photo waits for the animation's length on the manual clock, so the time
    // has to be advanced first and the queue drained after it.
    clock_->advance(PhotoBrowseController::kDeleteAnimation);
    queue_->drain();
    QCOMPARE(browser.currentPage(), currentAfter);
    QCOMPARE(browser.fileNameLabel()->text(), nameAfter);
    auto* page = qobject_cast<PhotoPageView*>(browser.flowView()->cellForIndex(currentAfter));
    QVERIFY(page);
    // The page's own file is compared as well as the label, since the two could disagree if the
    // pages were not loaded again after the list shrank.
    QCOMPARE(QFileInfo(page->file()).fileName(), nameAfter);
    QVERIFY(!page->image().isNull());
  }

  void browserPagesAndSaving() {
    makePng(photoFolder("Door", 1), "a.png", Qt::red);
    // The bytes open with the PNG signature, so neither the name nor the start of the file gives
    // it away; only decoding the picture fails.
    writeBytes(photoFolder("Door", 1), "b.png", "\x89PNG\r\n\x1a\n broken");  // not a picture
    auto items = photoItems("Door");
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.name < b.name; });
    PhotoBrowseController browser(*files_, *album_, *queue_);
    browser.resize(320, 480);
    browser.setPhotos(makeFileItemList(items));
    browser.setCurrentPage(0);
    // There is no navigation controller in this test, so the steps it would take are made by hand:
    // load the view, then announce that it will appear.
    browser.loadViewIfNeeded();
    browser.viewWillAppear(false);
    browser.show();
    QCOMPARE(browser.flowView()->numberOfPages(), 2);

    browser.saveCurrentImageToPhotoAlbum();
    QVERIFY(QFileInfo::exists(home_->path() + "/Pictures/Samblor/a.png"));
    QCOMPARE(toasts(&browser).size(), 1);
    QCOMPARE(toasts(&browser)[0]->text(), L("Saved"));

    // Scroll to the broken one: an empty page with a message; it is not saved and no toast shows.
    QTest::keyClick(browser.flowView(), Qt::Key_Right);
    QCOMPARE(browser.currentPage(), 1);
    QCOMPARE(browser.fileNameLabel()->text(), QString("b.png"));
    auto* page = qobject_cast<PhotoPageView*>(browser.flowView()->cellForIndex(1));
    QVERIFY(page);
    QVERIFY(page->image().isNull());
    QCOMPARE(page->message(), L("ImageUnreadable"));
    // Time goes in two steps, each followed by a drain, so that work queued when the first second
    // ends gets its own second to run out.
    for (int step = 0; step < 2; ++step) {  // shown, then faded out
      clock_->advance(std::chrono::seconds(1));
      queue_->drain();
    }
    // The faded toast may still be a child waiting for deletion. It has to be destroyed first, or
    // the count of 0 below would not tell whether the broken photo raised a new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    browser.saveCurrentImageToPhotoAlbum();
    QVERIFY(!QFileInfo::exists(home_->path() + "/Pictures/Samblor/b.png"));
    QCOMPARE(toasts(&browser).size(), 0);
    // No page past the end; a missing file shows an empty page too.
    QTest::keyClick(browser.flowView(), Qt::Key_Right);
    QCOMPARE(browser.currentPage(), 1);
    QVERIFY(QFile::remove(photoFolder("Door", 1) + "a.png"));
    QTest::keyClick(browser.flowView(), Qt::Key_Left);
    QCOMPARE(browser.currentPage(), 0);
    // The page could still hold the picture read earlier. Reloading makes it go back to the file,
    // which is gone by now.
    browser.flowView()->reloadData();
    QVERIFY(qobject_cast<PhotoPageView*>(browser.flowView()->cellForIndex(0))->image().isNull());

    // An empty list has no pages, and every action is refused quietly.
    browser.setPhotos(makeFileItemList());
    browser.setCurrentPage(-1);
    browser.viewWillAppear(false);
    QCOMPARE(browser.flowView()->numberOfPages(), 0);
    QCOMPARE(browser.fileNameLabel()->text(), QString());
    browser.saveCurrentImageToPhotoAlbum();
    browser.deleteCurrentImage();
    // Deleting still asks when the list is empty; it is the confirmed answer that finds nothing to
    // delete and shows no toast.
    UIAlertView::lastOpenAlert()->pressButton(0);
    QCOMPARE(toasts(&browser).size(), 0);
  }

  // Takes one player through indexes out of range, a save, full screen, repeated opening and a
  // damaged file.
  void playerStatesAndSaving() {
    const QString folder = recordFolder("Door", 1);
    if (!makeMp4(folder, "good.mp4")) QSKIP("needs ffmpeg and the H.264 fixture (scripts/fixtures.sh)");
    // The length 12 is given because the data starts with zero bytes, where a plain C string would
    // end. The literal is split after \x18 because the "f" that follows is a hex digit and would
    // be read as part of the escape.
    writeBytes(folder, "bad.mp4", QByteArray("\0\0\0\x18" "ftypisom", 12) + QByteArray(500, '\x7f'));
    auto items = files_->getAllRecordsForDevice("Door");
    // After sorting, index 0 is the damaged file and index 1 the good one.
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.name < b.name; });  // bad, good
    auto list = makeFileItemList(items);

    UIViewController root;
    MediaPlayController player(*album_, *queue_);
    UINavigationController nav(&root);
    nav.resize(320, 480);
    nav.show();
    player.setRecords(list);
    QCOMPARE(player.player()->source(), QUrl());
    // The list has two records, so index 5 must be refused and the source stay empty.
    player.playRecordAtIndex(5);
    QCOMPARE(player.player()->source(), QUrl());  // nothing played
    nav.pushViewController(&player, false);
    QCOMPARE(nav.navigationBar()->leftButton()->text(), L("NAV_BAR_TITLE"));
    QCOMPARE(nav.navigationBar()->rightButton()->text(), L("SavetoPhoto"));
    QCOMPARE(player.videoView()->parentWidget(), &player);

    player.playRecordAtIndex(1);
    QCOMPARE(player.player()->source(), QUrl::fromLocalFile(folder + "good.mp4"));
    // A refused index must not disturb the recording that is already open.
    player.playRecordAtIndex(-1);
    QCOMPARE(player.player()->source(), QUrl::fromLocalFile(folder + "good.mp4"));

    // Save: the real MP4 goes to the album with a toast.
    nav.navigationBar()->rightButton()->click();
    // The save reports back through queue_, which nothing else runs here, so each poll also runs
    // the queue once. The extra parentheses keep the comma from splitting the macro's arguments.
    QTRY_VERIFY_WITH_TIMEOUT((queue_->runOnce(), player.savesPending() == 0), 20000);
    {
      QFile original(folder + "good.mp4"), saved(home_->path() + "/Pictures/Samblor/good.mp4");
      QVERIFY(original.open(QIODevice::ReadOnly) && saved.open(QIODevice::ReadOnly));
      // The whole contents are compared, so a save cut short would be noticed even though the file
      // exists.
      QCOMPARE(saved.readAll(), original.readAll());
    }
    QCOMPARE(toasts(&player).size(), 1);
    QCOMPARE(toasts(&player)[0]->text(), L("Saved"));

    // Full screen stops rotation; leaving it allows rotation again.
    QVERIFY(player.shouldAutorotateTo(InterfaceOrientation::LandscapeLeft));
    QVERIFY(!player.shouldAutorotateTo(InterfaceOrientation::PortraitUpsideDown));
    player.setFullScreen(true);
    QVERIFY(!player.canRotate());
    QVERIFY(!player.shouldAutorotateTo(InterfaceOrientation::LandscapeLeft));
    player.setFullScreen(false);
    QVERIFY(player.canRotate());
    // Leaving full screen has to put the video view back into the player, filling its width.
    QCOMPARE(player.videoView()->parentWidget(), &player);
    QCOMPARE(player.videoView()->geometry().width(), player.width());

    // Opened three times, then a damaged file: one alert.
    for (int i = 0; i < 3; ++i) {
      // If each opening connected one more error handler, the damaged file below would raise
      // several alerts instead of one.
      nav.popViewControllerAnimated(false);
      player.playRecordAtIndex(1);
      nav.pushViewController(&player, false);
    }
    auto errorAlerts = [] {
      int n = 0;
      for (auto* a : UIAlertView::openAlerts()) {
        if (a->messageKey() == "playerrordetail" && a->title() == L("playerror")) ++n;
      }
      return n;
    };
    QCOMPARE(errorAlerts(), 0);
    player.playRecordAtIndex(0);
    // First waits for any alert, then lets another half second pass before counting. Waiting
    // directly for a count of 1 would succeed at the first alert and miss a second one arriving
    // later.
    QTRY_VERIFY_WITH_TIMEOUT(errorAlerts() > 0, 10000);
    QTest::qWait(500);  // any further reports of the same failure
    QCOMPARE(errorAlerts(), 1);
    player.playbackDidFinishWithError();  // a second report of the same failure
    // Counts all open alerts, not only those for playback errors, so a repeated report may not
    // open a different one either.
    QCOMPARE(UIAlertView::openAlerts().size(), 1);
  }

  // Needs a media back end that can really play. Where there is none the test is skipped, as that
  // says nothing about the player screen.
  void playerPlaysARecording() {
    const QString folder = recordFolder("Door", 1);
    if (!makeMp4(folder, "good.mp4")) QSKIP("needs ffmpeg and the H.264 fixture (scripts/fixtures.sh)");
    MediaPlayController player(*album_, *queue_);
    player.resize(320, 480);
    player.show();
    player.loadViewIfNeeded();
    player.viewWillAppear(false);
    player.setRecords(makeFileItemList(files_->getAllRecordsForDevice("Door")));
    player.playRecordAtIndex(0);
    // Waits at most 100 x 50 ms = 5 s, and ends early as soon as the position moves or an error is
    // reported.
    for (int i = 0; i < 100 && player.player()->error() == QMediaPlayer::NoError && player.player()->position() <= 0;
         ++i) {
      QTest::qWait(50);
    }
    if (player.player()->error() != QMediaPlayer::NoError || player.player()->position() <= 0) {
      QSKIP(qPrintable("Qt's media back end cannot play here headless: " + player.player()->errorString()));
    }
    QCOMPARE(UIAlertView::openAlerts().size(), 0);
    // The limit is below the clip's 4 s, so a duration that is slightly off does not fail the
    // test.
    QVERIFY(player.player()->duration() >= 3000);  // the 4 s clip
    QCOMPARE(player.player()->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY(player.player()->hasVideo());
  }

  void playerSavesOffTheMainThreadAndTellsTheOutcome_data() {
    QTest::addColumn<bool>("albumUsable");
    QTest::newRow("saved") << true;
    QTest::newRow("album folder cannot be made") << false;
  }

  // Checks that the copy runs on another thread while its outcome, good or bad, comes back as
  // exactly one toast.
  void playerSavesOffTheMainThreadAndTellsTheOutcome() {
    QFETCH(bool, albumUsable);
    const QString folder = recordFolder("Door", 1);
    if (!makeMp4(folder, "good.mp4")) QSKIP("needs ffmpeg and the H.264 fixture (scripts/fixtures.sh)");
    // "blocker" is a plain file, so no folder can be made below it. Unlike a folder without write
    // permission, this also fails for a user with full rights.
    writeBytes(home_->path() + "/", "blocker", "x");
    const QString albumFolder = albumUsable ? home_->path() + "/Album" : home_->path() + "/blocker/Album";
    // Counts the calls and notes their thread, then hands over to the real save. It is declared
    // before the player, so it is destroyed after it and outlives any save the player still has
    // running.
    struct ThreadAlbum : PicturesFolderAlbum {
      using PicturesFolderAlbum::PicturesFolderAlbum;
      // Atomic because saveVideo() changes them on the saving thread while the test reads them on
      // its own.
      std::atomic<int> onMainThread{0}, saves{0};
      // Set when the album is constructed, which happens on the test's thread.
      const std::thread::id mainThread = std::this_thread::get_id();
      std::string saveVideo(const std::string& path) override {
        if (std::this_thread::get_id() == mainThread) ++onMainThread;
        ++saves;
        return PicturesFolderAlbum::saveVideo(path);
      }
    } album(albumFolder.toStdString());
    MediaPlayController player(album, *queue_);
    player.resize(320, 480);
    player.setRecords(makeFileItemList(files_->getAllRecordsForDevice("Door")));
    player.playRecordAtIndex(0);
    player.saveRecordToPhotoAlbum();
    // This relies on the save being counted as pending before saveRecordToPhotoAlbum() returns;
    // otherwise the wait would end at once and the checks would come too early.
    QTRY_VERIFY_WITH_TIMEOUT((queue_->runOnce(), player.savesPending() == 0), 20000);
    // One attempt in both cases: a failed save is reported and not tried again.
    QCOMPARE(album.saves.load(), 1);
    QCOMPARE(album.onMainThread.load(), 0);
    QCOMPARE(toasts(&player).size(), 1);
    QCOMPARE(toasts(&player)[0]->text(), L(albumUsable ? "Saved" : "SaveFailed"));
    QCOMPARE(QFileInfo::exists(albumFolder + "/good.mp4"), albumUsable);
  }

  // A recording that is only text despite its name is not copied to the album, and neither that
  // nor saving before anything was opened shows a toast.
  void playerRefusesAnIncompatibleSave() {
    writeBytes(recordFolder("Door", 1), "notmp4.mp4", "plain text");
    MediaPlayController player(*album_, *queue_);
    player.resize(320, 480);
    player.setRecords(makeFileItemList(files_->getAllRecordsForDevice("Door")));
    player.saveRecordToPhotoAlbum();  // nothing opened yet
    player.playRecordAtIndex(0);
    player.saveRecordToPhotoAlbum();
    QVERIFY(!QFileInfo::exists(home_->path() + "/Pictures/Samblor/notmp4.mp4"));
    QCOMPARE(toasts(&player).size(), 0);
  }
};

// Written out instead of using QTEST_MAIN because the process has to end through _Exit(). The
// inner block destroys the test object and the application normally before that happens.
int main(int argc, char** argv) {
  int rc;
  {
    QApplication application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);  // as QTEST_MAIN does
    ViewingScreensTest test;
    // qExec() returns 0 when everything passed and a non-zero value otherwise, which becomes the
    // exit code of the process.
    rc = QTest::qExec(&test, argc, argv);
  }
  // Qt's PulseAudio engine (made by the player's audio output) can trip an assertion of the
  // PulseAudio main loop while global objects are torn down at exit; every result is in by then.
  std::fflush(nullptr);
  // _Exit() runs no static destructors or atexit handlers, and need not write out buffered
  // streams. The flush before it keeps the last test results from being lost when the output goes
  // to a file or a pipe.
  std::_Exit(rc);
}
#include "test_viewing_screens.moc"
