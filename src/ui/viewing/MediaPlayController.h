#pragma once
// The movie player screen: plays one local MP4 recording with Qt Multimedia inside the screen,
// with embedded controls (play/pause, position, full screen), and saves the recording to the
// album. The local files screen makes one and reuses it; each opening replaces the content.

#include <QPointer>
#include <memory>

#include "platform/SerialQueue.h"
#include "ui/kit/UIViewController.h"
#include "ui/viewing/MediaPlayModel.h"
#include "ui/viewing/PhotoAlbum.h"

class QAudioOutput;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QVideoWidget;

namespace samblor {

class MediaPlayController : public UIViewController {
  Q_OBJECT
 public:
  static constexpr int kControlsHeight = 36;

  explicit MediaPlayController(PhotoAlbum& album = PhotoAlbum::shared(), DispatchQueue& queue = mainQueue(),
                               QWidget* parent = nullptr);
  ~MediaPlayController() override;

  void setRecords(TQFileItemList records) { model_.setRecords(std::move(records)); }
  const TQFileItemList& records() const { return model_.records(); }
  // Plays the recording at `index`; nothing for an index outside the list.
  void playRecordAtIndex(int index);
  // Copies the recording into the album off the main thread; a toast tells the outcome. The album
  // and the queue given to the screen outlive it (the shared ones live as long as the process).
  void saveRecordToPhotoAlbum();
  // Saves started whose outcome has not been shown yet.
  int savesPending() const { return savesPending_; }
  // Pops the screen without animation.
  void backFileView();

  // The player's full-screen notifications (also what the full-screen button leads to).
  void setFullScreen(bool fullScreen);
  bool isFullScreen() const;
  bool canRotate() const { return model_.canRotate(); }
  bool shouldAutorotateTo(InterfaceOrientation orientation) const { return model_.shouldAutorotateTo(orientation); }

  // The player reported a playback error (the alert shows once per recording while shown).
  void playbackDidFinishWithError();

  const MediaPlayModel& model() const { return model_; }
  QMediaPlayer* player() const { return player_; }
  QVideoWidget* videoView() const { return videoView_; }
  QWidget* controls() const { return controls_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  void layoutPlayer();
  void updatePlayButton();

  PhotoAlbum& album_;
  DispatchQueue& queue_;
  MediaPlayModel model_;
  QMediaPlayer* player_;
  QAudioOutput* audio_;
  QVideoWidget* videoView_;
  QWidget* controls_;
  QPushButton* playButton_;
  QPushButton* fullScreenButton_;
  QSlider* position_;
  int savesPending_ = 0;
};

}  // namespace samblor
