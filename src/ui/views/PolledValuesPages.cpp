/*
 * Builds the two tabs, a list and chart on one and a toolbar and table view backed by
 * PolledValuesModel on the other, and keeps list rows, entries_, chart series and table value
 * columns at the same index. Drags from the configuration tree reach both views through an event
 * filter on their viewports; DragOver checks them against the tree's selected calculated node, and
 * DragDrop turns an accepted drop into InsertEntry. On each tick AddPolledSample reads every
 * listed value from the device and adds one chart point per series and one table row. RemoveEntry
 * and Clear undo all of these together, and updatingList_ makes ListItemChanged ignore signals
 * raised while the list is edited from code.
 */
#include "ui/views/PolledValuesPages.h"

#include "device/Device.h"
#include "ui/reports/TableExport.h"
#include "ui/views/ConfigTree.h"
#include "ui/views/PolledValuesChart.h"
#include "ui/views/PolledValuesModel.h"
#include "ui/views/TreeIcons.h"

#include <QAction>
#include <QDateTime>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace vx4 {

namespace {

// The value dragged from the tree: its item id and caption (ConfigTree::CalcMimeType).
bool ReadPayload(const QMimeData* mime, std::uint16_t* id, QString* caption)
{
    // The payload is the item id in decimal, a newline, then the caption; for example "42\nSpeed"
    // gives id 42 and caption "Speed".
    if (mime == nullptr || !mime->hasFormat(QString::fromLatin1(ConfigTree::CalcMimeType)))
        return false;
    const QString text = QString::fromUtf8(mime->data(QString::fromLatin1(ConfigTree::CalcMimeType)));
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    // A position of -1 (no newline) or 0 (nothing before it) leaves no id to read.
    if (nl <= 0)
        return false;
    bool ok = false;
    const uint value = text.left(nl).toUInt(&ok);
    // Ids above 0xFFFF would not fit std::uint16_t and are refused rather than cut.
    if (!ok || value > 0xFFFF)
        return false;
    *id = std::uint16_t(value);
    *caption = text.mid(nl + 1);
    // An empty caption is refused, because InsertEntry tells entries apart by caption.
    return !caption->isEmpty();
}

} // namespace

PolledValuesPages::PolledValuesPages(QWidget* parent, Device& device, ConfigTree& tree)
    : QTabWidget(parent), device_(device), tree_(tree)
{
    setObjectName(QStringLiteral("PageControl1"));

    // "График": the list on the left, the chart filling the rest.
    chartPage_ = new QWidget(this);
    chartPage_->setObjectName(QStringLiteral("TabSheet1"));
    auto* chartLayout = new QHBoxLayout(chartPage_);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->setSpacing(2);
    list_ = new QListWidget(chartPage_);
    list_->setObjectName(QStringLiteral("ListView1"));
    list_->setFixedWidth(129);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // CustomContextMenu makes the list emit customContextMenuRequested, which opens popupMenu_
    // below.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    chart_ = new PolledValuesChart(chartPage_);
    chartLayout->addWidget(list_);
    chartLayout->addWidget(chart_, 1);
    addTab(chartPage_, QStringLiteral("График"));

    popupMenu_ = new QMenu(list_);
    popupMenu_->setObjectName(QStringLiteral("PopupMenu1"));
    deleteItem_ = popupMenu_->addAction(QStringLiteral("Удалить"));
    deleteItem_->setObjectName(QStringLiteral("N3"));
    connect(deleteItem_, &QAction::triggered, this, &PolledValuesPages::DeleteItemClick);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // "Удалить" is greyed out when the right-click is not on an item; DeleteItemClick checks
        // the selection again.
        deleteItem_->setEnabled(list_->itemAt(pos) != nullptr);
        popupMenu_->popup(list_->viewport()->mapToGlobal(pos));
    });
    // itemChanged is emitted for any change of an item's data, not only its check box, so
    // ListItemChanged filters what it gets.
    connect(list_, &QListWidget::itemChanged, this, &PolledValuesPages::ListItemChanged);

    // "Таблица": the toolbar above the table.
    tablePage_ = new QWidget(this);
    tablePage_->setObjectName(QStringLiteral("TabSheet2"));
    auto* tableLayout = new QVBoxLayout(tablePage_);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(0);
    toolBar_ = new QToolBar(tablePage_);
    toolBar_->setObjectName(QStringLiteral("ToolBar1"));
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    excelButton_ = toolBar_->addAction(TreeIconAt(iconExcel), QStringLiteral("toExcel"));
    excelButton_->setObjectName(QStringLiteral("ToolButton1"));
    excelButton_->setToolTip(QStringLiteral("Перенос в Excel"));
    toolBar_->addSeparator()->setObjectName(QStringLiteral("ToolButton2"));
    clearButton_ = toolBar_->addAction(TreeIconAt(iconClean), QStringLiteral("Clean"));
    clearButton_->setObjectName(QStringLiteral("ToolButton3"));
    connect(excelButton_, &QAction::triggered, this, &PolledValuesPages::ExcelClick);
    connect(clearButton_, &QAction::triggered, this, &PolledValuesPages::ClearListClick);

    model_ = new PolledValuesModel(this);
    table_ = new QTableView(tablePage_);
    table_->setObjectName(QStringLiteral("StringGrid1"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setCornerButtonEnabled(false);
    table_->verticalHeader()->hide(); // no fixed column
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The default column width fits the text "-12.3000001907349" plus 12 pixels.
    table_->horizontalHeader()->setDefaultSectionSize(
        table_->fontMetrics().horizontalAdvance(QStringLiteral("-12.3000001907349")) + 12);
    table_->horizontalHeader()->setHighlightSections(false);
    tableLayout->addWidget(toolBar_);
    tableLayout->addWidget(table_, 1);
    addTab(tablePage_, QStringLiteral("Таблица"));

    // Drops from the tree onto the list and the table.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(table_)}) {
        view->setAcceptDrops(true);
        // Drag events are delivered to the viewport, so the viewport must accept drops and carries
        // the filter.
        view->viewport()->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
    }
    // The model has no value columns yet, so this disables "toExcel".
    UpdateButtons();
}

