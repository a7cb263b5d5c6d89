/*
 * Builds and runs the port settings dialog: a fixed-width column of fields on the left and a port
 * tree on the right, which ApplyWidth shows or hides by switching the window between its two fixed
 * widths. Each showing goes through ShowModalAt: Prepare fills the fields from the connection's
 * settings and the port source, FormShow rebuilds the tree, and OK writes every field back into
 * the connection's settings. The extra delay is the exception: its field comes from auxShown_,
 * which SettingShown and OK update. An event filter on the three digit fields drops typed
 * non-digits and caps the TCP port as keys are released.
 */
#include "ui/dialogs/PortSettingsDialog.h"
#include "ui/dialogs/ScreenPlacement.h"

#include "ui/dialogs/IpAddressEdit.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSerialPortInfo>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vx4 {

namespace {

// Outer margin, also the spacing between column and tree; both fixed widths below are built from
// it.
constexpr int Margin = 8;
// Upper bound of the extra delay in ms: OK clamps any larger entry to it.
constexpr std::uint32_t AuxTmoutLimit = 10000;

// The number a field of digits holds; no value when it holds none or more than fits.
bool FieldNumber(const QLineEdit* field, std::uint64_t* value)
{
    // Surrounding blanks are ignored, so "  42 " gives 42.
    const QString text = field->text().trimmed();
    // At most 19 digits always fit in 64 bits, so the conversion cannot overflow; a 20-digit entry
    // gives no value even if it would fit.
    if (text.isEmpty() || text.size() > 19)
        return false;
    bool ok = false;
    *value = text.toULongLong(&ok);
    return ok;
}

// A field caption, with 4 px of room above it to set it off from the field above.
QLabel* Caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setContentsMargins(0, 4, 0, 0);
    return label;
}

} // namespace

// Asks Qt's serial port list; the name, description and maker of each port are kept for the tree
// text.
std::vector<SerialPortEntry> PortSettingsDialog::FindSerialPorts()
{
    std::vector<SerialPortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        entries.push_back(SerialPortEntry{info.portName().toStdString(), info.description().toStdString(),
                                          info.manufacturer().toStdString()});
    return SerialPortNames::Sorted(std::move(entries));
}

// Only the names are used by the dialog's port list; the tree uses the full entries.
std::vector<std::string> PortSettingsDialog::ListSerialPorts()
{
    std::vector<std::string> names;
    for (const SerialPortEntry& e : FindSerialPorts())
        names.push_back(e.name);
    return SerialPortNames::Sorted(std::move(names));
}

