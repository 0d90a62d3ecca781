// The window's controls: names, places, sizes, colours, fonts and captions,
// and the binding of their events.
#include "link/lpt_ports.h"
#include "panel/tform1.h"
#include "widgets/look.h"
#include "widgets/reading_order.h"
#include "widgets/tradio_button.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>

using namespace ploketa;

TForm1* Form1 = nullptr;

namespace {

void setColors(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette palette = widget->palette();
    if (background.isValid()) {
        palette.setColor(QPalette::Window, background);
    }
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
}

TShape* shape(QWidget* parent, const char* name, TShape::Kind kind, QRect geometry, int penWidth,
              const QColor& brush = look::kWhite) {
    auto* s = new TShape(kind, parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setGeometry(geometry);
    s->setPenWidth(penWidth);
    s->setBrushColor(brush);
    return s;
}

TShape* indicator(QWidget* parent, const char* name, TShape::Kind kind, int left, int top) {
    return shape(parent, name, kind, QRect(left, top, 49, 49), 2);
}

// Labels paint their own background and size themselves to their caption,
// keeping their left and top edges.
QLabel* label(QWidget* parent, const QString& name, QPoint topLeft, const QString& caption,
              const QFont& font, const QColor& background, const QColor& text) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->setFont(font);
    l->setAutoFillBackground(true);
    setColors(l, background, text);
    l->setContentsMargins(0, 0, 0, 0);
    l->setMargin(0);
    l->move(topLeft);
    l->adjustSize();
    return l;
}

// Left edge of column n (1 at the right, 8 at the left).
constexpr int columnLeft(int n) { return 480 - 64 * (n - 1); }

// The captions of a row of diodes or switches, created from column 8 on the
// left to column 1 on the right, each 16 pixels right of its shape's left
// edge: Label<firstNumber> is "<prefix>8".
void captionRow(QWidget* parent, const std::array<QLabel**, 8>& labels, int firstNumber,
                char prefix, int top, const QColor& background) {
    for (int i = 0; i < 8; ++i) {
        const int column = 8 - i;
        *labels.at(static_cast<std::size_t>(i)) =
            label(parent, QStringLiteral("Label%1").arg(firstNumber + i),
                  QPoint(columnLeft(column) + 16, top),
                  QStringLiteral("%1%2").arg(QLatin1Char(prefix)).arg(column),
                  look::msSansSerif(16, true), background, look::kWindowText);
    }
}

QPushButton* button(QWidget* parent, const char* name, QRect geometry, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(look::msSansSerif(11, true));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    return b;
}

QRadioButton* radio(QWidget* parent, const char* name, QRect geometry, std::string_view caption) {
    auto* r = new TRadioButton(
        QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())), parent);
    r->setObjectName(QString::fromLatin1(name));
    r->setFont(look::msSansSerif(11, true));
    setColors(r, QColor(), look::kPurple);
    r->setGeometry(geometry);
    return r;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Ploketa"));
    // The program's title, for taskbars that show a window's icon name.
    setWindowIconText(QStringLiteral("Trandel"));
    setFont(look::msSansSerif(11, true));
    setColors(this, look::kYellow, look::kWindowText);
    setAutoFillBackground(true);

    // The controls keep their places and sizes; a window smaller than them
    // scrolls them all together.
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("scrollArea"));
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->viewport()->setAutoFillBackground(true);
    scrollArea_->viewport()->setBackgroundRole(QPalette::Window);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(kContentSize);
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);
    createControls(content);
    scrollArea_->setWidget(content);
    // The scroll bars and the corner between them belong to the frame, in
    // the desktop's colours; only the area they scroll is the window's yellow.
    const QPalette yellow = palette();
    scrollArea_->setPalette(look::standalone(QApplication::palette(scrollArea_)));
    scrollArea_->setAutoFillBackground(true);
    scrollArea_->viewport()->setPalette(yellow);
    for (QScrollBar* bar : {scrollArea_->horizontalScrollBar(), scrollArea_->verticalScrollBar()}) {
        bar->setPalette(look::standalone(QApplication::palette(bar)));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea_);

    resize(kClientSize);
    move(kDesignedPosition);
    describeControls();
    bindEvents();
    Upisi->setFocus();
}

