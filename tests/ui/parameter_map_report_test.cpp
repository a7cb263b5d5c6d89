// The File menu's parameter map report in the main window, against the simulator.

#include "mainwindow_fixture.h"

#include "ui/reports/ParameterMapReport.h"

#include <QMenu>
#include <QMenuBar>

namespace vx4::uitest {
namespace {

// Adds a record of every path given to the injected opener, so a test can check what would be
// opened without starting any desktop program.
class ParameterMapReportTest : public MainWindowTest {
protected:
    std::vector<QString> opened;

    // Points the report at the two templates in the build tree's Matrix folder and at a Reports
    // folder under the fixture's dir, given with a trailing slash. It then creates that folder so
    // the report has somewhere to write.
    void UseTestFiles() {
        const std::string templates = std::string(VX4_BINARY_DIR) + "/Matrix/";
        form->ParameterMap().SetFiles({templates + "карта_параметров_шаблон.dotx", templates + "GIGE_шаблон.dotx",
                                       (dir / "Reports").string() + "/", {}, {}});
        std::filesystem::create_directories(dir / "Reports");
    }
};

// The item is expected straight after LoadFromVX4 in the File menu. Triggered before polling has
// read the configuration, it shows exactly one box with the F11 hint and hands nothing to the
// opener.
TEST_F(ParameterMapReportTest, MenuItemStandsInTheFileMenuAfterTheDownload) {
    CreateForm();
    QMenu* file = form->menuBar()->findChild<QMenu*>("File");
    ASSERT_NE(file, nullptr);
    const auto actions = file->actions();
    const auto n4 = std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->objectName() == "N4"; });
    ASSERT_NE(n4, actions.end());
    EXPECT_EQ((*n4)->text(), QStringLiteral("Печать карты настр. парам."));
    EXPECT_EQ((*n4)->statusTip(), QStringLiteral("Требуется запуск опроса (F11)"));
    // This guards the n4 - 1 dereference on the next line.
    ASSERT_NE(n4, actions.begin());
    EXPECT_EQ((*(n4 - 1))->objectName(), "LoadFromVX4");

    // Before polling has read the configuration there is nothing to print.
    form->ParameterMap().SetOpener([this](const QString& p) { opened.push_back(p); return true; });
    (*n4)->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Требуется запуск опроса (F11)"))) << boxes[0].toStdString();
    EXPECT_TRUE(opened.empty());
}

// Of the simulator's three transducers the middle one is marked absent. The expected documents are
// the map first and then tables for transducers 0 and 2, in that order, with no message for the
// absent one. The opener reports success only for the map path, so the two tables each produce a
// box.
TEST_F(ParameterMapReportTest, WritesTheMapAndOneTableForEachReadableTransducerThenOpensThem) {
    StartSimulator();
    auto transducers = sim->Transducers();
    ASSERT_EQ(transducers.size(), 3u);
    transducers[1].absent = true; // passed over without a word
    sim->SetTransducers(transducers);
    CreateForm();
    ASSERT_TRUE(StartAndWaitRunning());
    UseTestFiles();
    // The desktop opens the map but nothing opens the graduation tables.
    form->ParameterMap().SetOpener([this](const QString& p) {
        opened.push_back(p);
        return p.contains("_map_");
    });
    // Clearing here keeps boxes raised during start-up out of the count below.
    boxes.clear();
    form->ParameterMap().MenuItem()->trigger();

    const ReportOutcome& out = form->ParameterMap().LastOutcome();
    EXPECT_EQ(out.error, 0) << out.errorText;
    // Three documents are the map plus one table for each of the two readable transducers.
    ASSERT_EQ(out.documents.size(), 3u);
    EXPECT_EQ(out.documents[0].kind, ReportDocument::Map);
    EXPECT_EQ(out.documents[1].transducer, transducers[0].serial);
    EXPECT_EQ(out.documents[2].transducer, transducers[2].serial);
    ASSERT_EQ(opened.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The opener received the paths in the same order as the outcome lists its documents, and
        // each file exists on disk.
        EXPECT_EQ(opened[i].toStdString(), out.documents[i].path);
        EXPECT_TRUE(std::filesystem::exists(out.documents[i].path));
    }
    // One message for each document nothing could open, naming the folder.
    ASSERT_EQ(boxes.size(), 2u);
    for (const QString& b : boxes) {
        EXPECT_TRUE(b.startsWith(QStringLiteral("Невозможно открыть Microsoft Word!"))) << b.toStdString();
        EXPECT_TRUE(b.endsWith(QString::fromStdString((dir / "Reports").string()))) << b.toStdString();
    }
    // Polling went on, and the window's display state is as it was.
    EXPECT_FALSE(form->PollingPaused());
    EXPECT_EQ(form->PollStateValue(), psRunning);
}

// The map template is looked for under the fixture's dir instead of the build tree, and the second
// template path is empty. The single message names the map template's file, and nothing reaches
// the opener.
TEST_F(ParameterMapReportTest, MissingTemplateIsNamed) {
    StartSimulator();
    CreateForm();
    ASSERT_TRUE(StartAndWaitRunning());
    form->ParameterMap().SetFiles({(dir / "Matrix/карта_параметров_шаблон.dotx").string(), "", dir.string() + "/", {}, {}});
    form->ParameterMap().SetOpener([this](const QString& p) { opened.push_back(p); return true; });
    boxes.clear();
    // The click handler is called directly, not through the menu action.
    form->ParameterMap().ParameterMapClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("карта_параметров_шаблон.dotx"))) << boxes[0].toStdString();
    EXPECT_TRUE(opened.empty());
}

} // namespace
} // namespace vx4::uitest