// Ports come from the system until SetPortSource replaces the source.
PortSettingsDialog::PortSettingsDialog(QWidget* parent) : QDialog(parent), portSource_(&PortSettingsDialog::FindSerialPorts)
{
    setObjectName(QStringLiteral("SetPortDlg"));
    setWindowTitle(QStringLiteral("Настройки порта"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    auto* column = new QWidget(this);
    // Column width is NarrowWidth - 2*Margin = 167 - 16 = 151, so the narrow window is exactly
    // margin + column + margin.
    column->setFixedWidth(NarrowWidth - 2 * Margin);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);

    v->addWidget(Caption(QStringLiteral("Порт:"), column));
    auto* portRow = new QHBoxLayout;
    portRow->setSpacing(2);
    portBox = new QComboBox(column);
    portBox->setObjectName(QStringLiteral("CB_Port"));
    // NoInsert on the next line keeps a typed name from becoming a list entry; the typed text is
    // still read by OK through currentText.
    portBox->setEditable(true); // a port that is not found (a pseudo-terminal) can be typed
    portBox->setInsertPolicy(QComboBox::NoInsert);
    portRow->addWidget(portBox, 1);
    // The action is added to the dialog so Ctrl+P works from any field, and the tool button shows
    // the same action, so both toggle the tree.
    openPortsTree = new QAction(this);
    openPortsTree->setObjectName(QStringLiteral("OpenPortsTreeView"));
    openPortsTree->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    openPortsTree->setText(QStringLiteral("»"));
    openPortsTree->setToolTip(QStringLiteral("Порты (Ctrl+P)"));
    connect(openPortsTree, &QAction::triggered, this, &PortSettingsDialog::OpenPortsTreeExecute);
    addAction(openPortsTree);
    treeButton = new QToolButton(column);
    treeButton->setObjectName(QStringLiteral("SpeedButton1"));
    treeButton->setDefaultAction(openPortsTree);
    treeButton->setAutoRaise(true);
    portRow->addWidget(treeButton);
    v->addLayout(portRow);

    // One validator, owned by the dialog, serves all three digit fields.
    auto* digitsOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    // Captures column and digitsOnly by reference, so it is only called within this constructor.
    auto digitField = [&](const char* name) {
        auto* e = new QLineEdit(column);
        e->setObjectName(QString::fromLatin1(name));
        e->setValidator(digitsOnly); // pasted text too
        // Routes this field's keys through eventFilter, where typed non-digits are dropped.
        e->installEventFilter(this);
        return e;
    };

    v->addWidget(Caption(QStringLiteral("TCP/IP порт:"), column));
    tcpPortEdit = digitField("E_TCPIP_Port");
    v->addWidget(tcpPortEdit);

    v->addWidget(Caption(QStringLiteral("IP:"), column));
    hostEdit = new IpAddressEdit(column);
    hostEdit->setObjectName(QStringLiteral("IPEdit"));
    v->addWidget(hostEdit);

    v->addWidget(Caption(QStringLiteral("Скорость:"), column));
    speedBox = new QComboBox(column);
    speedBox->setObjectName(QStringLiteral("CB_Speed"));
    for (const char* s : {"9600", "19200", "38400", "57600", "115200"})
        speedBox->addItem(QString::fromLatin1(s));
    v->addWidget(speedBox);

    v->addWidget(Caption(QStringLiteral("Доп. задержка (мс):"), column));
    auxTimeoutEdit = digitField("E_AuxTmout");
    auxTimeoutEdit->setToolTip(QStringLiteral("0 - 10000 мс"));
    // Starts at "0", matching auxShown_'s initial value.
    auxTimeoutEdit->setText(QStringLiteral("0"));
    v->addWidget(auxTimeoutEdit);

    v->addWidget(Caption(QStringLiteral("№ Прибора:"), column));
    deviceNumberEdit = digitField("E_DevNom");
    v->addWidget(deviceNumberEdit);

    v->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    okButton = new QPushButton(QStringLiteral("OK"), column);
    okButton->setObjectName(QStringLiteral("OKBtn"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), column);
    cancelButton->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    v->addLayout(buttons);
    connect(okButton, &QPushButton::clicked, this, &PortSettingsDialog::OkClick);
    connect(cancelButton, &QPushButton::clicked, this, &PortSettingsDialog::CancelClick);

    portTree = new QTreeWidget(this);
    portTree->setObjectName(QStringLiteral("TreeView"));
    portTree->setHeaderHidden(true);
    portTree->setColumnCount(1);
    portTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tree width is 390 - 167 - 8 = 215, so margin + 151 + spacing + 215 + margin = 390 =
    // WideWidth.
    portTree->setFixedWidth(WideWidth - NarrowWidth - Margin);
    connect(portTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { PortTreeChanging(node); });

    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(Margin, Margin, Margin, Margin);
    h->setSpacing(Margin);
    // With no constraint the layout does not impose its own size limits, leaving setFixedSize in
    // ApplyWidth to decide the window size.
    h->setSizeConstraint(QLayout::SetNoConstraint);
    h->addWidget(column, 0, Qt::AlignTop);
    h->addWidget(portTree);
    // Measured once here; both widths use this height.
    columnHeight_ = column->sizeHint().height() + 2 * Margin;

    // FormCreate: narrow, the tree hidden.
    ApplyWidth();
}

void PortSettingsDialog::SetPortSource(PortSource source) { portSource_ = std::move(source); }

void PortSettingsDialog::ApplyWidth()
{
    // The button text shows the direction: « when the tree is open, » when it is closed.
    portTree->setVisible(treeShown_);
    openPortsTree->setText(treeShown_ ? QStringLiteral("«") : QStringLiteral("»"));
    setFixedSize(treeShown_ ? WideWidth : NarrowWidth, columnHeight_);
}

void PortSettingsDialog::OpenPortsTreeExecute()
{
    treeShown_ = !treeShown_;
    ApplyWidth();
}

void PortSettingsDialog::SetDevNomEnabled(bool enabled) { deviceNumberEdit->setEnabled(enabled); }

// An empty field or a value above 32 bits, e.g. "4294967296", gives 0.
std::uint32_t PortSettingsDialog::DevNomNumber()
{
    std::uint64_t n = 0;
    if (!FieldNumber(deviceNumberEdit, &n) || n > 0xFFFFFFFFu)
        return 0;
    return std::uint32_t(n);
}

void PortSettingsDialog::SelectSpeed(const std::string& text)
{
    // A speed not in the list gives index -1, which leaves no entry selected; OK then keeps the
    // connection's speed.
    speedBox->setCurrentIndex(speedBox->findText(QString::fromStdString(text)));
}

// Values the connection loaded or overrode; only the extra delay is remembered, as the value to
// restore on Cancel.
void PortSettingsDialog::SettingShown(Field field, const std::string& text)
{
    const QString t = QString::fromStdString(text);
    switch (field) {
    case Field::Port: portBox->setCurrentText(t); break;
    case Field::Host: hostEdit->SetIP(text); break;
    case Field::TcpPort: tcpPortEdit->setText(t); break;
    case Field::Speed: SelectSpeed(text); break;
    case Field::AuxTimeout:
        auxShown_ = text;
        auxTimeoutEdit->setText(t);
        break;
    case Field::DeviceNumber: deviceNumberEdit->setText(t); break;
    }
}

void PortSettingsDialog::Prepare(Connection& conn)
{
    // Kept only for the showing so OkClick knows where to write; ShowModalAt clears it afterwards.
    conn_ = &conn;
    const ConnectionSettings s = conn.Settings();
    portBox->clear();
    // "TCP/IP" is always the first entry, ahead of the sorted serial ports.
    portBox->addItem(QStringLiteral("TCP/IP"));
    std::vector<std::string> names;
    for (const SerialPortEntry& e : portSource_())
        names.push_back(e.name);
    for (const std::string& name : SerialPortNames::Sorted(std::move(names)))
        portBox->addItem(QString::fromStdString(name));
    // The entry equal to the port when there is one; the text as it is otherwise.
    const int index = portBox->findText(QString::fromStdString(s.port));
    if (index >= 0)
        portBox->setCurrentIndex(index);
    else
        portBox->setCurrentText(QString::fromStdString(s.port));
    SelectSpeed(std::to_string(s.speed));
    hostEdit->SetIP(s.host);
    // A host name is kept as it is unless the user types an address.
    hostEdit->setToolTip(IpAddressEdit::StringToIP(s.host) == 0xFFFFFFFFu && s.host != "255.255.255.255"
                           ? QStringLiteral("В настройках: %1").arg(QString::fromStdString(s.host))
                           : QString());
    tcpPortEdit->setText(QString::fromStdString(s.tcpPort));
    deviceNumberEdit->setText(QString::number(s.deviceNumber));
    // Not from the connection's settings: the field shows the value last loaded, overridden or
    // confirmed.
    auxTimeoutEdit->setText(QString::fromStdString(auxShown_));
    // Queries the port source a second time, for the tree.
    FormShow();
}

void PortSettingsDialog::FormShow()
{
    // The system's device list is always there: the tree is rebuilt and the button enabled.
    treeButton->setEnabled(true);
    portTree->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    auto* root = new QTreeWidgetItem(portTree, QStringList{QStringLiteral("Порты (COM)")});
    root->setIcon(0, icon);
    for (const SerialPortEntry& e : SerialPortNames::Sorted(portSource_())) {
        // Every port is a child of the single root node; PortTreeChanging depends on that parent
        // link to tell ports from the root.
        auto* child = new QTreeWidgetItem(root, QStringList{QString::fromStdString(SerialPortNames::TreeText(e))});
        child->setIcon(0, icon);
    }
    root->setExpanded(true);
}

bool PortSettingsDialog::ShowModalAt(int x, int y, Connection& conn)
{
    Prepare(conn);
    // The top-left corner at the pointer, kept on the screen.
    MoveOnScreen(this, QPoint(x, y));
    // exec blocks until OkClick accepts or Cancel or the close button rejects.
    const bool confirmed = exec() == QDialog::Accepted;
    if (!confirmed)
        auxTimeoutEdit->setText(QString::fromStdString(auxShown_));
    conn_ = nullptr;
    return confirmed;
}

void PortSettingsDialog::OkClick()
{
    if (conn_) {
        // Starts from the current settings so fields the dialog does not show stay as they were.
        ConnectionSettings s = conn_->Settings();
        s.port = portBox->currentText().trimmed().toStdString();
        if (speedBox->currentIndex() >= 0)
            s.speed = speedBox->currentText().toUInt();
        s.host = hostEdit->Text();
        s.tcpPort = tcpPortEdit->text().toStdString();
        // An empty or oversized device number is stored as 0.
        s.deviceNumber = DevNomNumber();
        std::uint64_t aux = 0;
        const bool digits = FieldNumber(auxTimeoutEdit, &aux);
        // Digits too many for a number are over the limit as well.
        if (!digits && !auxTimeoutEdit->text().trimmed().isEmpty())
            aux = AuxTmoutLimit;
        s.auxTimeoutMs = std::uint32_t(std::min<std::uint64_t>(aux, AuxTmoutLimit));
        conn_->SetSettings(s);
        // The field is rewritten with the clamped value, so "25000" shows as "10000" on the next
        // showing.
        auxShown_ = std::to_string(s.auxTimeoutMs);
        auxTimeoutEdit->setText(QString::fromStdString(auxShown_));
    }
    accept();
}

void PortSettingsDialog::CancelClick() { reject(); }

void PortSettingsDialog::PortTreeChanging(QTreeWidgetItem* node)
{
    if (!node)
        return;
    // A node naming a listed port selects it; the root names none.
    const QString word = QString::fromStdString(SerialPortNames::FirstWord(node->text(0).toStdString()));
    const int index = portBox->findText(word);
    if (node->parent() != nullptr && index >= 0)
        portBox->setCurrentIndex(index);
}

// Shared by all three digit fields through eventFilter, not only the device number.
bool PortSettingsDialog::DeviceNumberKeyPress(const QKeyEvent& key)
{
    // Ctrl and Alt combinations pass, so Ctrl+P and editing shortcuts keep working; pasted text is
    // still held to digits by the validator.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    const QString text = key.text();
    // A key with no text or a control character as its first character is let through.
    if (text.isEmpty() || !text.at(0).isPrint())
        return false; // backspace, moving keys
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return true;
    return false;
}

void PortSettingsDialog::TcpPortKeyUp()
{
    const QString text = tcpPortEdit->text();
    if (text.isEmpty())
        return;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return; // not a number: left alone
    // Any all-digit entry of 65536 or more, including one too long to parse, e.g. "70000", is
    // replaced by "65535".
    std::uint64_t n = 0;
    if (!FieldNumber(tcpPortEdit, &n) || n >= 65536)
        tcpPortEdit->setText(QStringLiteral("65535"));
}

bool PortSettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == deviceNumberEdit || watched == tcpPortEdit || watched == auxTimeoutEdit) {
        // Returning true consumes the key press, so the field never sees it.
        if (event->type() == QEvent::KeyPress && DeviceNumberKeyPress(*static_cast<QKeyEvent*>(event)))
            return true;
        // Runs after the release, when the field already holds the new text.
        if (event->type() == QEvent::KeyRelease && watched == tcpPortEdit)
            TcpPortKeyUp();
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace vx4
