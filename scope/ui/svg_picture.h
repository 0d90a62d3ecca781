// Pictures saved as SVG. Qt's SVG library, which nothing else needs, comes
// with the small library that writes them (libploketa-svg.so), loaded at the
// first picture saved as SVG rather than at every start of the windows.
#pragma once

#include <functional>
#include <string>

class QIODevice;
class QPainter;
class QSize;
class QString;

namespace ploketa::scope {

// Writes into `file` a picture of `size`, with its title and description,
// that `paint` draws; false where the painter could not begin or end.
using SvgWriter = bool (*)(QIODevice& file, const QSize& size, const QString& title,
                           const QString& description, const std::function<void(QPainter&)>& paint);

// The writer's entry in its library, found by name (kSvgWriterSymbol).
inline constexpr char kSvgWriterSymbol[] = "ploketa_write_svg";

// Where the writer comes from: the program's loader of its libraries, or a
// test's own. Returns null with the cause in `error` (one line).
using SvgWriterSource = SvgWriter (*)(std::string& error);
void setSvgWriterSource(SvgWriterSource source);

// The writer, asked of the source the first time it is wanted (a failure is
// asked again next time); null with the cause in `error`.
SvgWriter svgWriter(std::string& error);

} // namespace ploketa::scope

// The entry itself (scope/ui/svg_writer.cpp), in the SVG library and in a
// program that links the writer in.
extern "C" bool ploketa_write_svg(QIODevice& file, const QSize& size, const QString& title,
                                  const QString& description,
                                  const std::function<void(QPainter&)>& paint);
