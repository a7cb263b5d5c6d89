#pragma once
// Vx3cMonitorWindow: the "vx3c монитор" window. Listens on the open connection and logs one
// line for every vx3c frame (or broken piece of one) that arrives; see Vx3cMonitor for
// the lines and FrameMonitorWindow for the log, the toolbar and the capture thread.

#include "link/Vx3cMonitor.h"
#include "ui/monitors/FrameMonitorWindow.h"

namespace vx4 {

class Vx3cMonitorWindow : public FrameMonitorWindow {
    Q_OBJECT
public:
    Vx3cMonitorWindow(QWidget* parent, Connection& conn, std::function<std::uint32_t()> devNo);
    ~Vx3cMonitorWindow() override;

    Vx3cMonitor& Monitor() { return *monitor_; }

private:
    Vx3cMonitor* monitor_; // owned by the form
};

} // namespace vx4
