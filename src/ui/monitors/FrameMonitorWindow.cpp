/*
 * Runs a frame monitor's capture steps on a thread of its own while the dialog is shown, and turns
 * their results into a capped text log and a capped store of raw pieces that can be saved as RTF
 * or pcap. The capture thread passes lines through pending_ under pendingLock_, and the window
 * thread takes them in one batch per ShowIntervalMs through a single-shot timer. Pieces go into
 * pieces_ under storeLock_, and the thread's lifetime is tracked by threadEnded_ under endLock_
 * with endSignal_ for the closing wait. Showing starts the capture with the monitor stopped;
 * hiding tells it to end and waits briefly.
 */
#include "ui/monitors/FrameMonitorWindow.h"

#include "ui/dialogs/ScreenPlacement.h"

#include "link/PcapFile.h"
#include "office/RtfWriter.h"
#include "ui/main/MessageBoxes.h"

#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace vx4 {

namespace {

const QString RtfFilter = QStringLiteral("Rich Text Format (*.rtf)");
const QString PcapFilter = QStringLiteral("pcap (*.pcap)");

// A failing clock reads as 0 seconds rather than an error.
double ThreadCpuSeconds(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return 0.0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Two nice levels above the thread's own: the platform's way of running a thread ahead of
// normal ones. Needs the right to raise priority (CAP_SYS_NICE or RLIMIT_NICE); without it
// the thread simply runs at normal priority.
void RaiseThreadPriority()
{
    const pid_t tid = pid_t(::syscall(SYS_gettid));
    // getpriority can return -1 as a valid nice value, so only errno set by this call marks a
    // failure.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (current == -1 && errno != 0)
        return;
    (void)::setpriority(PRIO_PROCESS, id_t(tid), current - 2);
}

QToolButton* MakeButton(QToolBar* bar, const char* name, const QString& caption)
{
    // Text-only buttons owned by the toolbar they are added to.
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(b);
    return b;
}

} // namespace

FrameMonitorWindow::FrameMonitorWindow(QWidget* parent, Connection& conn, std::unique_ptr<FrameMonitor> monitor,
                                     const Setup& setup, std::function<std::uint32_t()> devNo)
    : QDialog(parent), conn_(conn), owned_(std::move(monitor)), monitor_(*owned_), setup_(setup),
      devNo_(std::move(devNo))
{
    setWindowTitle(setup_.caption);
    setModal(true);
    resize(900, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName("ToolBar1");
    ToolButtonSave = MakeButton(toolBar_, "ToolButtonSave", QStringLiteral("Сохранить"));
    ToolButtonClear = MakeButton(toolBar_, "ToolButtonClear", QStringLiteral("Очистить"));
    ToolButtonStop = MakeButton(toolBar_, "ToolButtonStop", QStringLiteral("Стоп"));
    ToolButtonStyle = MakeButton(toolBar_, "ToolButtonStyle", QStringLiteral("Разбор"));
    layout->addWidget(toolBar_);

    RichEdit = new QPlainTextEdit(this);
    RichEdit->setObjectName("RichEdit");
    RichEdit->setReadOnly(true);
    RichEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit->setMaximumBlockCount(LogCapacity);
    RichEdit->setUndoRedoEnabled(false);
    // "Courier New" where it is installed (or its metric twin), else the system's fixed font.
    QFont font(QStringLiteral("Courier New"), 8);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(8);
    }
    RichEdit->setFont(font);
    layout->addWidget(RichEdit, 1);

    // Single-shot: HandOver's queued call starts it, and its timeout shows the whole pending batch
    // through DrainPending.
    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    showTimer_->setInterval(ShowIntervalMs);
    connect(showTimer_, &QTimer::timeout, this, &FrameMonitorWindow::DrainPending);

    connect(ToolButtonSave, &QToolButton::clicked, this, &FrameMonitorWindow::ToolButtonSaveClick);
    connect(ToolButtonClear, &QToolButton::clicked, this, &FrameMonitorWindow::ToolButtonClearClick);
    connect(ToolButtonStop, &QToolButton::clicked, this, &FrameMonitorWindow::ToolButtonStopClick);
    connect(ToolButtonStyle, &QToolButton::clicked, this, &FrameMonitorWindow::ToolButtonStyleClick);
}

FrameMonitorWindow::~FrameMonitorWindow()
{
    // The join may wait until a capture step that is blocked in a read returns.
    monitor_.stopCapture = true;
    if (thread_.joinable())
        thread_.join();
}

// ---- toolbar ---------------------------------------------------------------------------

void FrameMonitorWindow::ToolButtonStopClick()
{
    // The caption names the state the capture is in.
    if (monitor_.isStopped) {
        // Each click flips isStopped; StartCapture and StopCapture both reset it to true with the
        // caption "Стоп".
        ToolButtonStop->setText(QStringLiteral("Старт"));
        monitor_.isStopped = false;
    } else {
        ToolButtonStop->setText(QStringLiteral("Стоп"));
        monitor_.isStopped = true;
    }
}

void FrameMonitorWindow::ToolButtonStyleClick()
{
    // Flips isDecoded; the caption reads "Разбор" while isDecoded is true and "Прост." while it is
    // false.
    if (monitor_.isDecoded) {
        ToolButtonStyle->setText(QStringLiteral("Прост."));
        monitor_.isDecoded = false;
    } else {
        ToolButtonStyle->setText(QStringLiteral("Разбор"));
        monitor_.isDecoded = true;
    }
}

void FrameMonitorWindow::ToolButtonClearClick()
{
    // Lines already handed over but not yet shown belong to the log that is emptied too.
    {
        // The pending lines are dropped first so that a drain running after the clear cannot bring
        // them back into the emptied log.
        std::lock_guard<std::mutex> hold(pendingLock_);
        pending_.clear();
    }
    RichEdit->clear();
    std::lock_guard<std::mutex> hold(storeLock_);
    pieces_.clear();
    pieceBytes_ = 0;
}

QString FrameMonitorWindow::ProposedFileName() const
{
    // Without a devNo function the number is 0: prefix "VX4_" with device 12 gives
    // "VX4_12_monitor.rtf", and with no function it gives "VX4_0_monitor.rtf".
    return setup_.filePrefix + QString::number(devNo_ ? devNo_() : 0u) + QStringLiteral("_monitor.rtf");
}

void FrameMonitorWindow::ToolButtonSaveClick()
{
    const QString proposed = ProposedFileName();
    // The proposed name always ends in ".rtf", so cutting 4 characters leaves "VX4_12_monitor",
    // and switching filters only swaps the extension.
    const QString base = proposed.left(proposed.size() - 4);
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({RtfFilter, PcapFilter});
    dialog.selectFile(proposed);
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, base](const QString& filter) {
        dialog.selectFile(base + (filter == PcapFilter ? QStringLiteral(".pcap") : QStringLiteral(".rtf")));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    // A path typed with ".pcap" is saved as a capture even when the RTF filter is selected.
    const bool pcap = dialog.selectedNameFilter() == PcapFilter || path.endsWith(".pcap", Qt::CaseInsensitive);
    if (pcap)
        SaveCapture(path);
    else
        SaveLog(path);
}

QString FrameMonitorWindow::SaveLog(const QString& path)
{
    // Lines handed over but not yet shown are written too.
    DrainPending();
    std::vector<std::string> lines;
    const QStringList log = LogLines();
    lines.reserve(std::size_t(log.size()));
    for (const QString& line : log)
        lines.push_back(line.toStdString());
    std::string error;
    if (WriteRtfFile(path.toStdString(), lines, RtfFont{}, &error))
        return {};
    const QString text = QString::fromStdString(error);
    ShowErrorBox(this, text);
    return text;
}

QString FrameMonitorWindow::SaveCapture(const QString& path)
{
    std::string error;
    // A copy taken under storeLock_, so the capture thread can keep storing while the file is
    // written.
    const std::vector<CapturedPiece> pieces = CapturedPieces();
    const std::string file = path.toStdString();
    // The work refers to locals by reference, so the runner must be done with it before it returns
    // its result.
    auto work = [&](const std::atomic<bool>& cancel) { return PcapFile::Save(file, pieces, &error, &cancel) ? 0 : 1; };
    std::atomic<bool> never{false};
    // A direct run gets a cancel flag that is never set.
    const int rc = offThread_ ? offThread_(windowTitle(), work) : work(never);
    if (rc == 0)
        return {};
    if (error.empty())
        error = file + ": the capture could not be written";
    const QString text = QString::fromStdString(error);
    ShowErrorBox(this, text);
    return text;
}

// ---- the log -------------------------------------------------------------------------------

void FrameMonitorWindow::AppendLogLine(const QString& text) { RichEdit->appendPlainText(text); }

QStringList FrameMonitorWindow::LogLines() const
{
    QStringList lines;
    const QTextDocument* doc = RichEdit->document();
    // An empty document still holds one empty block; without this check it would give one empty
    // line.
    if (doc->isEmpty())
        return lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

void FrameMonitorWindow::SetLogCapacity(int lines) { RichEdit->setMaximumBlockCount(lines); }

std::vector<CapturedPiece> FrameMonitorWindow::CapturedPieces() const
{
    std::lock_guard<std::mutex> hold(storeLock_);
    return {pieces_.begin(), pieces_.end()};
}

std::size_t FrameMonitorWindow::PendingLines() const
{
    std::lock_guard<std::mutex> hold(pendingLock_);
    return pending_.size();
}

void FrameMonitorWindow::HandOver(std::vector<std::string>&& lines)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> hold(pendingLock_);
        // Only the batch that finds the queue empty posts a wake-up; the drain empties the queue
        // again, so the next batch after a drain posts anew.
        post = pending_.empty();
        for (std::string& line : lines)
            pending_.push_back(std::move(line));
    }
    // One wake-up per batch: everything that comes before the window takes the batch rides
    // along with it.
    if (post)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Runs on the window's thread; a timer already started is left alone, so the show
                // waits at most one interval from the first batch.
                if (!showTimer_->isActive())
                    showTimer_->start();
            },
            Qt::QueuedConnection);
}

