/*
 * Runs the main window's device commands: find the device, set and test its clock, download a
 * device file, read system events and open the link test. Each click returns at once while another
 * operation is busy, then hands a worker lambda to the operations runner, which captures locals by
 * reference and reads the device number into a local copy first. Results come back as codes, or in
 * locals the lambda filled, which the click turns into messages or window updates once Run
 * returns.
 */
#include "ui/main/DeviceOperations.h"

#include "common/ClockText.h"
#include "common/SystemEventsText.h"
#include "device/Device.h"
#include "link/Connection.h"
#include "link/ResultCodes.h"
#include "link/DeviceCommands.h"
#include "platform/Cp1251.h"
#include "platform/FileLocations.h"
#include "platform/FreeSpace.h"
#include "platform/StagedFile.h"
#include "ui/dialogs/SaveDialog.h"
#include "ui/dialogs/SystemEventsWindow.h"
#include "ui/dialogs/LinkTestWindow.h"
#include "ui/main/ManualOperation.h"
#include "ui/main/MessageBoxes.h"
#include "ui/main/PollingCycle.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QProgressBar>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vx4 {

namespace {

// Local time through localtime_r, which writes into a caller-owned tm instead of a shared buffer.
std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

} // namespace

DeviceOperations::DeviceOperations(QObject* parent, DeviceOperationsContext context)
    : QObject(parent), c_(std::move(context)), now_(&LocalNow)
{
}

QStringList DeviceOperations::DownloadFilters()
{
    // The filters only suggest names; DownloadTo asks the device for the file named like the
    // chosen local file.
    return {QStringLiteral("БД (Hour Month Day Year Event) (*.dat)"), QStringLiteral("Осн. конф. (main.xmc) (*.xmc)"),
            QStringLiteral("Сист. контф. (*.xms) (*.xms)"),           QStringLiteral("Бланк отчета (*.xmb) (*.xmb)"),
            QStringLiteral("экранное меню (*.wmc) (*.wmc)"),          QStringLiteral("настройки (*.def) (*.def)")};
}

void DeviceOperations::SetBusyCursors(bool busy)
{
    for (QWidget* w : {&c_.tree, &c_.editor}) {
        if (busy)
            w->setCursor(Qt::WaitCursor);
        else
            w->unsetCursor();
    }
}

void DeviceOperations::FindDeviceClick()
{
    if (c_.operations.Busy()) return;
    OperationOptions options;
    options.caption = QStringLiteral("Поиск VX-4");
    options.kind = FrameKind::Full;
    options.cancellable = true; // seen between the identify's tries
    std::uint32_t serial = 0;
    std::uint32_t found = 0;
    // found is read inside the operation, right after a successful search, from the connection's
    // device number.
    c_.operations.Run(options, [&](OperationContext& context) {
        serial = c_.device.FindDevice(nullptr, &context.CancelFlag()).serial;
        if (serial != 0) found = c_.conn.DeviceNumber();
        return 0;
    });
    // Nothing answered, or the user cancelled (the search then took no answer): nothing
    // changes, no message.
    if (serial == 0) return;
    c_.devNo = found;
    c_.window.setWindowTitle(PollingCycle::Caption(c_.devNo));
    emit deviceFound();
}

void DeviceOperations::SyncTimeClick()
{
    if (c_.operations.Busy()) return;
    OperationOptions options;
    options.caption = QStringLiteral("Синхр. время");
    options.kind = FrameKind::Light;
    const std::uint32_t devNo = c_.devNo;
    // The clock function is copied before Run, so the lambda uses this copy.
    const auto now = now_;
    c_.operations.Run(options, [&](OperationContext&) {
        // The result is not looked at; there is no message.
        SetClock(c_.conn, devNo, DeviceClockFromTm(now()));
        return 0;
    });
}

void DeviceOperations::TestRTCClick()
{
    if (c_.operations.Busy()) return;
    OperationOptions options;
    options.caption = QStringLiteral("Тест RTC");
    options.kind = FrameKind::Light;
    const std::uint32_t devNo = c_.devNo;
    const int rc = c_.operations.Run(options, [&](OperationContext&) { return TestClock(c_.conn, devNo); });
    // A positive code is a device-side error, a negative one means no answer; 0 shows nothing.
    if (rc > 0)
        ShowErrorBox(&c_.window, QStringLiteral("Ошибка (Проверь SMODE)"));
    else if (rc < 0)
        ShowErrorBox(&c_.window, QStringLiteral("VX-4 недоступен"));
}

void DeviceOperations::LoadFromDeviceClick()
{
    if (c_.operations.Busy()) return;
    SaveDialogOptions dialog;
    dialog.title = QStringLiteral("Выгрузить из VX4");
    dialog.filters = DownloadFilters();
    dialog.defaultSuffix = QStringLiteral("dat");
    dialog.folder = QString::fromStdString(UserFilesDir());
    const QString path = AskSaveFileName(&c_.window, dialog);
    if (path.isEmpty()) return; // cancelled: no frame is entered
    DownloadTo(path);
}

