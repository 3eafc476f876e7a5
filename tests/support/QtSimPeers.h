#pragma once
// The simulated peers (sim/run.py) of one configuration file for a Qt test, started with their
// settings and request log in a private folder, waited for until they print "READY", stopped when
// this goes.

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace samblor::test {

class QtSimPeers {
 public:
  // `config` is relative to the source tree.
  QtSimPeers(const QString& config, int lifetimeSeconds) {
    settings_ = dir_.filePath("settings.json");
    requests_ = dir_.filePath("requests.log");
    const QString source = qEnvironmentVariable("SAMBLOR_SOURCE_DIR", SAMBLOR_SOURCE_DIR);
    QStringList args = {source + "/sim/run.py", "--config",       source + "/" + config,
                        "--ephemeral",          "--lifetime",     QString::number(lifetimeSeconds),
                        "--settings-out",       settings_,        "--request-log",
                        requests_};
    if (qEnvironmentVariableIsSet("SAMBLOR_FIXTURES")) args << "--fixtures" << qEnvironmentVariable("SAMBLOR_FIXTURES");
    process_.setProgram("/usr/bin/python3");
    process_.setArguments(args);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    QByteArray out;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && !out.contains("READY\n")) {
      process_.waitForReadyRead(200);
      out += process_.readAllStandardOutput();
    }
    ready_ = out.contains("READY\n");
  }
  ~QtSimPeers() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(2000);
  }
  QtSimPeers(const QtSimPeers&) = delete;
  QtSimPeers& operator=(const QtSimPeers&) = delete;

  bool ready() const { return ready_; }
  QString settingsFile() const { return settings_; }
  // The account-service requests the service logged for `script`, oldest first.
  QList<QJsonObject> requests(const QString& script) const {
    QList<QJsonObject> out;
    QFile f(requests_);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      if (o.value("script").toString() == script) out << o;
    }
    return out;
  }

 private:
  QTemporaryDir dir_;
  QString settings_, requests_;
  QProcess process_;
  bool ready_ = false;
};

}  // namespace samblor::test
