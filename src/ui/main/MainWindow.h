#pragma once
// MainWindow: the console's main window. It owns the connection, the device object
// and the two option banks for the life of the process, and wires the window's units:
// the configuration tree (ConfigTree), the value editor (ParamEditor), the device
// information panel (DeviceInfoPanel) and the polling cycle with the status bar
// (PollingCycle, StatusBar). This file holds what belongs to the window as a whole:
// creation, activation, close and destruction, the settings file, the menus and the
// shared progress bar.

#include "device/Device.h"
#include "link/Connection.h"
#include "options/OptionBank.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QDialog;
class QMenu;
class QProgressBar;
class QSplitter;
class QWidget;

namespace vx4 {

class ConfigTree;
class ManualOperation;
class ParamEditor;
class AboutDialog;
class DeviceInfoPanel;
class DeviceOperations;
class GraduationViewer;
class PortSettingsDialog;
class PollingCycle;
class PolledValuesPages;
class StatusBar;
class ParameterMapReport;
class SystemEventsWindow;
class LinkTestWindow;
class Vx2MonitorWindow;
class Vx3cMonitorWindow;

struct MainWindowOptions {
    // The program's folder, for vx4pult.ini and the option banks (platform/FileLocations.h);
    // empty: the folder of the running program.
    std::string programDir;
    // Pauses of the device object (tests shorten them).
    Device::Timing timing;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const MainWindowOptions& options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Moves the shared progress bar to fraction (0..1) of its range; when the position
    // changes the whole window is repainted at once, so that progress shows while a long
    // operation blocks the event loop (user input is not let through).
    void SetProgress(float fraction);

    // Window events.
    void FormCreate();
    // Loads the connection settings, applies the command line and opens the option banks;
    // runs once, at the first activation, so that settings changed later in the window stay
    // in force until the program ends (and are written at close).
    void FormActivate();
    void FormClose();
    void ExitClick();
    void AboutClick(); // "О программе"
    // Frame monitors ("vx3c монитор", "vx2 монитор"); the windows are made on first use and
    // kept, with their logs, until the main window goes.
    void Vx3cMonitorClick();
    void Vx2MonitorClick();
    Vx3cMonitorWindow* Vx3cMonitor() const { return vx3cMonitor_; }
    Vx2MonitorWindow* Vx2Monitor() const { return vx2Monitor_; }

    void SetAboutDialog(AboutDialog* about) { about_ = about; }
    std::string IniPath() const;

    // The window's parts, for the units and for tests.
    Connection& Conn() { return *conn_; }
    Device& Dev() { return *device_; }
    ConfigTree& Tree() { return *tree_; }
    ParamEditor& Editor() { return *editor_; }
    PollingCycle& Polling() { return *polling_; }
    StatusBar& StatusPanels() { return *statusBar_; }
    DeviceInfoPanel& InfoPanel() { return *deviceInfo_; }
    QProgressBar& ProgressBar() { return *progressBar_; }
    PolledValuesPages& Values() { return *valuesPages_; }
    QAction& StopItem() { return *stopPollingAction_; }
    QAction& StartItem() { return *startPollingAction_; }
    // The one frame around every one-shot device operation, and the operations themselves.
    ManualOperation& Operations() { return *operations_; }
    DeviceOperations& DeviceOps() { return *deviceOperations_; }
    SystemEventsWindow& EventsWindow() { return *systemEvents_; }
    LinkTestWindow& LinkTest() { return *linkTest_; }
    OptionBank& ConstBank() { return constBank_; }
    OptionBank& CalcBank() { return calcBank_; }
    bool PollingPaused() const { return pollingPaused_; }
    int PollStateValue() const { return pollState_; }
    std::uint32_t DevNo() const { return devNo_; }
    ParameterMapReport& ParameterMap() { return *parameterMap_; }

    // Connection settings and the graduation viewer.
    void PortClick();      // "Настройки" / "Порт"
    void ReadGraduationClick(); // "Градуировочные коэфициенты (GiGe)", tree "Показать градуировку"
    // The transducer number a tree label names: the number after "=" of a label holding
    // "dev" (dev1   = 5 gives 5); 0 for any other label.
    static std::int32_t TransducerNumberOf(const QString& label);
    PortSettingsDialog& PortSettings() { return *portSettings_; }
    GraduationViewer& GraduationWindow() { return *graduationViewer_; }
    QAction& PortItem() { return *portAction_; }
    QAction& ReadGraduationItem() { return *graduationAction_; }
    QAction& ShowGraduationItem() { return *showGraduationAction_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateMenus();
    void CreateMonitorItems(QMenu* file);
    void RunMonitor(QDialog* monitor);
    void DeleteMonitors();
    void OpenBanks();
    void CreatePortAndGraduation();

    MainWindowOptions options_;

    // Controls.
    QSplitter* splitter_ = nullptr;
    QWidget* rightPanel_ = nullptr;
    QSplitter* rightSplitter_ = nullptr;
    ConfigTree* tree_ = nullptr;
    ParamEditor* editor_ = nullptr;
    PolledValuesPages* valuesPages_ = nullptr; // the chart and table pages below the editor
    StatusBar* statusBar_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* stopPollingAction_ = nullptr;
    QAction* startPollingAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    // Device operations (their handlers live in DeviceOperations).
    QAction* loadFromDeviceAction_ = nullptr;
    QAction* systemEventsAction_ = nullptr;
    QAction* linkTestAction_ = nullptr;
    QAction* findDeviceAction_ = nullptr;
    QAction* syncTimeAction_ = nullptr;
    QAction* testClockAction_ = nullptr;
    QAction* vx3cMonitorAction_ = nullptr;
    QAction* vx2MonitorAction_ = nullptr;
    Vx3cMonitorWindow* vx3cMonitor_ = nullptr;
    Vx2MonitorWindow* vx2Monitor_ = nullptr;

    // The device side, created after the window frame and destroyed before the controls.
    std::unique_ptr<Connection> conn_;
    std::unique_ptr<Device> device_;
    OptionBank constBank_; // "constbank.xml"
    OptionBank calcBank_;  // "calcbank.xml"

    // Display flags shared by the units.
    bool pollingPaused_ = true;
    int pollState_ = 0;
    std::uint32_t devNo_ = 0;

    std::unique_ptr<DeviceInfoPanel> deviceInfo_;
    PollingCycle* polling_ = nullptr;
    AboutDialog* about_ = nullptr;
    ManualOperation* operations_ = nullptr;
    DeviceOperations* deviceOperations_ = nullptr;
    SystemEventsWindow* systemEvents_ = nullptr;
    LinkTestWindow* linkTest_ = nullptr;
    ParameterMapReport* parameterMap_ = nullptr; // File: "Печать карты настр. парам."

    int pendingTreeWidth_ = -1; // applied when the splitter first has its real width
    bool activated_ = false;
    IniFile settingsFile_; // vx4pult.ini as read at creation

    // Connection settings and the graduation viewer.
    QAction* portAction_ = nullptr;
    QAction* graduationAction_ = nullptr;
    QAction* showGraduationAction_ = nullptr;
    PortSettingsDialog* portSettings_ = nullptr;
    GraduationViewer* graduationViewer_ = nullptr;
};

} // namespace vx4
