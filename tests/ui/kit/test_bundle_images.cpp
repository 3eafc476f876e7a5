// The application's images: every name the sources ask for, and every name of the screens'
// image sets, is served by a file under resources/ that loads, has a size and is not blank; the
// loader serves "name.png" from an SVG drawing, prefers a stored PNG, and refuses names that
// would leave the folder. With SAMBLOR_CONTACT_SHEET=<file.png> it also writes a contact sheet.
#include <QDirIterator>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

#include "base/datamodel/FriendsManage.h"
#include "device/TQDeviceManager.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/CustomActionSheet.h"
#include "ui/manage/FriendsViewController.h"
#include "ui/manage/HelpViewController.h"
#include "ui/manage/MoreViewController.h"

using namespace samblor;

namespace {

// Names the screens use by set (control bar, switch, menu, help pages, share sheet, tiles...).
const QStringList kNamedSets = {
    // tiles, lists and states
    "dev.png", "device_im.png", "icon_state.png", "icon_state2.png", "icon_state3.png", "Icon.png", "icon.png",
    // bars and backgrounds
    "Navigation_Bar.png", "titleBackGround.png", "tab_bar.png", "line2.png", "toastbkg.png", "heng.png",
    "maotouying.png", "click9.png", "box.png", "box_enter.png", "redbutton.png", "btn_cancel",
    // bar buttons
    "btn_back.png", "back.png", "btn_menu.png", "twocode.png", "wlanlogo.png",
    // control bar: normal and selected looks
    "talk.png", "talk1.png", "voice.png", "voice1.png", "camera.png", "camera1.png", "record.png", "record1.png",
    "zoom_inc.png", "zoom_inc1.png", "zoom_dec.png", "zoom_dec1.png", "focus_inc.png", "focus_inc1.png",
    "focus_dec.png", "focus_dec1.png", "iris_inc.png", "iris_inc1.png", "iris_dec.png", "iris_dec1.png",
    "btn_tab_nor.png", "btn_tab_select.png", "voicestatus.png", "talkstatus.png",
    // switch
    "switch_bg.png", "switch_bg_click.png",
    // More menu
    "device_list.png", "message.png", "file.png", "icon_ReplayTheater.png", "icon_sitting.png", "help.png",
    "logout.png",
    // files, friends, search form
    "file_icon.png", "select.png", "noselect.png", "check.png",
    // share sheet
    "weixicon.png", "weixf_logo.png",
    // help pages
    "help1.png", "help2.png", "help3.png",
};

// Files the application writes at run time, not bundle images.
const QSet<QString> kRuntimeFiles = {"lastframe.png"};

QStringList namesInSources() {
  QStringList names;
  static const QRegularExpression literal(R"re("([A-Za-z0-9_]+\.(?:png|jpg))")re");
  QDirIterator it(QStringLiteral(SAMBLOR_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.readAll());
    for (auto m = literal.globalMatch(text); m.hasNext();) {
      const QString name = m.next().captured(1);
      if (!kRuntimeFiles.contains(name) && !names.contains(name)) names << name;
    }
  }
  return names;
}

QStringList allNames() {
  QStringList names = kNamedSets;
  for (const QString& n : namesInSources())
    if (!names.contains(n)) names << n;
  return names;
}

// Visible pixels and distinct colours among them.
struct Ink {
  int visible = 0;
  int colours = 0;
};
Ink inkOf(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  QSet<QRgb> seen;
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(row[x]) < 16) continue;
      ++ink.visible;
      if (seen.size() < 64) seen.insert(row[x] & 0xF0F0F0F0u);
    }
  }
  ink.colours = static_cast<int>(seen.size());
  return ink;
}

