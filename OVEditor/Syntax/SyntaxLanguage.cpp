/*
 * Keeps each language's stored raw value and pop-up name in one table that follows the enum's
 * declaration order, and guesses a file's language. detect tries, in this order: the whole
 * lower-cased file name, Dockerfile and shell dotfile name patterns, the extension table, a
 * content test for ".conf", the shebang interpreter, an XML or HTML opening, and finally plain.
 * The lookup tables are built once, on first use, as function-local statics.
 */
#include "OVEditor/Syntax/SyntaxLanguage.h"

#include "OVPlatform/Core/Regex.h"

#include <QHash>

namespace {

struct LanguageInfo {
    SyntaxLanguage language;
    const char16_t* raw;
    const char16_t* name;
};

// Pop-up order; the raw values are what settings and the pop-up store.
constexpr LanguageInfo kLanguages[] = {
    {SyntaxLanguage::plain, u"plain", u"Plain Text"},
    {SyntaxLanguage::shell, u"shell", u"Shell"},
    {SyntaxLanguage::python, u"python", u"Python"},
    {SyntaxLanguage::json, u"json", u"JSON"},
    {SyntaxLanguage::yaml, u"yaml", u"YAML"},
    {SyntaxLanguage::toml, u"toml", u"TOML"},
    {SyntaxLanguage::ini, u"ini", u"INI / Config"},
    {SyntaxLanguage::xml, u"xml", u"XML / HTML"},
    {SyntaxLanguage::markdown, u"markdown", u"Markdown"},
    {SyntaxLanguage::javascript, u"javascript", u"JavaScript / TypeScript"},
    {SyntaxLanguage::cLike, u"cLike", u"C / C++ / Java"},
    {SyntaxLanguage::go, u"go", u"Go"},
    {SyntaxLanguage::rust, u"rust", u"Rust"},
    {SyntaxLanguage::swift, u"swift", u"Swift"},
    {SyntaxLanguage::sql, u"sql", u"SQL"},
    {SyntaxLanguage::dockerfile, u"dockerfile", u"Dockerfile"},
    {SyntaxLanguage::nginx, u"nginx", u"Nginx"},
    {SyntaxLanguage::css, u"css", u"CSS"},
    {SyntaxLanguage::lua, u"lua", u"Lua"},
    {SyntaxLanguage::php, u"php", u"PHP"},
    {SyntaxLanguage::ruby, u"ruby", u"Ruby"},
    {SyntaxLanguage::makefile, u"makefile", u"Makefile"},
};
// info indexes this table by the enum's value, so besides the length the entry order must match
// the enum's declaration order.
static_assert(std::size(kLanguages) == SyntaxLanguages::count);

const LanguageInfo& info(SyntaxLanguage language)
{
    // Not bounds-checked; the value must be one of the declared enumerators.
    return kLanguages[static_cast<std::size_t>(language)];
}

using L = SyntaxLanguage;

// Whole file names, lower case. Looked up before anything else, so these names
// win over their extension and over the content.
const QHash<QString, SyntaxLanguage>& byFileName()
{
    static const QHash<QString, SyntaxLanguage> table = {
        {QStringLiteral("makefile"), L::makefile},
        {QStringLiteral("gnumakefile"), L::makefile},
        {QStringLiteral("dockerfile"), L::dockerfile},
        {QStringLiteral("containerfile"), L::dockerfile},
        {QStringLiteral("nginx.conf"), L::nginx},
        {QStringLiteral("sshd_config"), L::ini},
        {QStringLiteral("ssh_config"), L::ini},
        {QStringLiteral("config"), L::ini},
        {QStringLiteral(".gitconfig"), L::ini},
        {QStringLiteral(".editorconfig"), L::ini},
        {QStringLiteral(".env"), L::shell},
        {QStringLiteral("gemfile"), L::ruby},
        {QStringLiteral("rakefile"), L::ruby},
        {QStringLiteral("vagrantfile"), L::ruby},
        {QStringLiteral("crontab"), L::shell},
        {QStringLiteral("authorized_keys"), L::plain},
    };
    return table;
}

// Extensions, lower case, without the dot. "conf" is deliberately absent: it is
// told apart by its content.
const QHash<QString, SyntaxLanguage>& byExtension()
{
    // Built from space-separated lists, so an extension listed in two groups would keep the later
    // group's language.
    static const QHash<QString, SyntaxLanguage> table = [] {
        const std::pair<SyntaxLanguage, const char*> groups[] = {
            {L::shell, "sh bash zsh ksh fish env"},
            {L::python, "py pyw pyi"},
            {L::json, "json jsonc geojson"},
            {L::yaml, "yml yaml"},
            {L::toml, "toml"},
            {L::ini, "ini cfg cnf properties service timer socket mount network desktop"},
            {L::xml, "xml html htm xhtml svg plist vue"},
            {L::markdown, "md markdown"},
            {L::javascript, "js mjs cjs ts tsx jsx"},
            {L::cLike, "c h cc cpp cxx hpp java kt kts cs m mm groovy gradle"},
            {L::go, "go"},
            {L::rust, "rs"},
            {L::swift, "swift"},
            {L::sql, "sql"},
            {L::css, "css scss less"},
            {L::lua, "lua"},
            {L::php, "php"},
            {L::ruby, "rb"},
            {L::makefile, "mk"},
        };
        QHash<QString, SyntaxLanguage> result;
        for (const auto& [language, list] : groups) {
            for (const QString& ext : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                result.insert(ext, language);
        }
        return result;
    }();
    return table;
}

// The part after the last dot of the name, empty when there is no dot.
QString pathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // For example, "archive.tar.gz" gives "gz", ".bashrc" gives "bashrc", and a name ending in a
    // dot gives an empty string, which no table entry matches.
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// The first line of a shebang sample. A CR LF pair is one user-perceived
// character that is not a line feed, so only a line feed without a carriage
// return right before it ends the line.
QStringView shebangLine(QStringView content)
{
    for (qsizetype i = 0; i < content.size(); ++i) {
        // A line feed at offset 0 ends the line at once, giving an empty line.
        if (content[i] == u'\n' && (i == 0 || content[i - 1] != u'\r'))
            return content.first(i);
    }
    return content;
}

}  // namespace

namespace SyntaxLanguages {

const std::array<SyntaxLanguage, count>& all()
{
    // Copies the enum values out of the table, so pop-up order has one source.
    static const std::array<SyntaxLanguage, count> languages = [] {
        std::array<SyntaxLanguage, count> result{};
        for (std::size_t i = 0; i < count; ++i)
            result[i] = kLanguages[i].language;
        return result;
    }();
    return languages;
}

QString rawValue(SyntaxLanguage language)
{
    return QString::fromUtf16(info(language).raw);
}

std::optional<SyntaxLanguage> fromRawValue(QStringView raw)
{
    for (const LanguageInfo& entry : kLanguages) {
        // A linear, case-sensitive scan over the table, so "Python" gives nullopt.
        if (raw == QStringView(entry.raw))
            return entry.language;
    }
    return std::nullopt;
}

QString displayName(SyntaxLanguage language)
{
    return QString::fromUtf16(info(language).name);
}

bool isDisplayNameTranslated(SyntaxLanguage language)
{
    // Only the plain entry's name is a word rather than a product or format name.
    return language == SyntaxLanguage::plain;
}

SyntaxLanguage detect(const QString& fileName, QStringView content)
{
    // Lower-casing once makes every name and extension test below case-insensitive; "GNUmakefile"
    // becomes "gnumakefile" and hits the table.
    const QString name = fileName.toLower();
    if (const auto it = byFileName().constFind(name); it != byFileName().cend())
        return *it;
    // Checked before the extension, since "dockerfile.dev" would otherwise be looked up as "dev".
    // "app.dockerfile" is caught by the suffix.
    if (name.startsWith(u"dockerfile") || name.endsWith(u".dockerfile"))
        return SyntaxLanguage::dockerfile;
    // Covers ".bashrc", ".bash_profile", ".zshrc" and ".zshenv", which have no extension in the
    // table.
    if (name.startsWith(u".bash") || name.startsWith(u".zsh") || name == u".profile")
        return SyntaxLanguage::shell;

    // Only reached when no name rule matched, so "nginx.conf" is already nginx and never gets the
    // content test.
    const QString ext = pathExtension(name);
    if (const auto it = byExtension().constFind(ext); it != byExtension().cend())
        return *it;
    if (ext == u"conf") {
        // nginx and plain key = value files share the extension; a block opener on
        // a line of its own is what tells nginx apart.
        static const OVRegex nginxBlock(QStringLiteral(R"re((?m)^\s*(server|location|http|upstream)\b[^\n]*\{)re"));
        return nginxBlock.containsMatch(content) ? SyntaxLanguage::nginx : SyntaxLanguage::ini;
    }

    if (content.startsWith(u"#!")) {
        const QStringView line = shebangLine(content);
        // A substring test where the first hit wins. "sh" comes last because it also occurs inside
        // "bash" and "zsh", and those lines then still give shell.
        const std::pair<const char16_t*, SyntaxLanguage> interpreters[] = {
            {u"python", L::python}, {u"node", L::javascript}, {u"ruby", L::ruby},
            {u"php", L::php},       {u"lua", L::lua},         {u"sh", L::shell},
        };
        for (const auto& [word, language] : interpreters) {
            if (line.contains(QStringView(word)))
                return language;
        }
    }
    // A case-sensitive prefix test on the raw sample, so leading whitespace or a lower-case
    // "<!doctype" falls through to plain.
    if (content.startsWith(u"<?xml") || content.startsWith(u"<!DOCTYPE") || content.startsWith(u"<html"))
        return SyntaxLanguage::xml;
    return SyntaxLanguage::plain;
}

}  // namespace SyntaxLanguages
