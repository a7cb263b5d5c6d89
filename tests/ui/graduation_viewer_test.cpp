/*
 * These tests cover the graduation viewer, which reads a transducer's Gi/Ge pairs from the
 * simulated device, lists them in a table model and plots them on two charts. DeviationPoints is
 * checked on its own against a reference-pair rule. The fixture adds transducers to the simulator,
 * creates the main window and waits for polling. Its cases cover loading by number, sorting,
 * failed reads, writing the DAR file, keeping the deviation chart's x axis in step with the
 * graduation chart's zoom, and opening the viewer from the tree. Relay reads are counted from the
 * simulator's request log, and the message boxes collected by the fixture must stay empty unless a
 * failure is expected.
 */
#include "ui/dialogs/GraduationViewer.h"

#include "common/DarFile.h"
#include "mainwindow_fixture.h"
#include "platform/FileLocations.h"
#include "ui/dialogs/GraduationTableModel.h"
#include "ui/views/ZoomChartView.h"

#include <QAction>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace vx4;

namespace {

// The file is read in binary mode so that the CRLF line breaks are compared byte for byte. A
// missing file yields an empty string.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A request counts when its seventh byte is 0x26. Shorter requests are skipped by the size check.
std::size_t RelayRequests(const vx4sim::Simulator& sim)
{
    std::size_t n = 0;
    for (const auto& r : sim.Requests())
        n += r.size() > 6 && r[6] == 0x26;
    return n;
}

// Pairs with Ge 0 are left out, and x is Gi. The expected y values fit (Ge −
// Gi·Geref/Giref)/|Ge|·100. For "Ge 0 left out" the reference is (4,10), so (2,4) expects 2·10/4 =
// 5, which gives (4−5)/4·100 = −25. Fewer than two pairs, a reference Gi of 0, or every Ge being 0
// give no points.
TEST(GraduationDeviation, ReferencePairRule)
{
    struct Case {
        const char* what;
        std::vector<GraduationPair> pairs;
        std::vector<QPointF> points;
    };
    const Case cases[] = {
        {"one pair: nothing", {{1, 2}}, {}},
        {"the pair of largest |Ge| is the reference", {{1, -2.2f}, {2, -4}, {4, -8}}, {{1, -9.090909}, {2, 0}, {4, 0}}},
        {"Ge 0 left out", {{1, 0}, {2, 4}, {4, 10}}, {{2, -25}, {4, 0}}},
        {"the first of equal |Ge|", {{1, 5}, {2, -5}}, {{1, 0}, {2, -300}}},
        {"reference Gi 0: nothing", {{0, 10}, {1, 2}}, {}},
        {"every Ge 0: nothing", {{1, 0}, {2, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto points = GraduationViewer::DeviationPoints(c.pairs);
        ASSERT_EQ(points.size(), c.points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_DOUBLE_EQ(points[i].x(), c.points[i].x());
            // The inputs are floats, so y is only compared to within 1e-4.
            EXPECT_NEAR(points[i].y(), c.points[i].y(), 1e-4);
        }
    }
}

// The four added transducers sit after the demo's own, which stay first because other tests use
// the front one.
class GraduationViewerTest : public uitest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        StartSimulator();
        std::vector<vx4sim::Transducer> t = sim->Transducers(); // the demo's first
        t.push_back({11, {{1.0f, 2.0f}}, false, 0});
        // The pairs are out of Gi order and include a Ge 0 pair, for the sorting and deviation
        // checks.
        t.push_back({12, {{3.0f, 5.7f}, {1.0f, 0.0f}, {2.0f, 4.0f}}, false, 0});
        // Transducer 14 is the one whose reads the tests expect to fail.
        t.push_back({14, {{1.0f, 1.0f}}, true, 0});
        // Its negative Gi sorts first in the saved file.
        t.push_back({1234, {{1.5f, 10.0f}, {-2.25f, 0.001f}}, false, 0});
        sim->SetTransducers(t);
        CreateForm();
        // The device object addresses the device by the number its configuration read found.
        ASSERT_TRUE(StartAndWaitRunning());
    }

    // A test reuses this single window, so each Prepare must replace what an earlier call loaded.
    GraduationViewer& View() { return form->GraduationWindow(); }
};

// Number 0 sends no relay request and leaves the table and chart empty.
TEST_F(GraduationViewerTest, TransducerZeroReadsNothing)
{
    sim->ClearRequests();
    View().Prepare(form->Dev(), 0);
    EXPECT_EQ(RelayRequests(*sim), 0u);
    EXPECT_EQ(View().Model().rowCount(), 0);
    EXPECT_EQ(View().GraduationSeries().count(), 0);
    EXPECT_EQ(View().addressEdit->text(), "0");
    // The user enters a number and loads.
    View().addressEdit->setText(" 11 ");
    // Surrounding blanks are trimmed, and the field is rewritten with the parsed number.
    View().LoadFromDeviceClick();
    EXPECT_GT(RelayRequests(*sim), 0u);
    EXPECT_EQ(View().TransducerNo(), 11);
    EXPECT_EQ(View().addressEdit->text(), "11");
    EXPECT_EQ(View().Model().rowCount(), 1);
    // Text that is no number keeps the previous one.
    View().addressEdit->setText("abc");
    View().LoadFromDeviceClick();
    EXPECT_EQ(View().TransducerNo(), 11);
    EXPECT_EQ(View().addressEdit->text(), "11");
}

TEST_F(GraduationViewerTest, TableAndCharts)
{
    struct Case {
        std::int32_t transducer;
        int rows;
        int points1;
        int points2;
    };
    const Case cases[] = {
        {11, 1, 1, 0}, // one pair: one point, no deviation
        {12, 3, 3, 2}, // the Ge 0 pair is left out of the deviation chart
        {14, 0, 0, 0}, // absent: the read fails silently
    };
    // The case for 14 follows the one for 12 and expects zero rows, so a failed read leaves
    // nothing of the previous transducer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transducer);
        View().Prepare(form->Dev(), c.transducer);
        EXPECT_EQ(View().Model().rowCount(), c.rows);
        EXPECT_EQ(View().GraduationSeries().count(), c.points1);
        EXPECT_EQ(View().DeviationSeries().count(), c.points2);
    }
    // A failed read must not raise a message box.
    EXPECT_TRUE(boxes.empty());

    View().Prepare(form->Dev(), 12);
    const auto& rows = View().Model().Rows();
    ASSERT_EQ(rows.size(), 3u);
    // The number column is the index after sorting, so the (1,0) pair, second in the simulator's
    // list, becomes row 0.
    EXPECT_EQ(rows[0].number, "0");
    EXPECT_EQ(rows[0].gi, "1.000000e+00"); // ordered by Gi
    EXPECT_EQ(rows[0].ge, "0.000000e+00");
    EXPECT_EQ(rows[2].number, "2");
    // The point keeps the float value widened to double, which is why the expected value is
    // double(5.7f).
    EXPECT_EQ(View().GraduationSeries().at(2), QPointF(3.0, double(5.7f)));
}

TEST_F(GraduationViewerTest, SaveWritesTheDarFile)
{
    View().Prepare(form->Dev(), 1234);
    const std::string path = GraduationViewer::SavePath(1234);
    // The name is the transducer number padded to eight digits, inside the user Log folder.
    ASSERT_EQ(path, UserFilesDir("Log") + "00001234.dar");
    // The file is removed first so that a stale copy cannot pass the check.
    std::filesystem::remove(path);
    ASSERT_TRUE(View().SaveClick());
    // The file holds the header and then the rows in Gi order. Fields are tab-separated, a blank
    // stands in for a plus sign, and lines are joined by CRLF with no break after the last one.
    EXPECT_EQ(ReadBytes(path), " \xB9\t       Gi\t       Ge\r\n"
                               " 0\t-2.250000E+00\t 1.000000E-03\r\n"
                               " 1\t 1.500000E+00\t 1.000000E+01");

    // After a failed read only the header line is written.
    View().addressEdit->setText("14");
    View().LoadFromDeviceClick();
    const std::string header = GraduationViewer::SavePath(14);
    std::filesystem::remove(header);
    ASSERT_TRUE(View().SaveClick());
    EXPECT_EQ(ReadBytes(header), " \xB9\t       Gi\t       Ge");
    std::filesystem::remove(path);
    std::filesystem::remove(header);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GraduationViewerTest, UnwritableFileIsReported)
{
    View().Prepare(form->Dev(), 11);
    // A folder that does not exist makes the write fail, and exactly one box naming the file is
    // expected.
    EXPECT_FALSE(View().WriteDar((dir / "no-such-folder" / "x.dar").string()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("x.dar"));
}

TEST_F(GraduationViewerTest, Chart2FollowsChart1Zoom)
{
    View().Prepare(form->Dev(), sim->Transducers().front().serial);
    ASSERT_GT(View().DeviationSeries().count(), 2);
    // The window is shown and given time to lay out so that plotArea has real geometry for the
    // zoom rectangle.
    View().resize(740, 514);
    View().show();
    QTest::qWait(50);
    const double fullMin = View().DeviationAxisX().min();
    const double fullMax = View().DeviationAxisX().max();
    const QRectF area = View().GraduationChart().chart()->plotArea();
    // This zooms to the second quarter of the plot's width at full height.
    View().GraduationChart().ZoomTo(QRectF(area.left() + area.width() / 4, area.top(), area.width() / 4, area.height()));
    EXPECT_TRUE(View().GraduationChart().Zoomed());
    EXPECT_DOUBLE_EQ(View().DeviationAxisX().min(), View().GraduationAxisX().min());
    EXPECT_DOUBLE_EQ(View().DeviationAxisX().max(), View().GraduationAxisX().max());
    EXPECT_GT(View().DeviationAxisX().min(), fullMin);
    View().GraduationChart().ScrollBy(20, 0);
    EXPECT_DOUBLE_EQ(View().DeviationAxisX().min(), View().GraduationAxisX().min());
    View().GraduationChart().UndoZoom();
    EXPECT_FALSE(View().GraduationChart().Zoomed());
    EXPECT_DOUBLE_EQ(View().DeviationAxisX().min(), fullMin);
    EXPECT_DOUBLE_EQ(View().DeviationAxisX().max(), fullMax);
    View().hide();
}

TEST_F(GraduationViewerTest, OpenedFromTheTreeWithTheTransducerNumber)
{
    QTreeWidgetItem* node = form->Tree().FindNodeById(nullptr, ItemNamed("dev1"));
    ASSERT_NE(node, nullptr);
    form->Tree().setCurrentItem(node);
    ASSERT_EQ(form->Tree().LastNode(), node);
    std::int32_t shown = -1;
    int rows = -1;
    // The pairs are read before the window shows; it is closed once it is shown.
    QTimer closer;
    // Using the window as the connection context ties the lambda to it. The visibility check waits
    // until the window is up, and reject closes it.
    QObject::connect(&closer, &QTimer::timeout, &View(), [&] {
        if (!View().isVisible())
            return;
        shown = View().TransducerNo();
        rows = View().Model().rowCount();
        View().reject();
    });
    closer.start(20);
    // trigger only returns once the lambda has closed the window, so the captured values are those
    // seen while it was shown.
    form->ShowGraduationItem().trigger();
    EXPECT_EQ(shown, std::int32_t(sim->Transducers().front().serial));
    EXPECT_EQ(rows, int(sim->Transducers().front().pairs.size()));
}

// The cases take the number after "=" only when the text before it contains "dev" in any case.
// Blanks around the parts are allowed, and anything else gives 0.
TEST(TransducerNumber, FromTheTreeLabel)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"dev1   = 5", 5},          {"DEV2 = 1203045", 1203045}, {"dev1 = 12345678", 12345678},
        {"dev3 =   7  ", 7},        {"dev1 = abc", 0},          {"Gmin = 5", 0},
        {"dev1", 0},                {"", 0},                    {"Адрес dev = 3", 3},
    };
    for (const auto& [label, number] : cases)
        EXPECT_EQ(MainWindow::TransducerNumberOf(QString::fromUtf8(label)), number) << label;
}

