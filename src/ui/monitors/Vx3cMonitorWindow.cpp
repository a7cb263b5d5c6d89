/*
 * Builds the vx3c monitor window. It hands FrameMonitorWindow a new Vx3cMonitor, which the base
 * owns, and keeps a typed pointer to it for Monitor().
 */
#include "ui/monitors/Vx3cMonitorWindow.h"

namespace vx4 {

Vx3cMonitorWindow::Vx3cMonitorWindow(QWidget* parent, Connection& conn, std::function<std::uint32_t()> devNo)
    : FrameMonitorWindow(parent, conn, std::make_unique<Vx3cMonitor>(),
                        Setup{QStringLiteral("vx3c монитор"), QStringLiteral("VX4_"), false}, std::move(devNo)),
      monitor_(static_cast<Vx3cMonitor*>(&MonitorBase()))
{
    setObjectName("vx3c_monitor");
}

Vx3cMonitorWindow::~Vx3cMonitorWindow() = default;

} // namespace vx4
