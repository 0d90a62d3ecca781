#include "app/font_warm_up.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace ploketa {

FontWarmUp::FontWarmUp() : thread_([this] { run(); }) {}

FontWarmUp::~FontWarmUp() { finish(); }

void FontWarmUp::applicationUp() {
    {
        const std::lock_guard lock(mutex_);
        applicationUp_ = true;
    }
    changed_.notify_one();
}

void FontWarmUp::finish() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FontWarmUp::run() {
    // Thread-safe, and done once per process: Qt's own call finds it made.
    FcInit();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return applicationUp_ || finishing_; });
        if (!applicationUp_) {
            return; // the application object never came
        }
    }
    // Fills the database under its own lock, as any thread may.
    QFontDatabase::families();
}

} // namespace ploketa
