// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/FailuresDialog.h"

#include "base/EscapeName.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString KindText(RunProblem::Kind kind)
{
    switch (kind) {
    case RunProblem::Kind::Failed: return FailuresDialog::tr("Not uploaded");
    case RunProblem::Kind::Skipped: return FailuresDialog::tr("Skipped");
    case RunProblem::Kind::NotListed: return FailuresDialog::tr("Not listed");
    case RunProblem::Kind::PageNotPublished: return FailuresDialog::tr("Not published");
    case RunProblem::Kind::NotRecorded: return FailuresDialog::tr("Not recorded");
    case RunProblem::Kind::NotDeleted: return FailuresDialog::tr("Not deleted");
    }
    return {};
}

} // namespace

FailuresDialog::FailuresDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Problems of the latest run"));
    table = new QTreeWidget(this);
    table->setRootIsDecorated(false);
    table->setColumnCount(3);
    table->setHeaderLabels({tr("What"), tr("File"), tr("Reason")});
    table->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addWidget(buttons);
    resize(640, 320);
}

void FailuresDialog::ShowProblems(const std::vector<RunProblem>& problems)
{
    table->clear();
    for (const RunProblem& problem : problems) {
        const QString path = problem.kind == RunProblem::Kind::PageNotPublished
                                 ? tr("the what's new page")
                                 : EscapeControlCharacters(problem.path);
        auto* row = new QTreeWidgetItem(
            {KindText(problem.kind), path, EscapeControlCharacters(problem.reason)});
        row->setToolTip(1, path);
        row->setToolTip(2, row->text(2));
        table->addTopLevelItem(row);
    }
}
