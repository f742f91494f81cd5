// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "app/RunSummary.h"

#include <QDialog>
#include <vector>

class QTreeWidget;

// Every problem of the latest run, each with its reason, in a window of its own that stays
// open beside the main window.
class FailuresDialog : public QDialog {
    Q_OBJECT
public:
    explicit FailuresDialog(QWidget* parent = nullptr);

    void ShowProblems(const std::vector<RunProblem>& problems);

    QTreeWidget* table = nullptr;
};
