/*
 * Drives the main window through a chain of timed steps, saving a PNG after each into a folder,
 * and quits the application at the end. Each step does its work, then arms a single-shot timer for
 * the next step, so control goes back to the event loop between steps and the device polling and
 * modal windows keep running. Each picture prints a "saved" or "FAILED" line to stdout. Run
 * follows the polling, tree, values, dialogs and download sequence, and RunMonitor follows the
 * frame monitor sequence; both exit with 0. Fail exits with 2 from any step.
 */
#include "ScreenshotDriver.h"

#include "ui/dialogs/AboutDialog.h"
#include "ui/views/ConfigTree.h"
#include "ui/main/DeviceOperations.h"
#include "ui/dialogs/GraduationViewer.h"
#include "ui/main/ManualOperation.h"
#include "ui/views/PolledValuesPages.h"
#include "ui/dialogs/PortSettingsDialog.h"
#include "ui/main/PollingCycle.h"
#include "ui/dialogs/SystemEventsWindow.h"
#include "ui/reports/TableExport.h"
#include "ui/dialogs/LinkTestWindow.h"
#include "ui/monitors/Vx2MonitorWindow.h"
#include "ui/monitors/Vx3cMonitorWindow.h"
#include "ui/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QPixmap>
#include <QProgressBar>
#include <QMimeData>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <functional>
#include <memory>

namespace vx4 {

namespace {

// The steps never block or wait in place. Dialogs opened modally are captured by timers that fire
// inside their modal loops.
class ScreenshotDriver : public QObject {
public:
    // Parented to the main window, so it is deleted with it and needs no other owner. mkpath also
    // creates missing parent folders; if it fails, that only shows later as FAILED saves.
    ScreenshotDriver(MainWindow& form, QString dir, int plotSeconds)
        : QObject(&form), form_(form), dir_(std::move(dir)), plotSeconds_(plotSeconds) {
        QDir().mkpath(dir_);
    }

    // Waits 1.5 s for the window to settle, saves it before polling starts, triggers Start and
    // begins polling for the running state from zero elapsed time.
    void Run() {
        After(1500, [this] {
            Save("1-stopped.png");
            form_.StartItem().trigger();
            WaitRunning(0);
        });
    }

private:
    // The timer's context is this, so a pending step is dropped if the driver is destroyed first.
    void After(int ms, std::function<void()> step) { QTimer::singleShot(ms, this, std::move(step)); }

    // grab renders only the main window and its children, not separate windows over it; SaveWindow
    // and SaveScreen cover those.
    void Save(const char* name) {
        const QString path = dir_ + "/" + name;
        const bool ok = form_.grab().save(path);
        std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
        std::fflush(stdout);
    }

    // Saves what the window showed at the failure. QApplication::exit(2) ends app.exec with 2,
    // which main returns.
    void Fail(const char* what) {
        std::printf("FAILED %s\n", what);
        std::fflush(stdout);
        Save("error.png");
        QApplication::exit(2);
    }

    // Polls every 200 ms and fails once waitedMs reaches 120200. The loading picture is saved at
    // most once, and only if a poll catches the progress bar visible. Running needs both psRunning
    // and a built tree root.
    void WaitRunning(int waitedMs) {
        if (!loadingSaved_ && form_.ProgressBar().isVisible()) {
            loadingSaved_ = true;
            Save("1b-loading.png");
        }
        if (form_.PollStateValue() == psRunning && form_.Tree().Root() != nullptr) {
            After(1000, [this] { SelectRoot(); });
            return;
        }
        if (waitedMs > 120000) return Fail("the configuration was not read within 120 s");
        After(200, [this, waitedMs] { WaitRunning(waitedMs + 200); });
    }

    // The 2 s delay leaves time for the editor and views to follow the new selection before the
    // grab.
    void SelectRoot() {
        ConfigTree& tree = form_.Tree();
        tree.setCurrentItem(tree.Root());
        After(2000, [this] {
            Save("2-device.png");
            ShowCalcGroup();
        });
    }

