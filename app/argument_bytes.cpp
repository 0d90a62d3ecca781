/*
 * Converts command-line bytes to QString and back without losing any of them. On the way in,
 * decodeOne() measures the sequence at the front of what is left, and a byte it turns down becomes
 * a lone low surrogate. On the way back, surrogate pairs and ordinary units go through
 * appendUtf8(), while an escaped unit gives up its single byte. Both directions must use the same
 * kEscapeBase.
 */
#include "app/argument_bytes.h"

namespace ploketa {

namespace {

constexpr char16_t kEscapeBase = 0xDC00; // + the byte, 0x80 .. 0xFF

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point, or 0 where the first byte does not begin one.
std::size_t decodeOne(std::string_view s, char32_t& code) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    // `s` must not be empty, as its first byte is read unchecked.
    const unsigned char b0 = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is turned down before its missing bytes are read.
    if (s.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts at 0x03 and ends as 0xE9.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, encoded surrogates and code points past U+10FFFF are
    // not UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

void appendUtf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

QString argumentFromBytes(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        char32_t code = 0;
        const std::size_t length = decodeOne(bytes, code);
        if (length == 0) {
            out.append(QChar(
                static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes.front()))));
            // Only one byte goes, so decoding starts afresh at the next: E2 41 gives U+DCE2, then
            // A.
            bytes.remove_prefix(1);
            continue;
        }
        if (code >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(static_cast<char16_t>(code)));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

std::string bytesFromArgument(const QString& argument) {
    std::string out;
    out.reserve(static_cast<std::size_t>(argument.size()));
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const char16_t unit = argument.at(i).unicode();
        // Pairs come before the escape test because a low half can lie in the escape range:
        // U+10080 is D800 DC80, and its DC80 must not turn into the byte 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < argument.size() &&
            QChar::isLowSurrogate(argument.at(i + 1).unicode())) {
            appendUtf8(QChar::surrogateToUcs4(unit, argument.at(i + 1).unicode()), out);
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            // A unit of 0xDCFF less 0xDC00 gives back the byte FF.
            out.push_back(static_cast<char>(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate that escapes no byte has no bytes of its own.
            appendUtf8(0xFFFD, out);
        } else {
            appendUtf8(unit, out);
        }
    }
    return out;
}

QStringList argumentsFromBytes(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // The length is found by the terminating null, so none of the first argc pointers may be
        // null.
        arguments.append(argumentFromBytes(argv[i]));
    }
    return arguments;
}

} // namespace ploketa
