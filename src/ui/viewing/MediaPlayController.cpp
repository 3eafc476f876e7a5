/*
 * Plays one local recording in a video widget with a row of controls beneath it, and copies the
 * recording to the photo album on request. The model turns an index into a path and decides
 * whether a failure is reported; the player's signals drive the button, the slider and the error
 * handling. Observation in the model runs from viewWillAppear to viewWillDisappear. A save hops to
 * the global queue for the copy and back to the screen's queue for the result.
 */
#include "ui/viewing/MediaPlayController.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVideoWidget>
#include <cstdlib>

#include "base/utilities/TQUtility.h"
#include "platform/Log.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/TQToastView.h"
#include "ui/kit/UINavigationController.h"

namespace samblor {

namespace {
// Qt 6.4's GStreamer player crashes while it is made when GStreamer's playback plugins are
// missing; the FFmpeg back end needs only the libraries Qt links. A choice made in the
// environment stands. Set before main, ahead of Qt's first look at the variable.
const bool kMediaBackendChosen = [] { return ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0) == 0; }();
}  // namespace

MediaPlayController::MediaPlayController(PhotoAlbum& album, DispatchQueue& queue, QWidget* parent)
    : UIViewController(parent),
      album_(album),
      queue_(queue),
      player_(new QMediaPlayer(this)),
      audio_(new QAudioOutput(this)),
      videoView_(new QVideoWidget(this)),
      controls_(new QWidget(this)),
      playButton_(new QPushButton(controls_)),
      fullScreenButton_(new QPushButton(controls_)),
      position_(new QSlider(Qt::Horizontal, controls_)) {
  setObjectName("MediaPlayController");
  videoView_->setObjectName("videoView");
  videoView_->setAspectRatioMode(Qt::KeepAspectRatio);
  player_->setVideoOutput(videoView_);
  player_->setAudioOutput(audio_);

  controls_->setObjectName("playerControls");
  playButton_->setObjectName("playButton");
  fullScreenButton_->setObjectName("fullScreenButton");
  fullScreenButton_->setText(QStringLiteral("\u26F6"));
  position_->setObjectName("positionSlider");
  auto* row = new QHBoxLayout(controls_);
  row->setContentsMargins(4, 2, 4, 2);
  row->addWidget(playButton_);
  row->addWidget(position_, 1);
  row->addWidget(fullScreenButton_);
  updatePlayButton();

  // Connected once: the screen's own state decides whether a notification matters.
  connect(playButton_, &QPushButton::clicked, this, [this] {
    if (player_->playbackState() == QMediaPlayer::PlayingState) {
      player_->pause();
    } else {
      player_->play();
    }
  });
  connect(fullScreenButton_, &QPushButton::clicked, this, [this] { setFullScreen(!isFullScreen()); });
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this] { updatePlayButton(); });
  // QSlider works in int, so the 64-bit milliseconds are capped at INT32_MAX, a little under 25
  // days.
  connect(player_, &QMediaPlayer::durationChanged, this,
          [this](qint64 ms) { position_->setRange(0, static_cast<int>(std::min<qint64>(ms, INT32_MAX))); });
  connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
    // While the user holds the handle, playback must not pull it back to the current position.
    if (!position_->isSliderDown()) position_->setValue(static_cast<int>(std::min<qint64>(ms, INT32_MAX)));
  });
  // sliderMoved comes from dragging and not from setValue, so the position updates above do not
  // loop back as seeks.
  connect(position_, &QSlider::sliderMoved, player_, [this](int ms) { player_->setPosition(ms); });
  // One bad file can raise both this signal and InvalidMedia below. Both lead to
  // playbackDidFinishWithError, where the model decides whether an alert is due.
  connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
    if (error != QMediaPlayer::NoError) playbackDidFinishWithError();
  });
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::InvalidMedia) playbackDidFinishWithError();
  });
  // The model follows the widget's own signal, so it is told however full screen was entered or
  // left. The layout is redone on leaving because layoutPlayer does nothing during full screen.
  connect(videoView_, &QVideoWidget::fullScreenChanged, this, [this](bool full) {
    if (full) {
      model_.willEnterFullScreen();
    } else {
      model_.willExitFullScreen();
      layoutPlayer();
    }
  });
}