void FrameMonitorWindow::DrainPending()
{
    std::vector<std::string> batch;
    {
        std::lock_guard<std::mutex> hold(pendingLock_);
        batch.swap(pending_);
    }
    if (batch.empty())
        return;
    QString text;
    std::size_t size = 0;
    // The UTF-8 byte count plus one separator per line is at least the number of UTF-16 units
    // needed, so the text does not grow again while it is built.
    for (const std::string& line : batch)
        size += line.size() + 1;
    text.reserve(qsizetype(size));
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i)
            text += QLatin1Char('\n');
        text += QString::fromUtf8(batch[i].data(), qsizetype(batch[i].size()));
    }
    // One paragraph per line; the log drops its oldest lines beyond its capacity.
    RichEdit->appendPlainText(text);
}

void FrameMonitorWindow::StorePiece(CapturedPiece&& piece)
{
    std::lock_guard<std::mutex> hold(storeLock_);
    pieceBytes_ += piece.bytes.size();
    pieces_.push_back(std::move(piece));
    // Trims oldest pieces until both limits hold; a single piece larger than CaptureByteCapacity
    // is dropped as well, which leaves the store empty.
    while (!pieces_.empty() && (pieces_.size() > CaptureCapacity || pieceBytes_ > CaptureByteCapacity)) {
        pieceBytes_ -= pieces_.front().bytes.size();
        pieces_.pop_front();
    }
}

