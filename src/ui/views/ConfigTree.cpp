/*
 * Shows the device's read configuration as a one-column tree. There is a root named after the
 * serial, groups for systems, calculated values, constants and events, and one leaf per item; each
 * node's kind and item number are kept in item data roles. BuildTree fills the tree from one
 * configuration snapshot and records the checksum and item count that CheckConfiguration compares
 * later. Selecting, expanding or collapsing a node hands it to the attached editor, or refreshes
 * the polling marks directly. Those marks ask the device object to poll only the calculated values
 * whose leaves are visible. A delegate colours rows while they are drawn, and calculated leaves
 * can be dragged out as MIME data.
 */
#include "ui/views/ConfigTree.h"

#include "common/FormatForDevice.h"
#include "device/Device.h"
#include "link/Frames.h"
#include "options/OptionList.h"
#include "ui/views/NodeEditor.h"
#include "ui/views/TreeIcons.h"

#include <QPainter>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace vx4 {

namespace {

// Item roles holding a node's data record; a node without one has no KindRole value.
constexpr int KindRole = Qt::UserRole + 1;
// IdRole holds the 16-bit item number as an int. IconRole holds an index into icons_, so that
// IconOf can report which icon a node shows.
constexpr int IdRole = Qt::UserRole + 2;
constexpr int IconRole = Qt::UserRole + 3;

// The item name padded with spaces on the right to 7 characters.
QString PaddedName(const QString& name)
{
    // For example, "Temp" becomes "Temp   ". Names of 7 characters or more are kept whole, not
    // cut.
    return name.size() >= 7 ? name : name.leftJustified(7, QLatin1Char(' '));
}

// Only kind and id are written; the icon is set apart by SetIcon. A node that has passed through
// here is one that DataOf reports.
void SetData(QTreeWidgetItem* node, const NodeData& data)
{
    node->setData(0, KindRole, data.kind);
    node->setData(0, IdRole, int(data.itemId));
}

} // namespace

// Lets the tree colour each node as it is drawn.
class ConfigTreeDelegate : public QStyledItemDelegate {
public:
    // The delegate is parented to the tree, so it is deleted with the tree.
    explicit ConfigTreeDelegate(ConfigTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // DrawItem runs after the base has filled in text and palette, so it can override the
        // background and text colours. It is called for each row painted.
        tree_->DrawItem(option, index);
    }

private:
    ConfigTree* tree_;
};

ConfigTree::ConfigTree(QWidget* parent, Device& device, Connection& conn, OptionBank& constBank,
                       OptionBank& calcBank, bool& pollingPaused, int& pollState)
    : QTreeWidget(parent), device_(device), conn_(conn), constBank_(constBank), calcBank_(calcBank),
      pollingPaused_(pollingPaused), pollState_(pollState)
{
    setObjectName(QStringLiteral("TreeView1"));
    setColumnCount(1);
    setHeaderHidden(true);
    setIndentation(19);
    setIconSize(QSize(16, 16));
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setItemDelegate(new ConfigTreeDelegate(this));
    // icons_ is filled by index from TreeIconAt. SetIcon relies on these indices and falls back to
    // iconDefault outside them.
    for (int i = 0; i < int(icons_.size()); ++i)
        icons_[std::size_t(i)] = TreeIconAt(i);

    // Only the new current item matters; the previous one is ignored.
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { TreeChange(current); });
    connect(this, &QTreeWidget::itemExpanded, this, &ConfigTree::TreeExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &ConfigTree::TreeCollapsed);
}

ConfigTree::~ConfigTree()
{
    // Deleting the nodes must not reach the editor; an editor that outlives the tree must
    // not reach it either.
    blockSignals(true);
    if (editor_ != nullptr)
        editor_->TreeDestroyed();
}

