// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "app/SiteForm.h"

#include <gtest/gtest.h>

namespace {

// A form that passes every check, for the cases to spoil one field at a time.
SiteForm GoodForm()
{
    // Fields not set here keep the defaults of SiteForm, such as mode, pacing and connections.
    // Those have to pass as well, or the "all-good" case fails.
    SiteForm f;
    f.host = "ftp.example.org";
    f.user = "ann";
    f.password = "pw";
    f.dataPad = "/home/ann/site";
    f.wwwDir = "public_html";
    f.dirUp = "CDUP";
    f.whatsNew = "/";
    f.localWhatsNew = "/home/ann/template.html";
    return f;
}

LocalFacts AllThere()
{
    // In order: the local folder exists, the template can be read, the template has the marker
    // line. The fourth fact, about the key file, keeps its default, which must count as readable
    // because a case below names a key file and expects no problem.
    return {true, true, true};
}

} // namespace

// Each case spoils or varies the good form and compares the whole list of fields with a problem.
// That shows both that the expected field is reported and that no other field is. The facts about
// the disk are passed in, so the paths need not exist on the computer that runs the test.
TEST(SiteForm, ValidatesEachFieldAsTyped)
{
    const struct {
        const char* name;
        SiteForm form;
        LocalFacts facts;
        std::vector<SiteField> fields; // the fields with a problem, in form order
    } cases[] = {
        {"all-good", GoodForm(), AllThere(), {}},
        {"host-with-port",
         [] {
             auto f = GoodForm();
             f.host = "ftp.example.org:2121";
             return f;
         }(),
         AllThere(),
         {}},
        {"host-ipv6-bracketed",
         [] {
             auto f = GoodForm();
             // The brackets separate the address from the port, as both contain colons.
             f.host = "[::1]:2121";
             return f;
         }(),
         AllThere(),
         {}},
        {"host-ipv6-bare",
         [] {
             auto f = GoodForm();
             // Several colons without brackets are read as an address alone, so no port is looked
             // for.
             f.host = "::1";
             return f;
         }(),
         AllThere(),
         {}},
        {"host-empty",
         [] {
             auto f = GoodForm();
             f.host = "";
             return f;
         }(),
         AllThere(),
         {SiteField::Host}},
        {"host-port-0",
         [] {
             auto f = GoodForm();
             // Ports run from 1 to 65535, so this case and the next one lie just outside either
             // end.
             f.host = "h:0";
             return f;
         }(),
         AllThere(),
         {SiteField::Host}},
        {"host-port-65536",
         [] {
             auto f = GoodForm();
             f.host = "h:65536";
             return f;
         }(),
         AllThere(),
         {SiteField::Host}},
        {"host-port-letters",
         [] {
             auto f = GoodForm();
             f.host = "h:ftp";
             return f;
         }(),
         AllThere(),
         {SiteField::Host}},
        {"host-blank-inside",
         [] {
             auto f = GoodForm();
             f.host = "ftp example";
             return f;
         }(),
         AllThere(),
         {SiteField::Host}},
        {"host-ipv6-port-unbracketed",
         [] {
             auto f = GoodForm();
             // Without brackets the last part is no port, and "zz" is no hexadecimal group of an
             // address either.
             f.host = "fe80::1:zz";
             return f;
         }(),
         AllThere(),
         {SiteField::Host}},
        {"host-bracket-unclosed",
         [] {
             auto f = GoodForm();
             // The bracket never closes, so ":21" cannot be told from the address.
             f.host = "[::1:21";
             return f;
         }(),
         AllThere(),
         {SiteField::Host}},
        {"user-and-password-empty",
         [] {
             auto f = GoodForm();
             // Two fields are empty at once, and both must be reported, not just the first.
             f.user = f.password = "";
             return f;
         }(),
         AllThere(),
         {SiteField::User, SiteField::Password}},
        {"datapad-root",
         [] {
             auto f = GoodForm();
             // The root is refused by its text alone: the facts say that the folder exists.
             f.dataPad = "/";
             return f;
         }(),
         AllThere(),
         {SiteField::DataPad}},
        {"datapad-relative",
         [] {
             auto f = GoodForm();
             // A relative folder would depend on the directory the program was started in.
             f.dataPad = "site";
             return f;
         }(),
         AllThere(),
         {SiteField::DataPad}},
        {"datapad-at-home",
         [] {
             auto f = GoodForm();
             // "~/" counts as an absolute start although the form holds it unexpanded.
             f.dataPad = "~/site";
             return f;
         }(),
         AllThere(),
         {}},
        {"datapad-missing", GoodForm(), {false, true, true}, {SiteField::DataPad}},
        {"template-unreadable", GoodForm(), {true, false, false}, {SiteField::LocalWhatsNew}},
        {"template-without-marker", GoodForm(), {true, true, false}, {SiteField::LocalWhatsNew}},
        {"wwwdir-line-break",
         [] {
             auto f = GoodForm();
             // A value with a line break does not fit on one line.
             f.wwwDir = "a\nb";
             return f;
         }(),
         AllThere(),
         {SiteField::WwwDir}},
        {"mode-unknown",
         [] {
             auto f = GoodForm();
             f.mode = "fast";
             return f;
         }(),
         AllThere(),
         {SiteField::Mode}},
        {"choices-in-any-case",
         [] {
             auto f = GoodForm();
             // The choices are compared without regard to case, so a value typed by hand in the
             // settings may use capitals.
             f.mode = "Passive";
             f.security = "TLS";
             f.pacing = "Confirmed";
             return f;
         }(),
         AllThere(),
         {}},
        {"fingerprint-openssl-form",
         [] {
             auto f = GoodForm();
             // 31 times "AB:" and a last "AB" make 32 bytes, the length of a SHA-256 digest, with
             // colons between them as openssl prints it.
             f.trustedCertificate = "sha256:" + QString("AB:").repeated(31) + "AB";
             return f;
         }(),
         AllThere(),
         {}},
        {"fingerprint-short",
         [] {
             auto f = GoodForm();
             // Four hexadecimal digits are 2 bytes of the 32 needed.
             f.trustedCertificate = "sha256:ABCD";
             return f;
         }(),
         AllThere(),
         {SiteField::TrustedCertificate}},
        {"pacing-unknown",
         [] {
             auto f = GoodForm();
             f.pacing = "slow";
             return f;
         }(),
         AllThere(),
         {SiteField::Pacing}},
        {"site-change-choices",
         [] {
             auto f = GoodForm();
             // Three choices in three spellings of case, none of which may be reported.
             f.compare = "Content";
             f.deleteRemoved = "yes";
             f.replace = "SAFE";
             return f;
         }(),
         AllThere(),
         {}},
        {"host-written-as-url",
         [] {
             auto f = GoodForm();
             // The protocol has a field of its own, so the host must not carry it as a prefix.
             f.host = "sftp://h:22";
             return f;
         }(),
         AllThere(),
         {SiteField::Host}},
        {"sftp-key-file-needs-no-password",
         [] {
             auto f = GoodForm();
             // With SFTP a key file can stand in for the password, so the empty password is no
             // problem.
             f.protocol = "sftp";
             f.keyFile = "~/.ssh/id_ed25519";
             f.password = "";
             return f;
         }(),
         AllThere(),
         {}},
        {"ftp-needs-its-password",
         [] {
             auto f = GoodForm();
             // The same key file and empty password as in the case before, but with the default
             // protocol. A key file is of no use to an FTP login, so the password is still
             // required.
             f.keyFile = "~/.ssh/id_ed25519";
             f.password = "";
             return f;
         }(),
         AllThere(),
         {SiteField::Password}},
        {"key-file-unreadable",
         [] {
             auto f = GoodForm();
             f.protocol = "sftp";
             // The false in fourth place of the facts makes this a problem; the name of the path
             // does not matter.
             f.keyFile = "/nope";
             return f;
         }(),
         {true, true, true, false},
         {SiteField::KeyFile}},
        {"host-key-ssh-keygen-form",
         [] {
             auto f = GoodForm();
             // A SHA-256 digest of 32 bytes takes 43 characters in base64 without padding, the
             // form ssh-keygen prints.
             f.hostKey = "SHA256:" + QString(43, 'k');
             return f;
         }(),
         AllThere(),
         {}},
        {"host-key-short",
         [] {
             auto f = GoodForm();
             f.hostKey = "SHA256:abc";
             return f;
         }(),
         AllThere(),
         {SiteField::HostKey}},
        {"protocol-unknown",
         [] {
             auto f = GoodForm();
             f.protocol = "scp";
             return f;
         }(),
         AllThere(),
         {SiteField::Protocol}},
        {"connections-in-range",
         [] {
             auto f = GoodForm();
             // 16 is the highest number allowed, and the 17 of the next case is the first one
             // refused. The form holds the number as text.
             f.connections = "16";
             return f;
         }(),
         AllThere(),
         {}},
        {"connections-out-of-range",
         [] {
             auto f = GoodForm();
             f.connections = "17";
             return f;
         }(),
         AllThere(),
         {SiteField::Connections}},
        {"site-change-choices-unknown",
         [] {
             auto f = GoodForm();
             // Three wrong choices in one form must give three problems, in form order. "true" is
             // refused for deleteRemoved although "yes" passes above: the accepted words are
             // fixed.
             f.compare = "hash";
             f.deleteRemoved = "true";
             f.replace = "atomic";
             return f;
         }(),
         AllThere(),
         {SiteField::Compare, SiteField::DeleteRemoved, SiteField::Replace}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SiteField> fields;
        // The fields are collected in the order they are reported, so a changed order fails the
        // comparison too. Of the message it is checked that there is one, not how it reads.
        for (const FieldProblem& p : ValidateSiteForm(c.form, c.facts)) {
            fields.push_back(p.field);
            EXPECT_FALSE(p.message.isEmpty()) << c.name;
        }
        EXPECT_EQ(fields, c.fields) << c.name;
    }
}

TEST(SiteForm, PreviewShowsWhereAFileLandsAndWhatItsLinkReads)
{
    // The link is the remote path with as many characters cut off its front as WWWDir has.
    // "public_html" has 11, so public_html/about.html leaves "/about.html"; with a slash at its
    // end it has 12 and leaves the relative "about.html". A relative link is resolved from the
    // folder of the what's-new page: below news it leads to news/about.html and is warned about,
    // while from the top page it reaches the file.
    const struct {
        const char* name;
        QString wwwDir, whatsNew, remoteRoot;
        QString remotePath, link, pagePath;
        bool warned;
    } cases[] = {
        // The new user's trap: the whole local path goes to the server, and WWWDir's length is
        // cut off a path that does not begin with it.
        {"no-remote-root", "/", "news/", "", "home/ann/site/about.html", "ome/ann/site/about.html",
         "/news/whatsnew.html", true},
        {"remote-root-public-html", "public_html", "/", "public_html", "public_html/about.html",
         "/about.html", "public_html/whatsnew.html", false},
        {"remote-root-slash-trimmed", "public_html", "/", "public_html/", "public_html/about.html",
         "/about.html", "public_html/whatsnew.html", false},
        {"absolute-remote-root", "/www", "/news/", "/www", "/www/about.html", "/about.html",
         "/www/news/whatsnew.html", false},
        {"relative-link-from-a-page-below", "public_html/", "news", "public_html",
         "public_html/about.html", "about.html", "public_html/news/whatsnew.html", true},
        {"relative-link-from-the-root-page", "public_html/", "/", "public_html",
         "public_html/about.html", "about.html", "public_html//whatsnew.html", false},
        {"empty-wwwdir", "", "/", "/", "/about.html", "/about.html", "/whatsnew.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The local folder stays /home/ann/site, and the sample file lies directly in it. With a
        // RemoteRoot, that part of the path is replaced by it: /www gives /www/about.html.
        SiteForm f = GoodForm();
        f.wwwDir = c.wwwDir;
        f.whatsNew = c.whatsNew;
        f.remoteRoot = c.remoteRoot;
        const SamplePreview p = PreviewSample(f, "/home/ann/site/about.html");
        EXPECT_EQ(p.remotePath, c.remotePath) << c.name;
        EXPECT_EQ(p.link, c.link) << c.name;
        EXPECT_EQ(p.pagePath, c.pagePath) << c.name;
        // Whether there is a warning is compared, not its wording, which is printed when the case
        // fails.
        EXPECT_EQ(!p.warning.isEmpty(), c.warned) << c.name << ": " << p.warning.toStdString();
    }
}
