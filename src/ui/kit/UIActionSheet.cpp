/*
 * Builds a modeless sheet of buttons over a host view and reports the pressed index once. The
 * constructor fixes the key order, showInView attaches the sheet to the host and lists it in the
 * registry, and a press or dismiss ends in close. The finished_ flag makes closing final: a closed
 * sheet cannot be shown again and deletes itself from the event loop, so it must be created on the
 * heap.
 */
#include "ui/kit/UIActionSheet.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "ui/kit/Localization.h"

namespace samblor {

namespace {
std::vector<QPointer<UIActionSheet>>& registry() {
  static std::vector<QPointer<UIActionSheet>> open;
  return open;
}
// Drops entries of destroyed sheets along with the given one. showInView calls it before adding,
// so a sheet shown twice is listed once, at the end.
void forget(UIActionSheet* sheet) {
  auto& r = registry();
  r.erase(std::remove_if(r.begin(), r.end(), [sheet](const QPointer<UIActionSheet>& p) { return p.isNull() || p == sheet; }),
          r.end());
}
}  // namespace

UIActionSheet::UIActionSheet(const QString& title, const QString& cancelKey, const QString& destructiveKey,
                             const QStringList& otherKeys, Completion completion)
    : QWidget(nullptr), titleKey_(title), completion_(std::move(completion)) {
  setObjectName("actionSheet");
  // Indexes follow the append order. A destructive key, two others and a cancel key get 0, 1 to 2
  // and 3; without the destructive key the cancel button is 2. An absent button keeps its index at
  // -1.
  if (!destructiveKey.isEmpty()) {
    destructiveIndex_ = 0;
    keys_.append(destructiveKey);
  }
  keys_.append(otherKeys);
  if (!cancelKey.isEmpty()) {
    cancelIndex_ = static_cast<int>(keys_.size());
    keys_.append(cancelKey);
  }
  panel_ = new QWidget(this);
  panel_->setObjectName("actionSheetPanel");
  panel_->setAutoFillBackground(true);
  panelLayout_ = new QVBoxLayout(panel_);
  titleLabel_ = new QLabel(L(title), panel_);
  titleLabel_->setObjectName("actionSheetTitle");
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setWordWrap(true);
  titleLabel_->setVisible(!title.isEmpty());
  panelLayout_->addWidget(titleLabel_);
  for (int i = 0; i < keys_.size(); ++i) {
    auto* button = new QPushButton(L(keys_[i]), panel_);
    button->setObjectName(QString("sheetButton%1").arg(i));
    connect(button, &QPushButton::clicked, this, [this, i] { pressButton(i); });
    panelLayout_->addWidget(button);
    buttons_.append(button);
  }
  hide();
}

UIActionSheet::~UIActionSheet() {
  forget(this);
  if (host_) host_->removeEventFilter(this);
}

void UIActionSheet::setContentView(QWidget* content) {
  if (content_) content_->deleteLater();
  content_ = content;
  if (content_) {
    content_->setParent(panel_);
    // Position 0 holds the title, so 1 puts the content right under it and above the buttons.
    panelLayout_->insertWidget(1, content_);
  }
  layoutPanel();
}

void UIActionSheet::showInView(QWidget* view) {
  if (!view || finished_) return;
  // A sheet moved to another view must stop following the size of the old one.
  if (host_) host_->removeEventFilter(this);
  host_ = view;
  setParent(view);
  view->installEventFilter(this);
  setGeometry(view->rect());
  layoutPanel();
  forget(this);
  registry().emplace_back(this);
  show();
  raise();
}

QString UIActionSheet::title() const { return titleLabel_->text(); }

QString UIActionSheet::buttonKeyAtIndex(int index) const {
  return index >= 0 && index < keys_.size() ? keys_[index] : QString();
}

QString UIActionSheet::buttonTitleAtIndex(int index) const {
  return index >= 0 && index < buttons_.size() ? buttons_[index]->text() : QString();
}

void UIActionSheet::pressButton(int index) {
  if (index < 0 || index >= buttons_.size()) return;
  close(true, index);
}

void UIActionSheet::dismiss() { close(false, -1); }

void UIActionSheet::close(bool runCompletion, int index) {
  if (finished_) return;
  finished_ = true;
  forget(this);
  hide();
  if (host_) host_->removeEventFilter(this);
  // Taking the completion out first releases what it captured when close returns, not when the
  // sheet is finally deleted. The sheet passed to it is still alive, as deletion is deferred.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (runCompletion && completion) completion(index, *this);
  deleteLater();
}

QList<UIActionSheet*> UIActionSheet::openSheets() {
  QList<UIActionSheet*> out;
  for (auto& p : registry())
    if (p) out.append(p);
  return out;
}

bool UIActionSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) {
    // The resize is only observed; the event still goes on to the host.
    setGeometry(host_->rect());
    layoutPanel();
  }
  return QWidget::eventFilter(watched, event);
}

void UIActionSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 100));
}

void UIActionSheet::layoutPanel() {
  // The panel sits on the bottom edge and is capped at the cover's height. In a height of 480, a
  // hint of 200 puts its top at 280, and a hint of 600 gives 480 from the top edge.
  const int h = std::min(height(), panel_->sizeHint().height());
  panel_->setGeometry(0, height() - h, width(), h);
}

}  // namespace samblor
