/*
 * Builds the modal about box as a grid holding an icon, the product name, the version line and a
 * description, and centres it on its parent each time it is shown. The version comes from
 * VX4_VERSION as the build defines it, and VersionLabelText turns it into four dotted numbers or
 * into the prefix alone.
 */
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/ScreenPlacement.h"

#include "ui/views/TreeIcons.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#ifndef VX4_VERSION
// With no VX4_VERSION from the build, the empty text makes the label show the prefix alone.
#define VX4_VERSION ""
#endif

namespace vx4 {

QString VersionLabelText(const QString& version) {
    const QString design = QStringLiteral("Версия: ");
    QStringList parts = version.split('.');
    if (version.isEmpty() || parts.size() > 4) return design;
    for (const QString& p : parts) {
        bool ok = false;
        p.toUInt(&ok);
        if (!ok) return design;
    }
    while (parts.size() < 4) parts << "0";
    return design + parts.join('.');
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle(QStringLiteral("О программе"));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(TreeIconPixmap(0).scaled(32, 32));
    auto* product = new QLabel(QStringLiteral("Удаленный пульт управления  VX-4"), this);
    version_ = new QLabel(VersionLabelText(QStringLiteral(VX4_VERSION)), this);
    auto* comment =
        new QLabel(QStringLiteral("    Программа предназначена для обмена данными с VX-4 по протоколу  vx3c"), this);
    comment->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(product, 0, 1);
    grid->addWidget(version_, 1, 1);
    grid->addWidget(comment, 2, 0, 1, 2);
    grid->addWidget(buttons, 3, 0, 1, 2, Qt::AlignCenter);
    // The dialog takes its layout's size and cannot be resized.
    grid->setSizeConstraint(QLayout::SetFixedSize); // fixed border
    comment->setMinimumWidth(300);
}

QString AboutDialog::VersionText() const { return version_->text(); }

void AboutDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* p = parentWidget()) {
        // Centred on the main window.
        QPoint centre = p->geometry().center();
        // Top-left corner that puts the dialog's centre on the parent's: a 400×200 dialog over
        // centre (800, 500) is placed at (600, 400).
        MoveOnScreen(this, QPoint(centre.x() - width() / 2, centre.y() - height() / 2));
    }
}

} // namespace vx4
