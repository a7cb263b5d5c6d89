/*
 * A table model of polled samples. Column 0 holds the sample time and each later column holds one
 * polled value. times_ holds one time per filled row, and filled_ counts those rows. rows_ is
 * normally filled_ + 1, because the last row stays empty for the next sample. Each Column keeps
 * values only from its row first onward, so a column inserted during polling shows blanks above
 * its first sample. AddSample fills the last row and then appends a new empty one.
 * TruncateSamples, Clean and RemoveDataRows shrink the stored samples.
 */
#include "ui/views/PolledValuesModel.h"

#include <algorithm>

namespace vx4 {

PolledValuesModel::PolledValuesModel(QObject* parent) : QAbstractTableModel(parent), texts_(SampleTexts::Current())
{
}

// rows_ counts the shown rows, including the empty one; filled_ counts only rows holding a sample.
int PolledValuesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_); }

int PolledValuesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1 + int(columns_.size());
}

QVariant PolledValuesModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return CellText(index.row(), index.column());
}

QVariant PolledValuesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Rows are numbered from 1 in the vertical header.
    if (orientation == Qt::Vertical)
        return section + 1;
    return CellText(-1, section);
}

bool PolledValuesModel::SampleTime(std::size_t row, qint64* localMs) const
{
    if (row >= filled_)
        return false;
    *localMs = times_[row];
    return true;
}

bool PolledValuesModel::SampleValue(std::size_t row, int valueColumn, float* value) const
{
    if (row >= filled_ || valueColumn < 0 || valueColumn >= int(columns_.size()))
        return false;
    const Column& c = columns_[std::size_t(valueColumn)];
    // A row before the column existed, or past its last value, has no value and shows blank.
    if (row < c.first || row - c.first >= c.values.size())
        return false;
    *value = c.values[row - c.first];
    return true;
}

QString PolledValuesModel::CellText(int row, int column) const
{
    // Column 0 is the time, so valid columns run from 0 to columns_.size() inclusive.
    if (column < 0 || column > int(columns_.size()))
        return {};
    if (row < 0) {
        if (column == 0)
            return titled_ ? QString::fromUtf8(TimeTitle) : QString();
        return columns_[std::size_t(column - 1)].caption;
    }
    if (column == 0) {
        qint64 t;
        return SampleTime(std::size_t(row), &t) ? texts_.DateTimeText(t) : QString();
    }
    float v;
    return SampleValue(std::size_t(row), column - 1, &v) ? texts_.ValueText(v) : QString();
}

void PolledValuesModel::RowTexts(int row, std::vector<std::string>& cells) const
{
    const std::size_t n = 1 + columns_.size();
    cells.resize(n);
    if (row < 0) {
        for (std::size_t c = 0; c < n; ++c)
            cells[c] = CellText(-1, int(c)).toStdString();
        return;
    }
    // The strings are cleared and then appended to, so their buffers are reused from row to row.
    for (std::string& s : cells)
        s.clear();
    const auto r = std::size_t(row);
    qint64 t;
    if (SampleTime(r, &t))
        texts_.AppendDateTimeText(t, cells[0]);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        float v;
        if (SampleValue(r, int(c), &v))
            texts_.AppendValueText(v, cells[c + 1]);
    }
}

void PolledValuesModel::SetTexts(const SampleTexts& texts)
{
    beginResetModel();
    texts_ = texts;
    endResetModel();
}

void PolledValuesModel::SetTitle()
{
    if (titled_)
        return;
    titled_ = true;
    // The header is signalled only the first time, since later calls return early.
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void PolledValuesModel::InsertValueColumn(int index, const QString& caption)
{
    index = std::clamp(index, 0, int(columns_.size()));
    // Value column index sits at model column index + 1, behind the time column.
    beginInsertColumns({}, index + 1, index + 1);
    Column c;
    c.caption = caption;
    // The column's first value is the next sample, so every row already filled stays blank in it.
    c.first = filled_;
    columns_.insert(columns_.begin() + index, std::move(c));
    endInsertColumns();
}

void PolledValuesModel::RemoveValueColumn(int index)
{
    if (index < 0 || index >= int(columns_.size()))
        return;
    beginRemoveColumns({}, index + 1, index + 1);
    columns_.erase(columns_.begin() + index);
    endRemoveColumns();
}

void PolledValuesModel::EnsureDataRow()
{
    if (rows_ > 0)
        return;
    beginInsertRows({}, 0, 0);
    rows_ = 1;
    endInsertRows();
}

void PolledValuesModel::SetValue(Column& c, std::size_t row, float v)
{
    // For an empty column, first moves to the row being written. A row further on than one past
    // the end is ignored.
    if (c.values.empty())
        c.first = row;
    if (row >= c.first && row - c.first < c.values.size())
        c.values[row - c.first] = v;
    else if (row == c.first + c.values.size())
        c.values.push_back(v);
    // Rows are written in order and a column only ever starts empty, so no gap can arise.
}

void PolledValuesModel::AddSample(qint64 localMs, const float* values, std::size_t count)
{
    EnsureDataRow();
    // Normally row == filled_, as with rows_ 3 and filled_ 2: the time is appended and filled_
    // becomes 3. After Clean, rows_ 1 and filled_ 1: row 0's sample is overwritten.
    const std::size_t row = rows_ - 1; // the last row, normally the empty one
    if (row < filled_) {
        times_[row] = localMs;
    } else {
        times_.push_back(localMs);
        filled_ = row + 1;
    }
    // Extra values beyond the columns are dropped. Missing values leave the column's cell blank.
    for (std::size_t i = 0; i < columns_.size() && i < count; ++i)
        SetValue(columns_[i], row, values[i]);
    emit dataChanged(index(int(row), 0), index(int(row), int(columns_.size())));

    // A new empty row is added for the next sample.
    beginInsertRows({}, int(rows_), int(rows_));
    ++rows_;
    endInsertRows();
}

void PolledValuesModel::TruncateSamples(std::size_t rows)
{
    if (filled_ <= rows)
        return;
    times_.resize(rows);
    times_.shrink_to_fit();
    for (Column& c : columns_) {
        // A column that starts at or after the cut loses every value, and first moves to the cut.
        if (c.first >= rows) {
            c.values.clear();
            c.first = rows;
        } else if (c.values.size() > rows - c.first) {
            c.values.resize(rows - c.first);
        }
        c.values.shrink_to_fit();
    }
    filled_ = rows;
}

void PolledValuesModel::Clean()
{
    if (rows_ <= 1)
        return;
    // Clean keeps row 0 and its sample. The next AddSample overwrites that sample and adds one
    // row.
    beginRemoveRows({}, 1, int(rows_) - 1);
    rows_ = 1;
    TruncateSamples(1);
    endRemoveRows();
}

void PolledValuesModel::RemoveDataRows()
{
    if (rows_ == 0)
        return;
    beginRemoveRows({}, 0, int(rows_) - 1);
    // Even the empty row goes. The next AddSample recreates it through EnsureDataRow.
    rows_ = 0;
    TruncateSamples(0);
    endRemoveRows();
}

void PolledValuesModel::Clear()
{
    beginResetModel();
    // Unlike Clean, this also drops the value columns.
    columns_.clear();
    times_.clear();
    times_.shrink_to_fit();
    rows_ = 0;
    filled_ = 0;
    endResetModel();
}

} // namespace vx4