    // Looks only at the root's direct nkSystem children and their direct children, and takes the
    // first nkCalcGroup found; the inner break and the !group test end both loops there.
    void ShowCalcGroup() {
        ConfigTree& tree = form_.Tree();
        QTreeWidgetItem* root = tree.Root();
        QTreeWidgetItem* group = nullptr;
        for (int i = 0; root && i < root->childCount() && !group; ++i) {
            QTreeWidgetItem* system = root->child(i);
            auto data = ConfigTree::DataOf(system);
            if (!data || data->kind != nkSystem) continue;
            for (int j = 0; j < system->childCount(); ++j) {
                auto d = ConfigTree::DataOf(system->child(j));
                if (d && d->kind == nkCalcGroup) {
                    system->setExpanded(true);
                    group = system->child(j);
                    break;
                }
            }
        }
        if (!group) return Fail("no system with calculated values");
        group->setExpanded(true);
        tree.setCurrentItem(group);
        tree.scrollToItem(group);
        // group is a raw tree item kept for 3 s, so the tree must not be rebuilt in between.
        After(3000, [this, group] {
            Save("3-calc-group.png");
            PlotValues(group);
        });
    }

    // Three calculated values dropped onto the chart list, plotted and tabulated for a
    // minute (or the seconds asked for), then the table exported into the folder (the
    // workbook is not opened).
    void PlotValues(QTreeWidgetItem* group) {
        ConfigTree& tree = form_.Tree();
        PolledValuesPages& pages = form_.Values();
        // Selects each child in order and builds its drag payload as a real drag would; unique_ptr
        // deletes it. Refused drops are not counted, so fewer than three values may end up listed.
        for (int i = 0, dropped = 0; i < group->childCount() && dropped < 3; ++i) {
            QTreeWidgetItem* node = group->child(i);
            tree.setCurrentItem(node);
            std::unique_ptr<QMimeData> mime(tree.model()->mimeData({tree.indexFromItem(node)}));
            if (pages.DragDrop(&tree, mime.get(), &pages.List(), QPoint(-1, -1))) ++dropped;
        }
        if (pages.EntryCount() == 0) return Fail("no calculated value could be dropped onto the chart list");
        pages.setCurrentIndex(0);
        // Page 0 is the chart and page 1 the table. plotSeconds_ is at least 1, as main clamps it.
        After(plotSeconds_ * 1000, [this] {
            PolledValuesPages& pages = form_.Values();
            Save("5-chart.png");
            pages.setCurrentIndex(1);
            After(500, [this] {
                Save("6-table.png");
                PolledValuesPages& pages = form_.Values();
                // An opener that reports success without launching anything, so the export does
                // not open the workbook. It is reset to empty afterwards. An empty LastExport
                // means the export failed.
                SetWorkbookOpener([](const QString&) { return true; });
                pages.SetExportFolder(dir_);
                pages.ExcelButton().trigger();
                std::printf("%s %s\n", pages.LastExport().isEmpty() ? "FAILED export" : "exported",
                            qPrintable(pages.LastExport()));
                std::fflush(stdout);
                SetWorkbookOpener({});
                pages.setCurrentIndex(0);
                ShowPortDialog();
            });
        });
    }

    // Grabs a window of its own (not the main window) under name.
    void SaveWindow(QWidget& window, const char* name) {
        const QString path = dir_ + "/" + name;
        const bool ok = window.grab().save(path);
        std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
        std::fflush(stdout);
    }

    // The connection settings dialog with its port tree shown (polling stopped, as the
    // item is disabled while it runs).
    void ShowPortDialog() {
        form_.StopItem().trigger();
        PortSettingsDialog& dlg = form_.PortSettings();
        dlg.Prepare(form_.Conn());
        if (!dlg.TreeShown()) dlg.OpenPortsTreeExecute();
        // Placed 120, 80 from the main window's corner so the dialog sits on the screen near it.
        dlg.move(form_.pos() + QPoint(120, 80));
        dlg.show();
        After(800, [this] {
            PortSettingsDialog& d = form_.PortSettings();
            SaveWindow(d, "10-port-dialog.png");
            d.hide();
            d.OpenPortsTreeExecute();
            ShowGraduation();
        });
    }

