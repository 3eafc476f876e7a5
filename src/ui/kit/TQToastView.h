#pragma once
// A short-lived message over a view: 200 x 60 points, white bold text on the toast background.
// Presenting it makes the host ignore touches until the toast has faded out (1.0 s shown, 0.1 s
// fade). Its timers run on a dispatch queue (the main queue), so tests drive them on virtual time.

#include <QPointer>
#include <QWidget>

#include "platform/SerialQueue.h"

class QLabel;

namespace samblor {

class TQToastView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 60;
  static constexpr auto kShowTime = std::chrono::milliseconds(1000);
  static constexpr auto kFadeTime = std::chrono::milliseconds(100);

  // initWithMessage:; with no text it is initWithFrame:.
  explicit TQToastView(const QString& message = QString(), DispatchQueue& queue = mainQueue());
  ~TQToastView() override;

  QString text() const;
  void setText(const QString& text);

  // Shows the toast centred over the host and removes it after 1.0 s; nothing without a host.
  void presentToastView(QWidget* host);
  // Fades the toast out, gives the host its touches back and removes the toast.
  void dismiss();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void finishDismiss();

  DispatchQueue& queue_;
  QLabel* label_ = nullptr;
  QString text_;
  QPointer<QWidget> host_;
  TimerHandle dismissTimer_;
  TimerHandle fadeTimer_;
  bool dismissing_ = false;
};

}  // namespace samblor
