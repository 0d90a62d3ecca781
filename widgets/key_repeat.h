// Tells a held key's repeats from new presses, for the keys a window acts
// on as they go down.
//
// Held down, a key repeats as a release and a press that the X server stamps
// with one time. Qt marks both as repeats only where the press has already
// arrived when it handles the release; where the press comes a moment
// later, both come unmarked, and a window that acts on presses would act
// again, as if the key had been let go and pressed anew. The press still
// carries its release's time, which is how it is known here.
#pragma once

#include <QtGlobal>

class QKeyEvent;

class KeyRepeat {
public:
    // Whether `press` repeats a key held down: marked so, or stamped with the
    // time of that key's release just before it.
    bool isRepeat(const QKeyEvent& press) const;

    // Takes note of a key's release; a window hands it each one it gets.
    void released(const QKeyEvent& release);

private:
    int key_ = 0;
    quint32 scanCode_ = 0;
    quint64 time_ = 0; // 0: no release noted, or one with no time
};