// ---- the capture thread ----------------------------------------------------------------

void FrameMonitorWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows, such as restoring from minimized, neither move the window nor restart the
    // capture.
    if (event->spontaneous())
        return;
    if (QWidget* p = parentWidget()) {
        const QRect r = p->frameGeometry();
        // Centres the dialog over the parent's frame, placed on screen through MoveOnScreen.
        MoveOnScreen(this, r.center() - QPoint(width() / 2, height() / 2));
    }
    StartCapture();
}

void FrameMonitorWindow::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Minimizing is a spontaneous hide and leaves the capture running.
    if (!event->spontaneous())
        StopCapture();
}

void FrameMonitorWindow::CollectThread()
{
    if (thread_.joinable())
        thread_.join(); // told to end before; its last read is over long since
}

void FrameMonitorWindow::StartCapture()
{
    if (CaptureRunning() && !monitor_.stopCapture)
        return; // already capturing for this showing
    CollectThread(); // a thread told to end at the last closing ends after its read
    // Every showing starts with the capture paused.
    monitor_.isStopped = true;
    ToolButtonStop->setText(QStringLiteral("Стоп"));
    monitor_.stopCapture = false;
    {
        std::lock_guard<std::mutex> hold(endLock_);
        // Set before the thread exists, so CaptureRunning reports true at once.
        threadEnded_ = false;
    }
    thread_ = std::thread([this] { CaptureLoop(); });
}

