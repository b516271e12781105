/*
 * Checks the fixed list of syntax languages and the detection that picks one from a file name and
 * a sample of its content. The first test pins each language's position, raw value and display
 * name to the pop-up order, and the second checks that raw values must match exactly. The third
 * runs a table of name and content pairs through detect, grouped from the strongest rule (whole
 * file names) down through extensions, shebangs and leading markup to the plain fallback.
 */
#include "OVEditor/Syntax/SyntaxLanguage.h"

#include <gtest/gtest.h>

namespace {

using L = SyntaxLanguage;

TEST(SyntaxLanguageTest, RawValuesAndNamesInPopUpOrder)
{
    // Each pair is a raw value and its display name, in the order all() must return them; index i
    // must also be the enum's underlying value, so a new language has to be inserted here at its
    // pop-up position.
    const std::pair<const char*, const char*> expected[] = {
        {"plain", "Plain Text"},
        {"shell", "Shell"},
        {"python", "Python"},
        {"json", "JSON"},
        {"yaml", "YAML"},
        {"toml", "TOML"},
        {"ini", "INI / Config"},
        {"xml", "XML / HTML"},
        {"markdown", "Markdown"},
        {"javascript", "JavaScript / TypeScript"},
        {"cLike", "C / C++ / Java"},
        {"go", "Go"},
        {"rust", "Rust"},
        {"swift", "Swift"},
        {"sql", "SQL"},
        {"dockerfile", "Dockerfile"},
        {"nginx", "Nginx"},
        {"css", "CSS"},
        {"lua", "Lua"},
        {"php", "PHP"},
        {"ruby", "Ruby"},
        {"makefile", "Makefile"},
    };
    const auto& all = SyntaxLanguages::all();
    // An assertion rather than an expectation, so the loop below never reads past the end of
    // expected when the counts differ.
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The underlying value equals the position: plain casts to 0, shell to 1, python to 2,
        // json to 3.
        EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
        EXPECT_EQ(SyntaxLanguages::rawValue(all[i]), QLatin1String(expected[i].first));
        EXPECT_EQ(SyntaxLanguages::displayName(all[i]), QLatin1String(expected[i].second));
        // Round trip: parsing each raw value gives back the same language.
        EXPECT_EQ(SyntaxLanguages::fromRawValue(QString::fromLatin1(expected[i].first)), all[i]);
        // Only plain is expected to report a translated display name; every other language reports
        // false.
        EXPECT_EQ(SyntaxLanguages::isDisplayNameTranslated(all[i]), all[i] == L::plain);
    }
}

TEST(SyntaxLanguageTest, UnknownRawValuesAreRejected)
{
    // Matching is exact. Another letter case ("Plain", "clike", "CLIKE"), a space before or after,
    // the empty string, and "html" or "c" all give nullopt, even though XML / HTML and C / C++ /
    // Java cover those formats.
    for (const char* raw : {"", "Plain", "clike", "CLIKE", "c", "html", " json", "json "})
        EXPECT_EQ(SyntaxLanguages::fromRawValue(QString::fromLatin1(raw)), std::nullopt) << raw;
}

// One table row: the file name, the content sample passed to detect, and the language it must
// produce.
struct DetectCase {
    const char* fileName;
    QString content;
    SyntaxLanguage expected;
};

