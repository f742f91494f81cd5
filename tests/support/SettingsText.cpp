// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsText.h"

// Builds the bytes of a settings file from values kept in vectors, so the output follows the order
// of the calls. Server, Site, Template and Unlisted all go through Set, which updates a key or
// adds it; Extra collects raw bytes apart from the sections. Text turns both into bytes and
// changes nothing, so building can go on afterwards.
SettingsText& SettingsText::Set(const QString& section, const QString& key, const QString& value)
{
    auto named = sections_.begin();
    while (named != sections_.end() && named->name != section)
        ++named;
    // insert returns an iterator to the new section, which stays valid where the old one may not
    // after the vector grows.
    if (named == sections_.end())
        named = sections_.insert(sections_.end(), Section{section, {}});
    for (auto& [name, existing] : named->keys)
        if (name == key) {
            existing = value;
            return *this;
        }
    named->keys.emplace_back(key, value);
    return *this;
}

SettingsText& SettingsText::Server(const QString& host, const QString& user,
                                   const QString& password)
{
    return Set("options", "FTPHost", host)
        .Set("options", "UserName", user)
        .Set("options", "PassWord", password);
}

SettingsText& SettingsText::Site(const QString& dataPad, const QString& wwwDir,
                                 const QString& whatsNew)
{
    return Set("options", "DataPad", dataPad)
        .Set("options", "WWWDir", wwwDir)
        .Set("options", "DirUp", "CDUP")
        .Set("options", "WhatsNew", whatsNew);
}

SettingsText& SettingsText::Template(const QString& localWhatsNew)
{
    return Set("options", "localwhatsnew", localWhatsNew);
}

SettingsText& SettingsText::Unlisted(const QString& extensions)
{
    return Set("files", "extentie", extensions);
}

SettingsText& SettingsText::Extra(const QByteArray& text)
{
    extra_ += text;
    return *this;
}

QByteArray SettingsText::Text() const
{
    QByteArray text;
    for (const Section& section : sections_) {
        text += "[" + section.name.toUtf8() + "]" + lineEnd_;
        for (const auto& [key, value] : section.keys)
            text += key.toUtf8() + "=" + value.toUtf8() + lineEnd_;
    }
    // The raw text follows the last section, so a bare key in it belongs to that section unless
    // the text opens one of its own.
    return text + extra_;
}
