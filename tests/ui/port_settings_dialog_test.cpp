/*
 * These tests drive the port settings dialog against a Connection. They check the fields Prepare
 * loads from the connection's settings, digit-only key filters, and the limits on the TCP port and
 * the delay. They also check that OK writes every field while Cancel leaves the settings alone,
 * and that choosing in the port tree sets the combo box. Each test gets a fresh dialog whose
 * serial ports come from an injected source of four fixed entries. The connection is wired to that
 * dialog as its listener and settings dialog.
 */
#include "ui/dialogs/PortSettingsDialog.h"

#include "mainwindow_fixture.h"
#include "platform/IniFile.h"
#include "ui/dialogs/IpAddressEdit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vx4;

namespace {

class PortSettingsDialogTest : public ::testing::Test {
protected:
    // EnsureApplication must come first, since widgets cannot be built without an application
    // object. The port source lists its entries out of order so tests can see how Prepare sorts
    // them.
    void SetUp() override
    {
        uitest::EnsureApplication();
        dlg = std::make_unique<PortSettingsDialog>();
        dlg->SetPortSource([] {
            return std::vector<SerialPortEntry>{{"ttyUSB0", "FT232R USB UART", "FTDI"},
                                                {"ttyS10", "", ""},
                                                {"ttyS2", "", ""},
                                                {"ttyACM0", "USB Modem", "Arduino"}};
        });
        conn.SetListener(dlg.get());
        conn.SetSettingsDialog(dlg.get());
    }
    // Members are destroyed in reverse order, so dlg goes before conn. Clearing the listener keeps
    // conn from holding a pointer to a destroyed dialog.
    void TearDown() override { conn.SetListener(nullptr); }

    // Returns the combo box items in their displayed order.
    QStringList PortList() const
    {
        QStringList l;
        for (int i = 0; i < dlg->portBox->count(); ++i)
            l << dlg->portBox->itemText(i);
        return l;
    }

    Connection conn;
    std::unique_ptr<PortSettingsDialog> dlg;
};

TEST_F(PortSettingsDialogTest, FieldsFromTheConnection)
{
    ConnectionSettings s;
    s.port = "ttyS10";
    s.host = "10.0.0.7";
    s.tcpPort = "4001";
    s.speed = 57600;
    s.deviceNumber = 1203045;
    conn.SetSettings(s);
    dlg->Prepare(conn);
    // TCP/IP always leads. Then ttyS2 comes before ttyS10, so the names are compared with their
    // numbers taken by value rather than character by character.
    EXPECT_EQ(PortList(), (QStringList{"TCP/IP", "ttyACM0", "ttyS2", "ttyS10", "ttyUSB0"}));
    // Index 3 is ttyS10 in the list above.
    EXPECT_EQ(dlg->portBox->currentIndex(), 3);
    EXPECT_EQ(dlg->speedBox->currentText(), "57600");
    EXPECT_EQ(dlg->hostEdit->GetIP(), "10.0.0.7");
    EXPECT_EQ(dlg->tcpPortEdit->text(), "4001");
    EXPECT_EQ(dlg->deviceNumberEdit->text(), "1203045");
    // The dialog opens narrow while the port tree is hidden.
    EXPECT_EQ(dlg->width(), PortSettingsDialog::NarrowWidth);
}

TEST_F(PortSettingsDialogTest, KeyFiltersTakeDigitsOnly)
{
    for (QLineEdit* field : {dlg->deviceNumberEdit, dlg->tcpPortEdit, dlg->auxTimeoutEdit}) {
        SCOPED_TRACE(field->objectName().toStdString());
        field->clear();
        // Letters, minus, dot and space are dropped as they are typed, leaving 1234.
        QTest::keyClicks(field, "1a2-3.4 ");
        EXPECT_EQ(field->text(), "1234");
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), "123");
        // Pasted text too.
        field->clear();
        // Pasted text containing any non-digit is refused whole, not filtered down to 56.
        field->insert("5x6");
        EXPECT_EQ(field->text(), "");
    }
}

