// Command-line arguments are bytes. Those naming files (--trace, --lpt1 ..
// --lpt3) must reach the system calls exactly as given, also where they are
// not UTF-8, although the command line is parsed as QStrings.
//
// A byte that does not belong to a valid UTF-8 sequence becomes the lone
// surrogate U+DC80 + (byte - 0x80) (the "surrogate escape" of Python and
// others); bytesFromArgument() turns it back. Valid UTF-8 gives the same
// string as QString::fromUtf8().
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

namespace ploketa {

QString argumentFromBytes(std::string_view bytes);
std::string bytesFromArgument(const QString& argument);

// argv[0] .. argv[argc - 1], each through argumentFromBytes().
QStringList argumentsFromBytes(int argc, const char* const* argv);

} // namespace ploketa
