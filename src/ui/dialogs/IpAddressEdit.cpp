/*
 * Implements the four-field IPv4 editor. The constructor builds four three-character line edits
 * joined by dot labels and sends their keys and context menus through eventFilter. Typed and
 * pasted text goes through InsertText, which keeps ASCII digits, caps each field at three
 * characters and 255, and moves on to the next field; a dotted paste fills all four fields through
 * ShowAddress. StringToIP and IPToString convert between dotted text and a host-order 32-bit
 * value. modified_, set by user edits and cleared by SetIP, decides whether Text returns the typed
 * address or the text last set.
 */
#include "ui/dialogs/IpAddressEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vx4 {

std::uint32_t IpAddressEdit::StringToIP(const std::string& text)
{
    in_addr a{};
    if (inet_aton(text.c_str(), &a) == 0)
        return 0xFFFFFFFFu; // what inet_addr gives for a text that is not an address
    return ntohl(a.s_addr);
}

std::string IpAddressEdit::IPToString(std::uint32_t address)
{
    in_addr a{};
    a.s_addr = htonl(address);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    // Each field is as wide as three zeros plus 8 pixels, so a full octet fits without scrolling.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("000")) + 8;
    // Every way text reaches a field besides the keys handled below (a drop, a paste with
    // the middle button, an input method) passes this check: blank or 0..255 in ASCII digits.
    auto* octet = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^(|[0-9]{1,2}|[01][0-9]{2}|2[0-4][0-9]|25[0-5])$")), this);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setBackgroundRole(QPalette::Base);
            layout->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("octet%1").arg(i));
        field->setFrame(false);
        field->setMaxLength(3);
        field->setValidator(octet);
        field->setAlignment(Qt::AlignCenter);
        field->setFixedWidth(width);
        // The frame filters each field's events, so keys and context menus reach eventFilter
        // before the field. textEdited fires only on user edits and not on setText, so SetIP and
        // ShowAddress do not set modified_.
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this] { MarkModified(); });
        fields_[std::size_t(i)] = field;
        layout->addWidget(field);
    }
    layout->addStretch(1);
    setFocusProxy(fields_[0]);
    SetIP("0.0.0.0");
}

void IpAddressEdit::SetIP(const std::string& text)
{
    setText_ = text;
    ShowAddress(StringToIP(text));
    // This is cleared after ShowAddress, so Text keeps returning the given text, including a host
    // name, until the user edits a field.
    modified_ = false;
}

void IpAddressEdit::ShowAddress(std::uint32_t address)
{
    for (int i = 0; i < 4; ++i)
        fields_[std::size_t(i)]->setText(QString::number((address >> (24 - 8 * i)) & 0xFFu));
}

std::string IpAddressEdit::GetIP() const
{
    std::uint32_t address = 0;
    for (QLineEdit* field : fields_)
        address = (address << 8) | std::min(field->text().toUInt(), 255u); // blank reads 0
    return IPToString(address);
}

bool IpAddressEdit::GetIsEmpty() const
{
    for (QLineEdit* field : fields_)
        if (!field->text().isEmpty())
            return false;
    return true;
}

std::string IpAddressEdit::Text() const { return modified_ ? GetIP() : setText_; }

void IpAddressEdit::MarkModified() { modified_ = true; }

int IpAddressEdit::IndexOf(QObject* field) const
{
    for (int i = 0; i < 4; ++i)
        if (fields_[std::size_t(i)] == field)
            return i;
    return -1;
}

void IpAddressEdit::Focus(int i, bool atEnd)
{
    QLineEdit* field = fields_[std::size_t(i)];
    field->setFocus(Qt::OtherFocusReason);
    field->deselect();
    // Deselecting first stops a selection from swallowing the next keystroke. The cursor lands at
    // the end when moving back and at the start when moving forward.
    field->setCursorPosition(atEnd ? int(field->text().size()) : 0);
}

void IpAddressEdit::ClampField(int i)
{
    QLineEdit* field = fields_[std::size_t(i)];
    // Only a three-digit value can exceed 255; "299" becomes "255" with the cursor after it.
    if (!field->text().isEmpty() && field->text().toUInt() > 255) {
        field->setText(QStringLiteral("255"));
        field->setCursorPosition(3);
    }
}

