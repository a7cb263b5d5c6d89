#pragma once
// ParameterMapReport: the File menu item "Печать карты настр. парам." and what it does.
// The reports themselves are built by the core (office/DocumentReports.h) inside the
// operation frame, so the window keeps painting while the graduation pairs are read; the
// device object's polling goes on meanwhile. Afterwards every document written is opened
// with the desktop's default application; when none can open it, the user is told where the
// document lies. A template, mark or table that is missing ends the report with a message
// naming it; documents written before stay.

#include "office/DocumentReports.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QWidget;

namespace vx4 {

class Device;
class OptionBank;
class ManualOperation;

class ParameterMapReport : public QObject {
    Q_OBJECT
public:
    ParameterMapReport(QWidget* window, Device& device, const OptionBank& constBank, ManualOperation& frame);

    // The menu item (object name "menuItem_"); the caller places it in the File menu.
    QAction* MenuItem() const { return menuItem_; }
    void ParameterMapClick();

    // For tests: other templates or folder than DefaultReportFiles(), and another way of
    // opening a document than the desktop's.
    void SetFiles(const ReportFiles& files) { files_ = files; }
    void SetOpener(std::function<bool(const QString& path)> opener) { opener_ = std::move(opener); }
    const ReportOutcome& LastOutcome() const { return outcome_; }

private:
    QWidget* window_;
    Device& device_;
    const OptionBank& bank_;
    ManualOperation& frame_;
    QAction* menuItem_ = nullptr;
    std::optional<ReportFiles> files_;
    std::function<bool(const QString&)> opener_;
    ReportOutcome outcome_;
};

} // namespace vx4
