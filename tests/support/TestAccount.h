// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>

// A system account made for one test server and deleted with it (only root can make one). Its
// name is the prefix followed by "<pid>-<n>", so that an account left behind by a test
// process that was killed is recognised by its dead process and removed by the next one made.
class TestAccount {
public:
    explicit TestAccount(QString prefix) : prefix_(std::move(prefix)) {}
    ~TestAccount() { Delete(); }
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    // Makes the account with a random password and home as its home directory (which must
    // exist; it is given to the account). The reason, in words, when it cannot.
    Outcome<> Create(const QString& home, const QString& comment);
    void Delete();

    QString Name() const { return name_; }
    QString Password() const { return password_; }

    // The tools Create and Delete need, for a fixture to check before it starts.
    static QStringList Tools();

private:
    void RemoveStale() const;

    QString prefix_;
    QString name_;
    QString password_;
    bool created_ = false;
};

// Letters and digits that cannot be mistaken for each other, from the system's random source.
QString RandomText(int length);
