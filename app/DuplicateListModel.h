#pragma once

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace rfd::app {

// The duplicate list as ListBox1 shows it. Each line becomes text only when the view or the
// accessibility layer asks for that row, and a new list replaces the old one in one reset: an
// accessibility client hears of one change, not of 37,500 rows, and reads the rows it wants.
class DuplicateListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void setLines(std::vector<std::string> lines);
    const std::vector<std::string>& lines() const { return lines_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<std::string> lines_;
};

} // namespace rfd::app
