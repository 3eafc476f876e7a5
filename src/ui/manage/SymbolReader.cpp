/*
 * Reads the first code in a picture the user picks. The default reader opens a file dialog and
 * reports through its callback; a chosen file is loaded, turned into tightly packed grey bytes and
 * scanned by zbar. A file that cannot be loaded gives a null image, so the caller sees the same
 * empty result as for a cancel.
 */
#include "ui/manage/SymbolReader.h"

#include <zbar.h>

#include <QFileDialog>
#include <QPointer>
#include <vector>

namespace samblor {
using namespace zbar;

std::optional<QString> decodeFirstSymbol(const QImage& picture) {
  if (picture.isNull()) return std::nullopt;
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  const int w = grey.width(), h = grey.height();
  // QImage pads its rows to four bytes but zbar expects none, so rows are copied one by one. A
  // width of 5 has a stride of 8, yet the rows land at 0, 5 and 10.
  std::vector<unsigned char> y(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int row = 0; row < h; ++row)
    std::copy_n(grey.constScanLine(row), w, y.data() + static_cast<size_t>(row) * static_cast<size_t>(w));
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
  // Has to follow the line above, which switches on every symbology and would undo this.
  zbar_image_scanner_set_config(scanner, ZBAR_I25, ZBAR_CFG_ENABLE, 0);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
  // The null handler leaves the buffer to the vector, which must outlive the image.
  zbar_image_set_data(image, y.data(), y.size(), nullptr);
  std::optional<QString> out;
  if (zbar_scan_image(scanner, image) > 0) {
    const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
    if (symbol) {
      const char* data = zbar_symbol_get_data(symbol);
      const unsigned length = zbar_symbol_get_data_length(symbol);
      // Copies the text before the image, which holds the symbol, is destroyed. The explicit
      // length keeps the copy from stopping at a zero byte.
      out = QString::fromUtf8(data, static_cast<qsizetype>(length));
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return out;
}

SymbolReader defaultSymbolReader() {
  return [](QWidget* parent, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent, QString(), QString(), "Pictures (*.png *.jpg *.jpeg *.bmp)");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [done](const QString& file) { done(decodeFirstSymbol(QImage(file))); });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [done] { done(std::nullopt); });
    // Returns at once, so the result comes later from the event loop; the dialog is on the heap
    // and deletes itself when closed.
    dialog->open();
  };
}

}  // namespace samblor
