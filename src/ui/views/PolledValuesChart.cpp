/*
 * Keeps a list of line series in list order, each mirrored into the chart and attached to a
 * date-time X axis and a value Y axis. The caller adds points per series, capped at MaxPoints, and
 * calls Refresh to fit both axes to the shown points. zoomed_ is set by wheel zoom and by the
 * rubber band. While it is set, Refresh leaves the axes alone; a right-button release or Home
 * clears it through ResetZoom. Inserting anywhere but the end removes and re-adds every series,
 * because the legend follows the order in which series were added. Resizing recomputes the number
 * of X ticks from the plot width and the font height.
 */
#include "ui/views/PolledValuesChart.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QKeyEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vx4 {

namespace {

// Line colours, one after another as series are created (the chart keeps a series' colour
// when it is moved).
const QColor Palette[] = {QColor(255, 0, 0),   QColor(0, 128, 0),   QColor(0, 0, 255),  QColor(255, 128, 0),
                          QColor(128, 0, 128), QColor(0, 160, 160), QColor(128, 128, 0), QColor(255, 0, 255),
                          QColor(0, 0, 128),   QColor(128, 64, 0),  QColor(96, 96, 96),  QColor(0, 200, 0)};

constexpr int MinLabelSpacing = 20; // pixels between date-time labels, at least

} // namespace

// Until points arrive, X shows the last 60 seconds and Y shows 0..1. The rectangle rubber band
// lets a left-button drag zoom into the drawn area.
PolledValuesChart::PolledValuesChart(QWidget* parent) : QChartView(new QChart, parent)
{
    setObjectName(QStringLiteral("Chart1"));
    QChart* c = chart();
    c->setTitle(QString());
    c->legend()->setAlignment(Qt::AlignRight);
    c->setMargins(QMargins(4, 4, 4, 4));
    c->setAnimationOptions(QChart::NoAnimation);
    axisX_ = new QDateTimeAxis(c);
    axisX_->setFormat(QStringLiteral("HH:mm:ss"));
    axisX_->setLabelsAngle(-90);
    axisY_ = new QValueAxis(c);
    axisY_->setLabelFormat(QStringLiteral("%g"));
    c->addAxis(axisX_, Qt::AlignBottom);
    c->addAxis(axisY_, Qt::AlignLeft);
    const QDateTime now = QDateTime::currentDateTime();
    axisX_->setRange(now.addSecs(-60), now);
    axisY_->setRange(0, 1);
    setRenderHint(QPainter::Antialiasing, false);
    setRubberBand(QChartView::RectangleRubberBand);
    setFocusPolicy(Qt::ClickFocus);
    UpdateTickCount();
}

void PolledValuesChart::InsertSeries(int index, const QString& title)
{
    index = std::clamp(index, 0, SeriesCount());
    auto* s = new QLineSeries;
    s->setName(title);
    // colorIndex_ only grows and is reset only by Clear, so removing a series does not free its
    // colour. The 13th series created wraps back to the first colour.
    s->setColor(Palette[colorIndex_++ % int(std::size(Palette))]);
    connect(s, &QLineSeries::hovered, this,
            [this](const QPointF&, bool state) { viewport()->setCursor(state ? Qt::CrossCursor : Qt::ArrowCursor); });
    series_.insert(series_.begin() + index, s);
    // A series inserted at the end can simply be added. Any other position needs every series
    // re-added so that the legend order matches series_.
    if (index == SeriesCount() - 1) {
        chart()->addSeries(s); // the chart owns it
        s->attachAxis(axisX_);
        s->attachAxis(axisY_);
    } else {
        ReaddInOrder();
    }
}

// The legend lists series in the order they were added to the chart: add them again in the
// list's order.
void PolledValuesChart::ReaddInOrder()
{
    QChart* c = chart();
    // The new series from InsertSeries is not in the chart yet, so the chart check skips it.
    for (QLineSeries* s : series_)
        if (s->chart() == c)
            c->removeSeries(s);
    for (QLineSeries* s : series_) {
        // Visibility and colour are saved before addSeries and set again afterwards, so re-adding
        // does not change how a series looks.
        const bool visible = s->isVisible();
        const QColor color = s->color();
        c->addSeries(s);
        s->setColor(color);
        s->attachAxis(axisX_);
        s->attachAxis(axisY_);
        s->setVisible(visible);
    }
}

void PolledValuesChart::RemoveSeries(int index)
{
    if (index < 0 || index >= SeriesCount())
        return;
    QLineSeries* s = series_[std::size_t(index)];
    series_.erase(series_.begin() + index);
    chart()->removeSeries(s);
    // Once removed, the series is no longer the chart's to delete, so it is deleted here.
    delete s;
    Refresh();
}

void PolledValuesChart::SetSeriesVisible(int index, bool visible)
{
    if (index < 0 || index >= SeriesCount())
        return;
    QLineSeries* s = series_[std::size_t(index)];
    s->setVisible(visible);
    // Its legend markers are hidden too, so a hidden series also leaves the legend.
    for (QLegendMarker* m : chart()->legend()->markers(s))
        m->setVisible(visible);
    Refresh();
}

