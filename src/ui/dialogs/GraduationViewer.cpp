/*
 * Shows a transducer's graduation pairs, read from the device, as a table, a chart of Ge against
 * Gi, and a chart of the percent deviation from a line through the origin; it also saves them as a
 * .dar file. LoadFromDeviceClick reads the pairs into pairs_ through operation_, then FillView
 * fills the model and the upper chart, and RebuildDeviation fills the lower one. Each change of
 * the upper view's zoom calls FollowGraduationChart, which gives the lower chart the same Gi range
 * while zoomed. Saving turns the table's texts back into numbers.
 */
#include "ui/dialogs/GraduationViewer.h"
#include "ui/dialogs/ScreenPlacement.h"

#include "common/DarFile.h"
#include "device/Device.h"
#include "platform/FileLocations.h"
#include "platform/NormalizeDecimalSeparator.h"
#include "ui/dialogs/GraduationTableModel.h"
#include "ui/main/ManualOperation.h"
#include "ui/main/MessageBoxes.h"
#include "ui/views/ZoomChartView.h"

#include <QAction>
#include <QChart>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vx4 {

namespace {

// Pixels added after a column has been fitted to its contents.
constexpr int DefaultColWidth = 10; // added to a column's text width

// Declared ahead because MakeChart, below, sets up both axes with it.
void RoundTicks(QValueAxis* axis);

// The series and axes come back through the reference parameters; once added to the chart, the
// chart owns them.
QChart* MakeChart(QLineSeries*& series, QValueAxis*& x, QValueAxis*& y, const QString& yTitle)
{
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    series = new QLineSeries;
    series->setPointsVisible(true); // circles joined by a line
    series->setMarkerSize(7);
    chart->addSeries(series);
    x = new QValueAxis;
    x->setTitleText(QStringLiteral("Gi"));
    x->setLabelFormat(QStringLiteral("%.6g")); // up to six places, no trailing zeros
    y = new QValueAxis;
    y->setTitleText(yTitle);
    y->setLabelFormat(QStringLiteral("%.6g"));
    RoundTicks(x);
    RoundTicks(y);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    return chart;
}

// A round tick interval for a span: 1, 2 or 5 times a power of ten, about five ticks.
double RoundStep(double span)
{
    // E.g. span 37: raw 7.4, magnitude 1, f 7.4 gives 5; span 0.12: raw 0.024, magnitude 0.01, f
    // 2.4 gives 0.02. A zero, negative, NaN or infinite span gives 1.
    const double raw = span / 5;
    if (!(raw > 0) || !std::isfinite(raw))
        return 1;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * magnitude;
}

// The axis's range with its tick interval set first, so that the axis never lays out the
// new range with the ticks of a much smaller one.
void SetAxisRange(QValueAxis& axis, double lo, double hi)
{
    axis.setTickInterval(RoundStep(hi - lo));
    axis.setRange(lo, hi);
}

// A range around [lo, hi] with a margin, never empty.
void SetPadded(QValueAxis& axis, double lo, double hi)
{
    // 3% on each side; flat data gets a tenth of its value, at least 1: all points at 50 give
    // 45..55, all at 0 give -1..1.
    double pad = (hi - lo) * 0.03;
    if (pad <= 0)
        pad = std::max(std::fabs(hi) * 0.1, 1.0);
    SetAxisRange(axis, lo - pad, hi + pad);
}

// Ticks at round values whatever the range; the range itself stays where the data or the
// zoom puts it. Zooming by mouse changes the range inside the chart: the interval follows.
void RoundTicks(QValueAxis* axis)
{
    axis->setTickType(QValueAxis::TicksDynamic);
    // Anchored at 0, so ticks fall on multiples of the interval.
    axis->setTickAnchor(0);
    QObject::connect(axis, &QValueAxis::rangeChanged, axis,
                     [axis](qreal min, qreal max) { axis->setTickInterval(RoundStep(max - min)); });
}

} // namespace