void DeviceOperations::DownloadTo(const QString& path)
{
    // The local file is made before anything is sent: one that cannot be created is refused
    // here. It is written under a temporary name and takes its place only when complete.
    StagedFile file(path.toStdString(), StagedFile::Mode::ReplaceStaged);
    // A non-empty result from Create is a failure, with errno kept in file.Errno().
    if (!file.Create().empty()) {
        ShowErrorBox(&c_.window, QStringLiteral("Не удается создать файл %1\n%2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(file.Errno()))));
        return;
    }
    // The device file is the one the local file is named after.
    const std::string deviceName = Utf8ToCp1251(QFileInfo(path).fileName().toStdString());

    OperationOptions options;
    options.caption = QStringLiteral("Выгрузить из VX4");
    options.kind = FrameKind::Full;
    options.cancellable = true;
    options.progressBar = true;
    options.onProgress = c_.setProgress;
    SetBusyCursors(true);
    c_.progressBar.show();
    int writeError = 0;
    // Filled by DownloadFile with the size the device announced, for the no-space message.
    std::uint32_t announced = 0;
    const int rc = c_.operations.Run(options, [&](OperationContext& context) {
        const int result = c_.device.DownloadFile(
            file.File(), deviceName, [&context](float f) { context.SetProgress(f); }, &context.CancelFlag(),
            &announced);
        // errno is read right after DownloadFile, before any later call can change it.
        writeError = errno;
        return result;
    });
    QString error;
    if (rc == 0) {
        // Only a complete download is moved into place; a failed commit leaves the target file as
        // it was.
        if (!file.Commit().empty())
            error = QStringLiteral("Не удается записать файл %1\n%2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(file.Errno())));
    } else {
        std::uint64_t room = 0;
        // Free space is measured while the staged file still exists, before Discard removes it.
        if (rc == LOCAL_NO_SPACE) FreeSpace(file.File(), &room);
        file.Discard();
        if (rc == LOCAL_NO_SPACE)
            error = QStringLiteral("Недостаточно места для файла %1\nРазмер файла: %2 байт, свободно: %3 байт")
                        .arg(path)
                        .arg(announced)
                        .arg(room);
        else if (rc == LOCAL_WRITE_FAILED)
            error = QStringLiteral("Не удается записать файл %1\n%2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(writeError)));
        else if (rc == DEV_FILE_NOT_OPEN)
            error = QStringLiteral("VX-4: не удается открать файл");
        else if (rc != OPERATION_CANCELLED)
            error = QStringLiteral("Ошибка: ") + QString::number(rc);
    }
    if (!error.isEmpty()) ShowErrorBox(&c_.window, error);
    // The bar and cursors are restored on every path after Run.
    c_.progressBar.hide();
    SetBusyCursors(false);
}

void DeviceOperations::SystemEventsClick()
{
    if (c_.operations.Busy()) return;
    OperationOptions options;
    options.caption = QStringLiteral("Сист. события");
    options.kind = FrameKind::LinkOnly;
    options.cancellable = true;
    options.progressBar = true;
    options.onProgress = c_.setProgress;
    const std::uint32_t devNo = c_.devNo;
    std::vector<SystemEvent> events;
    c_.progressBar.show();
    // The bar is reset before reading so a previous operation's value does not show.
    c_.setProgress(0.0f);
    c_.operations.RunThenShow(
        options,
        [&](OperationContext& context) {
            // What was read before a failure (or Cancel) makes the list.
            SystemEventsText::Read(
                c_.conn, devNo, &events,
                [&context](unsigned r) { context.SetProgress(float(r) / float(SystemEventsText::MaxEvents - 1)); },
                &context.CancelFlag());
            return 0;
        },
        [&] {
            // The window gets the device number used for the read, which goes into the proposed
            // file name.
            c_.systemEvents.SetEvents(events);
            c_.systemEvents.SetDeviceNumber(devNo);
            c_.progressBar.hide();
            c_.systemEvents.exec();
        });
    // Hidden again once RunThenShow returns, whatever path it took.
    c_.progressBar.hide();
}

void DeviceOperations::LinkTestClick()
{
    if (c_.operations.Busy()) return;
    OperationOptions options;
    options.caption = QStringLiteral("Тест связи");
    options.kind = FrameKind::Full;
    const std::uint32_t devNo = c_.devNo;
    c_.operations.RunAround(options, [&] {
        c_.linkTest.SetDeviceNumber(devNo);
        // The result of opening the link for this frame; a failure is shown in the window as the
        // reason the echoes fail.
        c_.linkTest.SetLinkResult(c_.operations.OpenResult());
        c_.linkTest.exec();
    });
}

} // namespace vx4
