#pragma once
// One page of the photo browser: the picture scaled to fit and clipped to the page, or a short
// message when the file cannot be read as a picture.

#include <QImage>
#include <QString>
#include <QWidget>

namespace samblor {

class PhotoPageView : public QWidget {
  Q_OBJECT
 public:
  explicit PhotoPageView(QWidget* parent = nullptr);

  // Loads the picture; false (the page shows the unreadable message) when it cannot be read.
  bool loadFile(const QString& path);
  // The picture in the file, or a null image when it cannot be read (or is far too big).
  static QImage readImage(const QString& path);
  const QImage& image() const { return image_; }
  const QString& message() const { return message_; }
  const QString& file() const { return file_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QString message_;
  QString file_;
};

}  // namespace samblor
