/*
 * Turns the fields of a shared device into a message for the sharing kit and sends it. share()
 * wraps the sending in one step, which it runs at once or, when the fields carry credentials,
 * leaves to the alert's answer. That step builds the request, posts the link for a timeline share
 * and then calls the kit. Thumbnails are made separately with thumbnail() and handed to share() as
 * finished JPEG bytes.
 */
#include "ui/manage/MessagingShare.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <memory>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UIImageScale.h"
#include "ui/kit/UIAlertView.h"

namespace samblor {

std::string MessagingShare::cipheredLinkFor(const SharedDeviceFields& fields) {
  const std::string link = DeviceShareTexts::shareLink(Settings::shared().string("messagingScheme"), fields);
  return DeviceShareTexts::cipheredLink(link, AccountRequest::accountKey());
}

std::string MessagingShare::jpeg(const QImage& image, int quality) {
  // An empty result stands for failure here, and thumbnail() relies on that to switch to the icon.
  if (image.isNull()) return {};
  // JPEG has no transparency: drawn on white, as the platform's encoder does.
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  // Painting has to be finished before the image is saved.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!flat.save(&buffer, "JPEG", quality)) return {};
  return bytes.toStdString();
}

std::string MessagingShare::thumbnail(const QString& path, const QSize& size, int quality, int fallbackQuality) {
  QImage picture(path);
  // An unreadable file leaves a null picture, which skips scaling and comes out of jpeg() as an
  // empty string.
  if (!picture.isNull() && !size.isEmpty()) picture = UIImageScale::scaleToSize(picture, size);
  std::string data = jpeg(picture, quality);
  // The limit is inclusive: 16384 bytes pass, 16385 lead to the icon.
  if (!data.empty() && data.size() <= kMaxThumbBytes) return data;
  data = jpeg(BundleImage::image("Icon.png"), fallbackQuality);
  return data.size() <= kMaxThumbBytes ? data : std::string();
}

SendMessageToMessagingAppReq MessagingShare::requestFor(const ShareEdition& edition, const SharedDeviceFields& fields,
                                                        int scene) {
  const std::string title = L("SAMBLOR").toStdString();
  const std::string accountId = UserDefaults::standardUserDefaults().stringForKey("ui");
  // A timeline share points to a page whose address carries the ciphered link; a chat share gets
  // the store page link instead.
  if (scene == SendMessageToMessagingAppReq::kSceneTimeline) {
    const std::string base = edition.momentsOnSharePage ? Settings::shared().string("sharePageHost")
                                                        : Settings::shared().string("accountServiceBase");
    return DeviceShareTexts::momentsRequest(edition, fields, title, accountId,
                                            DeviceShareTexts::momentsPageUrl(base, cipheredLinkFor(fields)));
  }
  return DeviceShareTexts::chatRequest(edition, fields, title, accountId, Settings::shared().string("storePageLink"));
}

void MessagingShare::share(const ShareEdition& edition, const SharedDeviceFields& fields, int scene,
                           std::string thumbData, Done done, RequestSender sender) {
  // Everything is captured by value because the alert's answer can come after share() has
  // returned, when its reference arguments may be gone.
  auto proceed = [edition, fields, scene, thumb = std::move(thumbData), done, sender]() {
    SendMessageToMessagingAppReq request = requestFor(edition, fields, scene);
    request.message.thumbData = thumb;
    if (scene == SendMessageToMessagingAppReq::kSceneTimeline) {
      // The page resolves the link through the account service; its answer changes nothing here.
      std::vector<AccountField> body{AccountField::ciphered("url", DeviceShareTexts::shareLink(
                                                                       Settings::shared().string("messagingScheme"), fields))};
      // The reply is not awaited: the kit gets the message right after the post, and an error in
      // the reply shows an alert without changing the result given to done.
      auto onReply = [](const AccountReply& reply) {
        if (reply.error) UIAlertView::present(QString(), localizedDescription(*reply.error), {"OK_BUTTON"});
      };
      if (sender)
        sender("geturl.php", body, onReply);
      else
        AccountRequest::post("geturl.php", body, onReply, mainQueue());
    }
    const bool taken = MessagingShareKit::shared()->sendReq(request);
    if (done) done(taken ? Result::Sent : Result::Refused);
  };
  if (!fields.carriesCredentials()) {
    proceed();
    return;
  }
  UIAlertView::present(QString(), kQuestionKey, {"CANCEL", kShareButtonKey},
                       [proceed, done](int index, UIAlertView&) {
                         // Index 1 is the second key in the list, the share button; any other
                         // index counts as declined.
                         if (index == 1) {
                           proceed();
                         } else if (done) {
                           done(Result::Declined);
                         }
                       });
}

}  // namespace samblor
