/*
 * Wraps one-shot device operations in a frame that saves, changes and restores the polling display
 * flag, the device object's polling and the link's open state. Frame runs Begin on the window's
 * thread, then OpenIfClosed, the work and usually CloseIfOpened on a worker thread, then End back
 * on the window's thread. RunOffThread runs that worker while a local event loop keeps the window
 * painting, shows OperationWindow after a delay and drops stray input through InputDropper.
 * OperationContext carries progress, text, the cancel flag and the open result between the two
 * threads. busy_ makes a second Frame started meanwhile return -1 at once.
 */
#include "ui/main/ManualOperation.h"

#include "device/Device.h"
#include "link/Connection.h"
#include "ui/main/MessageBoxes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>

#include <thread>

namespace vx4 {

void OperationContext::SetProgress(float fraction)
{
    // Any comparison with NaN is false, so NaN becomes 0; 1.5 becomes 1, keeping the bar's value
    // within 0..1000.
    if (!(fraction >= 0.0f)) fraction = 0.0f; // NaN included
    if (fraction > 1.0f) fraction = 1.0f;
    progress_ = fraction;
}

void OperationContext::SetText(const std::string& text)
{
    // The text is a plain std::string, so the worker's SetText and the window thread's Text share
    // this lock.
    std::lock_guard<std::mutex> hold(textLock_);
    text_ = text;
}

std::string OperationContext::Text() const
{
    std::lock_guard<std::mutex> hold(textLock_);
    return text_;
}

// What Begin and OpenIfClosed found, so CloseIfOpened and End put back exactly that; polling keeps
// EnablePolling(false)'s return value for step 8.
struct ManualOperation::Saved {
    bool pollingPaused = false;
    bool wasOpen = false;
    bool polling = false;
};

ManualOperation::ManualOperation(QWidget* parent, Connection& conn, Device& device, bool& pollingPaused)
    : QObject(parent), parent_(parent), conn_(conn), device_(device), pollingPaused_(pollingPaused)
{
}

ManualOperation::~ManualOperation() = default;

namespace {

// Full and Monitor do every step; Light keeps the link and pauses the display but leaves device
// polling; LinkOnly keeps only the link; PauseOnly only pauses the display.
bool KeepsLink(FrameKind kind) { return kind != FrameKind::PauseOnly; }
bool StopsDevicePolling(FrameKind kind) { return kind == FrameKind::Full || kind == FrameKind::Monitor; }
bool PausesDisplay(FrameKind kind) { return kind != FrameKind::LinkOnly; }

// The modal progress window: caption, an optional bar, an optional Cancel. Closing it by
// the window manager or Escape does nothing unless the operation can be cancelled, in
// which case it is the same as Cancel.
class OperationWindow : public QDialog {
public:
    OperationWindow(QWidget* parent, const OperationOptions& options, OperationContext& context)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), context_(context),
          caption_(options.caption)
    {
        setObjectName("OperationWindow");
        setWindowTitle(options.caption);
        setModal(true);
        auto* layout = new QVBoxLayout(this);
        label_ = new QLabel(options.caption, this);
        label_->setObjectName("OperationText");
        label_->setMinimumWidth(320);
        layout->addWidget(label_);
        if (options.progressBar) {
            bar_ = new QProgressBar(this);
            bar_->setObjectName("OperationProgress");
            // Tenths of a percent: Refresh turns a fraction of 0.25 into 250.
            bar_->setRange(0, 1000);
            bar_->setValue(0);
            layout->addWidget(bar_);
        }
        if (options.cancellable) {
            cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
            cancel_->setObjectName("OperationCancel");
            layout->addWidget(cancel_, 0, Qt::AlignRight);
            connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
        }
        adjustSize();
    }

    // Takes over what the work has published since the last call.
    void Refresh()
    {
        if (bar_) {
            const float f = context_.Progress();
            // Progress is -1 until the work reports, so the bar stays at 0 until then.
            if (f >= 0.0f) bar_->setValue(static_cast<int>(f * 1000.0f));
        }
        const std::string text = context_.Text();
        // The label is set again only when the text changed, not on every 50 ms tick.
        if (text != shownText_) {
            shownText_ = text;
            label_->setText(text.empty() ? caption_ : caption_ + QStringLiteral("\n") + QString::fromStdString(text));
        }
    }