void FrameMonitorWindow::StopCapture()
{
    monitor_.stopCapture = true;
    {
        std::unique_lock<std::mutex> hold(endLock_);
        // Waits at most CloseWaitMs; a thread still inside a step stays joinable and is joined by
        // CollectThread or the destructor.
        endSignal_.wait_for(hold, std::chrono::milliseconds(CloseWaitMs), [this] { return threadEnded_; });
        if (threadEnded_ && thread_.joinable()) {
            // The join happens with endLock_ let go.
            hold.unlock();
            thread_.join();
        }
    }
    monitor_.isStopped = true;
    ToolButtonStop->setText(QStringLiteral("Стоп"));
    // Shows the lines the thread handed over before it ended.
    DrainPending();
}

bool FrameMonitorWindow::CaptureRunning() const
{
    std::lock_guard<std::mutex> hold(endLock_);
    return !threadEnded_;
}

double FrameMonitorWindow::CaptureCpuSeconds() const
{
    std::lock_guard<std::mutex> hold(endLock_);
    double seconds = cpuBefore_.load();
    // Both the ended flag and the increase of cpuBefore_ happen under endLock_ in CaptureLoop, so
    // an ending thread is counted exactly once.
    if (!threadEnded_ && thread_.joinable()) {
        clockid_t clock;
        if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) == 0)
            seconds += ThreadCpuSeconds(clock);
    }
    return seconds;
}

void FrameMonitorWindow::CaptureLoop()
{
    // pthread_setname_np is given names short enough for the platform's 16-byte limit.
    pthread_setname_np(pthread_self(), monitor_.Kind() == MonitorKind::Vx2 ? "vx2 capture" : "vx3c capture");
    if (setup_.raisedPriority)
        RaiseThreadPriority();
    // stopCapture is checked only between steps, so the loop ends after the current CaptureStep
    // returns.
    while (!monitor_.stopCapture) {
        CaptureOutcome step = monitor_.CaptureStep(conn_);
        // Lines are handed over even for steps whose piece is not stored.
        if (step.read && !step.filtered)
            StorePiece(std::move(step.piece));
        if (!step.lines.empty())
            HandOver(std::move(step.lines));
    }
    std::lock_guard<std::mutex> hold(endLock_);
    // Adds this thread's own CPU time before it is marked ended, so CaptureCpuSeconds switches
    // from the live clock to the total without a gap.
    cpuBefore_ = cpuBefore_.load() + ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    threadEnded_ = true;
    endSignal_.notify_all();
}

} // namespace vx4