    // The graduation viewer for the transducer the tree's dev1 constant names.
    void ShowGraduation() {
        ConfigTree& tree = form_.Tree();
        std::int32_t no = 0;
        // Takes the first item in the iterator's depth-first order whose text gives a nonzero
        // number; the loop stops there.
        for (QTreeWidgetItemIterator it(&tree); *it != nullptr && no == 0; ++it)
            no = MainWindow::TransducerNumberOf((*it)->text(0));
        if (no == 0) return Fail("no transducer number in the tree");
        GraduationViewer& view = form_.GraduationWindow();
        view.Prepare(form_.Dev(), no);
        view.show();
        After(1500, [this] {
            GraduationViewer& v = form_.GraduationWindow();
            SaveWindow(v, "11-graduation.png");
            v.hide();
            ShowAbout();
        });
    }

    void ShowAbout() {
        // WA_DeleteOnClose makes close() delete the dialog, so the lambda uses its raw pointer
        // only before that call.
        auto* about = new AboutDialog(&form_);
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->show();
        After(500, [this, about] {
            const QString path = dir_ + "/4-about.png";
            const bool ok = about->grab().save(path);
            std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
            std::fflush(stdout);
            about->close();
            ShowSysEvents();
        });
    }

    // Runs act once window is visible (act runs inside the modal loop that shows it).
    void WhenVisible(QWidget* window, std::function<void()> act, int waitedMs = 0) {
        // Polls every 50 ms. Timers still fire inside a nested modal loop, so act runs while the
        // window's exec has not returned.
        if (window->isVisible()) return act();
        if (waitedMs > 60000) return Fail("a window did not show within 60 s");
        After(50, [this, window, act, waitedMs] { WhenVisible(window, act, waitedMs + 50); });
    }

    // The whole screen: a modal window over the main window.
    void SaveScreen(const char* name) {
        const QString path = dir_ + "/" + name;
        // grabWindow(0) takes the whole primary screen, so a modal window lying over the main
        // window is in the picture.
        const bool ok = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
        std::fflush(stdout);
    }

    void ShowSysEvents() {
        SystemEventsWindow& events = form_.EventsWindow();
        // The visibility wait is armed before the click because the click opens the window modally
        // and does not return until it closes. The click is posted with After(0), so this method
        // returns first. events refers to a window the main window keeps.
        WhenVisible(&events, [this, &events] {
            After(800, [this, &events] {
                SaveScreen("7-sysevents.png");
                events.CloseClick();
                After(500, [this] { ShowLinkTest(); });
            });
        });
        After(0, [this] { form_.DeviceOps().SystemEventsClick(); });
    }

    void ShowLinkTest() {
        LinkTestWindow& test = form_.LinkTest();
        WhenVisible(&test, [this, &test] {
            After(300, [this, &test] {
                test.StartClick();
                After(3000, [this, &test] {
                    SaveScreen("8-linktest.png");
                    test.StartClick();
                    test.CloseClick();
                    After(500, [this] { ShowDownload(); });
                });
            });
        });
        After(0, [this] { form_.DeviceOps().LinkTestClick(); });
    }

