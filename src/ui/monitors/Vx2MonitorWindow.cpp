/*
 * Builds the vx2 monitor window on FrameMonitorWindow. The base receives and owns a new
 * Vx2Monitor, and monitor_ keeps a typed pointer to that same object. A text-only button added to
 * the base toolbar cycles the monitor's showFilter.
 */
#include "ui/monitors/Vx2MonitorWindow.h"

#include <QToolBar>
#include <QToolButton>

namespace vx4 {

Vx2MonitorWindow::Vx2MonitorWindow(QWidget* parent, Connection& conn, std::function<std::uint32_t()> devNo)
    : FrameMonitorWindow(parent, conn, std::make_unique<Vx2Monitor>(),
                        Setup{QStringLiteral("vx2 монитор"), QStringLiteral("VX2_"), true}, std::move(devNo)),
      monitor_(static_cast<Vx2Monitor*>(&MonitorBase()))
{
    setObjectName("vx2_monitor");
    ToolButtonShowType = new QToolButton(toolBar_);
    ToolButtonShowType->setObjectName("ToolButtonShowType");
    ToolButtonShowType->setText(QStringLiteral("Все"));
    ToolButtonShowType->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolBar_->addWidget(ToolButtonShowType);
    connect(ToolButtonShowType, &QToolButton::clicked, this, &Vx2MonitorWindow::ToolButtonShowTypeClick);
}

Vx2MonitorWindow::~Vx2MonitorWindow() = default;

void Vx2MonitorWindow::ToolButtonShowTypeClick()
{
    // The caption names the filter in force; it acts on lines built after the click.
    std::uint8_t filter = std::uint8_t(monitor_->showFilter + 1);
    // The filter steps by one and wraps after the third caption. Values 0, 1 and 2 index captions;
    // from 2 the sum 3 falls back to ShowAll.
    if (filter >= 3)
        filter = Vx2Monitor::ShowAll;
    static const char* const captions[] = {"Все", "Запр.", "Отв."};
    ToolButtonShowType->setText(QString::fromUtf8(captions[filter]));
    monitor_->showFilter = filter;
}

} // namespace vx4