PolledValuesPages::~PolledValuesPages() = default;

bool PolledValuesPages::eventFilter(QObject* watched, QEvent* event)
{
    // Maps a watched viewport to its view; events of any other object go to the base class.
    QWidget* target = watched == list_->viewport()     ? static_cast<QWidget*>(list_)
                      : watched == table_->viewport() ? static_cast<QWidget*>(table_)
                                                           : nullptr;
    if (target == nullptr)
        return QTabWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (DragOver(e->source(), e->mimeData(), target))
            e->acceptProposedAction();
        else
            e->ignore();
        // Returning true consumes the event, so the view's own drag handling does not run.
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // The drop position is in viewport coordinates and becomes an integer point for indexAt
        // and columnAt.
        if (DragDrop(e->source(), e->mimeData(), target, e->position().toPoint()))
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    default:
        return QTabWidget::eventFilter(watched, event);
    }
}

bool PolledValuesPages::DragOver(QObject* source, const QMimeData* mime, QWidget* target) const
{
    // Only drags whose source is the tree object itself, landing on the list or the table, are
    // considered.
    if (source != &tree_ || (target != list_ && target != table_))
        return false;
    std::uint16_t id = 0;
    QString caption;
    if (!ReadPayload(mime, &id, &caption))
        return false;
    // The value dragged is the tree's selected node, a calculated value.
    const auto data = ConfigTree::DataOf(tree_.SelectedNode());
    // A missing node, a node of another kind or a node with another id refuses the drag, so a
    // payload that does not match the current selection is not accepted.
    return data && data->kind == nkCalc && data->itemId == id;
}

bool PolledValuesPages::DragDrop(QObject* source, const QMimeData* mime, QWidget* target, QPoint pos)
{
    // The same checks run again, so a drop cannot get past what DragOver refuses.
    if (!DragOver(source, mime, target))
        return false;
    std::uint16_t id = 0;
    QString caption;
    // Its result is not checked, since DragOver has just read the same payload successfully.
    ReadPayload(mime, &id, &caption);
    int index = -1;
    if (target == list_) {
        // row() is -1 below the last item, which turns into an append further down; a drop on row
        // 2 inserts before that row.
        index = list_->indexAt(pos).row();
    } else {
        const int column = table_->columnAt(pos.x());
        // Column 0 holds the times, so a drop there appends; a drop on table column 3 gives index
        // 2, before that value column.
        if (column >= 1)
            index = column - 1;
    }
    if (index < 0)
        index = EntryCount();
    return InsertEntry(index, id, caption);
}

