#pragma once
// The progress overlay shown over a screen while a request runs: it covers the view (and follows
// its size), swallows touches meant for the view, and shows a spinner with an optional text.
// At most one per view: showing another replaces the text.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace samblor {

class ProgressOverlay : public QWidget {
  Q_OBJECT
 public:
  static ProgressOverlay* showHUDAddedTo(QWidget* view, const QString& text = QString());
  // True when an overlay was removed.
  static bool hideHUDForView(QWidget* view);
  static ProgressOverlay* HUDForView(QWidget* view);

  QString text() const;
  void setText(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  explicit ProgressOverlay(QWidget* view);
  QLabel* label_;
  QTimer spin_;
  int angle_ = 0;
};

}  // namespace samblor
