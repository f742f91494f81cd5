// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/FailuresDialog.h"

#include <QStyledItemDelegate>
#include <algorithm>

#include "base/EscapeName.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString KindText(RunProblem::Kind kind)
{
    switch (kind) {
    case RunProblem::Kind::Failed:
        return FailuresDialog::tr("Not uploaded");
    case RunProblem::Kind::Skipped:
        return FailuresDialog::tr("Skipped");
    case RunProblem::Kind::NotListed:
        return FailuresDialog::tr("Not listed");
    case RunProblem::Kind::PageNotPublished:
        return FailuresDialog::tr("Not published");
    case RunProblem::Kind::NotRecorded:
        return FailuresDialog::tr("Not recorded");
    case RunProblem::Kind::NotDeleted:
        return FailuresDialog::tr("Not deleted");
    }
    return {};
}

// The reason's cell as high as its text needs at the column's width, so that a long reason
// wraps into lines instead of being cut at the edge.
class WrappingDelegate : public QStyledItemDelegate {
public:
    explicit WrappingDelegate(QTreeWidget* tree) : QStyledItemDelegate(tree), tree_(tree) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize plain = QStyledItemDelegate::sizeHint(option, index);
        const int width = tree_->header()->sectionSize(index.column()) - 8;
        if (width <= 0)
            return plain;
        const QRect needed = option.fontMetrics.boundingRect(
            QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::AlignLeft,
            index.data(Qt::DisplayRole).toString());
        return QSize(plain.width(), std::max(plain.height(), needed.height() + 4));
    }

private:
    QTreeWidget* tree_;
};

} // namespace

FailuresDialog::FailuresDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Problems of the latest run"));
    table = new QTreeWidget(this);
    table->setRootIsDecorated(false);
    table->setColumnCount(3);
    table->setHeaderLabels({tr("What"), tr("File"), tr("Reason")});
    // The reason is the part that matters: it takes the room left and wraps, and the file
    // column may be narrowed by hand; both show their whole text on hovering.
    table->setWordWrap(true);
    table->setItemDelegateForColumn(2, new WrappingDelegate(table));
    table->setUniformRowHeights(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->header()->setStretchLastSection(true);
    table->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    table->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    // Rows take their height from the width their reason has now.
    connect(table->header(), &QHeaderView::sectionResized, table,
            [this] { table->doItemsLayout(); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addWidget(buttons);
    resize(760, 360);
}

void FailuresDialog::ShowProblems(const std::vector<RunProblem>& problems)
{
    table->clear();
    for (const RunProblem& problem : problems) {
        // A scan's line comes as the activity log showed it, escaped already.
        const QString path =
            problem.kind == RunProblem::Kind::PageNotPublished ? tr("the what's new page")
            : problem.kind == RunProblem::Kind::NotListed      ? problem.path
                                                          : EscapeControlCharacters(problem.path);
        auto* row = new QTreeWidgetItem(
            {KindText(problem.kind), path, EscapeControlCharacters(problem.reason)});
        row->setToolTip(1, path);
        row->setToolTip(2, row->text(2));
        table->addTopLevelItem(row);
    }
    table->resizeColumnToContents(1);
    // A long path leaves the reason a third of the width at least.
    table->setColumnWidth(1, std::min(table->columnWidth(1), width() / 3));
}