    // Escape ends up here; without a Cancel button it does nothing, so the window cannot be
    // dismissed while the work runs.
    void reject() override
    {
        if (cancel_) CancelClick();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The window stays open; RunOffThread hides it only once the job has ended.
        event->ignore();
        reject();
    }

private:
    void CancelClick()
    {
        context_.Cancel();
        // Disabled so the flag is set once; the work stops at its next check of it.
        cancel_->setEnabled(false);
    }

    OperationContext& context_;
    QString caption_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::string shownText_;
};

// Swallows the user's input to every window but the progress window while it lives.
class InputDropper : public QObject {
public:
    explicit InputDropper(QWidget& progressWindow) : progressWindow_(progressWindow)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputDropper() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        // Only user input is touched: paints, timers and queued calls, the worker's wake-up among
        // them, still pass.
        if (!IsUserInput(event->type())) return false;
        // Once shown, the progress window takes what is meant for it (Cancel); the modal
        // state keeps everything else from the main window.
        auto* widget = qobject_cast<QWidget*>(target);
        if (progressWindow_.isVisible() && widget && (widget == &progressWindow_ || progressWindow_.isAncestorOf(widget)))
            return false;
        // Input sent to the progress window's native window passes as well; the null check keeps a
        // non-QWindow target, which casts to null, from matching a window that has no handle yet.
        if (progressWindow_.isVisible() && qobject_cast<QWindow*>(target) == progressWindow_.windowHandle() &&
            progressWindow_.windowHandle() != nullptr)
            return false;
        // Everything else is eaten, including all input before the progress window is visible.
        return true;
    }

private:
    static bool IsUserInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
        }
    }

    QWidget& progressWindow_;
};

} // namespace

void ManualOperation::RunOffThread(const OperationOptions& options, OperationContext& context,
                                   const std::function<void()>& job)
{
    std::atomic<bool> done{false};
    // The worker's queued empty call posts an event to this object, waking the loop's
    // WaitForMoreEvents once done is set.
    QObject wake; // lives on this thread: the worker's last posted call lands here
    std::thread worker([&] {
        // An exception leaving a std::thread's function would call std::terminate.
        try {
            job();
        } catch (...) {
            // The frame's own steps do not throw; whatever does is shown by Frame.
        }
        done = true;
        QMetaObject::invokeMethod(&wake, [] {}, Qt::QueuedConnection);
    });

    OperationWindow window(parent_, options, context);
    // Starts at -1 so the first reported fraction, even 0, reaches onProgress.
    float shownProgress = -1.0f;
    auto refresh = [&] {
        window.Refresh();
        const float f = context.Progress();
        if (f >= 0.0f && f != shownProgress) {
            shownProgress = f;
            if (options.onProgress) options.onProgress(f);
        }
    };
    QElapsedTimer since;
    since.start();
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, &window, [&] {
        // After the work has ended the window must not show up.
        if (done) return;
        refresh();
        // With the default 150 ms and a 50 ms ticker, a 100 ms job never shows a window; a longer
        // one shows it at the first tick past 150 ms.
        if (!window.isVisible() && since.elapsed() >= options.showAfterMs) {
            window.show();
            progressWindow_ = &window;
            emit progressWindowShown(&window);
        }
    });
    ticker.start();

    // Until the progress window shows, the user's input is dropped: a key pressed twice
    // must not run its operation a second time afterwards. Once the window shows, it takes
    // the input and the main window, blocked by it, gets none. Input still queued when the
    // work ends is dropped as well.
    InputDropper dropper(window);
    QEventLoop loop;
    while (!done) loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The locals captured by reference outlive the worker because it is joined here, before they
    // go out of scope.
    worker.join();
    // One more pass with the dropper still installed, so input queued during the work is eaten
    // rather than reaching the main window afterwards.
    loop.processEvents(QEventLoop::AllEvents);
    ticker.stop();
    // A last refresh so onProgress and the window see the final reported fraction.
    refresh();
    progressWindow_ = nullptr;
    window.hide();
}

void ManualOperation::Begin(const OperationOptions& options, Saved& saved)
{
    // Steps 1 and 4, on the window's thread (see the header for why 4 comes first).
    saved.pollingPaused = pollingPaused_;
    if (PausesDisplay(options.kind)) pollingPaused_ = true;
}

int ManualOperation::OpenIfClosed(const OperationOptions& options, Saved& saved)
{
    // Worker thread: steps 2, 3 and 5.
    if (!KeepsLink(options.kind)) return 0;
    saved.wasOpen = conn_.IsOpen();
    if (StopsDevicePolling(options.kind)) saved.polling = device_.EnablePolling(false);
    if (!saved.wasOpen) return conn_.Open();
    return 0;
}

