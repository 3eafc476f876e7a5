#pragma once
// The Wi-Fi setup's Data Matrix: the symbol text (network name, a line feed, the password) in the
// platform's default C-string encoding (UTF-8 here), encoded by libdmtx as a square symbol of
// automatic size and turned into a top-down image.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

struct DmtxImage_struct;

namespace samblor {

// "%@\n%@" of name and password.
QString dataMatrixSymbolText(const QString& ssid, const QString& password);
// The text's bytes in the default C-string encoding, without a terminator; nothing when the text
// cannot be represented (a lone surrogate half).
std::optional<QByteArray> defaultCStringBytes(const QString& text);

// The symbol of libdmtx's encoder image as a picture (alpha first, top row first), or a null
// image when the picture cannot be made.
QImage imageForDmtxImage(const DmtxImage_struct* image);

struct DataMatrixResult {
  QString string;
  QImage image;
};

// Encodes the text; nothing when it has no bytes in the default encoding, libdmtx cannot encode
// it (too long for the largest symbol) or the picture cannot be made.
std::optional<DataMatrixResult> encodeDataMatrix(const QString& text);

}  // namespace samblor