// Returns nothing for a null node, or for a node created without a record, such as a group whose
// text matched no known prefix. The id is read back truncated to 16 bits.
std::optional<NodeData> ConfigTree::DataOf(const QTreeWidgetItem* node)
{
    if (node == nullptr)
        return std::nullopt;
    const QVariant kind = node->data(0, KindRole);
    if (!kind.isValid())
        return std::nullopt;
    return NodeData{kind.toInt(), std::uint16_t(node->data(0, IdRole).toInt())};
}

int ConfigTree::IconOf(const QTreeWidgetItem* node)
{
    // A null node gives -1. A node never given an icon has no IconRole value, which reads as 0.
    return node == nullptr ? -1 : node->data(0, IconRole).toInt();
}

void ConfigTree::SetIcon(QTreeWidgetItem* node, int icon)
{
    // Any out-of-range index is replaced, so IconRole always holds an index that icons_ can serve.
    if (icon < 0 || icon >= int(icons_.size()))
        icon = iconDefault;
    node->setData(0, IconRole, icon);
    node->setIcon(0, icons_[std::size_t(icon)]);
}

// Only the ancestors are checked, not the node's own expansion. A top-level node is always shown.
bool ConfigTree::IsShown(const QTreeWidgetItem* node)
{
    if (node == nullptr)
        return false;
    for (const QTreeWidgetItem* p = node->parent(); p != nullptr; p = p->parent())
        if (!p->isExpanded())
            return false;
    return true;
}

void ConfigTree::ClearNodes()
{
    // Silently: the editor is refilled once the new root is shown.
    const bool was = blockSignals(true);
    // clear() deletes every item, so lastNode_ would dangle and is reset. polledMarks_ forgets its
    // entries here without any call to the device object.
    clear();
    blockSignals(was);
    lastNode_ = nullptr;
    polledMarks_.clear();
}