MediaPlayController::~MediaPlayController() {
  // Signals are cut first, so that neither stop() nor the later deletion of the player, a child
  // object, calls handlers on a screen being destroyed.
  disconnect(player_, nullptr, this, nullptr);
  player_->stop();
}

// The symbol shows what a click will do: pause while playing, play when paused or stopped.
void MediaPlayController::updatePlayButton() {
  playButton_->setText(player_->playbackState() == QMediaPlayer::PlayingState ? QStringLiteral("\u23F8")
                                                                              : QStringLiteral("\u25B6"));
}

void MediaPlayController::viewDidLoad() {
  model_.willExitFullScreen();  // canRotate
  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"), [this] { backFileView(); }, "backFileView"});
}

void MediaPlayController::viewWillAppear(bool) {
  setRightBarButtonItem(UIBarButtonItem{L("SavetoPhoto"), [this] { saveRecordToPhotoAlbum(); }, "saveRecord"});
  layoutPlayer();
  model_.startObserving();
}

void MediaPlayController::viewWillDisappear(bool) {
  model_.stopObserving();
  player_->pause();  // no sound from a screen that is not shown
}

void MediaPlayController::viewDidLayoutSubviews() { layoutPlayer(); }

void MediaPlayController::layoutPlayer() {
  if (isFullScreen()) return;
  // The controls keep their fixed height at the bottom and the video gets the rest. In a view
  // lower than the controls, the video shrinks to zero height and the controls start at 0.
  videoView_->setGeometry(0, 0, width(), std::max(0, height() - kControlsHeight));
  controls_->setGeometry(0, std::max(0, height() - kControlsHeight), width(), kControlsHeight);
}

void MediaPlayController::playRecordAtIndex(int index) {
  auto path = model_.playRecordAtIndex(index);
  // Without a path from the model, the player keeps its present source and state.
  if (!path) return;
  player_->setSource(QUrl::fromLocalFile(QString::fromStdString(*path)));
  player_->play();
}

void MediaPlayController::playbackDidFinishWithError() {
  if (!model_.playbackFailed()) return;
  SLOG_ERROR("playback failed: %s", player_->errorString().toUtf8().constData());
  TQUtility::showAlert("playerror", "playerrordetail");
}

void MediaPlayController::saveRecordToPhotoAlbum() {
  const std::string& path = model_.currentContent();
  // With nothing chosen or an unsuitable format, the request ends with a log line and no toast.
  if (path.empty() || !album_.isVideoCompatible(path)) {
    SLOG_INFO("Incompatible file format!");
    return;
  }
  // A recording may be large: the copy runs off the main thread, and "Saved" shows only once the
  // copy is in the album.
  ++savesPending_;
  QPointer<MediaPlayController> self(this);
  // The task holds plain pointers to the album and the queue, so both must outlive a pending save;
  // the screen itself may go, as the QPointer then turns null.
  PhotoAlbum* album = &album_;
  DispatchQueue* queue = &queue_;
  globalQueue().async([self, album, queue, path] {
    // An empty result from saveVideo counts as failure and leads to the "SaveFailed" text.
    const bool saved = !album->saveVideo(path).empty();
    queue->async([self, queue, saved] {
      // Tested after the hop back: if the screen has gone, the copy is still made but no toast
      // appears.
      if (!self) return;
      --self->savesPending_;
      auto* toast = new TQToastView(L(saved ? "Saved" : "SaveFailed"), *queue);
      toast->presentToastView(self);
    });
  });
}

void MediaPlayController::backFileView() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(false);
}

bool MediaPlayController::isFullScreen() const { return videoView_->isFullScreen(); }

void MediaPlayController::setFullScreen(bool fullScreen) {
  if (fullScreen == isFullScreen()) return;
  // The model is not told here; the fullScreenChanged handler set up in the constructor does that.
  videoView_->setFullScreen(fullScreen);
  if (!fullScreen) {
    QSize screen = ScreenInfo::screenSize();
    SLOG_INFO("self.view.bounds===%dx%d,self.screen.bounds--=%dx%d", width(), height(), screen.width(), screen.height());
  }
}

}  // namespace samblor