void writeContactSheet(const QString& path, const QStringList& names) {
  const int cell = 120, columns = 8;
  const int rows = (static_cast<int>(names.size()) + columns - 1) / columns;
  QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32);
  sheet.fill(QColor("#B0BEC5"));
  QPainter p(&sheet);
  for (int i = 0; i < names.size(); ++i) {
    const QRect box((i % columns) * cell + 6, (i / columns) * cell + 6, cell - 12, cell - 28);
    p.fillRect(box, (i / columns + i % columns) % 2 ? QColor("#FFFFFF") : QColor("#546E7A"));
    QSize natural = BundleImage::naturalSize(names[i]);
    natural.scale(box.size(), Qt::KeepAspectRatio);
    const QImage image = BundleImage::image(names[i], natural);
    p.drawImage(QPoint(box.x() + (box.width() - image.width()) / 2, box.y() + (box.height() - image.height()) / 2), image);
    p.setPen(Qt::black);
    p.drawText(QRect(box.x() - 4, box.bottom() + 2, cell - 4, 18), Qt::AlignCenter, names[i]);
  }
  p.end();
  sheet.save(path);
}

}  // namespace

class BundleImageTest : public QObject {
  Q_OBJECT
 private slots:
  void sourcesNameImages() {
    // The scan itself works: names the screens are known to use are found.
    const QStringList found = namesInSources();
    for (const char* name : {"weixicon.png", "device_list.png", "toastbkg.png"}) QVERIFY2(found.contains(name), name);
    QVERIFY(!found.contains("lastframe.png"));
  }