void ManualOperation::CloseIfOpened(const OperationOptions& options, const Saved& saved)
{
    // Worker thread: steps 7 and 8.
    if (!KeepsLink(options.kind)) return;
    // Only a link this frame opened is closed; one already open stays open.
    if (!saved.wasOpen) conn_.Close();
    if (StopsDevicePolling(options.kind)) device_.EnablePolling(saved.polling);
}

void ManualOperation::End(const OperationOptions& options, const Saved& saved)
{
    // Step 9.
    if (PausesDisplay(options.kind)) pollingPaused_ = saved.pollingPaused;
}

int ManualOperation::Frame(const OperationOptions& options, const std::function<int(OperationContext&)>& work,
                           const std::function<void()>& showModal, int* openResult)
{
    // The local event loop of RunOffThread can deliver another click while a frame runs; it is
    // turned away before Begin changes anything.
    if (busy_) return -1;
    busy_ = true;
    Saved saved;
    Begin(options, saved);
    emit busyChanged(true);
    OperationContext context;
    int result = 0;
    // Lets Cancel reach this work; RunStep saves and puts back whatever is here.
    running_ = &context;
    bool failed = false;
    std::string failure;
    RunOffThread(options, context, [&] {
        context.SetOpenResult(OpenIfClosed(options, saved));
        if (work) {
            try {
                result = work(context);
            } catch (const std::exception& e) {
                failure = e.what();
                failed = true;
            } catch (...) {
                failed = true;
            }
        }
        // With a modal window to follow, the link stays as opened for it and is closed after it;
        // after a failure no window follows, so it is closed now.
        if (!showModal || failed) CloseIfOpened(options, saved);
    });
    running_ = nullptr;
    openResult_ = context.OpenResult();
    if (openResult) *openResult = openResult_;
    // A failed work skips showModal and returns -1 after restoring the display flag.
    if (failed) {
        // The frame is left as it was found; the user learns what went wrong.
        End(options, saved);
        busy_ = false;
        emit busyChanged(false);
        const QString what = failure.empty() ? QStringLiteral("неизвестная ошибка") : QString::fromStdString(failure);
        ShowErrorBox(parent_, options.caption.isEmpty() ? what : options.caption + QStringLiteral(": ") + what);
        return -1;
    }
    if (showModal) {
        showModal();
        OperationContext closing;
        // Closing may wait for the line, so it runs off the thread again, with a fresh context so
        // an earlier Cancel does not carry over.
        RunOffThread(options, closing, [&] { CloseIfOpened(options, saved); });
    }
    End(options, saved);
    busy_ = false;
    emit busyChanged(false);
    return result;
}

void ManualOperation::Cancel()
{
    if (running_) running_->Cancel();
}

int ManualOperation::RunStep(const OperationOptions& options, std::function<int(OperationContext&)> work)
{
    OperationContext context;
    OperationContext* const outer = running_;
    running_ = &context;
    int result = -1;
    // result stays -1 when work throws, as RunOffThread swallows the exception; busy_ is neither
    // checked nor set, so it can run inside a RunAround frame.
    RunOffThread(options, context, [&] { result = work(context); });
    running_ = outer;
    return result;
}

int ManualOperation::Run(const OperationOptions& options, std::function<int(OperationContext&)> work)
{
    // No showModal, so CloseIfOpened runs on the worker right after the work.
    return Frame(options, work, {}, nullptr);
}

int ManualOperation::RunAround(const OperationOptions& options, const std::function<void()>& showModal)
{
    int opened = 0;
    // An empty showModal becomes a no-op so the link is still kept open for it and closed after.
    // With no work Frame returns -1 only when busy, so a link failing to open with -5 returns -5,
    // and a busy frame returns -1.
    const int rc = Frame(options, {}, showModal ? showModal : [] {}, &opened);
    return rc == -1 && opened == 0 ? -1 : opened;
}

int ManualOperation::RunThenShow(const OperationOptions& options, std::function<int(OperationContext&)> work,
                                 const std::function<void()>& showModal)
{
    // The same substitution: a missing showModal still makes CloseIfOpened wait until after it.
    return Frame(options, work, showModal ? showModal : [] {}, nullptr);
}

} // namespace vx4
