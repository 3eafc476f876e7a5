#pragma once
// The code reader of the Wi-Fi wizard's first step. The phone shows a camera reader screen; here
// the reader is a seam: by default the user picks a picture file and zbar reads it (Interleaved
// 2 of 5 switched off, as the phone's reader is set up); tests install their own.

#include <QImage>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace samblor {

// The text of the first symbol zbar finds in the picture, or none.
std::optional<QString> decodeFirstSymbol(const QImage& image);

// Presents a reader over `parent`; `done` gets the first symbol's text, or none when cancelled.
using SymbolReader = std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> done)>;
SymbolReader defaultSymbolReader();

}  // namespace samblor
