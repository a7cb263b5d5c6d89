// The main window's frame monitor items: "vx3c монитор" and "vx2 монитор" in the File menu.
// Each opens its monitor inside the operation frame's monitor variant: polling paused and
// the device object's polling off, the link opened when it was closed; the main window is
// hidden while the monitor is shown modally.

#include "ui/dialogs/ScreenPlacement.h"
#include "ui/main/ManualOperation.h"
#include "ui/main/MainWindow.h"
#include "ui/monitors/Vx2MonitorWindow.h"
#include "ui/monitors/Vx3cMonitorWindow.h"

#include <QAction>
#include <QMenu>

namespace vx4 {

void MainWindow::CreateMonitorItems(QMenu* file)
{
    // Placed in front of "Выход".
    vx3cMonitorAction_ = new QAction(QStringLiteral("vx3c монитор"), this);
    vx3cMonitorAction_->setObjectName("vx3c1");
    vx2MonitorAction_ = new QAction(QStringLiteral("vx2 монитор"), this);
    vx2MonitorAction_->setObjectName("vx2");
    file->insertAction(exitAction_, vx3cMonitorAction_);
    file->insertAction(exitAction_, vx2MonitorAction_);
    connect(vx3cMonitorAction_, &QAction::triggered, this, &MainWindow::Vx3cMonitorClick);
    connect(vx2MonitorAction_, &QAction::triggered, this, &MainWindow::Vx2MonitorClick);
}

void MainWindow::DeleteMonitors()
{
    delete vx3cMonitor_;
    vx3cMonitor_ = nullptr;
    delete vx2Monitor_;
    vx2Monitor_ = nullptr;
}

void MainWindow::Vx3cMonitorClick()
{
    if (!vx3cMonitor_)
        vx3cMonitor_ = new Vx3cMonitorWindow(this, *conn_, [this] { return devNo_; });
    RunMonitor(vx3cMonitor_);
}

void MainWindow::Vx2MonitorClick()
{
    if (!vx2Monitor_)
        vx2Monitor_ = new Vx2MonitorWindow(this, *conn_, [this] { return devNo_; });
    RunMonitor(vx2Monitor_);
}

void MainWindow::RunMonitor(QDialog* monitor)
{
    // A capture is saved off the window's thread, with Cancel, through the operation frame
    // the monitor runs in.
    if (auto* form = qobject_cast<FrameMonitorWindow*>(monitor))
        form->SetOffThreadRunner([this](const QString& caption, std::function<int(const std::atomic<bool>&)> work) {
            OperationOptions step;
            step.caption = caption;
            step.kind = FrameKind::PauseOnly;
            step.cancellable = true;
            return operations_->RunStep(step, [work](OperationContext& context) { return work(context.CancelFlag()); });
        });
    OperationOptions options;
    options.caption = monitor->windowTitle();
    options.kind = FrameKind::Monitor;
    operations_->RunAround(options, [this, monitor] {
        const QRect r = frameGeometry();
        hide();
        MoveOnScreen(monitor, r.center() - QPoint(monitor->width() / 2, monitor->height() / 2));
        monitor->exec();
        show();
    });
}

} // namespace vx4