// ClearView at the end needs every series, axis, view and the model already made; it starts both
// charts at 0..1 with an empty table.
GraduationViewer::GraduationViewer(QWidget* parent, ManualOperation& operation) : QDialog(parent), operation_(operation)
{
    setObjectName(QStringLiteral("GIGEShowForm"));
    setWindowTitle(QStringLiteral("Просмотр градуировочных пар"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(740, 514);

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    saveAction_ = toolBar->addAction(QStringLiteral("&Сохранить"));
    saveAction_->setObjectName(QStringLiteral("Save"));
    saveAsAction_ = toolBar->addAction(QStringLiteral("&Сохранить как"));
    saveAsAction_->setObjectName(QStringLiteral("SaveAs"));
    for (QAction* a : {saveAction_, saveAsAction_}) {
        a->setToolTip(QStringLiteral("Сохранить"));
        a->setStatusTip(QStringLiteral("Сохранить градуировку в файл"));
    }
    toolBar->addSeparator();
    loadFromDeviceAction_ = toolBar->addAction(QStringLiteral("Загрузить из VX"));
    loadFromDeviceAction_->setObjectName(QStringLiteral("LoadFromVX"));
    loadFromDeviceAction_->setToolTip(QStringLiteral("Считать"));
    loadFromDeviceAction_->setStatusTip(QStringLiteral("Считать градуировку из прибора"));
    toolBar->addSeparator();
    connect(saveAction_, &QAction::triggered, this, [this] { SaveClick(); });
    connect(saveAsAction_, &QAction::triggered, this, &GraduationViewer::SaveAsClick);
    connect(loadFromDeviceAction_, &QAction::triggered, this, &GraduationViewer::LoadFromDeviceClick);

    auto* addrRow = new QHBoxLayout;
    auto* label1 = new QLabel(QStringLiteral("Серийный номер ЗФЛ:"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    addressEdit = new QLineEdit(this);
    addressEdit->setObjectName(QStringLiteral("Edit_ZFLAddr"));
    addressEdit->setFixedWidth(120);
    // Return in the number field reloads just as the toolbar action does.
    connect(addressEdit, &QLineEdit::returnPressed, this, &GraduationViewer::LoadFromDeviceClick);
    addrRow->addWidget(label1);
    addrRow->addWidget(addressEdit);
    addrRow->addStretch(1);

    model_ = new GraduationTableModel(this);
    tableView_ = new QTableView(this);
    tableView_->setObjectName(QStringLiteral("StringGrid1"));
    tableView_->setModel(model_);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setDefaultSectionSize(tableView_->fontMetrics().height() + 4);
    tableView_->setFixedWidth(290);

    graduationChart_ = MakeChart(graduationSeries_, graduationAxisX_, graduationAxisY_, QStringLiteral("Ge"));
    deviationChart_ = MakeChart(deviationSeries_, deviationAxisX_, deviationAxisY_, QStringLiteral("Откл.(%)"));
    graduationView_ = new ZoomChartView(graduationChart_, this);
    graduationView_->setObjectName(QStringLiteral("Chart1"));
    deviationView_ = new QChartView(deviationChart_, this); // no zoom of its own; it follows GraduationChart
    deviationView_->setObjectName(QStringLiteral("Chart2"));
    deviationView_->setRenderHint(QPainter::Antialiasing);
    connect(graduationView_, &ZoomChartView::viewChanged, this, &GraduationViewer::FollowGraduationChart);

    auto* charts = new QSplitter(Qt::Vertical, this);
    charts->addWidget(graduationView_);
    charts->addWidget(deviationView_);
    charts->setChildrenCollapsible(false);

    auto* body = new QHBoxLayout;
    body->addWidget(tableView_);
    body->addWidget(charts, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setMenuBar(toolBar);
    layout->addLayout(addrRow);
    layout->addLayout(body, 1);
    ClearView();
}

GraduationViewer::~GraduationViewer() = default;

void GraduationViewer::showEvent(QShowEvent* event)
{
    if (QWidget* p = parentWidget()) {
        // mapToGlobal gives the parent's centre in screen coordinates, and the move is made before
        // the base class shows the dialog.
        const QPoint centre = p->mapToGlobal(p->rect().center());
        MoveOnScreen(this, QPoint(centre.x() - width() / 2, centre.y() - height() / 2));
    }
    QDialog::showEvent(event);
}

void GraduationViewer::ShowFor(Device& dev, std::int32_t no)
{
    // The pairs are loaded before exec, which blocks until the dialog is closed.
    Prepare(dev, no);
    exec();
}

void GraduationViewer::Prepare(Device& dev, std::int32_t no)
{
    device_ = &dev;
    transducerNo_ = no;
    addressEdit->setText(QString::number(no));
    ClearView();
    // Number 0 shows the empty view without a device read.
    if (no != 0)
        LoadFromDeviceClick();
}

void GraduationViewer::ClearView()
{
    graduationSeries_->clear();
    deviationSeries_->clear();
    // The zoom is undone before rescaling, so the empty charts come back to 0..1.
    graduationView_->UndoZoom();
    ScaleAxes(*graduationSeries_, *graduationAxisX_, *graduationAxisY_, true);
    ScaleAxes(*deviationSeries_, *deviationAxisX_, *deviationAxisY_, true);
    model_->Clear();
}

// xToo false leaves the x range alone, for the lower chart while it follows the upper one's zoom;
// with no points the ranges become 0..1.
void GraduationViewer::ScaleAxes(QLineSeries& series, QValueAxis& x, QValueAxis& y, bool xToo)
{
    const QList<QPointF> points = series.points();
    if (points.isEmpty()) {
        if (xToo)
            SetAxisRange(x, 0, 1);
        SetAxisRange(y, 0, 1);
        return;
    }
    double xLo = points.front().x(), xHi = xLo, yLo = points.front().y(), yHi = yLo;
    for (const QPointF& p : points) {
        xLo = std::min(xLo, p.x());
        xHi = std::max(xHi, p.x());
        yLo = std::min(yLo, p.y());
        yHi = std::max(yHi, p.y());
    }
    if (xToo)
        SetPadded(x, xLo, xHi);
    SetPadded(y, yLo, yHi);
}

void GraduationViewer::LoadFromDeviceClick()
{
    ClearView();
    bool ok = false;
    // Unparsable or negative text keeps the previous number and the field is rewritten with it:
    // "abc" with 7 stored shows 7 again.
    const int typed = addressEdit->text().trimmed().toInt(&ok);
    if (ok && typed >= 0) // a transducer's serial number is never negative
        transducerNo_ = typed;
    addressEdit->setText(QString::number(transducerNo_));
    // Without a device the view stays cleared.
    if (!device_)
        return;

    OperationOptions options;
    options.caption = QStringLiteral("Чтение градуировки");
    options.kind = FrameKind::Light;
    Device* dev = device_;
    const auto address = std::uint32_t(transducerNo_);
    // ReadGraduation fills pairs_ itself, which FillView then reads; on a nonzero result the view
    // stays as ClearView left it.
    const int rc = operation_.Run(options, [this, dev, address](OperationContext&) {
        return dev->ReadGraduation(address, pairs_);
    });
    if (rc != 0)
        return; // silently: the grid keeps only its header
    FillView();
}

void GraduationViewer::FillView()
{
    const int k = pairs_.Count();
    if (k <= 0)
        return;
    std::vector<std::string> gi, ge;
    pairs_.ToStrings(0, gi, ge);
    std::vector<GraduationRowText> rows;
    QList<QPointF> points;
    for (int i = 0; i < k; ++i) {
        // Row numbers start at 0; the texts come from ToStrings, so the table shows what the pair
        // table writes.
        rows.push_back(GraduationRowText{std::to_string(i), gi[std::size_t(i)], ge[std::size_t(i)]});
        const GraduationPair p = pairs_.Get(i);
        points.append(QPointF(p.gi, p.ge));
    }
    model_->SetRows(std::move(rows));
    // Each column is fitted to its contents and then widened by DefaultColWidth.
    for (int c = 0; c < 3; ++c) {
        tableView_->resizeColumnToContents(c);
        tableView_->setColumnWidth(c, tableView_->columnWidth(c) + DefaultColWidth);
    }
    graduationSeries_->replace(points);
    ScaleAxes(*graduationSeries_, *graduationAxisX_, *graduationAxisY_, true);
    // Called after the upper chart is scaled, since FollowGraduationChart reads the upper axis
    // range.
    RebuildDeviation();
}

std::vector<QPointF> GraduationViewer::DeviationPoints(const std::vector<GraduationPair>& pairs)
{
    std::vector<QPointF> points;
    if (pairs.size() < 2)
        return points;
    const GraduationPair* ref = nullptr;
    for (const GraduationPair& p : pairs)
        if (p.ge != 0 && (!ref || std::fabs(p.ge) > std::fabs(ref->ge)))
            ref = &p;
    if (!ref || ref->gi == 0)
        return points;
    const double slope = double(ref->ge) / double(ref->gi);
    for (const GraduationPair& p : pairs) {
        if (p.ge == 0)
            continue;
        const double deviation = (double(p.ge) - double(p.gi) * slope) / std::fabs(double(p.ge)) * 100.0;
        points.emplace_back(p.gi, deviation);
    }
    return points;
}

void GraduationViewer::RebuildDeviation()
{
    std::vector<GraduationPair> pairs;
    for (int i = 0; i < pairs_.Count(); ++i)
        pairs.push_back(pairs_.Get(i));
    const std::vector<QPointF> points = DeviationPoints(pairs);
    deviationSeries_->replace(QList<QPointF>(points.begin(), points.end()));
    // Passes the current zoom state so the new lower chart matches the upper one at once.
    FollowGraduationChart(graduationView_->Zoomed());
}

void GraduationViewer::FollowGraduationChart(bool zoomed)
{
    // DeviationChart's bottom axis takes GraduationChart's while GraduationChart is zoomed or scrolled, and scales
    // itself again once the zoom is undone.
    ScaleAxes(*deviationSeries_, *deviationAxisX_, *deviationAxisY_, !zoomed);
    // While zoomed the lower chart's y range still spans all its own points; only its Gi range is
    // copied from the upper chart.
    if (zoomed)
        SetAxisRange(*deviationAxisX_, graduationAxisX_->min(), graduationAxisX_->max());
    else
        ScaleAxes(*graduationSeries_, *graduationAxisX_, *graduationAxisY_, true); // GraduationChart's zoom undone
}

std::string GraduationViewer::SavePath(std::int32_t no)
{
    const std::string dir = UserFilesDir("Log");
    if (dir.empty())
        return {};
    // The directory text and DarFile::FileName's name are joined as they stand; an empty directory
    // gives an empty path, which SaveClick reports.
    return dir + DarFile::FileName(no);
}

bool GraduationViewer::WriteDar(const std::string& path)
{
    // The rows as the grid shows them, the numbers read back with the locale's parser.
    std::vector<DarRow> rows;
    for (const GraduationRowText& r : model_->Rows()) {
        // Text that does not parse gives 0, since strtod returns 0 when nothing is converted; the
        // number column stays text.
        const double gi = std::strtod(NormalizeDecimalSeparator(r.gi).c_str(), nullptr);
        const double ge = std::strtod(NormalizeDecimalSeparator(r.ge).c_str(), nullptr);
        rows.push_back(DarRow{r.number, gi, ge});
    }
    if (DarFile::Write(path, rows))
        return true;
    // Failure is reported here, so callers only need the result.
    ShowErrorBox(this, QStringLiteral("Не удается записать файл %1").arg(QString::fromStdString(path)));
    return false;
}

bool GraduationViewer::SaveClick()
{
    const std::string path = SavePath(transducerNo_);
    if (path.empty()) {
        // Names the folder from UserFilesDir() and "Log", which SavePath could not get.
        ShowErrorBox(this, QStringLiteral("Не удается создать папку %1")
                               .arg(QString::fromStdString(UserFilesDir() + "Log")));
        return false;
    }
    return WriteDar(path);
}

void GraduationViewer::SaveAsClick()
{
    // Starts in the Log folder, or the current folder when that is empty, with the same suggested
    // name SaveClick uses; WriteDar reports its own failure.
    const QString dir = QString::fromStdString(UserFilesDir("Log"));
    const QString name = QString::fromStdString(DarFile::FileName(transducerNo_));
    QFileDialog dialog(this, QString(), dir.isEmpty() ? QDir::currentPath() : dir,
                       QStringLiteral("градуировка (*.dar *.DAR)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("dar")); // as saveAction_ names its files
    dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    WriteDar(dialog.selectedFiles().front().toStdString());
}

} // namespace vx4
