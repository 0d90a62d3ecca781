// Draws the logic view: the grid, the names, the traces, the decoded labels,
// the pulse under the pointer, the cursors and the read-out line.
//
// What stands still while the lines scroll (the background, the time grid
// anchored at the right edge, the row names) is kept as pictures of the
// target's own pixel format and used on every frame after, as long as the
// size, the span, the font and live or paused stay the same; the result is
// the same pixels as drawing it all. Only the texts are kept (the row names
// at the left, the time axis below): the background and the grid's lines
// cost less drawn again than held, and the two strips a fraction of a whole
// picture's memory. Where the device pixel ratio is not whole, the strips
// would not fall on whole pixels, and the whole picture is kept. The
// pictures are made at the second frame of the same look and let go with
// forget(), so that a view that stands still holds none. Vector targets
// (SVG) get everything drawn.
//
// The texts over the traces (the labels, the cursors' names, the read-out
// line) are laid out once per text and font and drawn from then on as their
// glyphs, at the place the alignment in their box gives: the same pixels as
// laying them out at every frame, for a fraction of the work.
#pragma once

#include "scope/decoder.h"
#include "scope/samples.h"
#include "scope/ui/logic_viewport.h"

#include <QFont>
#include <QImage>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QFontMetricsF;
class QPainter;

namespace ploketa::scope {

// What one frame shows, beyond the samples and labels.
struct LogicFrame {
    LogicViewport viewport;
    std::int64_t nowUs = 0; // the present: the traces end here
    bool paused = false;
    std::optional<std::int64_t> cursors[2];
    QString cursorReadout;
    // The pulse under the pointer as the view writes it (empty if none),
    // and where it is outlined: only on a picture of the widget's own size.
    QString hoverReadout;
    struct Outline {
        int line = -1;
        std::optional<std::int64_t> startUs;
        std::optional<std::int64_t> endUs;
    };
    std::optional<Outline> hover;
    QFont font;
};

class LogicPainter {
public:
    // Draws `frame` into `painter`. With `reuse`, the still part comes from
    // the picture kept from the last frame that had it.
    void paint(QPainter& painter, const LogicFrame& frame, const SampleRecorder& recorder,
               const Decoder& decoder, bool reuse = true);
    // Lets go of the kept picture (while nothing moves).
    void forget();

private:
    static void paintBackdrop(QPainter& painter, const LogicFrame& frame, const QRect& area);
    static void paintStill(QPainter& painter, const LogicFrame& frame);
    // The parts of the still picture kept, in the view's coordinates: the
    // strips of the names and the axis, or the whole where the device pixel
    // ratio is not whole.
    static std::vector<QRect> stillParts(const LogicViewport& viewport, qreal ratio);
    // What the strips leave: the plot, and the margins above and at the right.
    static QRect outsideStrips(const LogicViewport& viewport);
    // A text as drawn in the small or the bold font: its width, and its
    // glyphs laid out. Made once per text and font, as the same few hundred
    // texts recur.
    struct Text {
        QString text;
        double width = 0;
        QStaticText laid;
    };
    const Text& text(const std::string& text, bool bold, const QFont& font,
                     const QFontMetricsF& metrics);
    static Text made(const QString& text, const QFont& font, const QFontMetricsF& metrics);
    // Draws `text` in the painter's font (`font`, the small or the bold one
    // as `bold` says) in `box`, aligned left and centred, left and at the
    // top, or right and centred; as text on a vector target.
    void drawText(QPainter& painter, const QRectF& box, Qt::Alignment align, const Text& text,
                  const QFontMetricsF& metrics) const;

    struct StillPart {
        QPoint at;
        QImage picture;
    };
    std::vector<StillPart> still_;
    struct Key {
        QSize size;
        std::int64_t spanUs = 0;
        bool paused = false;
        QString font;
        qreal ratio = 0;
        bool operator==(const Key&) const = default;
    } stillKey_, lastKey_;
    std::unordered_map<std::string, Text> texts_[2]; // small, bold
    QString textsFont_;
    Text readout_; // the read-out line's left part, as last drawn
    QString readoutFont_;
};

} // namespace ploketa::scope
