// The main window as a whole: settings at creation, activation and close; the command
// line; option banks; menus; the shared progress bar; the About box.
#include "mainwindow_fixture.h"

#include "ui/dialogs/AboutDialog.h"
#include "ui/main/StatusBar.h"
#include "ui/main/WindowSettings.h"
#include "ui/views/ParamEditor.h"

#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>

#include <fstream>
#include <string>

namespace vx4::uitest {
namespace {

using MainWindow = MainWindowTest;

TEST_F(MainWindow, StartsStoppedWithSettingsFromTheFile) {
    // The numbers 900, 640, 260 and 150 are checked below as the window size, the tree width and
    // the value column width.
    WriteWindowSettings(ini, WindowSettings{40, 50, 900, 640, 0, 260, 150});
    WritePrivateProfileString("CONNECTION", "dev_nom", "42", ini);
    CreateForm();
    EXPECT_EQ(form->objectName(), "vx4pult_MainForm");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Удаленный пульт управления VX-4"));
    EXPECT_EQ(form->size(), QSize(900, 640));
    EXPECT_EQ(form->Editor().DefaultColumnWidth(), 150);
    EXPECT_EQ(form->DevNo(), 42u);
    // A new window does not poll. It waits in the state that asks for a reload, with Stop checked
    // and no link open.
    EXPECT_TRUE(form->PollingPaused());
    EXPECT_EQ(form->PollStateValue(), psRequestReload);
    EXPECT_TRUE(form->StopItem().isChecked());
    EXPECT_FALSE(form->StartItem().isChecked());
    EXPECT_FALSE(form->Conn().IsOpen());
    EXPECT_TRUE(form->ProgressBar().isHidden());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(form->ConstBank().IsOpen());
    EXPECT_TRUE(form->CalcBank().IsOpen());

    // A single tick fills the status panels. With no device read yet, the clock panel shows all
    // zeros.
    form->Polling().TimerTick();
    EXPECT_EQ(form->StatusPanels().PanelText(2), QStringLiteral("Стоп"));
    EXPECT_EQ(form->StatusPanels().PanelText(1), QStringLiteral("00.00.00 00:00:00"));

    // The tree's stored width and the status panel widths are checked only after the window has
    // been shown and laid out.
    form->show();
    QTest::qWait(20);
    EXPECT_EQ(form->Tree().width(), 260);
    EXPECT_EQ(form->StatusPanels().PanelWidth(0), 200);
    EXPECT_GE(form->StatusPanels().PanelWidth(1), 120);
}

TEST_F(MainWindow, CloseWritesWindowAndConnectionKeys) {
    CreateForm();
    form->show();
    form->resize(850, 620);
    // A negative left edge is set on purpose, so that the test can check how a negative coordinate
    // is written.
    form->move(-8, 12);
    form->Editor().SetDefaultColumnWidth(170); // as the user left the value column
    QTest::qWait(20);
    // Where the window system put the window (it may keep a frame's width on the screen).
    const QPoint at = form->pos();
    ASSERT_LT(at.x(), 0);
    ASSERT_GT(at.y(), 0);
    form->close();
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "state", "", ini), "0");
    // A negative left edge is written as its 32-bit unsigned value, so an x of -8 becomes
    // 4294967288.
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "left", "", ini), std::to_string(std::uint32_t(at.x()))); // as unsigned
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "top", "", ini), std::to_string(at.y()));
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "w_size", "", ini), "850");
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "h_size", "", ini), "620");
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "tw_size", "", ini), std::to_string(form->Tree().width()));
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "VLE_split", "", ini), "170");
    // No connection keys were written before the window was created, so these are the window's
    // defaults: device 1, COM1, 115200.
    EXPECT_EQ(GetPrivateProfileString("CONNECTION", "dev_nom", "", ini), "1");
    EXPECT_EQ(GetPrivateProfileString("CONNECTION", "port", "", ini), "COM1");
    EXPECT_EQ(GetPrivateProfileString("CONNECTION", "speed", "", ini), "115200");
    EXPECT_TRUE(form->PollingPaused());
}

