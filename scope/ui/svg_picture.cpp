/*
 * Holds one source and the writer it gave for the whole process; setting a source drops the
 * writer, so the next request asks the new one.
 */
#include "scope/ui/svg_picture.h"

namespace ploketa::scope {

namespace {

SvgWriterSource source = nullptr;
SvgWriter writer = nullptr;

} // namespace

void setSvgWriterSource(SvgWriterSource newSource) {
    source = newSource;
    writer = nullptr;
}

SvgWriter svgWriter(std::string& error) {
    if (writer == nullptr) {
        if (source == nullptr) {
            error = "the program cannot write SVG";
            return nullptr;
        }
        writer = source(error);
    }
    return writer;
}

} // namespace ploketa::scope