void TForm1::createControls(QWidget* content) {
    using Kind = TShape::Kind;
    Shape9 = shape(content, "Shape9", Kind::Rectangle, QRect(24, 48, 513, 121), 3,
                   look::kGradientInactiveCaption);
    D2 = indicator(content, "D2", Kind::Circle, columnLeft(2), 104);
    D3 = indicator(content, "D3", Kind::Circle, columnLeft(3), 104);
    D4 = indicator(content, "D4", Kind::Circle, columnLeft(4), 104);
    D5 = indicator(content, "D5", Kind::Circle, columnLeft(5), 104);
    D6 = indicator(content, "D6", Kind::Circle, columnLeft(6), 104);
    D7 = indicator(content, "D7", Kind::Circle, columnLeft(7), 104);
    D8 = indicator(content, "D8", Kind::Circle, columnLeft(8), 104);
    Label1 = label(content, QStringLiteral("Label1"), QPoint(88, 8), QStringLiteral("PLOKETA"),
                   look::arialBlack(21), look::kYellow, look::kRed);
    D1 = indicator(content, "D1", Kind::Circle, columnLeft(1), 104);

    captionRow(content, {&Label2, &Label3, &Label4, &Label5, &Label6, &Label7, &Label8, &Label9}, 2,
               'D', 80, look::kGradientInactiveCaption);

    Shape10 =
        shape(content, "Shape10", Kind::Rectangle, QRect(24, 184, 513, 137), 3, look::kMoneyGreen);
    Prekidac2 = indicator(content, "Prekidac2", Kind::RoundRect, columnLeft(2), 240);
    Prekidac3 = indicator(content, "Prekidac3", Kind::RoundRect, columnLeft(3), 240);
    Prekidac4 = indicator(content, "Prekidac4", Kind::RoundRect, columnLeft(4), 240);
    Prekidac5 = indicator(content, "Prekidac5", Kind::RoundRect, columnLeft(5), 240);
    Prekidac6 = indicator(content, "Prekidac6", Kind::RoundRect, columnLeft(6), 240);
    Prekidac7 = indicator(content, "Prekidac7", Kind::RoundRect, columnLeft(7), 240);
    Prekidac8 = indicator(content, "Prekidac8", Kind::RoundRect, columnLeft(8), 240);
    Prekidac1 = indicator(content, "Prekidac1", Kind::RoundRect, columnLeft(1), 240);

    captionRow(content,
               {&Label11, &Label12, &Label13, &Label14, &Label15, &Label16, &Label17, &Label18}, 11,
               'P', 216, look::kMoneyGreen);

    Label10 = label(content, QStringLiteral("Label10"), QPoint(240, 56), QStringLiteral("IZLAZI"),
                    look::msSansSerif(16, true), look::kYellow, look::kBlue);
    Label19 = label(content, QStringLiteral("Label19"), QPoint(248, 192), QStringLiteral("ULAZI"),
                    look::msSansSerif(16, true), look::kYellow, look::kBlue);

    Upisi = button(content, "Upisi", QRect(552, 112, 57, 25), "Upisi");

    // Its font before its title: a title measures itself in the font the
    // box has, and the application's default is no font the window shows.
    GroupBox1 = new QGroupBox(content);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFont(look::msSansSerif(11, true));
    GroupBox1->setTitle(QStringLiteral("Adresa LPT porta"));
    setColors(GroupBox1, QColor(), look::kGreen);
    GroupBox1->setGeometry(8, 333, 113, 81);
    GroupBox1->setFocusPolicy(Qt::NoFocus);
    RadioButton1 = radio(GroupBox1, "RadioButton1", QRect(8, 24, 81, 17), kLptPorts[0].caption);
    RadioButton2 = radio(GroupBox1, "RadioButton2", QRect(8, 40, 81, 17), kLptPorts[1].caption);
    RadioButton3 = radio(GroupBox1, "RadioButton3", QRect(8, 56, 81, 17), kLptPorts[2].caption);
    RadioButton1->setChecked(true);

    Ocitaj = button(content, "Ocitaj", QRect(548, 248, 57, 25), "Ocitaj");

    diodes_ = {D1, D2, D3, D4, D5, D6, D7, D8};
    switches_ = {Prekidac1, Prekidac2, Prekidac3, Prekidac4,
                 Prekidac5, Prekidac6, Prekidac7, Prekidac8};
}