bool PolledValuesPages::InsertEntry(int index, std::uint16_t itemId, const QString& caption)
{
    // Duplicates are found by caption text, not by item id.
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->text() == caption)
            return false; // listed already
    // With 3 entries, index 7 becomes 3 (append) and -2 becomes 0.
    index = std::clamp(index, 0, EntryCount());

    // The list entry, checked: its series is created and shown.
    updatingList_ = true;
    auto* item = new QListWidgetItem(caption);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    // The item id is also kept in the item under Qt::UserRole.
    item->setData(Qt::UserRole, int(itemId));
    list_->insertItem(index, item);
    updatingList_ = false;
    // Inserted at the same index as the list row, so entry i stays list row i, chart series i and
    // table column i+1.
    entries_.insert(entries_.begin() + index, Entry{itemId, true});
    chart_->InsertSeries(index, caption);

    // The table: the title of the time column at the first value, then the value's column
    // and, when there is none, the first data row.
    if (model_->ValueColumns() == 0) {
        // Happens only for the first value; RemoveEntry leaves no value columns once the last
        // entry goes, so the next insert sets it again.
        model_->SetTitle();
        // The title's width plus a column's; at least the width of a date and time.
        const QHeaderView* header = table_->horizontalHeader();
        const int title = header->fontMetrics().horizontalAdvance(QString::fromUtf8(PolledValuesModel::TimeTitle));
        const int sample = table_->fontMetrics().horizontalAdvance(
            model_->Texts().DateTimeText(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(" 00"));
        // Column 0 gets the larger of two widths: the title plus eight average characters, or the
        // current date and time text with " 00" appended.
        table_->setColumnWidth(0, std::max(title + header->fontMetrics().averageCharWidth() * 8, sample));
    }
    model_->InsertValueColumn(index, caption);
    // The new column's cells are empty in rows already there; EnsureDataRow adds the row the next
    // sample fills only when there is none.
    model_->EnsureDataRow();
    UpdateButtons();
    return true;
}

void PolledValuesPages::ListItemChanged(QListWidgetItem* item)
{
    if (updatingList_ || item == nullptr)
        return;
    const int index = list_->row(item);
    // Guards against an item not found in the list or past the end of entries_.
    if (index < 0 || index >= EntryCount())
        return;
    const bool checked = item->checkState() == Qt::Checked;
    Entry& e = entries_[std::size_t(index)];
    if (e.checked == checked)
        return; // another change than the check box
    e.checked = checked;
    // Only the series' visibility changes; AddPolledSample keeps sampling unchecked entries.
    chart_->SetSeriesVisible(index, checked);
}

void PolledValuesPages::ListItemDeleted(int index) { chart_->RemoveSeries(index); }

void PolledValuesPages::RemoveEntry(int index)
{
    // The column, series, list item and entry are all removed at the same index, keeping the rest
    // aligned.
    model_->RemoveValueColumn(index);
    ListItemDeleted(index);
    updatingList_ = true;
    // takeItem only detaches the item from the list, so it is deleted here; updatingList_ covers
    // signals raised meanwhile.
    delete list_->takeItem(index);
    updatingList_ = false;
    entries_.erase(entries_.begin() + index);
    if (entries_.empty())
        model_->RemoveDataRows();
}

void PolledValuesPages::DeleteItemClick()
{
    QListWidgetItem* item = list_->currentItem();
    // The list can have a current item with nothing selected; then nothing is deleted.
    if (item == nullptr || !item->isSelected())
        return;
    RemoveEntry(list_->row(item));
    UpdateButtons();
}

// Only the table is trimmed; list entries and chart series stay as they are.
void PolledValuesPages::ClearListClick() { model_->Clean(); }

void PolledValuesPages::AddPolledSample()
{
    if (entries_.empty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 epochMs = now.toMSecsSinceEpoch();
    // Adds the UTC offset so the table shows local wall-clock time, while the chart gets plain
    // epoch ms; at UTC+3 that adds 10 800 000 ms.
    const qint64 localMs = epochMs + qint64(now.offsetFromUtc()) * 1000;
    // sample_ is reused from tick to tick and resized to the current number of entries.
    sample_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint16_t id = entries_[i].itemId;
        tree_.SetCalcPolled(id, true); // listed values stay polled whether shown or not
        const float value = device_.GetItemValue(id).value;
        sample_[i] = value;
        chart_->AddPoint(int(i), epochMs, double(value));
    }
    // Values are in entry order, so value i lands in table column i+1.
    model_->AddSample(localMs, sample_.data(), sample_.size());
    chart_->Refresh();
    // Keeps the newest row in view.
    table_->scrollToBottom();
}

void PolledValuesPages::Clear()
{
    updatingList_ = true;
    // clear() runs under updatingList_ like every other list change made from code.
    list_->clear();
    updatingList_ = false;
    entries_.clear();
    chart_->Clear();
    model_->Clear();
    UpdateButtons();
}

void PolledValuesPages::ExcelClick()
{
    // Nothing is exported while the table has no value columns; the button is disabled then too.
    if (model_->ValueColumns() == 0)
        return;
    TableExportOptions options;
    options.serial = device_.GetDeviceInfo().ident.serial;
    options.folder = exportFolder_;
    // The export's progress fraction (0..1) is passed on through progressChanged as a float.
    options.progress = [this](double f) { emit progressChanged(float(f)); };
    emit progressShown(true);
    // The progress bar is shown only for the duration of this call; whatever the export returns is
    // kept for LastExport.
    lastExport_ = ExportTableToExcel(this, *model_, options);
    emit progressShown(false);
}

// "toExcel" is enabled only when the table has at least one value column.
void PolledValuesPages::UpdateButtons() { excelButton_->setEnabled(model_->ValueColumns() > 0); }

} // namespace vx4