int ConfigTree::BuildTree()
{
    // When no configuration has been read, the old tree stays as it is and -1 is returned.
    if (!device_.IsConfigReady())
        return -1;

    // This is emitted while the old nodes still exist; they are deleted just after.
    emit aboutToClear();
    ClearNodes();

    // One copy of the whole configuration instead of a look-up per item number; the
    // look-up below follows the device object's own search order (each system's calculated
    // values, then its constants, then the device's constants, then the events), so item
    // number i resolves to the same item GetNodeInfo(i) would give.
    const ConfigSnapshot snap = device_.GetConfigSnapshot();
    const DeviceInfo& info = snap.info;
    // These two values are what CheckConfiguration later compares against the device's current
    // ones.
    savedChecksum_ = info.checksum;
    savedItemCount_ = info.itemCount;

    std::unordered_map<std::uint16_t, const NodeInfo*> byId;
    // Capacity is the capped item count plus a little slack for the map.
    byId.reserve(std::size_t(std::min(info.itemCount, ConfigSummary::MaxItemCount)) + 16);
    // emplace keeps the first entry for a repeated id. The call order that follows therefore
    // decides which item wins, matching the device object's search order.
    const auto index = [&byId](const std::vector<NodeInfo>& items) {
        for (const NodeInfo& n : items)
            if (n.kind != ITEM_NONE)
                byId.emplace(n.id, &n);
    };
    for (const SystemSnapshot& s : snap.systems) {
        index(s.calcs);
        index(s.consts);
    }
    index(snap.deviceConsts);
    index(snap.events);

    // For example, serial 1234 gives the root "VX4 №1234".
    auto* root = new QTreeWidgetItem(this, QStringList(QStringLiteral("VX4 №") + QString::number(info.ident.serial)));
    SetData(root, NodeData{nkDevice, 0});
    SetIcon(root, iconDefault);
    root->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    emit progressShown(true);
    const QString space = QStringLiteral(" ");
    // Ids run from 1 to the capped count. Numbers missing from the snapshot are skipped, and so
    // are items of any other kind.
    const std::uint32_t count = std::min(info.itemCount, ConfigSummary::MaxItemCount); // identifiers are 16-bit
    for (std::uint32_t i = 1; i <= count; ++i) {
        const auto found = byId.find(std::uint16_t(i));
        if (found == byId.end())
            continue;
        const NodeInfo& item = *found->second;

        NodeData data{nkDevice, item.id};
        QString path;
        int systemNo = 0;
        int icon = iconDefault;
        if (item.kind == ITEM_CONST) {
            data.kind = nkConst;
            path = QStringLiteral("Const");
            // data[0] holds the item's system number for constants and calculated values. A value
            // of 0 leaves the item under a top-level "Const" or "Calc" group.
            systemNo = item.data[0];
            // rfind(..., 0) == 0 is a prefix test. For example, "devK" gets the
            // transducer-constant icon.
            icon = item.name.rfind("dev", 0) == 0 ? iconTransducerConst : iconConst;
        } else if (item.kind == ITEM_EVENT) {
            data.kind = nkEvent;
            path = QStringLiteral("Event");
            // The group id is read from data bytes 6–7. A value of 0 or 1 leaves the event
            // directly under "Event"; 3 gives "Event/GEID 3".
            const std::uint16_t geid = GetU16(item.data.data() + 6);
            if (geid > 1)
                path += QStringLiteral("/GEID ") + QString::number(geid);
            icon = iconEvent;
        } else if (item.kind == ITEM_CALC) {
            data.kind = nkCalc;
            path = QStringLiteral("Calc");
            systemNo = item.data[0];
            icon = iconCalc;
        } else {
            continue;
        }
        if (systemNo > 0) {
            // The system's number as one character ('0' + number), then its name when the
            // device reports systems.
            QString prefix = QStringLiteral("Система №") + QChar(char16_t(u'0' + systemNo));
            if (info.systemCount != 0) {
                prefix += space;
                // If the device reports systems but has no name for this number, the prefix ends
                // with the space alone.
                if (systemNo <= int(info.systemNames.size()))
                    prefix += QString::fromStdString(info.systemNames[std::size_t(systemNo - 1)]);
            }
            path = prefix + QLatin1Char('/') + path;
        }

        // The leaf starts with a one-space label, which SetNodeTextFrom replaces at once. A null
        // result happens only when there is no root, and it ends the build.
        QTreeWidgetItem* leaf = AddItemNode(path, space, data, icon);
        if (leaf == nullptr)
            break;
        SetNodeTextFrom(leaf, item);
        // The fraction is item number over item count; for example, item 50 of 200 gives 0.25. A
        // count of 0 never reaches this line, because the loop does not run.
        emit progressChanged(float(i) / float(info.itemCount));
    }
    emit progressShown(false);

    // Expanding the root selects it and shows the device information.
    {
        // Signals are blocked so that itemExpanded does not fire here. TreeExpanded is then called
        // once, directly, to select the root and show it.
        const bool was = blockSignals(true);
        root->setExpanded(true);
        blockSignals(was);
    }
    TreeExpanded(root);
    return 0;
}

