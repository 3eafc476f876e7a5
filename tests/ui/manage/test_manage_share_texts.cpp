// The share texts a device share writes: the share link and the moments page address are valid
// URLs whose fields python3's urllib.parse reads back unchanged (passwords, "/", "+", "=" and
// spaces percent-encoded), the info text keeps eight fields, the readers undo the escapes, and a
// share that carries the device login asks the user first (declined: nothing reaches the outbox).
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "base/utilities/Base64_Rc4.h"
#include "platform/Settings.h"
#include "ui/kit/BundleImage.h"
#include "platform/UserDefaults.h"
#include "ui/kit/UIAlertView.h"
#include "ui/manage/DeviceShareTexts.h"
#include "ui/manage/MessagingShare.h"
#include "ui/manage/OutboxShareKit.h"

using namespace samblor;

namespace {

// Runs python3 on `script` with `args`; its standard output, or "python failed: ...".
QString python(const QString& script, const QStringList& args) {
  // A failure comes back as text instead of stopping here, so the caller's comparison prints
  // python's own message, including that of a failed assert in the script.
  QProcess py;
  py.start("python3", QStringList{"-c", script} + args);
  if (!py.waitForFinished(30000) || py.exitCode() != 0) return "python failed: " + QString(py.readAllStandardError());
  return QString::fromUtf8(py.readAllStandardOutput()).trimmed();
}

// The id 12, the udid SIM0001 and the default channel 2 reappear as literals in the expected texts
// below, so change them together.
SharedDeviceFields fields(const char* name, const char* user, const char* password, int channel = 2) {
  SharedDeviceFields f;
  f.deviceId = 12;
  f.udid = "SIM0001";
  f.name = name;
  f.userName = user;
  f.password = password;
  f.channel = channel;
  return f;
}

}  // namespace

// Checks the share texts from the inside out: first the link and the info text, then the page
// address around the ciphered link, then whole requests, thumbnails and finally the complete share
// with its question. Wherever a text must be readable by others, python parses it, so an escaping
// mistake shared by the app's writer and reader still shows. The settings made once at the start
// feed the expected strings of the later tests, while alerts and the shared kit are reset after
// each one.
class ShareTextsTest : public QObject {
  Q_OBJECT
  QTemporaryDir home_;

 private slots:
  void initTestCase() {
    UserDefaults::standardUserDefaults().setPath(home_.filePath("defaults.plist").toStdString());
    UserDefaults::standardUserDefaults().setString("ui", "demoviewer");
    Settings::shared().set("accountKey", "BlueRiverStone");
    Settings::shared().set("messagingScheme", "wxsamblor0001");
    // The page host and the account service differ only in their path, which is how the request
    // test tells the moments pages of the two editions apart.
    Settings::shared().set("sharePageHost", "http://127.0.0.1:28680/share");
    Settings::shared().set("accountServiceBase", "http://127.0.0.1:28680/account");
    Settings::shared().set("storePageLink", "http://127.0.0.1:28680/store");
  }
  // Runs after failed tests too, so an unanswered question or a kit writing to a deleted directory
  // does not reach the next test.
  void cleanup() {
    for (auto* a : UIAlertView::openAlerts()) a->dismiss();
    MessagingShareKit::setShared(nullptr);
  }