// A value half typed into the editor when the window closes is dropped, never written.
TEST_F(MainWindow, ClosingDropsAHalfTypedValue) {
    StartSimulator();
    CreateForm();
    form->show();
    ASSERT_TRUE(StartAndWaitRunning());
    // The loop condition stops at the first item whose kind is ITEM_CONST, and id stays 0 when
    // there is none.
    std::uint16_t id = 0;
    for (std::uint16_t i = 1; id == 0 && i <= form->Dev().GetDeviceInfo().itemCount; ++i)
        if (form->Dev().GetNodeInfo(i).kind == ITEM_CONST) id = i;
    ASSERT_NE(id, 0);
    QTreeWidgetItem* node = form->Tree().FindNodeById(nullptr, id);
    ASSERT_NE(node, nullptr);
    form->Tree().scrollToItem(node);
    form->Tree().setCurrentItem(node);
    QCoreApplication::processEvents();
    ParamEditor& editor = form->Editor();
    int row = -1;
    for (int r = 0; r < editor.rowCount() && row < 0; ++r)
        if (editor.item(r, 1) != nullptr && (editor.item(r, 1)->flags() & Qt::ItemIsEditable)) row = r;
    ASSERT_GE(row, 0);
    editor.setFocus();
    editor.setCurrentCell(row, 1);
    // Depending on the edit triggers, setCurrentCell may already have opened the editor, so it is
    // opened by hand only when it is not open.
    if (!editor.IsCellEditorOpen()) editor.editItem(editor.item(row, 1));
    QCoreApplication::processEvents();
    QLineEdit* line = nullptr;
    // The last visible line edit in the viewport is taken as the open cell editor.
    for (QLineEdit* w : editor.viewport()->findChildren<QLineEdit*>())
        if (w->isVisible()) line = w;
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, "4");
    // The requests are cleared after typing, so that only traffic caused by the close is checked.
    sim->ClearRequests();
    form->close();
    // The wait gives any write started by closing enough time to reach the simulator.
    QTest::qWait(300);
    for (const auto& r : sim->Requests())
        EXPECT_FALSE(r.size() > 7 && r[6] == 0x25 && r[7] == 0x01) << "a write was sent";
}

TEST_F(MainWindow, MaximisedCloseKeepsTheStoredGeometry) {
    // The stored normal geometry is 30, 40, 700 by 500. Closing while maximised writes state 2 and
    // keeps those numbers rather than the maximised size.
    WriteWindowSettings(ini, WindowSettings{30, 40, 700, 500, 0, 300, 180});
    CreateForm();
    form->showMaximized();
    QTest::qWait(20);
    form->close();
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "state", "", ini), "2");
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "left", "", ini), "30");
    EXPECT_EQ(GetPrivateProfileString("WINDOW", "w_size", "", ini), "700");
}

