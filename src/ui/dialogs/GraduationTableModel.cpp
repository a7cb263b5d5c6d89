/*
 * A flat, read-only table model over a vector of row texts. SetRows replaces all rows inside a
 * model reset, so attached views reload at once, and data hands back the stored strings unchanged
 * along with alignment and the shading of the number column.
 */
#include "ui/dialogs/GraduationTableModel.h"

#include <QApplication>
#include <QPalette>

namespace vx4 {

void GraduationTableModel::SetRows(std::vector<GraduationRowText> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QString GraduationTableModel::HeaderText(int column)
{
    switch (column) {
    // Any column other than 0 and 1 gets "Ge".
    case 0: return QStringLiteral("№");
    case 1: return QStringLiteral("Gi");
    default: return QStringLiteral("Ge");
    }
}

int GraduationTableModel::rowCount(const QModelIndex& parent) const
{
    // Only the invisible root has rows; any valid parent has none, which keeps the model flat.
    return parent.isValid() ? 0 : int(rows_.size());
}

int GraduationTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant GraduationTableModel::data(const QModelIndex& index, int role) const
{
    // The row bound is checked, so an index that outlived a reset gives an empty value.
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const GraduationRowText& row = rows_[std::size_t(index.row())];
    if (role == Qt::DisplayRole) {
        // Column 0 is the number, 1 is Gi and any other column is Ge.
        const std::string& text = index.column() == 0 ? row.number : index.column() == 1 ? row.gi : row.ge;
        return QString::fromStdString(text);
    }
    if (role == Qt::TextAlignmentRole)
        return index.column() == 0 ? int(Qt::AlignCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
    // The number column is filled with the palette's button brush.
    if (role == Qt::BackgroundRole && index.column() == 0)
        return QApplication::palette().button(); // the fixed column
    return {};
}

QVariant GraduationTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return HeaderText(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags GraduationTableModel::flags(const QModelIndex& index) const
{
    // Cells can be selected but never edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace vx4
