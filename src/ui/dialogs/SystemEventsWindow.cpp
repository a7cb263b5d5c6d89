/*
 * Shows a list of device system events in a five-column read-only table and writes it to a file.
 * SetEvents keeps the rows as the device's CP1251 text in rows_ and converts each cell to Unicode
 * only for display, so SaveTo writes the device's own bytes unchanged. SaveEventsClick asks for a
 * path and passes it to SaveTo, which returns an error text that is shown in a box.
 */
#include "ui/dialogs/SystemEventsWindow.h"

#include "platform/Cp1251.h"
#include "platform/FileLocations.h"
#include "platform/StagedFile.h"
#include "ui/dialogs/SaveDialog.h"
#include "ui/main/MessageBoxes.h"

#include <QHeaderView>
#include <QMenuBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vx4 {

namespace {
// Design widths of the five columns; their sum 644 plus 24 gives the initial window width of 668.
constexpr int ColumnWidths[5] = {66, 70, 74, 80, 354};
// Each cell is converted from CP1251 when it is put on screen.
QString Text(const std::string& cp1251) { return QString::fromStdString(Cp1251ToUtf8(cp1251)); }
} // namespace

SystemEventsWindow::SystemEventsWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName("SysEventForm");
    setWindowTitle(QStringLiteral("Просмотр системных событий"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* menu = new QMenuBar(this);
    QMenu* file = menu->addMenu(QStringLiteral("Файл"));
    QAction* saveAction = file->addAction(QStringLiteral("Сохранить"));
    saveAction->setObjectName("N2");
    QAction* closeAction = file->addAction(QStringLiteral("Выйти"));
    closeAction->setObjectName("N3");
    connect(saveAction, &QAction::triggered, this, &SystemEventsWindow::SaveEventsClick);
    connect(closeAction, &QAction::triggered, this, &SystemEventsWindow::CloseClick);
    layout->setMenuBar(menu);

    grid_ = new QTableWidget(0, 5, this);
    grid_->setObjectName("StringGrid1");
    grid_->verticalHeader()->hide();
    // Minimum and default are set together so rows stay at 20 px.
    grid_->verticalHeader()->setDefaultSectionSize(20);
    grid_->verticalHeader()->setMinimumSectionSize(20);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The message column takes any extra width.
    grid_->horizontalHeader()->setStretchLastSection(true);
    int width = 0;
    for (int c = 0; c < 5; ++c) {
        grid_->setColumnWidth(c, ColumnWidths[c]);
        width += ColumnWidths[c];
    }
    layout->addWidget(grid_);
    resize(width + 24, 420);
    FormCreate();
}

void SystemEventsWindow::FormCreate()
{
    // Header labels come from the same title row the saved text is built with.
    const SystemEventRow title = SystemEventsText::TitleRow();
    QStringList labels;
    for (const std::string& cell : title) labels << Text(cell);
    grid_->setHorizontalHeaderLabels(labels);
}

void SystemEventsWindow::SetEvents(const std::vector<SystemEvent>& events)
{
    rows_.clear();
    rows_.reserve(events.size());
    for (const SystemEvent& ev : events) rows_.push_back(SystemEventsText::Row(ev));
    // Setting the count anew drops rows left over from a longer earlier list.
    grid_->setRowCount(int(rows_.size()));
    for (int r = 0; r < int(rows_.size()); ++r)
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(Text(rows_[std::size_t(r)][std::size_t(c)]));
            grid_->setItem(r, c, item);
        }
    // The design widths are the least; a wider font still shows whole numbers.
    for (int c = 0; c < 4; ++c) {
        grid_->resizeColumnToContents(c);
        // Column 4 is skipped because it stretches to fill the window.
        grid_->setColumnWidth(c, std::max(grid_->columnWidth(c), ColumnWidths[c]));
    }
}

QString SystemEventsWindow::SaveTo(const QString& path) const
{
    const std::string text = SystemEventsText::Text(rows_);
    int err = 0;
    // err stays 0 on success, so an empty result means the file was written.
    StagedFile::Write(path.toStdString(), text, StagedFile::Mode::Replace, &err);
    if (err == 0) return {};
    return QStringLiteral("Не удается записать файл %1\n%2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}

void SystemEventsWindow::SaveEventsClick()
{
    SaveDialogOptions options;
    options.title = QStringLiteral("Сохранить");
    options.filters = {QStringLiteral("текстовый файл (*.txt)")};
    options.defaultSuffix = QStringLiteral("txt");
    options.proposedName = QString::fromStdString(SystemEventsText::FileName(devNo_));
    options.folder = QString::fromStdString(UserFilesDir());
    const QString path = AskSaveFileName(this, options);
    // An empty path means the file dialog was cancelled; nothing is written.
    if (path.isEmpty()) return;
    const QString error = SaveTo(path);
    if (!error.isEmpty()) ShowErrorBox(this, error);
}

void SystemEventsWindow::CloseClick() { close(); }

} // namespace vx4