QTreeWidgetItem* ConfigTree::AddItemNode(const QString& path, const QString& leafText, const NodeData& data,
                                         int icon)
{
    // Walks from the root one '/'-separated segment at a time, reusing a child whose text matches
    // exactly and creating one otherwise. For example, "Система №1/Calc" leads to root → "Система
    // №1" → "Calc".
    QTreeWidgetItem* current = Root();
    if (current == nullptr)
        return nullptr;

    qsizetype start = 0;
    // The loop ends after the last segment, once start passes the end, or at an empty segment. An
    // empty path puts the leaf directly under the root, and "a//b" puts it under "a".
    while (start <= path.size()) {
        qsizetype end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        const QStringView segment = QStringView(path).mid(start, end - start);
        if (segment.isEmpty())
            break;

        QTreeWidgetItem* next = nullptr;
        for (int c = 0, n = current->childCount(); c < n; ++c) {
            QTreeWidgetItem* child = current->child(c);
            if (child->text(0) == segment) {
                next = child;
                break;
            }
        }
        if (next == nullptr) {
            next = new QTreeWidgetItem(current, QStringList(segment.toString()));
            next->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // The group's kind and icon are chosen by the segment's prefix. A segment matching
            // none of the prefixes gets the default icon and no record.
            int groupIcon = iconDefault;
            if (segment.startsWith(QLatin1String("Calc"))) {
                SetData(next, NodeData{nkCalcGroup, 0});
                groupIcon = iconCalcGroup;
            } else if (segment.startsWith(QLatin1String("Const"))) {
                SetData(next, NodeData{nkConstGroup, 0});
                groupIcon = iconConstGroup;
            } else if (segment.startsWith(QStringLiteral("Система"))) {
                SetData(next, NodeData{nkSystem, 0});
                groupIcon = iconSystem;
            } else if (segment.startsWith(QLatin1String("Event"))) {
                SetData(next, NodeData{nkEventGroup, 0});
                groupIcon = iconEventGroup;
            } else if (segment.startsWith(QLatin1String("GEID"))) {
                SetData(next, NodeData{nkGeidGroup, 0});
                groupIcon = iconEventGroup;
            }
            SetIcon(next, groupIcon);
        }
        current = next;
        start = end + 1;
    }

    // A new leaf is created every time, even when a sibling has the same text.
    auto* leaf = new QTreeWidgetItem(current, QStringList(leafText));
    SetData(leaf, data);
    SetIcon(leaf, icon);
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (data.kind == nkCalc)
        flags |= Qt::ItemIsDragEnabled; // only calculated values go onto the chart
    leaf->setFlags(flags);
    return leaf;
}

void ConfigTree::SetNodeText(QTreeWidgetItem* node)
{
    const auto data = DataOf(node);
    // Only item leaves are relabelled; the root and group nodes are left alone.
    if (!data || (data->kind != nkEvent && data->kind != nkConst && data->kind != nkCalc))
        return;
    // A fresh look-up, unlike the snapshot BuildTree uses, so the label reflects the device
    // object's current data.
    const NodeInfo info = device_.GetNodeInfo(data->itemId);
    if (info.kind == ITEM_NONE)
        return; // the item is gone; the label stays until the next rebuild
    SetNodeTextFrom(node, info);
}

void ConfigTree::SetNodeTextFrom(QTreeWidgetItem* node, const NodeInfo& info)
{
    const auto data = DataOf(node);
    if (!data)
        return;
    const QString name = QString::fromStdString(info.name);
    switch (data->kind) {
    case nkEvent:
        // The mask is taken from data bytes 8–11 as 8 upper-case hex digits, and the code from
        // bytes 12–15 in decimal. For example, name "Ev", mask 255 and code 7 give "Ev     : Mask:
        // 0x000000FF, Code: 7".
        node->setText(0, PaddedName(name) + QStringLiteral(": Mask: 0x") +
                             QStringLiteral("%1").arg(GetU32(info.data.data() + 8), 8, 16, QLatin1Char('0')).toUpper() +
                             QStringLiteral(", Code: ") + QString::number(GetU32(info.data.data() + 12)));
        break;
    case nkConst: {
        // The value is a float at data offset 7. OptionLabel may give it a text from the constants
        // bank; if not, FormatValue6 prints the number. For example, "K" becomes "K      = "
        // followed by that text.
        const float value = GetF32(info.data.data() + 7);
        std::string label = OptionLabel(constBank_, info.name, value);
        if (label.empty())
            label = FormatValue6(double(value));
        node->setText(0, PaddedName(name) + QStringLiteral("= ") + QString::fromStdString(label));
        break;
    }
    case nkCalc:
        node->setText(0, name);
        break;
    default:
        break;
    }
}