TEST_F(MainWindow, CommandLineOverridesTheFileAtActivation) {
    struct Case {
        const char* line;
        std::uint32_t devNo; // window's device number after activation
        const char* port;
        std::uint32_t speed;
        std::uint32_t aux;
    };
    // Every case starts from the same file: COM5, 19200, AuxTmout 50, device 3. Any valid line
    // sets the extra delay to 0. /dev=0 keeps device 3. The line with a bad speed is rejected as a
    // whole, so aux stays 50 and device 9 is not taken.
    const Case cases[] = {
        {"/dev=7", 7, "COM5", 19200, 0},
        {"/port=192.168.0.10:10001 /speed=57600", 3, "TCP/IP", 57600, 0},
        {"/port=/dev/ttyUSB1", 3, "/dev/ttyUSB1", 19200, 0},
        {"/dev=0", 3, "COM5", 19200, 0},
        {"bare", 3, "COM5", 19200, 0},          // valid, changes nothing but the extra delay
        {"/dev=9 /speed=fast", 3, "COM5", 19200, 50}, // invalid as a whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WritePrivateProfileString("CONNECTION", "port", "COM5", ini);
        WritePrivateProfileString("CONNECTION", "speed", "19200", ini);
        WritePrivateProfileString("CONNECTION", "AuxTmout", "50", ini);
        WritePrivateProfileString("CONNECTION", "dev_nom", "3", ini);
        // The command-line options are process-wide, so they are reset before each case to keep
        // one line from carrying into the next.
        ProcessCommandLine() = CommandLineOptions{};
        ParseCommandLine(c.line, ProcessCommandLine());
        CreateForm();
        EXPECT_EQ(form->DevNo(), c.devNo);
        ConnectionSettings s = form->Conn().Settings();
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.speed, c.speed);
        EXPECT_EQ(s.auxTimeoutMs, c.aux);
        // The window is destroyed so that the next case creates a fresh one, which reads the
        // rewritten file again.
        form.reset();
    }
    // The TCP form carries the address and the port.
    ProcessCommandLine() = CommandLineOptions{};
    // A /port value of the form address:port selects TCP and is split into host and tcpPort.
    ParseCommandLine("/port=10.1.2.3:4001", ProcessCommandLine());
    CreateForm();
    EXPECT_EQ(form->Conn().Settings().host, "10.1.2.3");
    EXPECT_EQ(form->Conn().Settings().tcpPort, "4001");
}

TEST_F(MainWindow, SettingsChangedAfterTheFirstActivationStay) {
    WritePrivateProfileString("CONNECTION", "port", "COM5", ini);
    CreateForm();
    ConnectionSettings s = form->Conn().Settings();
    s.port = "COM9";
    form->Conn().SetSettings(s); // as the settings dialog would
    // Only the first activation applies the file and the command line. Later activations keep the
    // changes made since then, and close writes them out.
    form->FormActivate();        // a later activation (return from a modal window)
    EXPECT_EQ(form->Conn().Settings().port, "COM9");
    form->close();
    EXPECT_EQ(GetPrivateProfileString("CONNECTION", "port", "", ini), "COM9");
}

// Option banks come from the current folder; a broken bank is reported with the parser's
// text and the window stays.
TEST_F(MainWindow, BrokenBankIsReportedAndTheWindowStays) {
    // The bank is cut off in the middle of an element, so the parser fails on it.
    std::ofstream(dir / "calcbank.xml") << "<?xml version=\"1.0\"?>\n<bank><item name=\"T$\" note=\"x\">\n";
    CreateForm();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].isEmpty());
    // The box shows exactly the bank's own error text. The other bank still opens and the window
    // still shows.
    EXPECT_EQ(boxes[0].toStdString(), form->CalcBank().ErrorText());
    EXPECT_FALSE(form->CalcBank().IsOpen());
    EXPECT_TRUE(form->ConstBank().IsOpen());
    form->show();
    QTest::qWait(20);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindow, MenusHoldOnlyItemsWithActions) {
    CreateForm();
    QStringList items;
    for (QAction* top : form->menuBar()->actions()) {
        items << top->text() + ":";
        for (QAction* a : top->menu()->actions()) items << a->text();
    }
    // The empty entries between two bars are menu separators, whose text is empty.
    EXPECT_EQ(items.join('|'), QStringLiteral("Файл:|Выгрузить из VX4|Печать карты настр. парам.|"
                                              "Градуировочные коэфициенты (GiGe)|Сист. события|vx3c монитор|vx2 монитор|Выход|"
                                              "Настройки:|Порт|Тест связи||Стоп|Опрос|Поиск VX-4||Синхр. время|Тест RTC|"
                                              "Помощь:|О программе"));
    EXPECT_EQ(form->StopItem().shortcut(), QKeySequence(Qt::Key_F10));
    EXPECT_EQ(form->StartItem().shortcut(), QKeySequence(Qt::Key_F11));
    const std::pair<const char*, QKeySequence> shortcuts[] = {{"N91", QKeySequence(Qt::Key_F3)},
                                                              {"TestConnect", QKeySequence(Qt::CTRL | Qt::Key_T)}};
    for (const auto& [name, keys] : shortcuts) {
        // These actions are looked up by object name, because they are not exposed through
        // accessors.
        auto* action = form->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->shortcut(), keys) << name;
    }
    // Start and Stop are checked as a pair: triggering one unchecks the other.
    form->StartItem().trigger();
    EXPECT_TRUE(form->StartItem().isChecked());
    EXPECT_FALSE(form->StopItem().isChecked());
    form->StopItem().trigger();
    EXPECT_TRUE(form->StopItem().isChecked());
}

