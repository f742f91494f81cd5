// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QFile>
#include <QString>
#include <functional>
#include <memory>

class ActivityView;

// A line whose outside parts are in their shown form already, because one of them is a name
// with no text form (its bytes are not UTF-8, written out by EscapeNameBytes). The log takes it
// as it is: escaping it again would double the backslashes of those bytes.
struct ShownLine {
    QString text;
};

// The one way out for the program's activity: every line goes to the view (the window's list,
// or standard output for a publish without a window) and to the log file, shown the same way
// in both. The log makes each line safe to show, once: one line end at its end is taken off,
// then every control character becomes visible as EscapeControlCharacters writes it, so a name
// or a server's words can neither start a line of their own nor move the cursor. Callers hand
// in the plain text, names and replies as they are.
class ActivityLog {
public:
    // logFilePath is asked before each line that would go to the file: the path while the
    // log file is wanted, an empty text while it is not.
    explicit ActivityLog(std::function<QString()> logFilePath);
    ~ActivityLog();
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // How a text shows as a line: one line end off, control characters escaped.
    static QString Shown(const QString& text);

    // Without a view the lines reach only the log file.
    void SetView(ActivityView* view) { view_ = view; }
    ActivityView* View() const { return view_; }

    // A line in the view and the file. Returns it as it was shown.
    QString Line(const QString& text);
    QString Line(const ShownLine& line);
    // A line that tells of a failure, which the view keeps in sight.
    QString Failure(const QString& text);
    QString Failure(const ShownLine& line);
    // A line for the log file alone (error reports, failed sends), escaped as every other;
    // its text is kept whole, a line end at its end included.
    void FileOnly(const QString& text);

    // For a program that ends at once: the file is closed, and a later line is not written.
    void CloseFile();

private:
    QString Show(const QString& shown, bool failure);
    void WriteToFile(const QString& shown);
    std::unique_ptr<QFile> OpenFile(const QString& path);

    std::function<QString()> logFilePath_;
    ActivityView* view_ = nullptr;
    std::unique_ptr<QFile> file_;
    bool fileOpened_ = false; // one attempt per run, as a failed open is not retried
};
