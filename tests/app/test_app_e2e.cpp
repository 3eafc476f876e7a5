// The whole application as a user meets it: the samblor binary under Xvfb against the simulated
// peers of the demo, driven through its automation channel. Sign in with the demo account, open a
// tile, see the picture change, watch on while another window has the focus, record a few
// seconds, and find the recording on the files screen.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/SimProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 40000;

std::string demoConfig() {
  std::ifstream in(std::string(SAMBLOR_SOURCE_DIR) + "/sim/demo.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> filesIn(const QString& dir, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir.toStdString(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == extension) out.push_back(it->path());
  return out;
}

}  // namespace

class AppE2E : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  bool failed_ = false;
  std::unique_ptr<samblor::test::SimProcess> sim_;
  QProcess app_;
  QByteArray output_;

  // Sends one command and waits for its reply line.
  QString command(const QString& line) {
    app_.write(line.toUtf8() + "\n");
    QString reply;
    const bool got = QTest::qWaitFor(
        [&] {
          output_ += app_.readAllStandardOutput();
          const int end = output_.indexOf('\n');
          if (end < 0) return false;
          reply = QString::fromUtf8(output_.left(end));
          output_.remove(0, end + 1);
          return true;
        },
        kWaitMs);
    return got ? reply : QString("ERR no reply to " + line);
  }
  // Repeats a command until its reply satisfies `ok`.
  bool waitReply(const QString& line, const std::function<bool(const QString&)>& ok, QString* last = nullptr) {
    QString reply;
    const bool done = QTest::qWaitFor(
        [&] {
          reply = command(line);
          if (ok(reply)) return true;
          QTest::qWait(100);
          return false;
        },
        kWaitMs);
    if (last) *last = reply;
    return done;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    sim_ = samblor::test::SimProcess::peers(demoConfig(), 600);
    QVERIFY2(sim_->ready(), "the simulated peers did not start");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SAMBLOR_HOME", home_.path());
    env.insert("SAMBLOR_AUTOMATION", "1");
    env.insert("XDG_CONFIG_HOME", home_.path() + "/xdg-config");
    env.insert("XDG_DATA_HOME", home_.path() + "/xdg-data");
    if (env.value("QT_QPA_PLATFORM").isEmpty() || env.value("QT_QPA_PLATFORM") == "offscreen")
      env.insert("QT_QPA_PLATFORM", "xcb");
    app_.setProcessEnvironment(env);
    app_.setProcessChannelMode(QProcess::SeparateChannels);
    app_.setStandardErrorFile(home_.path() + "/samblor.log");
    app_.start(qEnvironmentVariable("SAMBLOR_BUILD_DIR") + "/src/ui/samblor",
               {"--settings", QString::fromStdString(sim_->dir() + "/settings.json")});
    QVERIFY(app_.waitForStarted(10000));
  }

  // The app's log is shown once the run ends, if any test failed.
  void cleanup() {
    if (QTest::currentTestFailed()) failed_ = true;
  }
  void cleanupTestCase() {
    if (app_.state() != QProcess::NotRunning) {
      app_.terminate();
      if (!app_.waitForFinished(20000)) app_.kill();
    }
    // On failure the whole log is kept beside the build, and its end shown.
    const QString path = home_.path() + "/samblor.log";
    QFile log(path);
    if (failed_ && log.open(QIODevice::ReadOnly)) {
      qInfo().noquote() << log.readAll().right(6000);
      const QString kept = qEnvironmentVariable("SAMBLOR_BUILD_DIR", QDir::tempPath()) + "/test_app_e2e.log";
      QFile::remove(kept);
      QFile::copy(path, kept);
    }
    sim_.reset();
  }

  void signInOpenRecordAndFindTheFile() {
    // The sign-in screen first; then the main screen with one tile per device channel.
    QString reply;
    QVERIFY2(waitReply("signin demoviewer demo-pass1", [](const QString& r) { return r == "OK"; }, &reply),
             qPrintable(reply));
    QVERIFY2(waitReply("top", [](const QString& r) { return r == "OK mainScreen"; }, &reply), qPrintable(reply));
    // Own: 1 + 4 + 1 + 1 + 1 + 1 channels; public: 1.
    QVERIFY2(waitReply("tiles", [](const QString& r) { return r.split(' ').size() == 1 + 10; }, &reply),
             qPrintable(reply));
    QVERIFY(reply.contains("tile_1_1"));
    QVERIFY(reply.contains("tile_2_4"));
    QVERIFY(reply.contains("tile_7_1"));

    // The front door: pictures arrive and change over time.
    QCOMPARE(command("click tile_1_1"), QString("OK"));
    QVERIFY2(waitReply("frames", [](const QString& r) { return r.mid(3).toInt() >= 10; }, &reply), qPrintable(reply));
    QCOMPARE(command("text titleLab"), QString("OK Front door"));
    const QString first = home_.path() + "/first.png";
    QCOMPARE(command("grab window " + first), QString("OK"));
    const QImage before(first);
    QVERIFY(!before.isNull());
    const QString later = home_.path() + "/later.png";
    QVERIFY(QTest::qWaitFor(
        [&] {
          if (command("grab window " + later) != "OK") return false;
          return QImage(later) != before;
        },
        kWaitMs));

    // A picture of the main screen watching a channel, for a look.
    const QString shots = qEnvironmentVariable("SAMBLOR_BUILD_DIR", QDir::tempPath()) + "/screenshots";
    QDir().mkpath(shots);
    QCOMPARE(command("grab window " + shots + "/app-main-screen.png"), QString("OK"));

    // Another window takes the focus: a window on screen goes on showing its live picture.
    QWidget other;
    other.setWindowTitle("another window");
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    const int beside = command("pictures").mid(3).toInt();
    QVERIFY2(waitReply("pictures", [beside](const QString& r) { return r.mid(3).toInt() >= beside + 25; }, &reply),
             qPrintable(QString("pictures decoded: %1 when the other window took the focus, %2 now")
                            .arg(beside)
                            .arg(reply.mid(3))));
    QCOMPARE(command("top"), QString("OK mainScreen"));

    // Record a few seconds.
    QCOMPARE(command("click rcBtn"), QString("OK"));
    QCOMPARE(command("checked rcBtn"), QString("OK 1"));
    // Three seconds of stream: counted in decoded pictures, since a busy machine draws fewer.
    const int at = command("pictures").mid(3).toInt();
    QString pictures;
    QVERIFY2(waitReply("pictures", [at](const QString& r) { return r.mid(3).toInt() >= at + 75; }, &pictures),
             qPrintable(QString("pictures decoded: %1 at the start, %2 now; drawn: %3")
                            .arg(at)
                            .arg(pictures.mid(3))
                            .arg(command("frames").mid(3))));
    QCOMPARE(command("click rcBtn"), QString("OK"));
    QCOMPARE(command("checked rcBtn"), QString("OK 0"));

    // The files screen lists the recording folder, and the folder the recording.
    QCOMPARE(command("menu 2"), QString("OK"));
    QVERIFY2(waitReply("top", [](const QString& r) { return r == "OK FileMgmtController"; }, &reply), qPrintable(reply));
    QCOMPARE(command("page 1"), QString("OK"));
    QVERIFY2(waitReply("rows record", [](const QString& r) { return r.contains("Front door"); }, &reply), qPrintable(reply));
    QCOMPARE(command("open record 0"), QString("OK"));
    QVERIFY2(waitReply("rows record", [](const QString& r) { return r.contains(".mp4"); }, &reply), qPrintable(reply));
    const auto mp4s = filesIn(home_.path(), ".mp4");
    QCOMPARE(mp4s.size(), size_t(1));
    QVERIFY2(reply.contains(QString::fromStdString(mp4s[0].filename().string())), qPrintable(reply));
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                            QString::fromStdString(mp4s[0].string())});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    QVERIFY(probe.readAllStandardOutput().contains("h264"));
  }
};

QTEST_MAIN(AppE2E)
#include "test_app_e2e.moc"
