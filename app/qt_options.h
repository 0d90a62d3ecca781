// Qt's own command-line options, which every Qt program takes: QApplication
// reads them from argv itself, so the program's parser only sets them apart.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <string_view>

namespace ploketa {

struct QtOption {
    std::string_view name; // without its dash
    // "-name VALUE": takes the next argument as its value.
    bool value;
    // "-name=VALUE": takes its value behind '=' (QApplication knows this
    // form for these alone).
    bool equalsValue;
    // Has Qt load code (a plugin, a style, a theme, a debugger) of the
    // user's choosing, or open a debugger's port: refused in a program
    // given port privileges, as the variables that do the same are removed.
    bool loadsCode = false;
};

// As QGuiApplication and QApplication document them (Qt 6), X11's -display
// and -geometry among them. Each also with two dashes, as Qt takes them.
inline constexpr std::array<QtOption, 15> kQtOptions{{
    {"platform", true, false},
    {"platformpluginpath", true, false, true},
    {"platformtheme", true, false, true},
    {"plugin", true, false, true},
    {"qwindowgeometry", true, false},
    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},
    {"reverse", false, false},
    {"session", true, false},
    {"display", true, false},
    {"geometry", true, false},
    {"style", true, true, true},
    {"stylesheet", true, true},
    {"widgetcount", false, false},
    {"qmljsdebugger", true, true, true},
}};

struct QtArguments {
    // The program's own arguments, its name first.
    QStringList own;
    // Qt's options as given, each with its value.
    QStringList qt;
    // The option named first among `qt`, as given ("-platform").
    QString first;
    QString style;         // the style -style names, if given
    QString loadsCode;     // the first option given that loads code ("-plugin")
    bool platform = false; // -platform or -display names the window system
    QString error;         // e.g. "-platform needs a value"
};

// Sets Qt's options apart from `arguments` (the program's name first), up to
// a "--" that ends the options.
QtArguments separateQtOptions(const QStringList& arguments);

// "-platform, -platformpluginpath, ...": the options for the help, in lines
// of up to `width` characters.
QString qtOptionList(qsizetype width);

} // namespace ploketa