    // A download of the hourly archive, pictured while its progress window shows (the
    // screenshot script slows the simulator's answers so that it does).
    void ShowDownload() {
        const QString path = dir_ + "/hour.dat";
        // The flag is shared by the signal handler and the posted download, because both outlive
        // this call. Only the first progressWindowShown schedules a picture. The connection stays
        // in place afterwards.
        auto shown = std::make_shared<bool>(false);
        connect(&form_.Operations(), &ManualOperation::progressWindowShown, this, [this, shown](QWidget*) {
            if (*shown) return;
            *shown = true;
            After(700, [this] { SaveScreen("9-download.png"); });
        });
        After(0, [this, path, shown] {
            // The file is removed and the flag read as soon as DownloadTo returns.
            form_.DeviceOps().DownloadTo(path);
            QFile::remove(path);
            if (!*shown) std::printf("the download ended before its progress window showed\n");
            // Exits with 0 even when the progress window was never pictured; only the printed line
            // tells.
            After(300, [] { QApplication::exit(0); });
        });
    }

public:
    // The frame monitor sequence (VX4PULT_SCREENSHOT_MONITOR=vx3c or vx2): opens the monitor
    // from the File menu, starts the capture, and saves it decoded and then plain.
    void RunMonitor(const QString& kind) {
        // Any kind other than "vx2" selects the vx3c monitor, both here and in Monitor.
        monitorKind_ = kind;
        After(1500, [this] {
            // The wait is armed before the click, so it is pending whatever the click does.
            After(500, [this] { WaitMonitor(0); });
            if (monitorKind_ == "vx2") form_.Vx2MonitorClick();
            else form_.Vx3cMonitorClick();
        });
    }

private:
    // Returns null before the chosen monitor exists. Only WaitMonitor checks for that; later steps
    // run after it has seen the window.
    FrameMonitorWindow* Monitor() const {
        if (monitorKind_ == "vx2") return form_.Vx2Monitor();
        return form_.Vx3cMonitor();
    }

    void SaveWidget(QWidget* w, const QString& name) {
        const QString path = dir_ + "/" + name;
        const bool ok = w->grab().save(path);
        std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
        std::fflush(stdout);
    }

    // Polls every 200 ms and fails once waitedMs reaches 20200. Each later picture waits 5 s so
    // that frames arrive before the grab.
    void WaitMonitor(int waitedMs) {
        FrameMonitorWindow* m = Monitor();
        if (m == nullptr || !m->isVisible()) {
            if (waitedMs > 20000) return Fail("the monitor did not open");
            After(200, [this, waitedMs] { WaitMonitor(waitedMs + 200); });
            return;
        }
        SaveWidget(m, monitorKind_ + "-1-stopped.png");
        m->ToolButtonStop->click();
        After(5000, [this] {
            FrameMonitorWindow* m = Monitor();
            SaveWidget(m, monitorKind_ + "-2-decoded.png");
            m->ToolButtonStyle->click();
            After(5000, [this] {
                FrameMonitorWindow* m = Monitor();
                SaveWidget(m, monitorKind_ + "-3-plain.png");
                // Only the vx2 monitor gets the fourth picture. Its style button is clicked a
                // second time before the type filter.
                if (auto* vx2 = form_.Vx2Monitor(); vx2 != nullptr && monitorKind_ == "vx2") {
                    vx2->ToolButtonStyle->click();
                    vx2->ToolButtonShowType->click(); // "Запр.": requests only
                    After(5000, [this] {
                        SaveWidget(Monitor(), monitorKind_ + "-4-requests.png");
                        Finish();
                    });
                    return;
                }
                Finish();
            });
        });
    }

    // Monitor() is not checked for null here; Finish runs only after WaitMonitor found the window.
    void Finish() {
        Monitor()->close();
        After(500, [] { QApplication::exit(0); });
    }

    // The main window owns the driver, so the reference stays valid for the driver's lifetime.
    MainWindow& form_;
    QString dir_;
    int plotSeconds_ = 60;
    // Makes sure the loading picture is taken on one poll only.
    bool loadingSaved_ = false;
    // Empty in the Run sequence; set only by RunMonitor.
    QString monitorKind_;
};

} // namespace

// Nothing runs before the event loop starts, because each sequence begins with a timer. A
// non-empty monitor selects the monitor sequence instead of the main one.
void StartScreenshotDriver(MainWindow& form, const QString& dir, const QString& monitor, int plotSeconds) {
    auto* driver = new ScreenshotDriver(form, dir, plotSeconds);
    if (!monitor.isEmpty())
        driver->RunMonitor(monitor);
    else
        driver->Run();
}

} // namespace vx4
