// SIGTERM and SIGINT end the app through its normal quit: a recording in progress against a
// simulated camera is finished, and the file plays.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "support/SimProcess.h"

using namespace samblor;

namespace {

// Runs the real programs as child processes, waits until their output shows that they are under
// way, sends the signal by process id and judges the exit status, the remaining output and the
// recorded file. One simulated camera serves all rows: initTestCase starts it and the tests read
// its directory and port. Its udid is the key for the port lookup, and its 320x240 picture at 25
// frames a second is what the recording is measured against.
const char* kConfig = R"({
  "devices": [
    {"udid": "SIGCAM", "user": "admin", "password": "pw", "name": "Hall",
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}}
  ]
})";

// Answers an empty string for a program that exits with 0 and prints nothing, so callers can
// compare with QString() to mean success. Error output is merged in, and a non-zero code is
// appended, as in "text (exit 1)". A program that cannot be started also ends as "did not finish".
QString runText(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(120000)) return "did not finish";
  return QString::fromUtf8(p.readAll()).trimmed() + (p.exitCode() ? QString(" (exit %1)").arg(p.exitCode()) : "");
}

}  // namespace

class QuitOnSignalE2E : public QObject {
  Q_OBJECT

  std::unique_ptr<test::SimProcess> sim_;
  int port_ = 0;

  // The two signals that end the app and the recorder, one row each.
  static void addSignalRows() {
    // The column must exist before the rows, and its name and type must match the QFETCH in both
    // tests.
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }

 private slots:
  void initTestCase() {
    sim_ = test::SimProcess::peers(kConfig, 300);
    QVERIFY2(sim_->ready(), "the simulated peers did not start");
    port_ = sim_->devicePort("SIGCAM");
    QVERIFY(port_ > 0);
  }

  void cleanupTestCase() { sim_.reset(); }

  // The app itself: a signal ends it through the normal quit (the delegate hears of the end and
  // the exit status is 0), so the windows and what they record are torn down in order.
  void appQuitsNormallyOnSignal_data() {
    addSignalRows();
  }

  void appQuitsNormallyOnSignal() {
    QFETCH(int, signal);
    // Declared before the process, so the process is destroyed first and the directory is removed
    // only afterwards.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SAMBLOR_HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("SAMBLOR_AUDIO_OUT", home.path() + "/audio.out");
    app.setProcessEnvironment(env);
    app.start(APP_PROGRAM, {"--settings", QString::fromStdString(sim_->dir() + "/settings.json")});
    QVERIFY(app.waitForStarted(20000));
    QByteArray err;
    QDeadlineTimer deadline(60000);
    // Launched: the delegate has run its launch sequence.
    while (!deadline.hasExpired() && !err.contains("status = ") && app.state() == QProcess::Running) {
      app.waitForReadyRead(200);
      err += app.readAllStandardError();
    }
    // The signal must wait for this marker: before a handler is in place, the default action would
    // simply kill the process.
    QVERIFY2(err.contains("status = "), err.constData());
    ::kill(static_cast<pid_t>(app.processId()), signal);
    QVERIFY(app.waitForFinished(60000));
    err += app.readAllStandardError();
    // QProcess reports death by an uncaught signal as CrashExit, so this and the zero code
    // together show that the app returned by itself.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(err.contains("applicationWillTerminate"), err.constData());
  }

  void signalFinishesTheRecording_data() {
    addSignalRows();
  }

  void signalFinishesTheRecording() {
    QFETCH(int, signal);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SAMBLOR_HOME", home.path());
    app.setProcessEnvironment(env);
    // Error output goes straight to the test's own, leaving standard output for the lines parsed
    // below.
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(RECORDER_PROGRAM, {QString::fromStdString(sim_->dir() + "/settings.json"), QString::number(port_)});
    QVERIFY(app.waitForStarted(20000));

    QByteArray out;
    QDeadlineTimer deadline(60000);
    // Output can arrive in pieces, so the loop collects until a whole line is there. It also stops
    // when the recorder exits, so an early failure does not cost the full minute.
    while (!deadline.hasExpired() && !out.contains("\n") && app.state() == QProcess::Running) {
      app.waitForReadyRead(200);
      out += app.readAllStandardOutput();
    }
    QVERIFY2(out.startsWith("RECORDING /"), out.constData());
    // "RECORDING " is 10 characters long. For "RECORDING /tmp/a.mp4" the line break is at 20, so
    // 10 characters are taken from position 10: "/tmp/a.mp4".
    const QString file = QString::fromUtf8(out.mid(10, out.indexOf('\n') - 10));
    QVERIFY(file.endsWith(".mp4"));

    ::kill(static_cast<pid_t>(app.processId()), signal);
    QVERIFY(app.waitForFinished(60000));
    out += app.readAllStandardOutput();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(out.contains("FINISHED"), out.constData());

    QVERIFY(std::filesystem::exists(file.toStdString()));
    // Decodes the whole file and discards the result; at this log level any text means a decoding
    // error.
    QCOMPARE(runText("ffmpeg", {"-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}), QString());
    const QString probe = runText("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                              "stream=width,height,nb_read_frames", "-of", "csv=p=0", file});
    const QStringList fields = probe.split(',');
    QCOMPARE(fields.size(), 3);
    QCOMPARE(fields[0], QString("320"));
    QCOMPARE(fields[1], QString("240"));
    // The probe prints one line such as "320,240,60", with the counted frames last. At 25 frames a
    // second, 25 is one second of video.
    QVERIFY2(fields[2].toInt() >= 25, qPrintable(probe));
  }
};

QTEST_MAIN(QuitOnSignalE2E)
#include "test_quit_on_signal_e2e.moc"
