#pragma once
#include <QString>
#include <memory>

class modTolvane;

// What HasChanged found out about one file. It only decides: the row is written by
// RecordChange, once the caller has done what the change asks for (the upload).
struct ChangeCheck {
    enum Result { Unchanged, Changed, Failed };
    Result result = Failed;
    QString timeText; // the file's modification time as general date-time text (Changed)
    QString error;    // why the file could not be checked (Failed)
};

// The change-tracking store: one SQLite file at StorePath() holding, for every local file ever
// examined, the modification time it had when it was last recorded. Table page(file, date) with
// the unique index file; keys are the path's exact bytes, so they compare case-sensitively like
// the file system's names do.
class PageStore {
public:
    explicit PageStore(modTolvane& app);
    ~PageStore();
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // <program dir>/<base name>.mdb
    QString StorePath() const;

    // Creates the store file with its table and index when there is none yet; an existing file
    // is left as it is. A failure is kept and reported by the OpenStore that follows.
    void CreateStore();

    // Opens the store at StorePath(), replacing a store opened before. When the file cannot be
    // used, shows one message naming the file and the reason, leaves the file untouched, keeps
    // what was open before and returns false.
    bool OpenStore();

    bool IsOpen() const;

    // Decides whether the file at path is new to the store or its modification time text differs
    // from the recorded one (after both are read and rendered again as general date-time text).
    ChangeCheck HasChanged(const QString& path);

    // Writes the row for path (adds it or changes its date). False with *error set on failure.
    bool RecordChange(const QString& path, const QString& timeText, QString* error = nullptr);

private:
    struct Connection;

    modTolvane& app_;
    QString createError_;                   // why the last CreateStore made no file
    std::unique_ptr<Connection> PageCursor; // the open database and its prepared statements
};