QTreeWidgetItem* ConfigTree::FindNodeById(QTreeWidgetItem* start, std::uint16_t id) const
{
    if (start == nullptr)
        start = Root();
    if (start == nullptr)
        return nullptr;
    // The iterator starts at start and runs on through the rest of the tree in display order, not
    // only start's subtree. The first matching item leaf is returned, and group nodes never match.
    for (QTreeWidgetItemIterator it(start); *it != nullptr; ++it) {
        const auto data = DataOf(*it);
        if (data && data->itemId == id &&
            (data->kind == nkEvent || data->kind == nkConst || data->kind == nkCalc))
            return *it;
    }
    return nullptr;
}

int ConfigTree::CheckConfiguration()
{
    const DeviceInfo info = device_.GetDeviceInfo();
    // Returns 0 when the checksum and item count both equal those saved by the last BuildTree, and
    // -1 otherwise.
    return info.checksum == savedChecksum_ && info.itemCount == savedItemCount_ ? 0 : -1;
}

void ConfigTree::ShowNode(QTreeWidgetItem* node)
{
    if (editor_ != nullptr)
        editor_->ShowNode(node); // refreshes the polling marks at its end
    else
        RefreshPollingMarks();
}

void ConfigTree::TreeChange(QTreeWidgetItem* node)
{
    // When TreeExpanded or TreeCollapsed has already shown the node, lastNode_ equals it and the
    // node is not shown twice. nodeSelected is emitted in every case.
    if (node != lastNode_)
        ShowNode(node);
    lastNode_ = node;
    emit nodeSelected(node);
}

void ConfigTree::TreeExpanded(QTreeWidgetItem* node)
{
    lastNode_ = node;
    setCurrentItem(node); // TreeChange finds lastNode_ equal and does not show it again
    // ShowNode runs even if the node was already current, so expanding always refreshes the view
    // and the marks.
    ShowNode(node);
}

void ConfigTree::TreeCollapsed(QTreeWidgetItem* node)
{
    lastNode_ = node;
    setCurrentItem(node);
    // Collapsing reaches the polling marks through ShowNode, and those marks unmark the calculated
    // leaves that are now hidden.
    ShowNode(node);
}

void ConfigTree::DrawItem(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    const QVariant kind = index.data(KindRole);
    if (!kind.isValid())
        return;
    // The test is on the drawn label. Constants whose name starts with "dev" get a cyan
    // background.
    if (kind.toInt() == nkConst && option->text.startsWith(QLatin1String("dev"))) {
        option->backgroundBrush = QColor(0, 255, 255);
    } else if (kind.toInt() == nkCalc) {
        const auto id = std::uint16_t(index.data(IdRole).toInt());
        // The value is looked up on each paint of a calculated row. A non-zero status gives a red
        // row with white text, selected or not.
        if (device_.GetItemValue(id).status != 0) {
            option->backgroundBrush = QColor(255, 0, 0);
            option->palette.setColor(QPalette::Text, Qt::white);
            option->palette.setColor(QPalette::HighlightedText, Qt::white);
        }
    }
}

void ConfigTree::MarkPolled(std::uint16_t id, bool on)
{
    // A new id is stored as false, so a first call with on == false changes nothing. The device
    // object is called only when a mark actually flips.
    auto [it, inserted] = polledMarks_.try_emplace(id, false);
    if (it->second == on)
        return;
    it->second = on;
    device_.SetItemPolled(id, on);
}

void ConfigTree::SetCalcPolled(std::uint16_t id, bool on)
{
    // Unlike MarkPolled, this always stores the mark and calls the device, even when nothing
    // changes.
    polledMarks_[id] = on;
    device_.SetItemPolled(id, on);
}

void ConfigTree::RefreshMarks(QTreeWidgetItem* node, bool shown)
{
    const auto data = DataOf(node);
    if (data && data->kind == nkCalc)
        MarkPolled(data->itemId, shown);
    // Children count as shown only if this node is shown and expanded. The recursion therefore
    // unmarks every calculated leaf under a collapsed branch, at any depth.
    const bool childrenShown = shown && node->isExpanded();
    for (int c = 0, n = node->childCount(); c < n; ++c)
        RefreshMarks(node->child(c), childrenShown);
}

