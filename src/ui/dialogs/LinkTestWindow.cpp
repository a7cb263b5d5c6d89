/*
 * Runs the link test dialog. On each showing a background thread sends echo requests of the
 * slider's size and records each result. Meanwhile a 50 ms timer on the GUI thread copies the
 * published counters into the labels. The two sides share only a Shared object held by shared_ptr:
 * the flags, the size, and the published counters and generation under its mutex. The thread
 * starts paused on the first activation and Start toggles the pause. Closing sets stop and waits a
 * bounded time, then detaches a thread still inside an echo.
 */
#include "ui/dialogs/LinkTestWindow.h"

#include "link/ResultTexts.h"
#include "link/DeviceCommands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace vx4 {

namespace {

const char* const ClassCaptions[LinkTestCounters::Classes] = {
    "1 - Ошибка ожидания ответа.",  "2 - Ошибка контрольной суммы.", "3 - Ошибка длинны ответа.",
    "4 - Неверная команда ответа.", "5 - Неверный адрес ответа.",    "6 - Неизвестная ошибка.",
};

QLabel* BoldRightLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace

LinkTestWindow::LinkTestWindow(QWidget* parent, Connection& conn) : QDialog(parent), conn_(conn)
{
    setObjectName("TestConnForm");
    setWindowTitle(QStringLiteral("Удаленный пульт управления VX-4 (Тест связи)"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("TrackBar1");
    slider_->setRange(0, 1015);
    slider_->setValue(1015);
    slider_->setTickInterval(57);
    slider_->setTickPosition(QSlider::TicksBelow);
    layout->addWidget(slider_);
    bufferLabel_ = new QLabel(QStringLiteral("Буфер: 1015  byte"), this);
    bufferLabel_->setObjectName("L_BuffSize");
    layout->addWidget(bufferLabel_);

    auto* grid = new QGridLayout;
    for (int i = 0; i < LinkTestCounters::Classes; ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        classLabels_[i] = new QLabel(QString::fromUtf8(ClassCaptions[i]), this);
        classLabels_[i]->setObjectName("Label" + n);
        countLabels_[i] = BoldRightLabel(this, "L_Err" + n, QStringLiteral("0"));
        shareLabels_[i] = BoldRightLabel(this, "L_ErrAux" + n, QStringLiteral("0.00%"));
        countLabels_[i]->setMinimumWidth(70);
        shareLabels_[i]->setMinimumWidth(70);
        grid->addWidget(classLabels_[i], i, 0);
        grid->addWidget(countLabels_[i], i, 1);
        grid->addWidget(shareLabels_[i], i, 2);
    }
    grid->setColumnStretch(0, 1);
    layout->addLayout(grid);

    statusLabel_ = new QLabel(QString::fromUtf8(LinkTestCounters::InitialStatusText()), this);
    statusLabel_->setObjectName("L_Status");
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setBold(true);
    statusLabel_->setFont(fixed);
    layout->addWidget(statusLabel_);
    linkLabel_ = new QLabel(this);
    linkLabel_->setObjectName("L_Link");
    linkLabel_->hide();
    layout->addWidget(linkLabel_);

    auto* buttons = new QHBoxLayout;
    helpButton_ = new QPushButton(QStringLiteral("&Help"), this);
    helpButton_->setObjectName("Button3");
    helpButton_->hide();
    startButton_ = new QPushButton(QStringLiteral("Пуск"), this);
    startButton_->setObjectName("B_Start");
    startButton_->setDefault(true);
    closeButton_ = new QPushButton(QStringLiteral("Выход"), this);
    closeButton_->setObjectName("B_Exit");
    buttons->addStretch(1);
    buttons->addWidget(helpButton_);
    buttons->addWidget(startButton_);
    buttons->addWidget(closeButton_);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize); // a fixed-size dialog

    connect(slider_, &QSlider::valueChanged, this, &LinkTestWindow::SliderChanged);
    connect(startButton_, &QPushButton::clicked, this, &LinkTestWindow::StartClick);
    connect(closeButton_, &QPushButton::clicked, this, &LinkTestWindow::CloseClick);

    // The timer runs only while a test thread does. RefreshLabels skips counters that have not
    // changed, so the 50 ms tick costs little.
    refresh_ = new QTimer(this);
    refresh_->setInterval(50);
    connect(refresh_, &QTimer::timeout, this, &LinkTestWindow::RefreshLabels);

    // A Shared exists from construction so that the slider and Start work before the first
    // showing; FormShow replaces it.
    shared_ = std::make_shared<Shared>();
}

// Stops a running test thread, waiting at most CloseWaitMs, before the window is destroyed.
LinkTestWindow::~LinkTestWindow() { StopThread(); }

void LinkTestWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
    // Without a window manager the window may never be activated: the show counts as well.
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) FormActivate();
    });
}

void LinkTestWindow::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible()) FormActivate();
}

void LinkTestWindow::done(int r)
{
    // Both accept and reject pass through done, so the thread is stopped before the dialog hides.
    FormClose();
    QDialog::done(r);
}

void LinkTestWindow::FormShow()
{
    if (threadStarted_) return; // shown again while this showing's thread runs
    // Each showing gets a fresh Shared, so a thread detached by an earlier close writes only into
    // its own object, and the counters start at zero.
    shared_ = std::make_shared<Shared>();
    shared_->size = slider_->value();
    shownGeneration_ = 0;
    startButton_->setText(QStringLiteral("Пуск"));
    RefreshLabels();
    // This is set after RefreshLabels, which leaves the status line alone while no test has been
    // counted. Setting shownGeneration_ to 0 makes that refresh run.
    statusLabel_->setText(QString::fromUtf8(LinkTestCounters::InitialStatusText()));
}

