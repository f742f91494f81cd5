#include "QtPrinters.h"
#include "settings/ExtensionSettings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using C = ConnectionSettings;
using R = RunSettings;

TEST(ExtensionSettings, AbsentSectionsGiveThePlainProgram)
{
    const ExtensionSettings s = ParseExtensionSettings("[options]\r\nFTPHost=ftp.example.net\r\n");
    EXPECT_EQ(s.connection.mode, C::Mode::Active);
    EXPECT_EQ(s.connection.security, C::Security::None);
    EXPECT_TRUE(s.connection.trustedCertificate.isEmpty());
    EXPECT_FALSE(s.run.remoteRootSet);
    EXPECT_EQ(s.run.pacing, R::Pacing::Fixed);
    EXPECT_FALSE(s.run.compareContent);
    EXPECT_FALSE(s.run.deleteRemoved);
    EXPECT_FALSE(s.run.replaceSafe);
    EXPECT_TRUE(s.problems.isEmpty());
}

TEST(ExtensionSettings, ReadsEveryKeyAsTheDocumentationWritesIt)
{
    const QByteArray text = "[connection]\n"
                            "Mode=passive            ; active (default) or passive\n"
                            "security = TLS\n"
                            "TrustedCertificate=sha256:ab:CD:" +
                            QByteArray("01:").repeated(29) + "ef\n"
                            "[RUN]\n"
                            "RemoteRoot=public_html/\n"
                            "Pacing=confirmed\n"
                            "Compare=Content  ; time (default) or content\n"
                            "DeleteRemoved=yes\n"
                            "Replace=safe\n";
    const ExtensionSettings s = ParseExtensionSettings(text);
    EXPECT_EQ(s.connection.mode, C::Mode::Passive);
    EXPECT_EQ(s.connection.security, C::Security::Tls);
    EXPECT_EQ(s.connection.trustedCertificate, "ABCD" + QString("01").repeated(29) + "EF");
    EXPECT_TRUE(s.run.remoteRootSet);
    EXPECT_EQ(s.run.remoteRoot, "public_html");
    EXPECT_EQ(s.run.pacing, R::Pacing::Confirmed);
    EXPECT_TRUE(s.run.compareContent);
    EXPECT_TRUE(s.run.deleteRemoved);
    EXPECT_TRUE(s.run.replaceSafe);
    EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join('\n').toStdString();
}

TEST(ExtensionSettings, ValueNotUnderstoodIsAProblemNotADefault)
{
    const struct {
        const char* name;
        QByteArray text;
        const char* key;
    } cases[] = {
        {"security-typo", "[connection]\nSecurity=tsl\n", "Security=tsl"},
        {"mode-typo", "[connection]\nMode=pasive\n", "Mode=pasive"},
        {"pacing-typo", "[run]\nPacing=fast\n", "Pacing=fast"},
        {"compare-hash", "[run]\nCompare=hash\n", "Compare=hash"},
        {"delete-true", "[run]\nDeleteRemoved=true\n", "DeleteRemoved=true"},
        {"replace-atomic", "[run]\nReplace=atomic\n", "Replace=atomic"},
        {"short-fingerprint", "[connection]\nTrustedCertificate=sha256:AB:CD\n",
         "TrustedCertificate=sha256:AB:CD"},
        {"fingerprint-not-hex",
         "[connection]\nTrustedCertificate=" + QByteArray("zz").repeated(32) + "\n",
         "TrustedCertificate=zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtensionSettings s = ParseExtensionSettings(c.text);
        ASSERT_EQ(s.problems.size(), 1);
        EXPECT_TRUE(s.problems[0].contains(c.key)) << s.problems[0].toStdString();
        // The safe default stays: a typo never turns TLS off in silence, the caller refuses.
        EXPECT_EQ(s.connection.security, C::Security::None);
    }
}

TEST(ExtensionSettings, ValueRules)
{
    const struct {
        const char* name;
        const char* raw;
        const char* want;
    } values[] = {
        {"plain", "passive", "passive"},
        {"blanks", "  passive\t", "passive"},
        {"comment-after-blank", "passive ; the default is active", "passive"},
        {"semicolon-inside-kept", "dir;with;semicolons", "dir;with;semicolons"},
        {"only-comment", " ; nothing", ""},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(ExtensionValue(v.raw), QString(v.want));
    }
    const QString hex = QString("0123456789abcdef").repeated(4);
    const struct {
        const char* name;
        QString text;
        QString want;
    } prints[] = {
        {"openssl-form", "sha256:" + QString("AB:").repeated(31) + "AB", QString("AB").repeated(32)},
        {"no-prefix-no-colons", hex, hex.toUpper()},
        {"prefix-any-case", "SHA256:" + hex, hex.toUpper()},
        {"too-long", hex + "00", QString()},
        {"sha1-length", QString("AB").repeated(20), QString()},
    };
    for (const auto& p : prints) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(NormalizeFingerprint(p.text), p.want);
    }
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } roots[] = {
        {"relative", "[run]\nRemoteRoot=public_html\n", "public_html"},
        {"absolute-trailing", "[run]\nRemoteRoot=/www//\n", "/www"},
        {"root-alone", "[run]\nRemoteRoot=/\n", "/"},
    };
    for (const auto& r : roots) {
        SCOPED_TRACE(r.name);
        const ExtensionSettings s = ParseExtensionSettings(r.text);
        EXPECT_TRUE(s.run.remoteRootSet);
        EXPECT_EQ(s.run.remoteRoot, QString(r.want));
    }
}

TEST(ExtensionSettings, LoadsTheFileAndAMissingFileGivesDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tolvane.ini");
    EXPECT_TRUE(LoadExtensionSettings(path).problems.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[connection]\r\nMode=passive\r\n");
    f.close();
    EXPECT_EQ(LoadExtensionSettings(path).connection.mode, C::Mode::Passive);
}
