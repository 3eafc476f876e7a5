#pragma once
// A screen: a widget with a title and bar buttons for the navigation bar, and the appearance
// calls a navigation controller sends it (viewDidLoad once before it is first shown, then
// viewWillAppear / viewDidAppear / viewWillDisappear / viewDidDisappear). Screens are owned by
// whoever creates them; a navigation controller only shows them.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace samblor {

class UINavigationController;

struct UIBarButtonItem {
  QString title;
  std::function<void()> action;
  QString objectName;  // lets tests find the button
  QString image = {};  // a bundle image shown in place of the title ("btn_back.png")
};

class UIViewController : public QWidget {
  Q_OBJECT
 public:
  explicit UIViewController(QWidget* parent = nullptr);
  ~UIViewController() override;

  QString title() const { return title_; }
  void setTitle(const QString& title);
  const std::optional<UIBarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::optional<UIBarButtonItem> item);
  const std::optional<UIBarButtonItem>& rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::optional<UIBarButtonItem> item);
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool hides);

  // The navigation controller whose stack holds this screen, or nullptr.
  UINavigationController* navigationController() const;

  bool isViewLoaded() const { return loaded_; }
  void loadViewIfNeeded();

  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  // After the screen's size changed (rotation on a phone: width and height swap).
  virtual void viewDidLayoutSubviews() {}

 signals:
  void navigationItemChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class UINavigationController;
  QString title_;
  std::optional<UIBarButtonItem> left_, right_;
  bool hidesBackButton_ = false;
  bool loaded_ = false;
  QPointer<UINavigationController> navigation_;
};

}  // namespace samblor
