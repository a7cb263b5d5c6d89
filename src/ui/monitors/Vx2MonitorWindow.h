#pragma once
// Vx2MonitorWindow: the "vx2 монитор" window. Listens on the open connection for the vx2
// traffic of the flow transducers (and Modbus RTU frames) and logs one line per piece; see
// Vx2Monitor for the lines and FrameMonitorWindow for the log, the toolbar and the capture
// thread, which runs here two nice levels above normal where the system allows it. A fifth
// button steps the filter: "Все", "Запр." (requests only), "Отв." (answers only).

#include "link/Vx2Monitor.h"
#include "ui/monitors/FrameMonitorWindow.h"

namespace vx4 {

class Vx2MonitorWindow : public FrameMonitorWindow {
    Q_OBJECT
public:
    Vx2MonitorWindow(QWidget* parent, Connection& conn, std::function<std::uint32_t()> devNo);
    ~Vx2MonitorWindow() override;

    void ToolButtonShowTypeClick();

    Vx2Monitor& Monitor() { return *monitor_; }

    QToolButton* ToolButtonShowType = nullptr;

private:
    Vx2Monitor* monitor_; // owned by the form
};

} // namespace vx4
