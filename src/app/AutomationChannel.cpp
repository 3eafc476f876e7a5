/*
 * Reads commands from standard input on the event loop, runs each against the live widgets and
 * writes one reply line. readInput() collects bytes and cuts them into lines, handle() matches a
 * line by its first word and argument count, and find() resolves object names under the
 * application window. The screen on top of the navigation stack is looked up afresh for each
 * command, and commands tied to one screen answer ERR when another is on top.
 */
#include "app/AutomationChannel.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>
#include <cstdio>

#include "app/AppDelegate.h"
#include "app/LoginViewController.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIWindow.h"
#include "ui/manage/MoreMenu.h"
#include "ui/viewing/FileMgmtController.h"
#include "ui/viewing/ViewController.h"

namespace samblor {

bool AutomationChannel::enabled() { return qEnvironmentVariable("SAMBLOR_AUTOMATION") == "1"; }

AutomationChannel::AutomationChannel(AppDelegate& app, QObject* parent) : QObject(parent), app_(app) {
  notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readInput(); });
}

void AutomationChannel::readInput() {
  char buffer[4096];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  // End of input or a read error turns the notifier off, since a closed pipe stays readable and
  // would wake the event loop without end.
  if (n <= 0) {
    notifier_->setEnabled(false);
    return;
  }
  pending_.append(buffer, static_cast<int>(n));
  // One read may bring several lines or part of one: "top\nba" answers "top" and keeps "ba" until
  // its newline arrives.
  for (int end; (end = pending_.indexOf('\n')) >= 0;) {
    const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
    // The line leaves the buffer before it is handled, so if a command runs a nested event loop
    // and readInput() is entered again, the same line is not run twice.
    pending_.remove(0, end + 1);
    if (line.isEmpty()) continue;
    const QByteArray reply = handle(line).toUtf8() + "\n";
    std::fwrite(reply.constData(), 1, static_cast<size_t>(reply.size()), stdout);
    // Standard output is block buffered when it goes to a pipe; without the flush a test waiting
    // for its reply would hang.
    std::fflush(stdout);
  }
}

QWidget* AutomationChannel::find(const QString& name) const {
  if (name == "window") return app_.window();
  QWidget* root = app_.window();
  if (!root) return nullptr;
  // Prefer a visible one: screens that are not on top keep their widgets.
  QWidget* hidden = nullptr;
  for (QWidget* w : root->findChildren<QWidget*>(name)) {
    if (w->isVisible()) return w;
    if (!hidden) hidden = w;
  }
  // With no visible match, the first hidden one is returned, or null if the name is unknown.
  return hidden;
}

QString AutomationChannel::handle(const QString& line) {
  // Arguments are split at spaces, so none can contain one: "signin a b c" has four parts, matches
  // no command and ends as unknown.
  const QStringList args = line.split(' ', Qt::SkipEmptyParts);
  const QString command = args.value(0);
  UINavigationController* nav = app_.navigation();
  UIViewController* top = nav ? nav->topViewController() : nullptr;
  auto* main = qobject_cast<ViewController*>(top);
  if (command == "top") return "OK " + (top ? top->objectName() : QString());
  if (command == "signin" && args.size() == 3) {
    LoginViewController* login = app_.loginView();
    // The sign-in screen may exist without being on top, so its presence alone is not enough.
    if (!login || top != login) return "ERR not on the sign-in screen";
    login->nameField()->setText(args[1]);
    login->pwdField()->setText(args[2]);
    login->loginServer();
    return "OK";
  }
  if (command == "click" && args.size() == 2) {
    QWidget* w = find(args[1]);
    // A tile is not a button itself; the click goes to the button inside it.
    if (auto* tile = qobject_cast<deviceBtnView*>(w)) w = tile->button();
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (!button) return "ERR no button " + args[1];
    button->click();
    return "OK";
  }
  if (command == "checked" && args.size() == 2) {
    auto* button = qobject_cast<QAbstractButton*>(find(args[1]));
    if (!button) return "ERR no button " + args[1];
    return button->isChecked() ? "OK 1" : "OK 0";
  }
  if (command == "text" && args.size() == 2) {
    auto* label = qobject_cast<QLabel*>(find(args[1]));
    if (!label) return "ERR no label " + args[1];
    return "OK " + label->text();
  }
  if (command == "tiles") {
    if (!main) return "ERR not on the main screen";
    QStringList names;
    for (auto* t : main->priBtnArr()) names << t->objectName();
    for (auto* t : main->pulBtnArr()) names << t->objectName();
    return "OK " + names.join(' ');
  }
  if (command == "frames" || command == "pictures") {
    if (!main) return "ERR not on the main screen";
    // Both counters come from the first cell of the grid, and a missing cell reads as 0 rather
    // than as an error.
    auto* cell = main->grid()->channelViewControllerAtIndex(0);
    if (!cell) return QString("OK 0");
    return "OK " + QString::number(command == "frames" ? cell->framesDrawn() : cell->picturesDecoded());
  }
  if (command == "grab" && args.size() == 3) {
    QWidget* w = find(args[1]);
    if (!w) return "ERR no widget " + args[1];
    return w->grab().save(args[2], "PNG") ? "OK" : "ERR cannot write " + args[2];
  }
  if (command == "menu" && args.size() == 2) {
    if (!main) return "ERR not on the main screen";
    return MoreMenu::selectRow(main, 0, args[1].toInt()) ? "OK" : "ERR no row " + args[1];
  }
  auto* files = qobject_cast<FileMgmtController*>(top);
  if (command == "page" && args.size() == 2) {
    if (!files) return "ERR not on the files screen";
    files->scrollToPage(args[1].toInt());
    return "OK";
  }
  if ((command == "rows" && args.size() == 2) || (command == "open" && args.size() == 3)) {
    if (!files) return "ERR not on the files screen";
    const auto table = args[1] == "photo" ? FileMgmtController::Table::Photo : FileMgmtController::Table::Record;
    if (command == "open") {
      files->didSelectRow(table, args[2].toInt());
      return "OK";
    }
    QStringList texts;
    QListWidget* list = files->findChild<QListWidget*>(args[1] == "photo" ? "photoTable" : "recordTable");
    for (int i = 0; list && i < list->count(); ++i) {
      // Rows drawn by a widget of their own carry their text in a "rowText" label; the others fall
      // back to the item's text. A missing list gives an empty reply, still marked OK.
      QWidget* row = list->itemWidget(list->item(i));
      auto* text = row ? row->findChild<QLabel*>("rowText") : nullptr;
      texts << (text ? text->text() : list->item(i)->text());
    }
    return "OK " + texts.join('|');
  }
  if (command == "back") {
    if (!nav || !top) return "ERR no screen";
    nav->popViewControllerAnimated(false);
    return "OK";
  }
  return "ERR unknown command " + command;
}

}  // namespace samblor