void PolledValuesChart::AddPoint(int index, qint64 epochMs, double value)
{
    if (index < 0 || index >= SeriesCount())
        return;
    QLineSeries* s = series_[std::size_t(index)];
    // With 100 points held this removes 100 - 100 + 1 = 1, and the append brings the count back to
    // 100.
    if (s->count() >= MaxPoints)
        s->removePoints(0, s->count() - MaxPoints + 1);
    s->append(double(epochMs), value);
}

void PolledValuesChart::Refresh()
{
    if (zoomed_)
        return;
    // Both minima start at +infinity and both maxima at -infinity. If no shown series has a point,
    // xMin stays above xMax.
    double xMin = std::numeric_limits<double>::infinity(), xMax = -xMin;
    double yMin = xMin, yMax = -xMin;
    for (QLineSeries* s : series_) {
        if (!s->isVisible())
            continue;
        for (const QPointF& p : s->points()) {
            xMin = std::min(xMin, p.x());
            xMax = std::max(xMax, p.x());
            // Points whose Y is not finite still widen X but are left out of the Y range.
            if (std::isfinite(p.y())) {
                yMin = std::min(yMin, p.y());
                yMax = std::max(yMax, p.y());
            }
        }
    }
    if (xMin > xMax) {
        const QDateTime now = QDateTime::currentDateTime();
        axisX_->setRange(now.addSecs(-60), now);
    } else {
        // A span under a second is widened to 1000 ms. For example, a single sample at t gives the
        // range t..t+1000.
        if (xMax - xMin < 1000)
            xMax = xMin + 1000;
        axisX_->setRange(QDateTime::fromMSecsSinceEpoch(qint64(xMin)), QDateTime::fromMSecsSinceEpoch(qint64(xMax)));
    }
    if (yMin > yMax) {
        yMin = 0;
        yMax = 1;
    } else if (yMax - yMin < 1e-9 * std::max(1.0, std::abs(yMax))) {
        const double pad = std::max(1.0, std::abs(yMax) * 0.1);
        yMin -= pad;
        yMax += pad;
    } else {
        // Otherwise 5% is added on each side: 0..10 becomes -0.5..10.5.
        const double pad = (yMax - yMin) * 0.05;
        yMin -= pad;
        yMax += pad;
    }
    axisY_->setRange(yMin, yMax);
    axisY_->applyNiceNumbers();
}

void PolledValuesChart::Clear()
{
    for (QLineSeries* s : series_) {
        chart()->removeSeries(s);
        delete s;
    }
    series_.clear();
    // The next series starts again at the palette's first colour.
    colorIndex_ = 0;
    ResetZoom();
}

void PolledValuesChart::ZoomAt(QPointF position, double factor)
{
    const QRectF area = chart()->plotArea();
    // Positions outside the plot area and non-positive factors are ignored.
    if (!area.contains(position) || factor <= 0)
        return;
    QRectF r(0, 0, area.width() / factor, area.height() / factor);
    // The rectangle is the plot area divided by factor, centred so that the point under the cursor
    // stays put. For example, a factor of 1.25 on a 500-pixel-wide area gives a 400-pixel
    // rectangle.
    r.moveCenter(position - (position - area.center()) / factor);
    chart()->zoomIn(r);
    zoomed_ = true;
}

void PolledValuesChart::ResetZoom()
{
    chart()->zoomReset();
    zoomed_ = false;
    Refresh();
}

void PolledValuesChart::wheelEvent(QWheelEvent* event)
{
    // One wheel notch is 120. Smaller deltas give 0 steps and the event is passed on. Turning the
    // wheel up gives 1.25 (zoom in); turning it down gives 0.8 (zoom out).
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->ignore();
        return;
    }
    ZoomAt(event->position(), std::pow(1.25, steps));
    event->accept();
}

void PolledValuesChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // QChartView is not given the right-button press.
        event->accept(); // the release goes back to the whole range
        return;
    }
    QChartView::mousePressEvent(event);
}

void PolledValuesChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        ResetZoom();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
    // The base class zoomed into the rubber band. Setting the flag stops Refresh from undoing that
    // zoom.
    if (chart()->isZoomed())
        zoomed_ = true;
}

void PolledValuesChart::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Home) {
        ResetZoom();
        event->accept();
        return;
    }
    QChartView::keyPressEvent(event);
}

void PolledValuesChart::resizeEvent(QResizeEvent* event)
{
    QChartView::resizeEvent(event);
    UpdateTickCount();
}

void PolledValuesChart::UpdateTickCount()
{
    // A label per 20 pixels at least; a label turned 90° is a line of text wide, so give
    // each about two lines.
    const int spacing = std::max(MinLabelSpacing, 2 * fontMetrics().height());
    const int width = int(chart()->plotArea().width());
    // Example: a plot 600 pixels wide with a 15-pixel font gives a spacing of 30, so 600/30 + 1 =
    // 21 ticks, kept between 2 and 40.
    axisX_->setTickCount(std::clamp(width / spacing + 1, 2, 40));
}

} // namespace vx4
