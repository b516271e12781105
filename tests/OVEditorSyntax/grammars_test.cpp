/*
 * Pins down, language by language, which spans of short sample texts the highlighter colours and
 * with which kind. Each case lists its expected tokens in text order. check tokenizes the text
 * through tokenTexts and compares the whole list, so any extra, missing, shifted or re-kinded
 * token fails. Text that no token covers, such as operators, plain identifiers and unquoted
 * values, does not appear in the lists.
 */
#include "tests/OVEditorSyntax/TokenText.h"

#include <gtest/gtest.h>

namespace {

using K = TokenKind;
using L = SyntaxLanguage;

// One sample: the language whose grammar is used, the input, and every token it should yield, in
// order.
struct GrammarCase {
    SyntaxLanguage language;
    QString text;
    std::vector<TokenText> expected;
};

// Builds an expected token from UTF-8 source text, so cases with non-ASCII letters can be written
// as literals.
TokenText t(const char* text, TokenKind kind)
{
    return {QString::fromUtf8(text), kind};
}

// One test holds many cases, so a mismatch message names the language by its raw value and shows
// the input.
void check(const std::vector<GrammarCase>& cases)
{
    for (const GrammarCase& c : cases) {
        EXPECT_EQ(tokenTexts(c.language, c.text), c.expected)
            << SyntaxLanguages::rawValue(c.language).toStdString() << ": " << c.text.toStdString();
    }
}

// In C-like grammars the hash and directive form one attribute token even with spaces around the
// hash, and <stdio.h> gets no token. An all-caps name is a type and NULL a constant. A name before
// an opening parenthesis is a function even with a space between. Comment markers inside a string
// stay in the string. An unmatched double quote colours nothing, so int on the next line is still
// found. JavaScript and Go backtick strings and Swift triple quotes may span lines.
TEST(GrammarsTest, CLikeLanguages)
{
    check({
        {L::cLike, QStringLiteral("#include <stdio.h>"), {t("#include", K::attribute)}},
        {L::cLike,
         QStringLiteral("  #  define MAX 10"),
         {t("  #  define", K::attribute), t("MAX", K::type), t("10", K::number)}},
        {L::cLike, QStringLiteral("p = NULL; q = Foo;"), {t("NULL", K::constant), t("Foo", K::type)}},
        {L::cLike,
         QStringLiteral("s = \"http://x\"; // if while"),
         {t("\"http://x\"", K::string), t("// if while", K::comment)}},
        {L::cLike,
         QStringLiteral("/* a \"b\n c */ 'x' '\\''"),
         {t("/* a \"b\n c */", K::comment), t("'x'", K::string), t("'\\''", K::string)}},
        {L::cLike,
         QStringLiteral("if (x) foo (y); bar(1.5e3, 0x1F, 0b10)"),
         {t("if", K::keyword), t("foo", K::function), t("bar", K::function), t("1.5e3", K::number),
          t("0x1F", K::number), t("0b10", K::number)}},
        {L::cLike, QStringLiteral("@Override public"), {t("@Override", K::attribute), t("public", K::keyword)}},
        // A quote without a partner on its line starts nothing.
        {L::cLike, QStringLiteral("a = \"open\nint"), {t("int", K::keyword)}},
        {L::javascript,
         QStringLiteral("const s = `a ${b}\nc`; x = undefined"),
         {t("const", K::keyword), t("`a ${b}\nc`", K::string), t("undefined", K::constant)}},
        {L::go,
         QStringLiteral("s := `raw\n\\n \"q\"\nend`; nil"),
         {t("`raw\n\\n \"q\"\nend`", K::string), t("nil", K::constant)}},
        {L::rust, QStringLiteral("println!(x)"), {t("println!", K::function)}},
        {L::rust,
         QStringLiteral("#[derive(Debug)]\nfn f() -> Self { None }"),
         {t("#[derive(Debug)]", K::attribute), t("fn", K::keyword), t("f", K::function), t("Self", K::keyword),
          t("None", K::constant)}},
        {L::swift,
         QStringLiteral("let s = \"\"\"\nline \"q\"\n\"\"\" @MainActor"),
         {t("let", K::keyword), t("\"\"\"\nline \"q\"\n\"\"\"", K::string), t("@MainActor", K::attribute)}},
    });
}

// A hash starts a comment only at the start of a word: after a space or a semicolon it does, but
// inside a#b it does not, and ${#array[@]} stays one variable. An option is an attribute up to its
// equals sign (--color, not =auto). Quoted strings may cross lines. A name followed by () is a
// function even when it contains a hyphen.
TEST(GrammarsTest, Shell)
{
    check({
        {L::shell,
         QStringLiteral("echo $HOME # note"),
         {t("echo", K::builtin), t("$HOME", K::variable), t("# note", K::comment)}},
        {L::shell, QStringLiteral("a#b"), {}},
        {L::shell, QStringLiteral("n=${#array[@]}"), {t("${#array[@]}", K::variable)}},
        {L::shell, QStringLiteral("x;# c"), {t("# c", K::comment)}},
        {L::shell,
         QStringLiteral("ls -la --color=auto 'a\nb' \"$x\" 2"),
         {t("-la", K::attribute), t("--color", K::attribute), t("'a\nb'", K::string), t("\"$x\"", K::string),
          t("2", K::number)}},
        {L::shell,
         QStringLiteral("  my-func () {\nif then fi"),
         {t("my-func", K::function), t("if", K::keyword), t("then", K::keyword), t("fi", K::keyword)}},
    });
}

// Prefixes such as f and rb belong to the string token, triple-quoted strings span lines, and a
// decorator runs over dotted names. A capitalised name after class is a type. After def with two
// spaces g gets no token, while run after one space is a function. A hash inside '''#''' is not a
// comment, and the empty string right after it is its own token.
TEST(GrammarsTest, Python)
{
    check({
        {L::python, QStringLiteral("x = f\"\"\"a\nb\nc\"\"\""), {t("f\"\"\"a\nb\nc\"\"\"", K::string)}},
        {L::python,
         QStringLiteral("self.x = rb'\\'' # c"),
         {t("self", K::constant), t("rb'\\''", K::string), t("# c", K::comment)}},
        {L::python,
         QStringLiteral("@app.route\ndef  g(): pass\nclass Foo(Bar): len"),
         {t("@app.route", K::attribute), t("def", K::keyword), t("pass", K::keyword), t("class", K::keyword),
          t("Foo", K::type), t("len", K::builtin)}},
        {L::python,
         QStringLiteral("def run(n=0x10): return None"),
         {t("def", K::keyword), t("run", K::function), t("0x10", K::number), t("return", K::keyword),
          t("None", K::constant)}},
        {L::python, QStringLiteral("'''#'''\"\""), {t("'''#'''", K::string), t("\"\"", K::string)}},
    });
}

TEST(GrammarsTest, JsonYamlAndConfigFiles)
{
    check({
        {L::json, QStringLiteral("  \"name\": \"x\","), {t("\"name\"", K::key), t("\"x\"", K::string)}},
        {L::json,
         QStringLiteral("[\"a\" : 1, \"b\", true, -2.5e3] // c\n/* d */"),
         {t("\"a\"", K::key), t("1", K::number), t("\"b\"", K::string), t("true", K::constant), t("-2.5e3", K::number),
          t("// c", K::comment), t("/* d */", K::comment)}},
        {L::json, QStringLiteral("{\"k\\\"q\"\n  : null}"), {t("\"k\\\"q\"", K::key), t("null", K::constant)}},

        {L::yaml, QStringLiteral("key: value # c"), {t("key", K::key), t("# c", K::comment)}},
        {L::yaml, QStringLiteral("- name: x"), {t("name", K::key)}},
        {L::yaml, QStringLiteral("port: 8080"), {t("port", K::key), t("8080", K::number)}},
        {L::yaml, QStringLiteral("version: 1.2.3"), {t("version", K::key)}},
        {L::yaml,
         QStringLiteral("---\n\"quoted\": 'it''s'\nurl: http://x#y\n..."),
         {t("---", K::section), t("\"quoted\"", K::string), t("'it''s'", K::string), t("url", K::key),
          t("...", K::section)}},
        {L::yaml,
         QStringLiteral("a: &anc !!str yes\nb: *anc\nc: ~\nd: [1, -2]"),
         {t("a", K::key), t("&anc", K::variable), t("!!str", K::attribute), t("yes", K::constant), t("b", K::key),
          t("*anc", K::variable), t("c", K::key), t("~", K::constant), t("d", K::key), t("1", K::number),
          t("-2", K::number)}},

        {L::toml, QStringLiteral("[section]\n[[array]]"), {t("[section]", K::section), t("[[array]]", K::section)}},
        {L::toml, QStringLiteral("timeout = 30s"), {t("timeout", K::key), t("30s", K::number)}},
        {L::ini, QStringLiteral("Enabled = YES"), {t("Enabled", K::key), t("YES", K::constant)}},
        {L::ini,
         QStringLiteral("key = value # not a comment\n  ; comment"),
         {t("key", K::key), t("  ; comment", K::comment)}},
        {L::ini,
         QStringLiteral("Port 2222\nHostName ${HOST} %h 1.5"),
         {t("Port", K::key), t("2222", K::number), t("HostName", K::key), t("${HOST}", K::variable),
          t("%h", K::variable), t("1.5", K::number)}},
        {L::toml,
         QStringLiteral("s = '''x'''\nv = 1.2.3"),
         {t("s", K::key), t("''", K::string), t("'x'", K::string), t("''", K::string), t("v", K::key)}},
    });
}

// In XML, the processing-instruction and DOCTYPE openers are keywords, names with colons are tags
// in both start and end tags, attribute values may span lines, named and numeric entities are
// constants, and CDATA is one string. In Markdown, double markers are keywords and single ones
// builtins. Fenced code is one string that hides the # line inside it. A heading needs a space
// after its hashes, so #NoHeading is plain. List markers, numbered ones included, are attributes.
TEST(GrammarsTest, MarkupLanguages)
{
    check({
        {L::xml,
         QStringLiteral("<?xml version=\"1.0\"?><!-- <a> -->"),
         {t("<?xml", K::keyword), t("version", K::attribute), t("\"1.0\"", K::string), t("<!-- <a> -->", K::comment)}},
        {L::xml,
         QStringLiteral("<a:b x-y = 'v\nw'>&amp; &#38;</a:b><![CDATA[<c>]]>"),
         {t("a:b", K::tag), t("x-y", K::attribute), t("'v\nw'", K::string), t("&amp;", K::constant),
          t("&#38;", K::constant), t("a:b", K::tag), t("<![CDATA[<c>]]>", K::string)}},
        {L::xml, QStringLiteral("<!DOCTYPE html>"), {t("<!DOCTYPE", K::keyword)}},

        {L::markdown,
         QStringLiteral("a **bold** and *it* __b__"),
         {t("**bold**", K::keyword), t("*it*", K::builtin), t("__b__", K::keyword)}},
        {L::markdown,
         QStringLiteral("```\n# not a heading\n```\n## Head"),
         {t("```\n# not a heading\n```", K::string), t("## Head", K::section)}},
        {L::markdown,
         QStringLiteral("> quote\n- item `code`\n12. [link](url) ![i](p)"),
         {t("> quote", K::comment), t("-", K::attribute), t("`code`", K::string), t("12.", K::attribute),
          t("[link](url)", K::variable), t("![i](p)", K::variable)}},
        {L::markdown, QStringLiteral("#NoHeading <!-- c -->"), {t("<!-- c -->", K::comment)}},
    });
}

// SQL keywords match in any case, a doubled quote stays inside its string, and double-quoted and
// backtick names are keys. Dockerfile instructions match in any case and take their leading blanks
// into the token, while # x after a command is no comment but # c at a line start is. In nginx,
// block names are keywords and directives keys, and the hash in /a#b starts no comment. In CSS,
// selectors are tags, properties keys, and hex colours and sized values numbers; inside the @media
// line only 1 gets a token.
TEST(GrammarsTest, SqlDockerfileNginxCss)
{
    check({
        {L::sql,
         QStringLiteral("Select SELECT select"),
         {t("Select", K::keyword), t("SELECT", K::keyword), t("select", K::keyword)}},
        {L::sql, QStringLiteral("x = 'it''s' -- c"), {t("'it''s'", K::string), t("-- c", K::comment)}},
        {L::sql,
         QStringLiteral("\"Col\" `t` VARCHAR(10) NULL /* c */"),
         {t("\"Col\"", K::key), t("`t`", K::key), t("VARCHAR", K::type), t("10", K::number), t("NULL", K::constant),
          t("/* c */", K::comment)}},

        {L::dockerfile,
         QStringLiteral("FROM golang AS build\n  run --mount=type=cache go build # x\n# c"),
         {t("FROM", K::keyword), t("AS", K::keyword), t("  run", K::keyword), t("--mount=type=cache", K::attribute),
          t("# c", K::comment)}},
        // At a blank line's start, the leading white space runs on into the next line.
        {L::dockerfile, QStringLiteral("x\n\n  env A=1"), {t("\n  env", K::keyword)}},
        {L::dockerfile,
         QStringLiteral("COPY --from=builder /a ${DIR} \"s\""),
         {t("COPY", K::keyword), t("--from=builder", K::attribute), t("${DIR}", K::variable), t("\"s\"", K::string)}},

        {L::nginx,
         QStringLiteral("server {\n  listen 80;\n  gzip on; # c\n  client_max_body_size 10m;\n  root $doc;\n}"),
         {t("server", K::keyword), t("listen", K::key), t("80", K::number), t("gzip", K::key), t("on", K::constant),
          t("# c", K::comment), t("client_max_body_size", K::key), t("10m", K::number), t("root", K::key),
          t("$doc", K::variable)}},
        {L::nginx, QStringLiteral("    location /a#b {"), {t("    location", K::keyword)}},

        {L::css,
         QStringLiteral(".a, #main:hover { color: #fff; margin: -1.5em 0; --gap: 2px; }"),
         {t(".a", K::tag), t("#main", K::tag), t("color", K::key), t("#fff", K::number), t("margin", K::key),
          t("-1.5em", K::number), t("0", K::number), t("--gap", K::key), t("2px", K::number)}},
        {L::css,
         QStringLiteral("@media (x: 1) { a { b: c } } /* .x { */ $v"),
         {t("@media", K::keyword), t("1", K::number), t("/* .x { */", K::comment), t("$v", K::variable)}},
    });
}

// Lua long-bracket comments and strings span lines, and obj:method and string.format are single
// function tokens. PHP's open and close tags are attributes. In Ruby, A::B gives two types, :name
// is a constant, and defined? is a keyword without its question mark. In Makefiles, := and += make
// keys and a target is a section. Recipe variables in $(...), ${...} and $@ form are found, and
// the hash in "a#b" starts no comment.
TEST(GrammarsTest, LuaPhpRubyMakefile)
{
    check({
        {L::lua,
         QStringLiteral("--[[ a\nb ]] local s = [[x\ny]] -- c"),
         {t("--[[ a\nb ]]", K::comment), t("local", K::keyword), t("[[x\ny]]", K::string), t("-- c", K::comment)}},
        {L::lua,
         QStringLiteral("obj:method(1) string.format (nil)"),
         {t("obj:method", K::function), t("1", K::number), t("string.format", K::function), t("nil", K::constant)}},

        {L::php,
         QStringLiteral("<?php $x = strlen('a'); # c\n?>"),
         {t("<?php", K::attribute), t("$x", K::variable), t("strlen", K::function), t("'a'", K::string),
          t("# c", K::comment), t("?>", K::attribute)}},
        {L::php,
         QStringLiteral("function f() { return NULL; }"),
         {t("function", K::keyword), t("f", K::function), t("return", K::keyword), t("NULL", K::constant)}},

        {L::ruby, QStringLiteral("A::B"), {t("A", K::type), t("B", K::type)}},
        {L::ruby, QStringLiteral("x = :name"), {t(":name", K::constant)}},
        {L::ruby, QStringLiteral("defined?(x)"), {t("defined", K::keyword)}},
        {L::ruby,
         QStringLiteral("@a @@b $c nil 42 # c"),
         {t("@a", K::variable), t("@@b", K::variable), t("$c", K::variable), t("nil", K::constant), t("42", K::number),
          t("# c", K::comment)}},

        {L::makefile, QStringLiteral("CC := gcc"), {t("CC", K::key)}},
        {L::makefile, QStringLiteral("all: main.o"), {t("all", K::section)}},
        {L::makefile,
         QStringLiteral("\t$(CC) -o $@ ${X} \"a#b\" # c"),
         {t("$(CC)", K::variable), t("$@", K::variable), t("${X}", K::variable), t("# c", K::comment)}},
        {L::makefile,
         QStringLiteral("ifeq ($(X),1)\nFLAGS += -O2\nendif"),
         {t("ifeq", K::keyword), t("$(X)", K::variable), t("FLAGS", K::key), t("endif", K::keyword)}},
    });
}

// Plain text yields nothing even for a shebang, quotes, // and a tag.
TEST(GrammarsTest, PlainTextHasNoTokens)
{
    EXPECT_TRUE(tokenTexts(L::plain, QStringLiteral("#!/bin/sh\necho \"x\" // 1 <a>")).empty());
}

}  // namespace
