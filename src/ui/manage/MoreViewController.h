#pragma once
// The More menu that slides in beside the main screen: seven account and management rows and the
// application's version. The holder adds this view to its own (it is not pushed) and reloads the
// table whenever the menu opens or the screen is about to appear.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/UIViewController.h"
#include "ui/manage/MoreDelegate.h"

class QLabel;
class QTableWidget;
class QWidget;

namespace samblor {

class PushList;

class MoreViewController : public UIViewController {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 44;
  static constexpr int kIconSize = 28;

  explicit MoreViewController(QWidget* parent = nullptr);

  MoreDelegate* delegate() const { return delegate_; }
  void setDelegate(MoreDelegate* d) { delegate_ = d; }
  QTableWidget* table() const { return table_; }
  const QStringList& list() const { return list_; }

  // The messages the badge counts (the shared list unless set) and the language the badge's place
  // follows (the application's language number unless set).
  void setPushList(PushList* pushes) { pushes_ = pushes; }
  void setLanguageNumberSource(std::function<std::string()> source) { language_ = std::move(source); }

  // Rebuilds the rows; the badge is counted again.
  void reloadData();
  void tableViewDidSelectRowAtIndexPath(int section, int row);
  // The content view of a row after the last reload, or nullptr.
  QWidget* cellForRowAtIndexPath(int section, int row) const;
  // The unread badge of the MESSAGES row.
  QLabel* unreadBadge() const;

  // The information dictionary's bundle version: the application's version.
  static QString bundleVersion();
  bool prefersStatusBarHidden() const { return true; }

  void viewDidLoad() override;

 private:
  QWidget* makeCell(int section, int row);
  int tableRowFor(int section, int row) const;

  QStringList list_;
  QTableWidget* table_ = nullptr;
  MoreDelegate* delegate_ = nullptr;
  PushList* pushes_ = nullptr;
  std::function<std::string()> language_;
  // (section, row) of each table row; headers have row -1.
  std::vector<std::pair<int, int>> rowMap_;
};

}  // namespace samblor
