#pragma once
// A line-based automation channel for end-to-end tests of the whole application, enabled only
// when SAMBLOR_AUTOMATION=1: commands arrive on standard input, one per line, and each gets one
// reply line on standard output ("OK [value]" or "ERR reason"). It drives the real widgets
// (clicks, text fields) and reads their state; it sends nothing anywhere itself.
//
//   top                      object name of the screen on top of the navigation stack
//   signin NAME PASSWORD     fills the sign-in fields and presses the sign-in button
//   click NAME               clicks the button (or the tile) of that object name
//   checked NAME             1 or 0: the checked state of that button
//   text NAME                the text of that label
//   tiles                    object names of the main screen's tiles, space separated
//   frames                   pictures drawn by the main screen's live cell
//   pictures                 pictures its decoder delivered (a busy main thread draws fewer)
//   grab NAME PATH           saves a picture of that widget (or "window") as PNG
//   menu ROW                 chooses row ROW of the More menu
//   page N                   swipes the files screen to page N (0 photos, 1 recordings)
//   rows TABLE               texts of the rows of the files screen's table (photo|record), "|" separated
//   open TABLE ROW           opens row ROW of that table
//   back                     pops the top screen

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace samblor {

class AppDelegate;

class AutomationChannel : public QObject {
  Q_OBJECT
 public:
  static bool enabled();
  explicit AutomationChannel(AppDelegate& app, QObject* parent = nullptr);

  // One command; the reply line without its newline.
  QString handle(const QString& line);

 private:
  void readInput();
  QWidget* find(const QString& name) const;

  AppDelegate& app_;
  QSocketNotifier* notifier_ = nullptr;
  QByteArray pending_;
};

}  // namespace samblor
