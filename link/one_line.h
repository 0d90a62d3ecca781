// Names and arguments as messages show them: control characters written as
// escapes, so that a message that quotes a path or an argument stays one
// line and cannot fake a line of its own.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace ploketa {

// `bytes` with C0 controls and DEL as \n, \r, \t or \xNN, and the C1
// controls in UTF-8 (U+0080 .. U+009F) as \u0080 .. \u009F; every other
// byte as it is (a name that is not UTF-8 keeps its bytes).
std::string oneLine(std::string_view bytes);

// The same for text: also the line and paragraph separators U+2028, U+2029.
QString oneLine(const QString& text);

} // namespace ploketa
