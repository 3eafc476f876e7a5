/*
 * Turns text into a Data Matrix picture. The text becomes UTF-8 bytes, libdmtx encodes them into
 * an image owned by its encoder, and that image is copied into a QImage before the encoder is
 * destroyed. A failure at any of these steps ends in an empty result.
 */
#include "ui/manage/DataMatrixEncoder.h"

#include <dmtx.h>

#include <vector>

#include "platform/Log.h"
#include "ui/manage/DmtxImageConversion.h"

namespace samblor {

QString dataMatrixSymbolText(const QString& ssid, const QString& password) {
  // Nothing is escaped, so a line feed inside the name would move the point where a reader splits
  // the text.
  return ssid + QLatin1Char('\n') + password;
}

std::optional<QByteArray> defaultCStringBytes(const QString& text) {
  // UTF-8 has no bytes for half of a surrogate pair; the encoder would put in a replacement mark.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A proper pair such as D83D DE00 is stepped over as a whole; D83D at the end of the text, or
    // DE00 on its own, falls to the branch below.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      return std::nullopt;
    }
  }
  return text.toUtf8();
}

QImage imageForDmtxImage(const DmtxImage_struct* image) {
  if (!image || !image->pxl) return {};
  DmtxRgbRows rows;
  rows.width = image->width;
  rows.height = image->height;
  rows.bytesPerPixel = image->bytesPerPixel;
  rows.rowSizeBytes = image->rowSizeBytes;
  rows.bottomUp = (image->imageFlip & DmtxFlipY) != 0;
  rows.pixels = image->pxl;
  rows.length = image->rowSizeBytes > 0 && image->height > 0
                    ? static_cast<size_t>(image->rowSizeBytes) * static_cast<size_t>(image->height)
                    : 0;
  // The conversion handles three bytes per pixel in RGB order; other packings give a null image.
  if (image->pixelPacking != DmtxPack24bppRGB) return {};
  const auto argb = argbTopDownFromDmtxRows(rows);
  if (!argb) return {};
  QImage out(rows.width, rows.height, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  const uint8_t* p = argb->data();
  for (int y = 0; y < rows.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    // The source holds four bytes per pixel, alpha first, without gaps between rows. They are
    // stored unchanged in a premultiplied format, so the colours must already suit their alpha.
    for (int x = 0; x < rows.width; ++x, p += 4) line[x] = qRgba(p[1], p[2], p[3], p[0]);
  }
  return out;
}

std::optional<DataMatrixResult> encodeDataMatrix(const QString& text) {
  const auto bytes = defaultCStringBytes(text);
  if (!bytes) {
    SLOG_ERROR("Data Matrix: the text has no bytes in the default encoding");
    return std::nullopt;
  }
  DmtxEncode* enc = dmtxEncodeCreate();
  if (!enc) return std::nullopt;
  dmtxEncodeSetProp(enc, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
  // Rows stored bottom-up, the order the picture conversion reads them in.
  dmtxEncodeSetProp(enc, DmtxPropImageFlip, DmtxFlipY);
  // libdmtx takes a non-const pointer, hence a copy of the bytes.
  std::vector<unsigned char> data(bytes->begin(), bytes->end());
  std::optional<DataMatrixResult> result;
  if (dmtxEncodeDataMatrix(enc, static_cast<int>(data.size()), data.data()) == DmtxPass) {
    // The encoder owns this image, so the conversion has to come before dmtxEncodeDestroy().
    QImage image = imageForDmtxImage(enc->image);
    if (!image.isNull()) result = DataMatrixResult{text, std::move(image)};
  } else {
    SLOG_ERROR("Data Matrix: libdmtx could not encode %d bytes", static_cast<int>(data.size()));
  }
  dmtxEncodeDestroy(&enc);
  return result;
}

}  // namespace samblor