TEST_F(MainWindow, SetProgressTruncatesTowardZero) {
    CreateForm();
    // The fraction is scaled to 0..100 and truncated, not rounded: 0.505 gives 50, 0.999 gives 99
    // and 0.259 gives 25.
    const std::pair<float, int> cases[] = {{0.0f, 0}, {0.505f, 50}, {0.999f, 99}, {1.0f, 100}, {0.259f, 25}};
    for (auto [fraction, position] : cases) {
        form->SetProgress(fraction);
        EXPECT_EQ(form->ProgressBar().value(), position) << fraction;
    }
}

TEST_F(MainWindow, ProgressBarCoversStatusPanelZero) {
    CreateForm();
    form->show();
    // Each resize of the window must put the bar back over panel 0 through the status bar's
    // own resize event: the bar is moved away first, so only the handler can bring it back.
    const QSize sizes[] = {{1000, 600}, {700, 450}, {1280, 760}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        // The bar is parked at 1 by 1 first, so that a matching geometry can only come from the
        // status bar's resize handler.
        form->ProgressBar().setGeometry(0, 0, 1, 1);
        form->resize(size);
        // The loop polls for up to 200 × 10 ms, that is 2 s, for the resize event to place the bar
        // over panel 0.
        for (int i = 0; i < 200 && form->ProgressBar().geometry() != form->StatusPanels().PanelRect(0); ++i)
            QTest::qWait(10);
        const QRect panel = form->StatusPanels().PanelRect(0);
        EXPECT_EQ(form->size(), size);
        EXPECT_EQ(form->ProgressBar().geometry(), panel);
        EXPECT_GE(panel.width(), 200);
        EXPECT_GT(panel.height(), 0);
    }
}

TEST(AboutDialog, VersionInFourParts) {
    EXPECT_EQ(VersionLabelText("1.5.12.47"), QStringLiteral("Версия: 1.5.12.47"));
    // A version with fewer than four parts is padded with .0. An empty version or one that is not
    // numeric leaves only the prefix.
    EXPECT_EQ(VersionLabelText("0.1.0"), QStringLiteral("Версия: 0.1.0.0"));
    EXPECT_EQ(VersionLabelText(""), QStringLiteral("Версия: "));
    EXPECT_EQ(VersionLabelText("1.x"), QStringLiteral("Версия: "));
    EnsureApplication();
    AboutDialog box(nullptr);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("О программе"));
    // The version the project declares, read from its build description.
    std::ifstream cmake(VX4_SOURCE_DIR "/CMakeLists.txt");
    std::string line, declared;
    while (declared.empty() && std::getline(cmake, line)) {
        // The version is taken from the first line in CMakeLists.txt that declares the project
        // with a VERSION.
        const auto at = line.find("project(vx4pult VERSION ");
        if (at != std::string::npos) {
            // 24 is the length of "project(vx4pult VERSION " (8 + 7 + 1 + 7 + 1), so the substring
            // starts at the version itself.
            declared = line.substr(at + 24);
            // The version is cut at the next space, which drops whatever follows it on the line.
            declared = declared.substr(0, declared.find(' '));
        }
    }
    ASSERT_FALSE(declared.empty());
    EXPECT_EQ(box.VersionText(), QStringLiteral("Версия: ") + QString::fromStdString(declared));
    // Three dots mean the shown version always has four parts, whatever the project declares.
    EXPECT_EQ(box.VersionText().count('.'), 3);
}

} // namespace
} // namespace vx4::uitest
