#pragma once
// The bar above a navigation controller's screens: the top screen's title in the middle, its left
// bar button (or a back button when there is a screen below and it does not hide it) and its right
// bar button. The look (background image, title colour and font, tint) is set by the application.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>

class QLabel;
class QPushButton;

namespace samblor {

class UIViewController;

class UINavigationBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 44;

  explicit UINavigationBar(QWidget* parent = nullptr);

  // Shows the items of `top`; `below` is the screen under it (for the back button), or nullptr.
  void showItems(UIViewController* top, UIViewController* below);

  void setBackgroundImage(const QImage& image);
  void setTitleTextAttributes(const QColor& color, const QFont& font);
  void setTintColor(const QColor& color);
  void setTranslucent(bool translucent) { translucent_ = translucent; }
  bool isTranslucent() const { return translucent_; }
  QColor tintColor() const { return tint_; }

  QLabel* titleLabel() const { return title_; }
  QPushButton* leftButton() const { return left_; }
  QPushButton* rightButton() const { return right_; }
  QPushButton* backButton() const { return back_; }

 signals:
  void backRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutItems();
  // A title wider than its room is drawn smaller (down to 11 pixels) rather than cut.
  void fitTitle();
  QLabel* title_;
  QFont titleFont_;
  QPushButton* left_;
  QPushButton* right_;
  QPushButton* back_;
  QImage background_;
  QColor tint_ = Qt::black;
  bool translucent_ = false;
};

}  // namespace samblor
