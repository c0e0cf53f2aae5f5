#pragma once

#include "sheet/Sheet.h"

#include <QAbstractItemModel>

#include <cstddef>
#include <string>
#include <vector>

namespace rfd::app {

// The review's groups as a tree: a row per group (its `fundir` ticked in the first column, its
// `juntar` in "Juntar a" where it may join another), its records below, the one that stays
// ticked. The view asks only for the rows it draws, and every change of the rows shown comes as
// one reset, so that neither a view nor the accessibility layer walks them one by one.
class ReviewModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { GroupColumn, KindColumn, CountColumn, JoinColumn, SimilarityColumn,
                  CodigoColumn, NomeColumn, CnpjColumn, IeColumn, ColumnCount };
    // On a record's cell: true where it differs from the kept record's.
    static constexpr int DiffersRole = Qt::UserRole + 1;

    explicit ReviewModel(QObject* parent = nullptr);

    void setGroups(std::vector<sheet::ReviewGroup> groups);
    const std::vector<sheet::ReviewGroup>& groups() const { return groups_; }
    // The review as it stands, as a run by its sheet would read it.
    sheet::Plan plan() const { return sheet::plan(groups_); }
    // The review as a sheet, header first (sheet::rowsOf), for the file.
    std::vector<std::vector<std::string>> sheetRows() const { return sheet::rowsOf(groups_); }

    // Shows only the groups of one kind (sheet::kindOf); empty shows all.
    void setKindFilter(const std::string& kind);
    // Ticks or unticks `fundir` of every group shown.
    void setAllMerge(bool merge);
    void setMerge(std::size_t group, bool merge);
    void setJoin(std::size_t group, bool join);
    void setKept(std::size_t group, std::size_t record);

    std::size_t mergeTicked() const { return mergeTicked_; }
    std::size_t joinTicked() const { return joinTicked_; }
    // The group a row stands for or lies in; SIZE_MAX for none.
    std::size_t groupOf(const QModelIndex& index) const;
    // The row of a group, or of one of its records, among those shown; invalid when it is not shown.
    QModelIndex indexOf(std::size_t group, int column = GroupColumn) const;
    QModelIndex indexOf(std::size_t group, std::size_t record, int column) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void ticksChanged();

private:
    QVariant groupData(std::size_t g, int column, int role) const;
    QVariant recordData(std::size_t g, std::size_t r, int column, int role) const;
    bool differs(std::size_t g, std::size_t r, int column) const;
    void showKind();
    void groupChanged(std::size_t g, bool withRecords);

    std::vector<sheet::ReviewGroup> groups_;
    std::vector<std::string> kinds_;   // sheet::kindOf of each group
    std::string filter_;
    std::vector<std::size_t> shown_;   // groups shown, in order
    std::vector<int> rowOf_;           // each group's row among them, -1 when hidden
    std::size_t mergeTicked_ = 0, joinTicked_ = 0;
};

} // namespace rfd::app
