#pragma once
#include <QString>

// A name as a line of the log shows it. A name may hold any character but "/" and NUL on
// Linux, so a CR or LF in it could end the line and forge the next one, and other control
// characters could steer the terminal. Each C0 control character (U+0000 to U+001F) is written
// as an escape: CR as \r, LF as \n, TAB as \t, any other as \xHH with two upper-case hex
// digits. A backslash is written as \\, so every escaped text stands for exactly one name.
// Every other character, DEL and non-ASCII ones included, is kept as it is.
QString EscapeControlCharacters(const QString& name);