TEST_F(GraduationViewerTest, MenuItems)
{
    QMenu* file = form->menuBar()->findChild<QMenu*>("File");
    ASSERT_NE(file, nullptr);
    const auto fileItems = file->actions();
    const auto gige = fileItems.indexOf(&form->ReadGraduationItem());
    ASSERT_GE(gige, 0);
    EXPECT_EQ(form->ReadGraduationItem().text(), "Градуировочные коэфициенты (GiGe)");
    // The GiGe item must come before Exit in the File menu.
    EXPECT_LT(gige, fileItems.indexOf(form->findChild<QAction*>("Exit")));
    EXPECT_TRUE(form->Tree().actions().contains(&form->ShowGraduationItem()));
    EXPECT_EQ(form->ShowGraduationItem().text(), "Показать градуировку");

    QMenu* setting = form->menuBar()->findChild<QMenu*>("Setting");
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->actions().value(0), &form->PortItem());
    EXPECT_EQ(form->PortItem().shortcut(), QKeySequence("Ctrl+P"));
    // Polling runs (SetUp started it): the item is disabled until it stops.
    EXPECT_FALSE(form->PortItem().isEnabled());
    // Stopping polling enables the port item again.
    form->StopItem().trigger();
    EXPECT_TRUE(form->PortItem().isEnabled());
}

} // namespace
