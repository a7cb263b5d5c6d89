#pragma once
// GraduationViewer: the graduation pairs of one flow transducer: the table of pairs, a chart
// of Ge over Gi and a chart of each pair's deviation from the straight line through the
// origin and the pair of largest |Ge|. It reads the pairs through the device object inside
// the operation frame (the window keeps painting while the relay exchanges run) and saves
// the table as a .dar file.

#include "common/GraduationTable.h"

#include <QDialog>
#include <QPointF>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QChart;
class QChartView;
class QLineEdit;
class QLineSeries;
class QTableView;
class QValueAxis;

namespace vx4 {

class Device;
class GraduationTableModel;
class ManualOperation;
class ZoomChartView;

class GraduationViewer : public QDialog {
    Q_OBJECT
public:
    GraduationViewer(QWidget* parent, ManualOperation& operation);
    ~GraduationViewer() override;

    // Remembers the device object and the transducer, empties the view, loads the pairs
    // when the number is not 0 and shows the window modally.
    void ShowFor(Device& device_, std::int32_t transducerNo_);
    // ShowFor without showing the window (tests, screenshots).
    void Prepare(Device& device_, std::int32_t transducerNo_);

    void LoadFromDeviceClick();
    // saveAction_: Log/%08d.dar in the folder for the user's files; false (after an error box)
    // when it cannot be written.
    bool SaveClick();
    void SaveAsClick();
    // Writes the table as a .dar file; an error box tells the user when it cannot.
    bool WriteDar(const std::string& path);

    // The path saveAction_ writes for a transducer; empty when the folder cannot be created.
    static std::string SavePath(std::int32_t transducerNo_);
    // DeviationChart's points: (Gi, deviation in per cent) of every pair with Ge not 0; none for
    // fewer than two pairs or a reference pair with Gi 0.
    static std::vector<QPointF> DeviationPoints(const std::vector<GraduationPair>& pairs);

    std::int32_t TransducerNo() const { return transducerNo_; }
    const GraduationTableModel& Model() const { return *model_; }
    QLineSeries& GraduationSeries() const { return *graduationSeries_; }
    QLineSeries& DeviationSeries() const { return *deviationSeries_; }
    ZoomChartView& GraduationChart() const { return *graduationView_; }
    QChartView& DeviationChart() const { return *deviationView_; }
    QValueAxis& GraduationAxisX() const { return *graduationAxisX_; }
    QValueAxis& DeviationAxisX() const { return *deviationAxisX_; }
    QLineEdit* addressEdit = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ClearView();
    void FillView();
    void RebuildDeviation();
    void FollowGraduationChart(bool zoomed);
    static void ScaleAxes(QLineSeries& series, QValueAxis& x, QValueAxis& y, bool xToo);

    ManualOperation& operation_;
    Device* device_ = nullptr;
    std::int32_t transducerNo_ = 0;
    GraduationTable pairs_;

    GraduationTableModel* model_ = nullptr;
    QTableView* tableView_ = nullptr;
    QChart* graduationChart_ = nullptr;
    QChart* deviationChart_ = nullptr;
    ZoomChartView* graduationView_ = nullptr;
    QChartView* deviationView_ = nullptr;
    QLineSeries* graduationSeries_ = nullptr;
    QLineSeries* deviationSeries_ = nullptr;
    QValueAxis* graduationAxisX_ = nullptr;
    QValueAxis* graduationAxisY_ = nullptr;
    QValueAxis* deviationAxisX_ = nullptr;
    QValueAxis* deviationAxisY_ = nullptr;
    QAction* saveAction_ = nullptr;
    QAction* saveAsAction_ = nullptr;
    QAction* loadFromDeviceAction_ = nullptr;
};

} // namespace vx4