void ConfigTree::RefreshPollingMarks()
{
    // Each top-level item is treated as shown. Visibility below it is decided by the expansion
    // state alone.
    for (int i = 0, n = topLevelItemCount(); i < n; ++i)
        RefreshMarks(topLevelItem(i), true);
}

void ConfigTree::RefreshCalcGroup(QTreeWidgetItem* group)
{
    // Leaves are marked only when the group itself is visible and open. Editor rows are updated
    // only while the group is both current and expanded.
    const bool childrenShown = IsShown(group) && group->isExpanded();
    const bool groupSelected = currentItem() == group && group->isExpanded();
    for (int c = 0; c < group->childCount(); ++c) {
        QTreeWidgetItem* child = group->child(c);
        const auto data = DataOf(child);
        if (!data)
            continue;
        if (child == currentItem() && editor_ != nullptr)
            editor_->ShowNode(child);
        if (groupSelected && data->kind == nkCalc && editor_ != nullptr)
            editor_->UpdateCalcRow(child);
        if (childrenShown && data->kind == nkCalc) {
            // A configuration read by the device object forgets every mark; keep the
            // shown values marked even when that read did not change the configuration.
            device_.SetItemPolled(data->itemId, true);
            polledMarks_[data->itemId] = true;
            // A status change only sets a flag. RefreshCalcValues repaints the viewport once,
            // after every group has been visited.
            if (device_.ItemStatusChanged(data->itemId))
                treeNeedsRepaint_ = true;
        }
    }
}

void ConfigTree::RefreshCalcValues()
{
    // The editor's handler state is switched off for the refresh and set back afterwards to
    // whatever it was before.
    const bool attached = editor_ != nullptr && editor_->HandlersAttached();
    if (editor_ != nullptr)
        editor_->SetHandlersAttached(false);

    if (QTreeWidgetItem* root = Root()) {
        bool started = false;
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem* node = root->child(c);
            // Root children before the first system node are skipped. From that node on, the first
            // calculated-values group of each root child is refreshed.
            if (!started) {
                const auto data = DataOf(node);
                if (!data || data->kind != nkSystem)
                    continue;
                started = true;
            }
            for (int g = 0; g < node->childCount(); ++g) {
                const auto data = DataOf(node->child(g));
                if (data && data->kind == nkCalcGroup) {
                    RefreshCalcGroup(node->child(g));
                    break;
                }
            }
        }
        if (treeNeedsRepaint_) {
            treeNeedsRepaint_ = false;
            viewport()->update();
        }
    }

    if (editor_ != nullptr)
        editor_->SetHandlersAttached(attached);
}

QStringList ConfigTree::mimeTypes() const
{
    return QStringList(QString::fromLatin1(CalcMimeType));
}

QMimeData* ConfigTree::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    // Returning null means no drag starts. Only a single calculated leaf can be dragged.
    if (items.size() != 1)
        return nullptr;
    const auto data = DataOf(items.front());
    if (!data || data->kind != nkCalc)
        return nullptr;
    const NodeInfo info = device_.GetNodeInfo(data->itemId);
    // The caption is the item's system number followed by the leaf label; for example, system 2
    // and "Flow" give "2Flow". The MIME payload is "<id>\n<caption>" in UTF-8.
    const QString caption = QString::number(info.data[0]) + items.front()->text(0);
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(CalcMimeType),
                  (QString::number(data->itemId) + QLatin1Char('\n') + caption).toUtf8());
    mime->setText(caption);
    return mime;
}

const char* const ConfigTree::EmptyHint = "F11 — начать опрос";

void ConfigTree::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    // The base paints first. The hint appears only on an empty tree, inset 8 pixels, in the
    // disabled text colour.
    if (topLevelItemCount() != 0) return;
    // The empty tree says how to fill it.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromUtf8(EmptyHint));
}

} // namespace vx4
