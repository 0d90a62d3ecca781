// Saving the logic view: a picture of it as shown (.png, .svg), the held
// samples (.vcd) or the decoded labels in its window (.txt), by the file
// name's suffix; and the dialog that asks for the name.
#pragma once

#include <QString>

class TLogicView;

namespace ploketa::scope {

// On failure returns false and says why in `error`; an existing file is
// left as it was.
bool saveLogicView(TLogicView& view, const QString& path, QString* error);

// Opens a dialog that asks for a file name, and returns at once: the file is
// saved once a name is chosen, a failure said in a message box.
void saveLogicViewDialog(TLogicView& view);

} // namespace ploketa::scope
