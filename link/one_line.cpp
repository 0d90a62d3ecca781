/*
 * Copies the text character by character and puts escape()'s visible form in place of each control
 * character. A backslash already in the input stays single, so the result cannot be reliably
 * turned back into the original.
 */
#include "link/one_line.h"

#include <cstdio>

namespace ploketa {

namespace {

std::string escape(unsigned code) {
    switch (code) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    char text[8];
    std::snprintf(text, sizeof text, code < 0x80 ? "\\x%02X" : "\\u%04X", code);
    return text;
}

} // namespace

std::string oneLine(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte == 0x7F) {
            shown += escape(byte);
        } else if (byte == 0xC2 && i + 1 < bytes.size() &&
                   static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
            // After the lead byte C2 the second byte equals the code point, so C2 85 is U+0085.
            // The increment consumes that byte, which would otherwise be copied as well.
            shown += escape(static_cast<unsigned char>(bytes[++i]));
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

QString oneLine(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            shown += QString::fromStdString(escape(code));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace ploketa