TEST_F(PortSettingsDialogTest, TcpPortAboveTheLastBecomesIt)
{
    // Any value above 65535 becomes 65535 as it is typed. This includes a 24-digit number too long
    // for any integer type, while 0 and 10001 stay as typed.
    const std::pair<const char*, const char*> cases[] = {
        {"70000", "65535"}, {"65536", "65535"}, {"65535", "65535"},
        {"10001", "10001"}, {"0", "0"},         {"123456789012345678901234", "65535"},
    };
    for (const auto& [typed, left] : cases) {
        dlg->tcpPortEdit->clear();
        QTest::keyClicks(dlg->tcpPortEdit, typed);
        EXPECT_EQ(dlg->tcpPortEdit->text(), left) << typed;
    }
}

TEST_F(PortSettingsDialogTest, OkWritesTheFields)
{
    dlg->Prepare(conn);
    dlg->portBox->setCurrentText("ttyUSB0");
    dlg->speedBox->setCurrentText("19200");
    dlg->hostEdit->SetIP("192.168.1.20");
    dlg->tcpPortEdit->setText("5000");
    dlg->deviceNumberEdit->setText("42");
    dlg->auxTimeoutEdit->setText("250");
    // OkClick copies every field into the connection's settings and accepts the dialog.
    dlg->OkClick();
    const ConnectionSettings s = conn.Settings();
    EXPECT_EQ(s.port, "ttyUSB0");
    EXPECT_EQ(s.speed, 19200u);
    EXPECT_EQ(s.host, "192.168.1.20");
    EXPECT_EQ(s.tcpPort, "5000");
    EXPECT_EQ(s.deviceNumber, 42u);
    EXPECT_EQ(s.auxTimeoutMs, 250u);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(PortSettingsDialogTest, AuxTmoutLimitedWhenConfirmed)
{
    // The delay is limited only when OK is pressed. For example 25000 is stored as 10000 and an
    // empty field as 0, and the field is rewritten to the stored value.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"25000", 10000}, {"10000", 10000}, {"9999", 9999}, {"", 0}, {"99999999999999999999999", 10000}};
    for (const auto& [typed, stored] : cases) {
        dlg->Prepare(conn);
        dlg->auxTimeoutEdit->setText(typed);
        dlg->OkClick();
        EXPECT_EQ(conn.Settings().auxTimeoutMs, stored) << typed;
        EXPECT_EQ(dlg->auxTimeoutEdit->text().toStdString(), std::to_string(stored));
    }
}

TEST_F(PortSettingsDialogTest, CancelLeavesEverySetting)
{
    ConnectionSettings before;
    before.port = "TCP/IP";
    before.host = "10.1.1.1";
    before.tcpPort = "10001";
    before.speed = 115200;
    before.deviceNumber = 9;
    before.auxTimeoutMs = 300;
    conn.SetSettings(before);
    // The override's last value, 300, is the delay the dialog shows, matching before.auxTimeoutMs.
    conn.ApplyOverrides("", "", "", 0, 0, 300); // what the dialog's delay shows
    std::uint32_t devNo = 9;
    // A zero-delay timer runs once ShowSettingsDialog's modal loop has started. It edits every
    // field and then cancels.
    QTimer::singleShot(0, dlg.get(), [this] {
        dlg->portBox->setCurrentText("ttyS2");
        dlg->speedBox->setCurrentText("9600");
        dlg->hostEdit->SetIP("1.2.3.4");
        dlg->tcpPortEdit->setText("1");
        dlg->deviceNumberEdit->setText("55");
        dlg->auxTimeoutEdit->setText("7000");
        dlg->CancelClick();
    });
    // A cancelled dialog makes ShowSettingsDialog return false.
    EXPECT_FALSE(conn.ShowSettingsDialog(10, 10, &devNo, true));
    const ConnectionSettings after = conn.Settings();
    EXPECT_EQ(after.port, before.port);
    EXPECT_EQ(after.host, before.host);
    EXPECT_EQ(after.tcpPort, before.tcpPort);
    EXPECT_EQ(after.speed, before.speed);
    EXPECT_EQ(after.deviceNumber, before.deviceNumber);
    EXPECT_EQ(after.auxTimeoutMs, before.auxTimeoutMs);
    // The device number is taken from the field whichever button closed the dialog.
    EXPECT_EQ(devNo, 55u);
    // The delay shows the value in force again.
    EXPECT_EQ(dlg->auxTimeoutEdit->text(), "300");
}

TEST_F(PortSettingsDialogTest, DelayShowsWhatTheConnectionLastLoadedOrOverrode)
{
    // The process id in the folder name keeps concurrent runs from sharing one INI file.
    const auto dir = std::filesystem::temp_directory_path() / ("vx4setport_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string ini = (dir / "vx4pult.ini").string();
    // An AuxTmout of 700 in the CONNECTION section should show in the delay after LoadSettings;
    // the later override to 0 then replaces it.
    WritePrivateProfileString("CONNECTION", "AuxTmout", "700", ini);
    conn.LoadSettings(ini);
    dlg->Prepare(conn);
    EXPECT_EQ(dlg->auxTimeoutEdit->text(), "700");
    conn.ApplyOverrides("", "", "", 0, 0, 0);
    dlg->Prepare(conn);
    EXPECT_EQ(dlg->auxTimeoutEdit->text(), "0");
    std::filesystem::remove_all(dir);
}

TEST_F(PortSettingsDialogTest, TypedValuesKeptAsTyped)
{
    // A port not found (a pseudo-terminal), a speed outside the list and a host name.
    ConnectionSettings s;
    s.port = "/dev/pts/7";
    s.speed = 4800;
    s.host = "vx4.example.net";
    conn.SetSettings(s);
    dlg->Prepare(conn);
    EXPECT_EQ(dlg->portBox->currentText(), "/dev/pts/7");
    // 4800 is not in the speed list, so nothing is selected. OK still stores 4800.
    EXPECT_EQ(dlg->speedBox->currentIndex(), -1);
    dlg->OkClick();
    EXPECT_EQ(conn.Settings().port, "/dev/pts/7");
    EXPECT_EQ(conn.Settings().speed, 4800u);
    EXPECT_EQ(conn.Settings().host, "vx4.example.net");

    // Typed by the user; an address typed over the host name replaces it.
    dlg->Prepare(conn);
    dlg->portBox->setEditText("/dev/pts/9");
    dlg->hostEdit->Field(0)->setFocus();
    dlg->hostEdit->Field(0)->selectAll();
    // Typing 10 over the selected first field turns the host name into an address. The result
    // checked below is 10.255.255.255.
    QTest::keyClicks(dlg->hostEdit->Field(0), "10");
    dlg->OkClick();
    EXPECT_EQ(conn.Settings().port, "/dev/pts/9");
    EXPECT_EQ(conn.Settings().host, "10.255.255.255");
}

TEST_F(PortSettingsDialogTest, PortTree)
{
    dlg->Prepare(conn);
    QTreeWidgetItem* root = dlg->portTree->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    // The root is expanded. Each child shows the port name, followed by the description and the
    // manufacturer in brackets when the source gave them, in the same order as the combo box.
    EXPECT_EQ(root->text(0), "Порты (COM)");
    EXPECT_TRUE(root->isExpanded());
    QStringList children;
    for (int i = 0; i < root->childCount(); ++i)
        children << root->child(i)->text(0);
    EXPECT_EQ(children, (QStringList{"ttyACM0  USB Modem (Arduino)", "ttyS2", "ttyS10",
                                     "ttyUSB0  FT232R USB UART (FTDI)"}));

    // The tree is shown and hidden by the small button (and Ctrl+P).
    dlg->treeButton->click();
    EXPECT_TRUE(dlg->TreeShown());
    // Showing the tree widens the dialog to WideWidth.
    EXPECT_EQ(dlg->width(), PortSettingsDialog::WideWidth);

    dlg->portBox->setCurrentText("TCP/IP");
    dlg->portTree->setCurrentItem(root);
    EXPECT_EQ(dlg->portBox->currentText(), "TCP/IP"); // the root selects nothing
    dlg->portTree->setCurrentItem(root->child(3));
    EXPECT_EQ(dlg->portBox->currentText(), "ttyUSB0");
    // Index 4 because TCP/IP takes index 0.
    EXPECT_EQ(dlg->portBox->currentIndex(), 4);
    dlg->portTree->setCurrentItem(root->child(1));
    EXPECT_EQ(dlg->portBox->currentText(), "ttyS2");

    dlg->openPortsTree->trigger();
    EXPECT_FALSE(dlg->TreeShown());
    EXPECT_EQ(dlg->width(), PortSettingsDialog::NarrowWidth);
    // Whether the tree is shown is kept between showings.
    dlg->openPortsTree->trigger();
    // Prepare keeps the shown state of the tree from the previous showing.
    dlg->Prepare(conn);
    EXPECT_TRUE(dlg->TreeShown());
}

} // namespace
