// The main window's connection settings dialog and graduation viewer: their menu items,
// the dialog and viewer created once with the window, and the two handlers.

#include "ui/dialogs/GraduationViewer.h"
#include "ui/main/ManualOperation.h"
#include "ui/main/PollingCycle.h"
#include "ui/dialogs/PortSettingsDialog.h"
#include "ui/views/ConfigTree.h"
#include "ui/main/MainWindow.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>

namespace vx4 {

void MainWindow::CreatePortAndGraduation()
{
    // The dialog shows what the connection loads and overrides from now on.
    portSettings_ = new PortSettingsDialog(this);
    conn_->SetListener(portSettings_);
    conn_->SetSettingsDialog(portSettings_);
    graduationViewer_ = new GraduationViewer(this, *operations_);

    // "Настройки" / "Порт", first in its menu; disabled while polling (PollingCycle).
    if (auto* setting = menuBar()->findChild<QMenu*>(QStringLiteral("Setting"))) {
        portAction_ = new QAction(QStringLiteral("Порт"), this);
        portAction_->setObjectName(QStringLiteral("Port"));
        portAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
        setting->insertAction(setting->actions().value(0), portAction_);
        connect(portAction_, &QAction::triggered, this, &MainWindow::PortClick);
    }
    // "Файл" / "Градуировочные коэфициенты (GiGe)", before "Сист. события".
    if (auto* file = menuBar()->findChild<QMenu*>(QStringLiteral("File"))) {
        graduationAction_ = new QAction(QStringLiteral("Градуировочные коэфициенты (GiGe)"), this);
        graduationAction_->setObjectName(QStringLiteral("Read_GiGe"));
        file->insertAction(systemEventsAction_, graduationAction_);
        connect(graduationAction_, &QAction::triggered, this, &MainWindow::ReadGraduationClick);
    }
    // The tree's context menu.
    showGraduationAction_ = new QAction(QStringLiteral("Показать градуировку"), tree_);
    showGraduationAction_->setObjectName(QStringLiteral("MenuItem1"));
    tree_->addAction(showGraduationAction_);
    tree_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(showGraduationAction_, &QAction::triggered, this, &MainWindow::ReadGraduationClick);
}

void MainWindow::PortClick()
{
    const QPoint at = QCursor::pos();
    conn_->ShowSettingsDialog(at.x(), at.y(), &devNo_, true);
    // The item is disabled while polling runs, so the link is normally left alone here.
    if (startPollingAction_->isChecked())
        polling_->RunOnLine(QStringLiteral("Порт"), [this](OperationContext&) { return conn_->Open(); });
}

std::int32_t MainWindow::TransducerNumberOf(const QString& label)
{
    const QString text = label.toLower();
    if (!text.contains(QStringLiteral("dev")))
        return 0;
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return 0;
    // The number after "=", blanks around it left out, at most eight digits.
    const QString number = text.mid(eq + 1).trimmed().left(8).trimmed();
    bool ok = false;
    const int n = number.toInt(&ok);
    return ok ? n : 0;
}

void MainWindow::ReadGraduationClick()
{
    std::int32_t no = 0;
    if (QTreeWidgetItem* node = tree_->LastNode())
        no = TransducerNumberOf(node->text(0));
    graduationViewer_->ShowFor(*device_, no);
}

} // namespace vx4
