// The fonts' set-up, made on a thread of its own while the window system
// connects: fontconfig reads its configuration and caches before the
// application object exists, and Qt's font database is filled once it does.
// The first widget with a caption then finds both ready, instead of making
// them on the main thread before the window can show.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ploketa {

class FontWarmUp {
public:
    // Starts fontconfig's set-up; call before the application object.
    FontWarmUp();
    // Waits for the thread (see finish()).
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // The application object exists: Qt's font database may be filled.
    void applicationUp();
    // Waits until the set-up is over; what is left undone the first widget
    // does itself. Call before the first widget and before the application
    // object goes.
    void finish();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool applicationUp_ = false;
    bool finishing_ = false;
    std::thread thread_;
};

} // namespace ploketa
