// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

// The text of a settings file for a test, built key by key instead of written out by hand:
//
//     SettingsText().Server(host, user, password).Site(site + "/").Template(path)
//                   .Set("run", "Pacing", "confirmed")
//
// Sections come out in the order they were first named and keys in the order they were first
// set; setting a key again changes its value where it stands. Lines end with lineEnd (a test of
// line ends says which it wants). Extra() appends text as it is, for lines a test writes itself.
class SettingsText {
public:
    explicit SettingsText(QByteArray lineEnd = "\n") : lineEnd_(std::move(lineEnd)) {}

    SettingsText& Set(const QString& section, const QString& key, const QString& value);
    // [options] FTPHost, UserName and PassWord.
    SettingsText& Server(const QString& host, const QString& user, const QString& password);
    // [options] DataPad, WWWDir, DirUp=CDUP and WhatsNew: the site and where it goes.
    SettingsText& Site(const QString& dataPad, const QString& wwwDir = QStringLiteral("/www"),
                       const QString& whatsNew = QStringLiteral("/news/"));
    // [options] localwhatsnew: the what's-new template.
    SettingsText& Template(const QString& localWhatsNew);
    // [files] extentie: the extensions that get no what's-new entry.
    SettingsText& Unlisted(const QString& extensions);
    SettingsText& Run(const QString& key, const QString& value) { return Set("run", key, value); }
    SettingsText& Extra(const QByteArray& text);

    QByteArray Text() const;
    operator QByteArray() const { return Text(); }

private:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> keys;
    };
    QByteArray lineEnd_;
    std::vector<Section> sections_;
    QByteArray extra_;
};
