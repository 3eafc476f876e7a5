#pragma once
// The Wi-Fi setup's Data Matrix method: a table of two rows (network name, password); "SURE"
// encodes "name\npassword" as a Data Matrix symbol and opens DMImageView with it. The camera reads
// the symbol through its lens; nothing is sent over the network.

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "ui/kit/UIViewController.h"
#include "ui/manage/DataMatrixEncoder.h"
#include "ui/manage/DMImageView.h"

#include <QLineEdit>
class QTableWidget;

namespace samblor {

class WIFIViewController : public UIViewController {
  Q_OBJECT
 public:
  static constexpr int kSupportedInterfaceOrientations = 26;  // portrait and both landscapes
  // The symbol picture is handed to the pushed screen after this delay.
  static constexpr int kSetImageDelayMs = 100;

  explicit WIFIViewController(QWidget* parent = nullptr);
  ~WIFIViewController() override;

  const QString& ssid() const { return ssid_; }
  void setSsid(const QString& s) { ssid_ = s; }
  const QString& password() const { return password_; }
  void setPassword(const QString& p) { password_ = p; }

  // The rows' cells and their tag-2 fields (taken when the rows are shown).
  QWidget* viewcell1() const { return viewcell1_; }
  QWidget* viewcell() const { return viewcell_; }
  QLineEdit* wifitextField() const { return wifitextField_; }
  QLineEdit* textField() const { return textField_; }
  QTableWidget* tableView() const { return table_; }
  void reloadData();

  // "SURE": reads the fields and encodes the symbol text at once.
  void doneButtonTapped();
  // Encodes `text`; the result reaches didEncode through the event loop.
  void encode(const QString& text);
  // Opens the symbol screen; with no result it says why and opens nothing.
  void didEncode(const std::optional<DataMatrixResult>& result);
  // The symbol screen of the last encoding (owned here), or nullptr.
  DMImageView* imageView() const { return imageView_.get(); }

  void didRotateFromInterfaceOrientation();

  bool prefersStatusBarHidden() const { return true; }
  int supportedInterfaceOrientations() const { return kSupportedInterfaceOrientations; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  QWidget* makeCell(const QString& objectName, const QString& labelKey, QPointer<QLineEdit>& field);
  void textFieldDidEndEditing();

  QString ssid_;
  QString password_;
  QTableWidget* table_ = nullptr;
  QPointer<QWidget> viewcell1_, viewcell_;
  QPointer<QLineEdit> wifitextField_, textField_;
  std::unique_ptr<DMImageView> imageView_;
  std::optional<bool> landscape_;
};

}  // namespace samblor