  void linkFieldsSurviveAUrlParser_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "Front door" << "admin" << "door-4821";
    QTest::newRow("slash in name and password") << "Yard/East" << "admin" << "a/b/c";
    QTest::newRow("url syntax") << "cam?x=1#top" << "ad min" << "p+w=%20&q";
    // Covers the separator "|" together with "%", which an escaping scheme has to escape as well
    // if the reader is to undo it without ambiguity.
    QTest::newRow("separators of the info text") << "a|b" << "u|" << "|%|";
    QTest::newRow("non-ASCII") << QString::fromUtf8("前门") << "admin" << QString::fromUtf8("密码€");
    QTest::newRow("empty login") << "cam" << "" << "";
  }
  void linkFieldsSurviveAUrlParser() {
    QFETCH(QString, name);
    QFETCH(QString, user);
    QFETCH(QString, password);
    // The temporary byte arrays live until the end of this statement, which is long enough because
    // the fields are strings of their own.
    const SharedDeviceFields f = fields(name.toUtf8().constData(), user.toUtf8().constData(), password.toUtf8().constData());
    const std::string link = DeviceShareTexts::shareLink("wxsamblor0001", f);
    // An independent parser splits the encoded path into the seven parts and decodes each.
    const QString parsed = python(
        "import sys, urllib.parse as u\n"
        "p = u.urlsplit(sys.argv[1])\n"
        "parts = p.path.split('/')\n"
        "assert p.scheme == 'wxsamblor0001' and p.netloc == 'shareinfo' and not p.query and not p.fragment, p\n"
        "assert all(c.isascii() and c.isprintable() and c != ' ' for c in sys.argv[1])\n"
        "print(len(parts)); print('\\n'.join(u.unquote(x) for x in parts[1:]))\n",
        {QString::fromStdString(link)});
    // The path starts with "/", so splitting it gives an empty first part and then six fields,
    // seven in all. An empty login keeps that count: "/12/SIM0001/cam///2" still splits into
    // seven. The channel is printed last, so trimming the output cannot swallow an empty user or
    // password. The three-argument arg() replaces in one pass, so a "%" with digits inside a value
    // is not taken for a placeholder.
    QCOMPARE(parsed, QString("7\n12\nSIM0001\n%1\n%2\n%3\n2").arg(name, user, password));
    // The app's own reader gives the same fields back.
    const auto back = DeviceShareTexts::parseShareLink(link);
    // Must stand before the comparisons, which dereference the optional; a failed check returns
    // from the test.
    QVERIFY(back);
    QCOMPARE(QString::fromStdString(back->name), name);
    QCOMPARE(QString::fromStdString(back->userName), user);
    QCOMPARE(QString::fromStdString(back->password), password);
    QCOMPARE(back->deviceId, 12);
    QCOMPARE(back->channel, 2);

    // The info text keeps exactly eight fields, ordinary values unchanged.
    const std::string info = DeviceShareTexts::shareInfoText(ShareEdition::mainScreen(), f, "20240501120000");
    const auto infoBack = DeviceShareTexts::parseShareInfoText(info);
    QVERIFY(infoBack);
    QCOMPARE(QString::fromStdString(infoBack->password), password);
    QCOMPARE(QString::fromStdString(infoBack->name), name);
    // Only values without the separator or the escape character appear literally in the text. The
    // "url syntax" row is left out because its password holds "%20", and the separator row because
    // of its bars; the round trip above still covers both.
    if (!name.contains('|') && !name.contains('%') && !password.contains('|') && !password.contains('%') &&
        !user.contains('|'))
      QCOMPARE(QString::fromStdString(info), QString("NORVESTA share info|kav20240501120000|12|SIM0001|%1|%2|%3|2")
                                                 .arg(name, user, password));
  }

  void momentsPageCarriesTheCipheredLinkIntact() {
    // Passwords picked so that the Base64 of the ciphered link holds "+", "/" and "=".
    for (const char* password : {"door-4821", "x", "?>?>?>", "a/b+c=="}) {
      const SharedDeviceFields f = fields("Front door", "admin", password);
      const std::string ciphered = MessagingShare::cipheredLinkFor(f);
      const std::string page = DeviceShareTexts::momentsPageUrl("http://127.0.0.1:28680/share", ciphered);
      // parse_qs reads a bare "+" as a space, so Base64 put into the address unescaped would come
      // back changed. Strict parsing raises on a malformed pair, and the assert rejects a value
      // that broke up into further keys.
      const QString value = python(
          "import sys, urllib.parse as u\n"
          "p = u.urlsplit(sys.argv[1])\n"
          "q = u.parse_qs(p.query, strict_parsing=True)\n"
          "assert p.path == '/share/geturl.php' and list(q) == ['url'] and len(q['url']) == 1, q\n"
          "print(q['url'][0])\n",
          {QString::fromStdString(page)});
      QCOMPARE(value, QString::fromStdString(ciphered));
      // Decodes with the accountKey set in initTestCase, the key cipheredLinkFor has to pick up
      // from the settings by itself.
      const auto link = Base64_Rc4::base64_rc4_decode(value.toStdString(), "BlueRiverStone");
      QVERIFY(link);
      QCOMPARE(*link, DeviceShareTexts::shareLink("wxsamblor0001", f));
    }
  }

  // Builds requests without sending them, so neither a kit nor the question is involved.
  void requestsOfBothEditions() {
    const SharedDeviceFields f = fields("Garage", "admin", "pw", 3);
    struct Case {
      const ShareEdition* edition;
      int scene;
      const char* description;
      const char* pageBase;
    };
    // The page base stays empty for scene 0, whose branch does not look at it. For scene 1 the
    // main screen uses sharePageHost and the device screen accountServiceBase.
    const Case cases[] = {
        {&ShareEdition::mainScreen(), 0, "NORVESTA用户demoviewer邀请你您观看SIM0001视频", ""},
        {&ShareEdition::mainScreen(), 1, "NORVESTA用户demoviewer邀请你您观看SIM0001视频", "http://127.0.0.1:28680/share"},
        {&ShareEdition::deviceScreen(), 0, "KELDA用户demoviewer邀请你您观看SIM0001视频", ""},
        {&ShareEdition::deviceScreen(), 1, "samblor用户demoviewer邀请你您观看SIM0001视频", "http://127.0.0.1:28680/account"},
    };
    for (const Case& c : cases) {
      const auto req = MessagingShare::requestFor(*c.edition, f, c.scene);
      QCOMPARE(req.scene, c.scene);
      QVERIFY(!req.bText);
      QCOMPARE(QString::fromStdString(req.message.description), QString::fromUtf8(c.description));
      if (c.scene == 0) {
        QVERIFY(req.message.kind == MessagingMediaMessage::Kind::AppExtension);
        // The attached file has a fixed size of 100 * 1024 bytes, whatever the device.
        QCOMPARE(req.message.fileData.size(), size_t{102400});
        QCOMPARE(req.message.url, std::string("http://127.0.0.1:28680/store"));
        // The info text travels in extInfo: the edition's label is its first field, and its id
        // prefix opens the second.
        QVERIFY(QString::fromStdString(req.message.extInfo).startsWith(QString(c.edition->label) + "|" + c.edition->idPrefix));
      } else {
        QVERIFY(req.message.kind == MessagingMediaMessage::Kind::WebPage);
        QVERIFY(QString::fromStdString(req.message.webpageUrl).startsWith(QString(c.pageBase) + "/geturl.php?url="));
      }
    }
  }

  void thumbnailsFallBackToTheIcon() {
    QTemporaryDir dir;
    // A smooth gradient that compresses well, so it stays below the limit even at its own size.
    QImage small(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < small.height(); ++y)
      for (int x = 0; x < small.width(); ++x) small.setPixel(x, y, qRgb(x % 256, y % 256, 128));
    QVERIFY(small.save(dir.filePath("small.png")));
    // Noise does not compress: its JPEG at its own size is far above the limit.
    QImage noise(600, 600, QImage::Format_RGB32);
    // A fixed seed gives the same noise on every run. The product wraps at 32 bits, and the shift
    // drops the lowest eight, which repeat quickly in this kind of generator, leaving 24 bits for
    // the colour.
    quint32 seed = 12345;
    for (int y = 0; y < noise.height(); ++y)
      for (int x = 0; x < noise.width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        noise.setPixel(x, y, seed >> 8);
      }
    QVERIFY(noise.save(dir.filePath("noise.png")));
    // Read from the regular resources before they are redirected below, because two of the cases
    // expect exactly this size.
    const QSize icon = BundleImage::naturalSize("Icon.png");
    QVERIFY(!icon.isEmpty());

    struct Case {
      const char* file;
      QSize drawn;
      int quality;
      QSize expected;  // the JPEG's size
    };
    // A given drawn size is taken as it is and not fitted to the proportions: 300 x 200 becomes
    // 144 x 102, although 144 wide would call for a height of 96. An empty size keeps the
    // picture's own.
    const Case cases[] = {
        {"small.png", {144, 102}, 70, {144, 102}},  // the main screen's thumbnail
        {"small.png", {}, 0, {300, 200}},           // the device screen's, at its own size
        {"noise.png", {}, 70, icon},                // too large: the application icon
        {"missing.png", {144, 102}, 70, icon},      // unreadable: the icon
    };
    for (const Case& c : cases) {
      const std::string data = MessagingShare::thumbnail(dir.filePath(c.file), c.drawn, c.quality, 10);
      QVERIFY2(!data.empty() && data.size() <= MessagingShare::kMaxThumbBytes, c.file);
      // Every JPEG starts with these two bytes, so a PNG passed through unchanged would fail here.
      QCOMPARE(QByteArray::fromStdString(data).left(2), QByteArray("\xff\xd8"));
      QCOMPARE(QImage::fromData(QByteArray::fromStdString(data), "JPEG").size(), c.expected);
    }
    // An icon that is itself too large: no thumbnail at all.
    QVERIFY(QDir(dir.path()).mkpath("res/images"));
    QVERIFY(noise.save(dir.filePath("res/images/Icon.png")));
    // Points the resource look-up at the directory whose icon is the noise picture, so both the
    // file and its fallback exceed the limit. It is unset afterwards so that later look-ups find
    // the real icon again.
    qputenv("SAMBLOR_RESOURCES", dir.filePath("res").toUtf8());
    QCOMPARE(MessagingShare::thumbnail(dir.filePath("noise.png"), {}, 70, 10), std::string());
    qunsetenv("SAMBLOR_RESOURCES");
  }

  // One outbox and one result list serve all the steps, so the expected counts build on each
  // other: 0 messages after the refusal, 1 after the consent, 2 after the share without a login.
  void aShareWithTheLoginAsksFirst() {
    QTemporaryDir dir;
    auto kit = std::make_shared<OutboxShareKit>(dir.filePath("Outbox").toStdString());
    MessagingShareKit::setShared(kit);
    std::vector<std::string> registered;
    // Takes the place of the account service. It notes the script with the first field's value and
    // never calls the reply handler, so the Sent results below also show that a share does not
    // wait for the registration's answer.
    auto sender = [&](const std::string& script, const std::vector<AccountField>& body,
                      std::function<void(const AccountReply&)>) {
      registered.push_back(script + "=" + body.at(0).value);
      return HttpRequestId{0};
    };
    std::vector<MessagingShare::Result> results;
    auto done = [&](MessagingShare::Result r) { results.push_back(r); };
    // Builds a new QDir each time to avoid a cached listing; a directory that does not exist yet
    // counts as 0.
    auto outboxCount = [&] { return QDir(dir.filePath("Outbox")).entryList(QDir::Files).size(); };

    // Declined: nothing is written or registered.
    MessagingShare::share(ShareEdition::mainScreen(), fields("cam", "admin", "pw"), 1, {}, done, sender);
    QCOMPARE(UIAlertView::openAlerts().size(), 1);
    UIAlertView* question = UIAlertView::lastOpenAlert();
    QCOMPARE(question->messageKey(), QString(MessagingShare::kQuestionKey));
    QCOMPARE(question->buttonKeys(), (QStringList{"CANCEL", MessagingShare::kShareButtonKey}));
    // Button 0 is CANCEL and button 1 shares, in the order of the keys checked above.
    question->pressButton(0);
    QCOMPARE(results, std::vector<MessagingShare::Result>{MessagingShare::Result::Declined});
    QCOMPARE(outboxCount(), 0);
    QVERIFY(registered.empty());

    // Accepted: the link is registered and the message written.
    MessagingShare::share(ShareEdition::mainScreen(), fields("cam", "admin", "pw"), 1, {}, done, sender);
    UIAlertView::lastOpenAlert()->pressButton(1);
    QCOMPARE(results.back(), MessagingShare::Result::Sent);
    QCOMPARE(outboxCount(), 1);
    // One entry in total, so the declined share left none behind.
    QCOMPARE(registered.size(), size_t{1});
    QCOMPARE(registered[0], "geturl.php=" + DeviceShareTexts::shareLink("wxsamblor0001", fields("cam", "admin", "pw")));

    // No login in the texts: no question.
    MessagingShare::share(ShareEdition::deviceScreen(), fields("cam", "", ""), 0, {}, done, sender);
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    QCOMPARE(results.back(), MessagingShare::Result::Sent);
    QCOMPARE(outboxCount(), 2);

    // The written web page address, read back from the outbox by python's plistlib and urllib.
    const QString check = python(
        "import sys, os, plistlib, urllib.parse as u\n"
        "d = sys.argv[1]\n"
        "m = plistlib.load(open(os.path.join(d, sorted(os.listdir(d))[0]), 'rb'))['message']\n"
        "p = u.urlsplit(m['webpageUrl'])\n"
        "print(p.scheme, p.netloc, p.path, len(u.parse_qs(p.query)['url'][0]) > 0)\n",
        {dir.filePath("Outbox")});
    QCOMPARE(check, QString("http 127.0.0.1:28680 /share/geturl.php True"));

    // A kit that refuses (the messaging app is missing).
    class Refusing : public MessagingShareKit {
     public:
      // Returning false is the only signal the share gets, and it must turn into Refused rather
      // than Sent.
      bool sendReq(const SendMessageToMessagingAppReq&) override { return false; }
    };
    MessagingShareKit::setShared(std::make_shared<Refusing>());
    // The empty login avoids the question, so the kit is reached and the result is there as soon
    // as share() returns.
    MessagingShare::share(ShareEdition::deviceScreen(), fields("cam", "", ""), 0, {}, done, sender);
    QCOMPARE(results.back(), MessagingShare::Result::Refused);
  }
};

QTEST_MAIN(ShareTextsTest)
#include "test_manage_share_texts.moc"