void IpAddressEdit::InsertText(int i, const QString& text)
{
    const QString t = text.trimmed();
    if (t.contains('.')) {
        // A whole dotted address fills every field; anything else with dots is refused.
        in_addr a{};
        if (inet_aton(t.toStdString().c_str(), &a) == 0)
            return;
        ShowAddress(ntohl(a.s_addr));
        MarkModified();
        Focus(3, true);
        return;
    }
    QString digits;
    for (QChar c : t)
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
    if (digits.isEmpty())
        return;
    QLineEdit* field = fields_[std::size_t(i)];
    QString value = field->text();
    int pos = field->cursorPosition();
    if (field->hasSelectedText()) {
        pos = field->selectionStart();
        value.remove(pos, int(field->selectedText().size()));
    }
    value.insert(pos, digits);
    pos += int(digits.size());
    // A field keeps three characters. "12" with the cursor at its end plus "345" becomes "12345",
    // which is cut to "123" with the cursor at 3.
    if (value.size() > 3) {
        value.truncate(3);
        pos = std::min(pos, 3);
    }
    field->setText(value);
    field->setCursorPosition(pos);
    ClampField(i);
    MarkModified();
    // A full field with the cursor at its end hands focus to the next field, which is selected so
    // the next digits replace it. The last field keeps focus.
    if (field->text().size() == 3 && field->cursorPosition() == 3 && i < 3) {
        fields_[std::size_t(i + 1)]->setFocus(Qt::OtherFocusReason);
        fields_[std::size_t(i + 1)]->selectAll();
    }
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event)
{
    const int i = IndexOf(watched);
    if (i < 0)
        return QFrame::eventFilter(watched, event);
    QLineEdit* field = fields_[std::size_t(i)];

    if (event->type() == QEvent::ContextMenu) {
        // The field's own menu, with Paste taking a whole address as typing does.
        auto* e = static_cast<QContextMenuEvent*>(event);
        QMenu* menu = field->createStandardContextMenu();
        for (QAction* action : menu->actions()) {
            if (action->objectName() != QStringLiteral("edit-paste"))
                continue;
            // Dropping the action's own connections stops the standard paste from running too. The
            // menu is created for each request, so it is run and deleted here.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this,
                    [this, i] { InsertText(i, QApplication::clipboard()->text()); });
        }
        menu->exec(e->globalPos());
        delete menu;
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);

    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste)) {
        InsertText(i, QApplication::clipboard()->text());
        return true;
    }
    const bool noSelection = !field->hasSelectedText();
    const int pos = field->cursorPosition();
    switch (key->key()) {
    case Qt::Key_Backspace:
        // At the start of a field with no selection, Backspace moves to the end of the previous
        // field and deletes its last digit. For example, from an empty third field back to "168"
        // leaves "16".
        if (noSelection && pos == 0 && i > 0) {
            QLineEdit* previous = fields_[std::size_t(i - 1)];
            Focus(i - 1, true);
            if (!previous->text().isEmpty()) {
                previous->backspace();
                MarkModified();
            }
            return true;
        }
        return false;
    case Qt::Key_Left:
        if (noSelection && pos == 0 && i > 0) {
            Focus(i - 1, true);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (noSelection && pos == field->text().size() && i < 3) {
            Focus(i + 1, false);
            return true;
        }
        return false;
    case Qt::Key_Period:
    case Qt::Key_Space:
        // A dot or space is always swallowed, so neither ever enters a field. It moves on only
        // from a field that holds something, and selects the next field.
        if (!field->text().isEmpty() && i < 3) {
            fields_[std::size_t(i + 1)]->setFocus(Qt::OtherFocusReason);
            fields_[std::size_t(i + 1)]->selectAll();
        }
        return true;
    default:
        break;
    }
    const QString text = key->text();
    if (text.isEmpty() || !text.at(0).isPrint() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false; // editing and moving keys, shortcuts
    InsertText(i, text); // digits; anything else typed is dropped
    return true;
}

} // namespace vx4