  void everyNameLoadsAndIsNotBlank_data() {
    QTest::addColumn<QString>("name");
    for (const QString& name : allNames()) QTest::newRow(name.toUtf8().constData()) << name;
  }
  void everyNameLoadsAndIsNotBlank() {
    QFETCH(QString, name);
    QVERIFY2(!BundleImage::pathFor(name).isEmpty(), "no file serves the name");
    const QSize natural = BundleImage::naturalSize(name);
    QVERIFY(!natural.isEmpty());
    const QImage image = BundleImage::image(name);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), natural);
    const Ink ink = inkOf(image);
    // Something is drawn, and not a single flat colour (thin separators have few pixels).
    QVERIFY2(ink.visible >= std::min(20, image.width() * image.height() / 4), "blank image");
    QVERIFY2(ink.colours >= 2 || name == "line2.png", "one flat colour");
    // Drawn at twice the size it is still drawn, and exactly at that size.
    const QImage big = BundleImage::image(name, natural * 2);
    QCOMPARE(big.size(), natural * 2);
    QVERIFY(inkOf(big).visible >= ink.visible);
    // Pixmaps and icons serve it too (buttons draw icons at their own sizes).
    QVERIFY(!bundleImage(name).isNull());
    const QIcon icon = bundleIcon(name);
    QVERIFY(!icon.isNull());
    QVERIFY(inkOf(icon.pixmap(QSize(80, 80)).toImage()).visible > 0);
  }

  void loaderFindsPngOrSvgByName() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("images"));
    qputenv("SAMBLOR_RESOURCES", dir.path().toUtf8());
    auto write = [&](const QString& rel, const QByteArray& bytes) {
      QFile f(dir.filePath(rel));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    };
    const QByteArray drawing =
        "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='6'><rect width='10' height='6' fill='#f00'/></svg>";
    write("images/only_svg.svg", drawing);
    write("images/both.svg", drawing);
    QImage png(4, 4, QImage::Format_ARGB32);
    png.fill(Qt::blue);
    QVERIFY(png.save(dir.filePath("images/both.png")));
    QVERIFY(png.save(dir.filePath("top_level.png")));
    write("images/broken.svg", "<svg");

    struct Case {
      const char* name;
      const char* servedBy;  // relative path, or "" when nothing serves it
      QSize size;
      QRgb colour;
    };
    const Case cases[] = {
        {"only_svg.png", "images/only_svg.svg", {10, 6}, qRgb(255, 0, 0)},
        {"only_svg", "images/only_svg.svg", {10, 6}, qRgb(255, 0, 0)},
        {"only_svg.svg", "images/only_svg.svg", {10, 6}, qRgb(255, 0, 0)},
        {"both.png", "images/both.png", {4, 4}, qRgb(0, 0, 255)},
        {"top_level.png", "top_level.png", {4, 4}, qRgb(0, 0, 255)},
        {"missing.png", "", {}, 0},
        {"broken.png", "images/broken.svg", {}, 0},
        {"../top_level.png", "", {}, 0},
        {"images/both.png", "", {}, 0},
        {".hidden.png", "", {}, 0},
        {"", "", {}, 0},
    };
    for (const Case& c : cases) {
      const QString expected = *c.servedBy ? dir.filePath(c.servedBy) : QString();
      QCOMPARE(BundleImage::pathFor(c.name), expected);
      const QImage image = BundleImage::image(c.name);
      if (c.size.isEmpty())
        QVERIFY(image.isNull());
      else
        QCOMPARE(image.size(), c.size);
      if (!image.isNull()) QCOMPARE(image.pixel(1, 1) | 0xff000000u, c.colour);
    }
    // An SVG is drawn at the size asked for, not scaled from a small picture.
    const QImage large = BundleImage::image("only_svg.png", QSize(200, 120));
    QCOMPARE(large.size(), QSize(200, 120));
    QCOMPARE(large.pixel(199, 119) | 0xff000000u, qRgb(255, 0, 0));
    qunsetenv("SAMBLOR_RESOURCES");
  }

  void contactSheet() {
    const QByteArray out = qgetenv("SAMBLOR_CONTACT_SHEET");
    if (out.isEmpty()) QSKIP("no contact sheet asked for");
    writeContactSheet(QString::fromLocal8Bit(out), allNames());
    // The large pictures also at their own size, side by side.
    const QStringList large = {"help1.png", "help2.png", "help3.png", "dev.png", "weixicon.png", "weixf_logo.png"};
    QImage strip(3 * 330, 2 * 490, QImage::Format_ARGB32);
    strip.fill(QColor("#B0BEC5"));
    QPainter p(&strip);
    for (int i = 0; i < large.size(); ++i) p.drawImage(QPoint((i % 3) * 330 + 5, (i / 3) * 490 + 5), BundleImage::image(large[i]));
    p.end();
    strip.save(QString::fromLocal8Bit(out).replace(".png", "-large.png"));
    QVERIFY(QFile::exists(QString::fromLocal8Bit(out)));
  }

  // The screens that show these images, grabbed beside the contact sheet for a look.
  void screenGrabs() {
    const QByteArray out = qgetenv("SAMBLOR_CONTACT_SHEET");
    if (out.isEmpty()) QSKIP("no contact sheet asked for");
    const QString base = QString::fromLocal8Bit(out).replace(".png", "");
    MoreViewController more;
    more.resize(260, 480);
    more.loadViewIfNeeded();
    more.show();
    QVERIFY(more.grab().save(base + "-more.png"));

    FriendsManage friends;
    for (auto [id, name] : {std::pair{3, "Ann"}, {5, "Bo"}, {8, "Cy"}}) {
      auto f = std::make_shared<Friend>();
      f->friID = id;
      f->name = name;
      friends.addFriend(f);
    }
    TQDeviceManager devices;
    auto device = std::make_shared<Device>();
    device->setDeviceId(40);
    device->setFriends("5");
    devices.addDevice(device);
    auto* screen = new FriendsViewController(40, nullptr, &friends, &devices);
    UINavigationController nav(new UIViewController);
    nav.resize(320, 480);
    nav.show();
    nav.pushViewController(screen, false);
    screen->tableViewDidSelectRowAtIndexPath(0);
    QVERIFY(nav.grab().save(base + "-friends.png"));

    for (QSize size : {QSize(320, 480), QSize(480, 320)}) {
      QWidget host;
      host.resize(320, 480);
      host.setStyleSheet("background: #607D8B;");
      host.show();
      auto* sheet = new CustomActionSheet(320, 480);
      sheet->showInView(&host);
      host.resize(size);
      QTRY_COMPARE(sheet->size(), size);
      QVERIFY(host.grab().save(base + QString("-sheet-%1x%2.png").arg(size.width()).arg(size.height())));
      sheet->dismiss();
    }
    HelpViewController help;
    help.resize(320, 480);
    help.loadViewIfNeeded();
    help.show();
    help.layoutSubviewsForOrientationChange();
    QVERIFY(help.grab().save(base + "-help.png"));
  }
};

QTEST_MAIN(BundleImageTest)
#include "test_bundle_images.moc"
