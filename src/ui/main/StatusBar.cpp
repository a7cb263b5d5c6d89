/*
 * Keeps the texts of three sunken label panels and reports changes of size and double clicks
 * through signals. Every panel is watched by the bar's own event filter, so a resize or move of
 * panel 0 raises the same resized signal as a resize of the whole bar. A text change is ignored
 * when the text is unchanged; otherwise it also becomes the panel's tool tip and may widen a
 * middle panel.
 */
#include "ui/main/StatusBar.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace vx4 {

namespace {
// Minimum widths of the fixed panels only; the last panel has no entry because it stretches.
constexpr int PanelWidths[StatusBar::PanelCount - 1] = {200, 120};
}

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName("StatusBar");
    setSizeGripEnabled(false);
    for (int i = 0; i < PanelCount; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QString("StatusPanel%1").arg(i));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setContentsMargins(3, 0, 3, 0);
        label->installEventFilter(this);
        // Stretch 0 keeps the fixed panels at their width; the last one gets stretch 1 and takes
        // whatever remains.
        if (i < PanelCount - 1) {
            // A fixed panel grows only when its text would not fit (the clock in a large font).
            label->setMinimumWidth(PanelWidths[i]);
            addWidget(label, 0);
        } else {
            label->setMinimumWidth(50);
            addWidget(label, 1);
        }
        panels_[i] = label;
    }
}

void StatusBar::SetPanelText(int panel, const QString& text) {
    if (panel < 0 || panel >= PanelCount) return;
    QLabel* label = panels_[panel];
    // Skipping identical text spares a relayout when the tick writes the same text again.
    if (label->text() == text) return;
    label->setText(text);
    label->setToolTip(text); // the whole text even when the panel cuts it
    // Only the middle panels grow with their text: for a 150-pixel text, panel 1 gets a minimum
    // width of max(120, 162) = 162. Panel 0 and the last panel keep their widths.
    if (panel > 0 && panel < PanelCount - 1) {
        const int need = label->fontMetrics().horizontalAdvance(text) + 12;
        label->setMinimumWidth(std::max(PanelWidths[panel], need));
    }
}

QString StatusBar::PanelText(int panel) const {
    return panel >= 0 && panel < PanelCount ? panels_[panel]->text() : QString();
}

QRect StatusBar::PanelRect(int panel) const {
    return panel >= 0 && panel < PanelCount ? panels_[panel]->geometry() : QRect();
}

int StatusBar::PanelWidth(int panel) const { return PanelRect(panel).width(); }

void StatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    emit resized();
}

void StatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
    QStatusBar::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

bool StatusBar::eventFilter(QObject* watched, QEvent* event) {
    // Only panel 0 is reported, since that is the panel whose rectangle the owner follows.
    if (watched == panels_[0] && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        emit resized();
    return QStatusBar::eventFilter(watched, event);
}

} // namespace vx4