void LinkTestWindow::FormActivate()
{
    // One thread per showing; an activation that arrives while a close waits for the thread
    // (its events keep going) starts nothing.
    if (threadStarted_ || stopping_) return;
    threadStarted_ = true;
    shared_->stop = false;
    // The thread starts paused, so no echo is sent until Start is pressed.
    shared_->paused = true;
    // shared_ is passed by copy, so the thread shares ownership of the flags it reads.
    thread_ = std::thread(&LinkTestWindow::ThreadMain, std::ref(conn_), devNo_, shared_);
    refresh_->start();
}

void LinkTestWindow::FormClose()
{
    StopThread();
    refresh_->stop();
    RefreshLabels();
}

void LinkTestWindow::StopThread()
{
    if (!threadStarted_ || stopping_) return;
    stopping_ = true;
    shared_->stop = true;
    // Wait at most CloseWaitMs for the thread, keeping the window's events going.
    QElapsedTimer waited;
    waited.start();
    // Processing events with user input excluded keeps the window painting during the wait while
    // deferring clicks. stopping_ also blocks FormActivate meanwhile.
    while (!shared_->ended && waited.elapsed() < CloseWaitMs) {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (shared_->ended)
        thread_.join();
    else {
        thread_.detach(); // inside a long echo: it ends by itself; shared_ keeps its flags alive
        // Kept until WaitForReleasedThreads sees its ended flag.
        released_.push_back(shared_);
    }
    threadStarted_ = false;
    stopping_ = false;
}

void LinkTestWindow::WaitForReleasedThreads()
{
    // Waits with no limit for each detached thread to end, checking every 5 ms.
    for (const auto& shared : released_)
        while (!shared->ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    released_.clear();
}

void LinkTestWindow::SetLinkResult(int rc)
{
    if (rc == 0) {
        linkLabel_->clear();
        linkLabel_->hide();
        return;
    }
    const char* text = ResultCodeText(rc);
    // The failing code is shown, followed directly by the text ResultCodeText gives for it when
    // there is one.
    linkLabel_->setText(QStringLiteral("Связь не открыта: ошибка %1%2").arg(rc).arg(text ? QString::fromUtf8(text) : QString()));
    linkLabel_->show();
}

void LinkTestWindow::StartClick()
{
    // Only flips the flag the thread polls. The thread notices within about 10 ms, and an echo
    // already under way finishes first.
    if (shared_->paused) {
        shared_->paused = false;
        startButton_->setText(QStringLiteral("Стоп"));
    } else {
        shared_->paused = true;
        startButton_->setText(QStringLiteral("Пуск"));
    }
}

void LinkTestWindow::CloseClick() { reject(); }

void LinkTestWindow::SliderChanged(int position)
{
    bufferLabel_->setText(QStringLiteral("Буфер: %1 byte").arg(position));
    // The thread reads this at the next echo, so moving the slider changes the request size while
    // the test runs.
    shared_->size = position;
}

bool LinkTestWindow::Running() const { return threadStarted_ && !shared_->ended; }

bool LinkTestWindow::Paused() const { return shared_->paused; }

LinkTestCounters LinkTestWindow::Published() const
{
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->published;
}

void LinkTestWindow::RunOneTest() { OneTest(conn_, devNo_, *shared_); }

void LinkTestWindow::RefreshLabels()
{
    const std::uint32_t generation = shared_->generation;
    // Skips repainting when no test has been counted since the last refresh. Generation 0 always
    // repaints, so a fresh showing clears the labels.
    if (generation == shownGeneration_ && generation != 0) return;
    shownGeneration_ = generation;
    const LinkTestCounters c = Published();
    for (int cls = 1; cls <= LinkTestCounters::Classes; ++cls) {
        countLabels_[cls - 1]->setText(QString::fromStdString(c.CountText(cls)));
        shareLabels_[cls - 1]->setText(QString::fromStdString(c.ShareText(cls)));
    }
    if (c.tests != 0) statusLabel_->setText(QString::fromStdString(c.StatusText()));
}

int LinkTestWindow::OneTest(Connection& conn, std::uint32_t devNo, Shared& shared)
{
    const int rc = Echo(conn, devNo, std::uint16_t(shared.size.load()));
    // counters is updated outside the lock. The window reads only the published copy, which is
    // taken together with the generation bump under the lock.
    shared.counters.Record(rc);
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.published = shared.counters;
    ++shared.generation;
    return rc;
}

void LinkTestWindow::ThreadMain(Connection& conn, std::uint32_t devNo, std::shared_ptr<Shared> shared)
{
    using Clock = std::chrono::steady_clock;
    // An echo that fails sooner than this has not waited on the line.
    constexpr auto Quick = std::chrono::milliseconds(20);
    while (!shared->stop) {
        while (!shared->stop && !shared->paused) {
            const auto start = Clock::now();
            const int rc = OneTest(conn, devNo, *shared);
            // A success, or a failure that took 20 ms or more, goes straight on to the next echo.
            if (rc == 0 || Clock::now() - start >= Quick) continue;
            // Failed at once (a link that is not open): pause before the next echo, watching
            // the flags meanwhile.
            const auto end = start + std::chrono::milliseconds(QuickFailurePauseMs);
            while (!shared->stop && !shared->paused && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // paused: only the flags are watched
    }
    // Set last, so that StopThread and WaitForReleasedThreads know the thread no longer touches
    // the connection or shared.
    shared->ended = true;
}

} // namespace vx4