void TForm1::describeControls() {
    // Names, states and meanings for screen readers and tooltips; none of it
    // changes what is drawn.
    // Diode n's caption is Label(10 - n), switch n's Label(19 - n).
    const std::array<QLabel*, 8> diodeCaptions{Label9, Label8, Label7, Label6,
                                               Label5, Label4, Label3, Label2};
    const std::array<QLabel*, 8> switchCaptions{Label18, Label17, Label16, Label15,
                                                Label14, Label13, Label12, Label11};
    for (int n = 1; n <= 8; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        TShape* d = diode(n);
        d->setMeaning(TShape::Meaning::Toggle, look::kRed);
        access::tieCaption(diodeCaptions.at(i), d);
        d->setToggleKey(QString::number(n));
        d->setToolTip(tr("Output %1: on (red) or off (white); click it or press %1 to turn it "
                         "over, Upisi sends it to the board")
                          .arg(n));
        TShape* p = switchIndicator(n);
        p->setMeaning(TShape::Meaning::Indicator, look::kBlue);
        access::tieCaption(switchCaptions.at(i), p);
        p->setToolTip(tr("Switch %1 as Ocitaj last read it: on (blue) or off (white)").arg(n));
    }
    Label10->setToolTip(tr("Outputs: the board's diodes"));
    Label19->setToolTip(tr("Inputs: the board's switches"));
    Upisi->setToolTip(tr("Write: sends the chosen diode states to the board"));
    Ocitaj->setToolTip(tr("Read: reads the board's switches"));
    GroupBox1->setToolTip(tr("Address of the LPT port: the parallel port the board is on"));
    // Screen readers walk the window as it reads, left to right and top to
    // bottom; the background rectangles and the captions (already the names
    // of their controls) stay out of the walk.
    access::setReadingOrder(Label1->parentWidget(), readingOrder());
}

QList<QWidget*> TForm1::controls() const {
    return Label1->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

QList<QWidget*> TForm1::readingOrder() const {
    return {Label1,    D8,        D7,        D6,        D5,        D4,        D3,
            D2,        D1,        Upisi,     Prekidac8, Prekidac7, Prekidac6, Prekidac5,
            Prekidac4, Prekidac3, Prekidac2, Prekidac1, Ocitaj,    GroupBox1};
}

void TForm1::bindEvents() {
    connect(D1, &TShape::mousePressed, this, &TForm1::Dioda1);
    connect(D2, &TShape::mousePressed, this, &TForm1::Dioda2);
    connect(D3, &TShape::mousePressed, this, &TForm1::Dioda3);
    connect(D4, &TShape::mousePressed, this, &TForm1::Dioda4);
    connect(D5, &TShape::mousePressed, this, &TForm1::Dioda5);
    connect(D6, &TShape::mousePressed, this, &TForm1::Dioda6);
    connect(D7, &TShape::mousePressed, this, &TForm1::Dioda7);
    connect(D8, &TShape::mousePressed, this, &TForm1::Dioda8);
    // A radio button's click is its becoming selected; the selection made
    // above, before these bindings, raises none.
    const auto onSelected = [this](QRadioButton* button, void (TForm1::*handler)()) {
        connect(button, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked) {
                (this->*handler)();
            }
        });
    };
    onSelected(RadioButton1, &TForm1::RadioButton1Click);
    onSelected(RadioButton2, &TForm1::RadioButton2Click);
    onSelected(RadioButton3, &TForm1::RadioButton3Click);
    // A screen reader's toggle action on a diode is a press on it.
    for (int n = 1; n <= 8; ++n) {
        connect(diode(n), &TShape::toggleRequested, this, [this, n] { pressDiode(n); });
    }
    // Enter on a focused push button clicks it, as the space bar does; the
    // arrow keys move round the port group.
    for (QWidget* w :
         std::initializer_list<QWidget*>{Upisi, Ocitaj, RadioButton1, RadioButton2, RadioButton3}) {
        w->installEventFilter(this);
    }
    connect(Upisi, &QPushButton::clicked, this, &TForm1::Posalji_na_diode);
    connect(Ocitaj, &QPushButton::clicked, this, &TForm1::Ocitaj_prekidace);
}