TEST(SyntaxLanguageTest, DetectsByNameExtensionAndContent)
{
    // A comment line and then a line starting "server {". The .conf rows expect nginx for this,
    // and ini for iniText, which has only key = value lines.
    const QString nginxText = QStringLiteral("# site\nserver {\n  listen 80;\n}\n");
    const QString iniText = QStringLiteral("key = value\nother = 2\n");
    // Notable rows: "servers {" and "server" with its brace on the next line stay ini.
    // "#!/usr/bin/perl\nsh" is plain because only the first line is searched.
    // "#!/usr/bin/python-sh" is python because python is tried before shell. A leading space, a
    // byte order mark or a lower-case doctype stops markup from being recognised.
    const DetectCase cases[] = {
        // Whole names, in any letter case, win over everything.
        {"Makefile", {}, L::makefile},
        {"GNUmakefile", {}, L::makefile},
        {"MAKEFILE", {}, L::makefile},
        {"Dockerfile", {}, L::dockerfile},
        {"containerfile", {}, L::dockerfile},
        {"Gemfile", {}, L::ruby},
        {"Rakefile", {}, L::ruby},
        {"Vagrantfile", {}, L::ruby},
        {"crontab", {}, L::shell},
        {".env", {}, L::shell},
        {"sshd_config", {}, L::ini},
        {"config", {}, L::ini},
        {".gitconfig", {}, L::ini},
        {"authorized_keys", QStringLiteral("#!/bin/sh\n"), L::plain},
        {"nginx.conf", QStringLiteral("a = b\n"), L::nginx},
        // Dockerfile prefix and suffix.
        {"Dockerfile.prod", {}, L::dockerfile},
        {"api.dockerfile", {}, L::dockerfile},
        // Shell start-up files.
        {".bashrc", {}, L::shell},
        {".bash_profile", {}, L::shell},
        {".zshrc", {}, L::shell},
        {".profile", {}, L::shell},
        {".zprofile", {}, L::plain},
        {"x.profile", {}, L::plain},
        // Extensions, taken after lower-casing.
        {"script.SH", {}, L::shell},
        {"app.tsx", {}, L::javascript},
        {"Main.kt", {}, L::cLike},
        {"unit.service", {}, L::ini},
        {"index.vue", {}, L::xml},
        {"style.scss", {}, L::css},
        {"rules.mk", {}, L::makefile},
        {"a.tar.py", {}, L::python},
        {"notes.txt", QStringLiteral("hello\n"), L::plain},
        {"notes.txt", QStringLiteral("<?xml"), L::xml},
        // .conf is told apart by its content.
        {"site.conf", nginxText, L::nginx},
        {"SITE.CONF", nginxText, L::nginx},
        {"site.conf", QStringLiteral("  location /api {"), L::nginx},
        {"my.conf", iniText, L::ini},
        {"my.conf", QStringLiteral("servers {\n"), L::ini},
        {"my.conf", QStringLiteral("server\n{\n"), L::ini},
        {"my.conf", {}, L::ini},
        // A known name is never overruled by the content.
        {"app.py", QStringLiteral("#!/bin/bash\n"), L::python},
        // Shebangs, searched in the first line in a fixed order.
        {"tool", QStringLiteral("#!/usr/bin/env python3\nprint(1)\n"), L::python},
        {"tool", QStringLiteral("#!/usr/bin/env node\n"), L::javascript},
        {"tool", QStringLiteral("#!/usr/bin/ruby"), L::ruby},
        {"tool", QStringLiteral("#!/usr/bin/php\n"), L::php},
        {"tool", QStringLiteral("#!/usr/bin/lua\n"), L::lua},
        {"tool", QStringLiteral("#!/bin/bash\n"), L::shell},
        {"tool", QStringLiteral("#!/usr/bin/fish\n"), L::shell},
        {"tool", QStringLiteral("#!/usr/bin/perl\n"), L::plain},
        {"tool", QStringLiteral("#!/usr/bin/perl\nsh"), L::plain},
        {"tool", QStringLiteral("#!/usr/bin/python-sh\n"), L::python},
        // With CR LF line ends there is no bare line feed: the whole sample counts.
        {"tool", QStringLiteral("#!/usr/bin/perl\r\nsystem('sh')\r\n"), L::shell},
        {"tool", QStringLiteral("#!/usr/bin/perl\r\nx\r\n\nsh"), L::plain},
        {"tool", QStringLiteral(" #!/bin/sh\n"), L::plain},
        // Markup at the very first character only.
        {"page", QStringLiteral("<?xml version=\"1.0\"?>"), L::xml},
        {"page", QStringLiteral("<!DOCTYPE html>"), L::xml},
        {"page", QStringLiteral("<html><body>"), L::xml},
        {"page", QStringLiteral(" <?xml version=\"1.0\"?>"), L::plain},
        {"page", QStringLiteral("\uFEFF<?xml version=\"1.0\"?>"), L::plain},
        {"page", QStringLiteral("<!doctype html>"), L::plain},
        // No name, no content, only dots.
        {"", {}, L::plain},
        {"...", {}, L::plain},
        {"file.", {}, L::plain},
    };
    // On failure the message names the row's file name and content, because several rows share a
    // file name.
    for (const DetectCase& c : cases) {
        EXPECT_EQ(SyntaxLanguages::detect(QString::fromUtf8(c.fileName), c.content), c.expected)
            << c.fileName << " / " << c.content.toStdString();
    }
}

}  // namespace
