#pragma once
// NodeEditor: what the configuration tree asks of the editor that shows its current node.
// The tree knows only this; the value editor implements it and registers itself with the
// tree (ConfigTree::SetEditor).

class QTreeWidgetItem;

namespace vx4 {

class NodeEditor {
public:
    // Shows the node's values; refreshes the tree's polling marks at its end.
    virtual void ShowNode(QTreeWidgetItem* node) = 0;
    // Updates the row of one calculated value shown with its group.
    virtual void UpdateCalcRow(QTreeWidgetItem* node) = 0;
    // The tree is going: the editor must not reach it any more.
    virtual void TreeDestroyed() = 0;
    // Whether the editor reacts to its cells changing (off while the tree refreshes them).
    virtual bool HandlersAttached() const = 0;
    virtual void SetHandlersAttached(bool on) = 0;

protected:
    ~NodeEditor() = default;
};

} // namespace vx4
