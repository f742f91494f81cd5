// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The two rules that keep uploaded files off the what's-new list: excluded extensions
// (key "extentie" of section "files") and single forgotten files ("forget=" lines). They only
// decide what the list shows; they never stop an upload. Both lists are read once at start-up.

// The "extentie" value cut at every comma; entries as written, empty pieces included.
// An empty value gives an empty list.
QStringList SplitExtensions(const QString& value);

// The entries of every line of the settings text that begins with exactly "forget=", in file
// order. Lines end at CR LF, CR or LF; trailing NULs of an entry are dropped, blanks kept.
QStringList ForgetEntries(const QByteArray& settingsText);

// Reads key "extentie" of section "files" as every setting is read (at most 254 characters).
QStringList LoadExtensions(const QString& settingsFilePath);

// Reads the "forget=" lines of the settings file as plain text; a missing file gives no entries.
QStringList LoadForgetList(const QString& settingsFilePath);

// True when linkText is excluded by its extension: the text after each dot, from the last dot to
// the first, lower-cased, is tested for beginning with an entry (case counting).
bool HasExcludedExtension(const QStringList& ExcludedExtensions, const QString& linkText);

// True when linkText equals one of the forgotten files exactly.
bool IsForgotten(const QStringList& ForgottenFiles, const QString& linkText);
