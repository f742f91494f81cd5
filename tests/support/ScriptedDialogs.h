// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Dialogs.h"

#include <QStringList>
#include <deque>

// Records every message and prompt and answers prompts from a script, so no test blocks.
class ScriptedDialogs : public Dialogs {
public:
    struct Prompt {
        QString title, text, preset;
        bool masked;
    };

    QStringList messages;
    std::vector<Prompt> prompts;
    std::deque<QString> answers; // a prompt with no answer left is cancelled

    void Message(const QString& title, const QString& text) override
    {
        lastTitle = title;
        messages << text;
    }
    QString Input(const QString& title, const QString& text, const QString& preset,
                  bool masked) override
    {
        prompts.push_back({title, text, preset, masked});
        if (answers.empty())
            return QString();
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // Questions asked, and their answers; a question with no answer left is answered no.
    QStringList questions;
    std::deque<bool> askAnswers;
    bool Ask(const QString& title, const QString& text, const QString&, const QString&) override
    {
        lastTitle = title;
        questions << text;
        if (askAnswers.empty())
            return false;
        const bool answer = askAnswers.front();
        askAnswers.pop_front();
        return answer;
    }

    QString lastTitle;
};
