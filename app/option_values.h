// The values an option takes, each listed once: the help, the accepted
// values and the error message of the option are made from the one list.
#pragma once

#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ploketa {

template <typename Value> struct OptionValue {
    std::string_view name;
    Value value;
    // What it means, in brackets behind the name in the help; may be empty.
    std::string_view meaning = {};
};

namespace option_values {

inline QString text(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// "a, b or c" of the names, each with what `item` makes of its entry.
template <typename Value, std::size_t N, typename Item>
QString listed(const std::array<OptionValue<Value>, N>& values, Item item) {
    QString list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            list += i + 1 == values.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        }
        list += item(values[i]);
    }
    return list;
}

} // namespace option_values

// "bits|hex|json", as the help names the option's value.
template <typename Value, std::size_t N>
QString valueNames(const std::array<OptionValue<Value>, N>& values) {
    QString names;
    for (const OptionValue<Value>& v : values) {
        names += (names.isEmpty() ? QString() : QStringLiteral("|")) + option_values::text(v.name);
    }
    return names;
}

// The same of those `values` that are not named in `others` as well.
template <typename Value, std::size_t N, typename Other, std::size_t M>
QString valueNames(const std::array<OptionValue<Value>, N>& values,
                   const std::array<OptionValue<Other>, M>& others) {
    QString names;
    for (const OptionValue<Value>& v : values) {
        const bool named =
            std::any_of(others.begin(), others.end(),
                        [&](const OptionValue<Other>& o) { return o.name == v.name; });
        if (!named) {
            names +=
                (names.isEmpty() ? QString() : QStringLiteral("|")) + option_values::text(v.name);
        }
    }
    return names;
}

// "bits, hex or json".
template <typename Value, std::size_t N>
QString valueList(const std::array<OptionValue<Value>, N>& values) {
    return option_values::listed(
        values, [](const OptionValue<Value>& v) { return option_values::text(v.name); });
}

// The option's help: "`lead` a (what a means), b or c. Default: a`more`."
// The first value is the default.
template <typename Value, std::size_t N>
QString valueHelp(const QString& lead, const std::array<OptionValue<Value>, N>& values,
                  const QString& more = {}) {
    const QString list = option_values::listed(values, [](const OptionValue<Value>& v) {
        return v.meaning.empty() ? option_values::text(v.name)
                                 : QStringLiteral("%1 (%2)").arg(option_values::text(v.name),
                                                                 option_values::text(v.meaning));
    });
    return QStringLiteral("%1 %2. Default: %3%4.")
        .arg(lead, list, option_values::text(values.front().name), more);
}

// The value named `name`, if it is one.
template <typename Value, std::size_t N>
std::optional<Value> valueNamed(const std::array<OptionValue<Value>, N>& values,
                                const QString& name) {
    for (const OptionValue<Value>& v : values) {
        if (name == option_values::text(v.name)) {
            return v.value;
        }
    }
    return std::nullopt;
}

// "invalid --format 'csv': use bits, hex or json".
template <typename Value, std::size_t N>
QString invalidValue(const QString& option, const QString& given,
                     const std::array<OptionValue<Value>, N>& values) {
    return QStringLiteral("invalid --%1 '%2': use %3").arg(option, given, valueList(values));
}

} // namespace ploketa
