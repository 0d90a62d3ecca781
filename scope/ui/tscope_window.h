// A window of its own for the logic view, watching whatever board is in use
// through the port space (the port the panel has selected, real or virtual),
// or showing a trace read back from a file.
#pragma once

#include "scope/samples.h"

#include <QWidget>

#include <memory>

class QPushButton;
class TLogicView;

namespace ploketa {
class PortSpace;
}

class TScopeWindow : public QWidget {
    Q_OBJECT

public:
    explicit TScopeWindow(ploketa::PortSpace& space, QWidget* parent = nullptr);
    // The samples of `recorder`, which outlives the window, under `title`.
    TScopeWindow(ploketa::scope::SampleRecorder& recorder, const QString& title,
                 QWidget* parent = nullptr);
    ~TScopeWindow() override;

    [[nodiscard]] TLogicView* view() const { return view_; }
    [[nodiscard]] QPushButton* pauseButton() const { return pause_; }

private:
    void build(ploketa::scope::SampleRecorder& recorder);

    std::unique_ptr<ploketa::scope::SampleRecorder> recorder_;
    TLogicView* view_ = nullptr;
    QPushButton* pause_ = nullptr;
};

namespace ploketa::scope {

// The window of `--scope`: made and shown (without taking the focus) when
// `wanted`, else nothing. Made before the panel's first port access, it
// records that too.
std::unique_ptr<TScopeWindow> openScopeWindow(PortSpace& space, bool wanted);

} // namespace ploketa::scope
