#include "ui/main/MainWindow.h"

#include "platform/FileLocations.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/main/CommandLine.h"
#include "ui/views/ConfigTree.h"
#include "ui/views/DeviceInfoPanel.h"
#include "ui/main/DeviceOperations.h"
#include "ui/dialogs/ScreenPlacement.h"
#include "ui/main/ManualOperation.h"
#include "ui/reports/ParameterMapReport.h"
#include "ui/main/MessageBoxes.h"
#include "ui/views/ParamEditor.h"
#include "ui/views/PolledValuesPages.h"
#include "ui/main/PollingCycle.h"
#include "ui/main/StatusBar.h"
#include "ui/dialogs/SystemEventsWindow.h"
#include "ui/dialogs/LinkTestWindow.h"
#include "ui/main/WindowSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace vx4 {

MainWindow::MainWindow(const MainWindowOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options) {
    // 1. The window frame and its controls.
    setObjectName("vx4pult_MainForm");
    setWindowTitle(PollingCycle::Caption(0));
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("Splitter1");
    splitter_->setChildrenCollapsible(false);
    setCentralWidget(splitter_);
    statusBar_ = new StatusBar(this);
    setStatusBar(statusBar_);
    CreateMenus();

    // 2., 3. The connection with its defaults, then the device object bound to it (its
    // worker starts now and idles while the link is closed).
    conn_ = std::make_unique<Connection>();
    device_ = std::make_unique<Device>(*conn_, options_.timing);

    // The units that work on the device object.
    tree_ = new ConfigTree(splitter_, *device_, *conn_, constBank_, calcBank_, pollingPaused_, pollState_);
    tree_->setObjectName("TreeView1");
    rightPanel_ = new QWidget(splitter_);
    rightPanel_->setObjectName("Panel1");
    auto* panelLayout = new QVBoxLayout(rightPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    // Splitter2 separates the value editor from the chart and table pages below it.
    rightSplitter_ = new QSplitter(Qt::Vertical, rightPanel_);
    rightSplitter_->setObjectName("Splitter2");
    rightSplitter_->setChildrenCollapsible(false);
    panelLayout->addWidget(rightSplitter_);
    editor_ = new ParamEditor(rightSplitter_, *device_, *conn_, constBank_, calcBank_, *tree_,
                                       pollingPaused_, pollState_);
    editor_->setObjectName("ValueListEditor1");
    valuesPages_ = new PolledValuesPages(rightSplitter_, *device_, *tree_);
    rightSplitter_->addWidget(valuesPages_);
    rightSplitter_->setStretchFactor(0, 1);
    rightSplitter_->setStretchFactor(1, 0);
    rightSplitter_->setSizes({400, 264});
    splitter_->addWidget(tree_);
    splitter_->addWidget(rightPanel_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    deviceInfo_ = std::make_unique<DeviceInfoPanel>(*device_, *editor_);

    progressBar_ = new QProgressBar(statusBar_);
    progressBar_->setObjectName("progressBar");
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressBar_->hide();

    polling_ = new PollingCycle(this, PollingContext{*this, *conn_, *device_, *tree_, *editor_,
                                                      *deviceInfo_, *statusBar_, *progressBar_, *stopPollingAction_,
                                                      *startPollingAction_, pollingPaused_, pollState_, devNo_,
                                                      [this](float f) { SetProgress(f); }});

    // The operation frame, the windows of the operations (created once, living as long as
    // the main window) and the menu items' handlers.
    operations_ = new ManualOperation(this, *conn_, *device_, pollingPaused_);
    linkTest_ = new LinkTestWindow(this, *conn_);
    systemEvents_ = new SystemEventsWindow(this);
    deviceOperations_ = new DeviceOperations(
        this, DeviceOperationsContext{*this, *conn_, *device_, *operations_, *progressBar_, *tree_,
                                      *editor_, *systemEvents_, *linkTest_, devNo_,
                                      [this](float f) { SetProgress(f); }});
    polling_->SetOperations(operations_);
    editor_->SetOperations(operations_);
    connect(loadFromDeviceAction_, &QAction::triggered, deviceOperations_, &DeviceOperations::LoadFromDeviceClick);
    // File: "Печать карты настр. парам." after "Выгрузить из VX4": the parameter map and the
    // graduation tables, made in the same frame.
    parameterMap_ = new ParameterMapReport(this, *device_, constBank_, *operations_);
    menuBar()->findChild<QMenu*>("File")->insertAction(systemEventsAction_, parameterMap_->MenuItem());
    connect(systemEventsAction_, &QAction::triggered, deviceOperations_, &DeviceOperations::SystemEventsClick);
    connect(linkTestAction_, &QAction::triggered, deviceOperations_, &DeviceOperations::LinkTestClick);
    connect(findDeviceAction_, &QAction::triggered, deviceOperations_, &DeviceOperations::FindDeviceClick);
    // A device found: the reason polling last stopped is no longer news.
    connect(deviceOperations_, &DeviceOperations::deviceFound, polling_, &PollingCycle::ClearStopReason);
    connect(syncTimeAction_, &QAction::triggered, deviceOperations_, &DeviceOperations::SyncTimeClick);
    connect(testClockAction_, &QAction::triggered, deviceOperations_, &DeviceOperations::TestRTCClick);

    // Wiring of the units.
    connect(startPollingAction_, &QAction::triggered, polling_, &PollingCycle::StartPollingClick);
    connect(stopPollingAction_, &QAction::triggered, polling_, &PollingCycle::StopPollingClick);
    connect(statusBar_, &StatusBar::resized, polling_, &PollingCycle::StatusBarResize);
    connect(statusBar_, &StatusBar::doubleClicked, polling_, &PollingCycle::StatusBarDblClick);
    connect(editor_, &ParamEditor::deviceNodeShown, this, [this] { deviceInfo_->ShowDeviceInfo(); });
    auto showProgress = [this](bool shown) { progressBar_->setVisible(shown); };
    auto moveProgress = [this](float f) { SetProgress(f); };
    connect(tree_, &ConfigTree::progressShown, this, showProgress);
    connect(tree_, &ConfigTree::progressChanged, this, moveProgress);
    connect(editor_, &ParamEditor::progressShown, this, showProgress);
    connect(editor_, &ParamEditor::progressChanged, this, moveProgress);
    connect(tree_, &ConfigTree::aboutToClear, valuesPages_, &PolledValuesPages::Clear);
    connect(polling_, &PollingCycle::AddPolledSample, valuesPages_, &PolledValuesPages::AddPolledSample);
    connect(valuesPages_, &PolledValuesPages::progressShown, this, showProgress);
    connect(valuesPages_, &PolledValuesPages::progressChanged, this, moveProgress);

    CreatePortAndGraduation();

    // 4. The members have their initial values; 5. FormCreate.
    FormCreate();
}

MainWindow::~MainWindow() {
    polling_->Timer().stop();
    // The program no longer waits for the line: an exchange still running (a slow device
    // trickling its answer in) gives up at once, and so does everything after it, so the
    // threads below end without waiting for the device.
    conn_->Abandon();
    // The monitors' capture threads read the connection: they end first.
    DeleteMonitors();
    // A link test thread let go inside a long echo still uses the connection.
    linkTest_->WaitForReleasedThreads();
    // The device object first (its worker ends after its current exchange and stops the
    // gateway), then the connection (closes the link if still open), then the controls.
    device_.reset();
    conn_.reset();
    // The chart and table pages and the editor refer to the tree: they go first.
    delete valuesPages_;
    valuesPages_ = nullptr;
    delete editor_;
    editor_ = nullptr;
    delete tree_;
    tree_ = nullptr;
}

// The menus in their order. Items whose windows come with other units are added where the
// comments stand, so that each stays in its place.
void MainWindow::CreateMenus() {
    auto item = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("Файл"));
    file->setObjectName("File");
    loadFromDeviceAction_ = item(file, "LoadFromVX4", QStringLiteral("Выгрузить из VX4"));
    // N4 "Печать карты настр. парам." (the parameter map report) goes here.
    // Read_GiGe "Градуировочные коэфициенты (GiGe)" (the graduation viewer) goes here.
    systemEventsAction_ = item(file, "SysEvent", QStringLiteral("Сист. события"));
    // vx3c1 "vx3c монитор" and vx2 "vx2 монитор" (the frame monitors) go here.
    exitAction_ = file->addAction(QStringLiteral("Выход"));
    exitAction_->setObjectName("Exit");
    connect(exitAction_, &QAction::triggered, this, &MainWindow::ExitClick);
    CreateMonitorItems(file);

    QMenu* setting = menuBar()->addMenu(QStringLiteral("Настройки"));
    setting->setObjectName("Setting");
    // Port "Порт" (Ctrl+P, the connection settings) goes here, first.
    linkTestAction_ = item(setting, "TestConnect", QStringLiteral("Тест связи"));
    linkTestAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    setting->addSeparator()->setObjectName("N1");
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    stopPollingAction_ = setting->addAction(QStringLiteral("Стоп"));
    stopPollingAction_->setObjectName("Stop_polling");
    stopPollingAction_->setShortcut(QKeySequence(Qt::Key_F10));
    stopPollingAction_->setCheckable(true);
    stopPollingAction_->setChecked(true);
    stopPollingAction_->setActionGroup(group);
    startPollingAction_ = setting->addAction(QStringLiteral("Опрос"));
    startPollingAction_->setObjectName("Start_polling");
    startPollingAction_->setShortcut(QKeySequence(Qt::Key_F11));
    startPollingAction_->setCheckable(true);
    startPollingAction_->setActionGroup(group);
    // Shortcuts work whether or not a menu is open.
    stopPollingAction_->setShortcutContext(Qt::ApplicationShortcut);
    startPollingAction_->setShortcutContext(Qt::ApplicationShortcut);
    findDeviceAction_ = item(setting, "N91", QStringLiteral("Поиск VX-4"));
    findDeviceAction_->setShortcut(QKeySequence(Qt::Key_F3));
    setting->addSeparator()->setObjectName("N2");
    syncTimeAction_ = item(setting, "SyncTime", QStringLiteral("Синхр. время"));
    testClockAction_ = item(setting, "TestRTC", QStringLiteral("Тест RTC"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("Помощь"));
    help->setObjectName("Help");
    aboutAction_ = help->addAction(QStringLiteral("О программе"));
    aboutAction_->setObjectName("N5");
    connect(aboutAction_, &QAction::triggered, this, &MainWindow::AboutClick);
}

std::string MainWindow::IniPath() const {
    return SettingsFilePathFor(options_.programDir.empty() ? ProgramDir() : options_.programDir);
}

void MainWindow::FormCreate() {
    // The settings file is read once for all of the window's keys; a file that is not taken
    // (a fifo, a device, one someone else may change) gives the defaults and is told about
    // once the window shows.
    settingsFile_.Load(IniPath());
    const WindowSettings s = ReadWindowSettings(settingsFile_);
    resize(s.width, s.height);
    // A position saved on another monitor layout comes back on the screen.
    MoveOnScreen(this, QPoint(s.left, s.top));
    if (s.state == 1) setWindowState(Qt::WindowMinimized);
    else if (s.state == 2) setWindowState(Qt::WindowMaximized);
    pendingTreeWidth_ = s.treeWidth;
    tree_->resize(s.treeWidth, tree_->height());
    splitter_->setSizes({s.treeWidth, std::max(1, s.width - s.treeWidth)});
    editor_->SetDefaultColumnWidth(s.editorSplit);

    const CommandLineOptions& cl = ProcessCommandLine();
    devNo_ = cl.valid && cl.devNo != 0 ? cl.devNo : ReadDeviceNumber(settingsFile_);
    // The progress bar exists already (hidden, position 0) as a child of the status bar.
}

void MainWindow::FormActivate() {
    if (activated_) return;
    activated_ = true;
    // Once more for the connection's part, which is read at activation.
    settingsFile_.Load(IniPath());
    conn_->LoadSettings(settingsFile_);
    const CommandLineOptions& cl = ProcessCommandLine();
    if (cl.valid) {
        if (cl.devNo != 0) devNo_ = cl.devNo;
        conn_->ApplyOverrides(cl.port, cl.ip, cl.tcpPort, cl.speed, cl.devNo, 0);
    }
    OpenBanks();
    if (!settingsFile_.ErrorText().empty()) ShowErrorBox(this, QString::fromStdString(settingsFile_.ErrorText()));
}

void MainWindow::OpenBanks() {
    const std::pair<OptionBank*, const char*> banks[] = {{&calcBank_, "calcbank.xml"},
                                                          {&constBank_, "constbank.xml"}};
    const std::vector<std::string> folders =
        DataFolders(options_.programDir.empty() ? ProgramDir() : options_.programDir);
    for (const auto& [bank, file] : banks) {
        if (bank->OpenFound(folders, file)) continue;
        // The window stays open; items are then shown without the bank's labels.
        ShowErrorBox(this, QString::fromStdString(bank->ErrorText()));
    }
}

void MainWindow::SetProgress(float fraction) {
    const int min = progressBar_->minimum();
    const int max = progressBar_->maximum();
    const int position = min + static_cast<int>(static_cast<float>(max - min) * fraction);
    if (position == progressBar_->value()) return;
    progressBar_->setValue(position);
    repaint(); // at once, without running the event loop
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // FormCloseQuery: the tick stops driving the device; the window may close. A value
    // half typed in the editor is dropped, never written.
    pollingPaused_ = true;
    editor_->DropEdit();
    event->accept();
    FormClose();
    QMainWindow::closeEvent(event);
}

void MainWindow::FormClose() {
    const std::string ini = IniPath();
    WindowSettings s;
    s.state = isMinimized() ? 1u : isMaximized() ? 2u : 0u;
    s.left = pos().x();
    s.top = pos().y();
    s.width = width();
    s.height = height();
    s.treeWidth = tree_->width();
    s.editorSplit = editor_->DefaultColumnWidth();
    // Everything in one write of the file; the connection's part never waits for the line.
    std::vector<IniEntry> entries = WindowSettingsEntries(s);
    for (IniEntry& e : conn_->SettingsToSave())
        entries.push_back(std::move(e));
    entries.push_back(DeviceNumberEntry(devNo_));
    WritePrivateProfileStrings(entries, ini);
}

void MainWindow::ExitClick() { close(); }

void MainWindow::AboutClick() {
    if (about_) about_->exec();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (pendingTreeWidth_ >= 0) {
        const int total = splitter_->width();
        splitter_->setSizes({pendingTreeWidth_, std::max(1, total - pendingTreeWidth_)});
        pendingTreeWidth_ = -1;
    }
    // A window manager normally activates the window on its first show; without one (a bare
    // X server) activation may never come, so the first show counts as well.
    if (!activated_) QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

} // namespace vx4
