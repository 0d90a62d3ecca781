/*
 * Sorts a command line into Qt's options and the program's own, and lists Qt's options for the
 * help. Both functions read kQtOptions, so a new entry there reaches parsing and help alike; only
 * the style and the platform are picked out by names written in the code.
 */
#include "app/qt_options.h"

namespace ploketa {

namespace {

QString text(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

QtArguments separateQtOptions(const QStringList& arguments) {
    QtArguments result;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // The program's name stays its own even if it begins with a dash.
        if (i == 0 || optionsEnded || !argument.startsWith(QLatin1Char('-'))) {
            result.own << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            result.own << argument;
            continue;
        }
        // Qt takes "--platform" as "-platform".
        const QStringView word =
            QStringView(argument).mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const QtOption* match = nullptr;
        bool withEquals = false;
        for (const QtOption& option : kQtOptions) {
            const QString name = text(option.name);
            if (option.value || !option.equalsValue) {
                if (word == name) {
                    match = &option;
                    break;
                }
            }
            // The '=' is part of the comparison, so "-stylesheet=x" isn't taken for "style".
            if (option.equalsValue && word.startsWith(name + QLatin1Char('='))) {
                match = &option;
                withEquals = true;
                break;
            }
        }
        if (match == nullptr) {
            result.own << argument;
            continue;
        }
        if (result.first.isEmpty()) {
            result.first = QLatin1Char('-') + text(match->name);
        }
        result.qt << argument;
        QString value;
        if (withEquals) {
            // Cuts at the first '=', so a value may contain more of them: "-stylesheet=a=b" gives
            // "a=b".
            value = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
        } else if (match->value) {
            if (i + 1 == arguments.size()) {
                if (result.error.isEmpty()) {
                    result.error = QStringLiteral("Qt's option %1 needs a value").arg(argument);
                }
                continue;
            }
            // The next argument is the value whatever it looks like, even "--", which then doesn't
            // end the options.
            value = arguments.at(++i);
            result.qt << value;
        }
        if (match->loadsCode && result.loadsCode.isEmpty()) {
            result.loadsCode = QLatin1Char('-') + text(match->name);
        }
        // The last style given wins, whereas `first`, `loadsCode` and `error` keep their first.
        if (match->name == "style") {
            result.style = value;
        }
        result.platform = result.platform || match->name == "platform" || match->name == "display";
    }
    return result;
}

QString qtOptionList(qsizetype width) {
    QString list;
    qsizetype lineStart = 0;
    for (const QtOption& option : kQtOptions) {
        const QString name = QLatin1Char('-') + text(option.name);
        if (!list.isEmpty()) {
            list += QLatin1Char(',');
            // Counts the space before the name and the comma after it: "-platform," and
            // "-platformpluginpath" need 10 + 1 + 19 + 1 = 31, so they share a line at width 31
            // but not at 30.
            if (list.size() - lineStart + 1 + name.size() + 1 > width) {
                list += QLatin1Char('\n');
                lineStart = list.size();
            } else {
                list += QLatin1Char(' ');
            }
        }
        list += name;
    }
    return list;
}

} // namespace ploketa
