// Prints tokenizing figures per language: tokens per second and wall time for
// generated texts of 100 KB, 1 MB and 3,000,000 UTF-16 units, plus pathological
// inputs. With --pygments, runs `pygmentize -f null` (python3-pygments, a
// benchmark-only dependency) on the same files for comparison.
//
//   syntax_bench [--sizes 100k,1m,3m] [--lang css,sql] [--pygments] [--repeat N] [--scans] [--as-written]
//
// --scans also prints the time of each pattern's scan on its own. --as-written
// tokenizes with every pattern run as written (the regions as one alternation,
// no hand-written scans), the reference the fast paths must agree with.
//
// Build it in a Release tree for meaningful figures.
#include "OVEditor/Syntax/Grammar.h"
#include "OVEditor/Syntax/SyntaxHighlighter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace {

using L = SyntaxLanguage;

// One benchmark seed per language: the grammar language to tokenize, the lexer name handed to
// pygmentize with -l, and a short snippet that repeatedTo stretches to each wanted size.
struct Sample {
    SyntaxLanguage language;
    const char* pygmentsLexer;
    const char* extension;
    QString snippet;
};

// Builds the `-l <lexer>` arguments. Only the php lexer also gets `-O startinline=true`; every
// other lexer gets just the two `-l` arguments.
QStringList pygmentsOptions(const char* lexer)
{
    QStringList options{QStringLiteral("-l"), QString::fromLatin1(lexer)};
    if (QByteArray(lexer) == "php")
        options << QStringLiteral("-O") << QStringLiteral("startinline=true");
    return options;
}

// Each snippet mixes the comments, strings, numbers, keywords and nesting of its language. The
// order of this list is the order of the printed rows, since main builds its inputs by walking it.
std::vector<Sample> samples()
{
    return {
        {L::shell, "bash", "sh",
         QStringLiteral("#!/bin/sh\n# Deploy the build\nset -eu\nfor f in \"$@\"; do\n  if [ -f \"$f\" ]; then\n"
                        "    echo \"copy $f to ${TARGET:-/srv}\" # note\n    cp -a --no-clobber \"$f\" '/srv/www'\n"
                        "  fi\ndone\ndeploy() {\n  local n=${#ARGS[@]}\n  return $?\n}\n")},
        {L::python, "python", "py",
         QStringLiteral("import os\n\n@dataclass\nclass Point(Base):\n    \"\"\"A point.\n    Two lines.\"\"\"\n"
                        "    def distance(self, other=None):\n        # Euclidean distance\n"
                        "        return abs(self.x - other.x) + 0x1F + 3.5e-2\n\n"
                        "def main(argv):\n    for name in sorted(os.listdir('.')):\n"
                        "        print(f\"{name}: {len(name)}\", end='')\n")},
        {L::json, "json", "json",
         QStringLiteral("{\n  \"name\": \"orvalis\",\n  \"version\": 3,\n  \"ratio\": -1.5e3,\n  \"tags\": [\"a\", "
                        "\"b\", null, true],\n  \"nested\": {\"key\": \"value with \\\"quote\\\"\"}\n},\n")},
        {L::yaml, "yaml", "yaml",
         QStringLiteral("---\nservices:\n  web:\n    image: \"nginx:1.25\" # pinned\n    ports:\n      - 8080\n"
                        "      - name: http\n    enabled: yes\n    anchor: &base\n      retries: 3\n"
                        "    other: *base\n    tag: !!str 1.2.3\n    empty: ~\n")},
        {L::toml, "toml", "toml",
         QStringLiteral("# Settings\n[server]\nhost = \"localhost\"\nport = 8080\ntimeout = 30s\nenabled = true\n"
                        "[[servers.alpha]]\nip = '10.0.0.1'\nnotes = \"\"\"multi\nline\"\"\"\npath = ${HOME}\n")},
        {L::ini, "ini", "ini",
         QStringLiteral("; comment\n[Unit]\nDescription=Example service\nAfter=network.target\n\n[Service]\n"
                        "ExecStart=/usr/bin/app --port 8080\nRestart=on-failure\nTimeoutSec=30s\n"
                        "Environment=\"HOME=%h\"\n")},
        {L::xml, "xml", "xml",
         QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- configuration -->\n<config xmlns:x=\"urn:x\">\n"
             "  <item id=\"1\" name='first'>Text &amp; more &#38;</item>\n"
             "  <x:data><![CDATA[raw <data>]]></x:data>\n</config>\n")},
        {L::markdown, "markdown", "md",
         QStringLiteral("# Title\n\nSome **bold** and *italic* text with `code` and a [link](http://x).\n\n"
                        "> A quote\n\n- item one\n- item two\n1. first\n\n```sh\n# not a heading\necho hi\n```\n")},
        {L::javascript, "javascript", "js",
         QStringLiteral("// Fetch the items\nimport { fetch } from './net.js';\n\nexport async function load(url) {\n"
                        "  const res = await fetch(`${url}/items?x=1`);\n  if (res.status !== 200) throw new "
                        "Error('bad');\n  /* parse\n     the body */\n  return res.json().map(x => x * 2.5);\n}\n")},
        {L::cLike, "c", "c",
         QStringLiteral("#include <stdio.h>\n#define MAX 100\n\n/* Entry point\n   of the program */\n"
                        "int main(int argc, char **argv) {\n    const char *s = \"hello // world\";\n"
                        "    for (int i = 0; i < MAX; ++i) {\n        printf(\"%d\\n\", i * 0x10);  // print\n"
                        "    }\n    return argc > 1 ? 0 : NULL;\n}\n")},
        {L::go, "go", "go",
         QStringLiteral("package main\n\nimport \"fmt\"\n\n// Point is a point.\ntype Point struct {\n\tX, Y int\n}\n\n"
                        "func main() {\n\ts := `raw\nstring`\n\tfor i := 0; i < 10; i++ {\n"
                        "\t\tfmt.Println(s, i, nil, 'c')\n\t}\n}\n")},
        {L::rust, "rust", "rs",
         QStringLiteral("use std::io;\n\n#[derive(Debug, Clone)]\npub struct Point { x: i32, y: i32 }\n\n"
                        "impl Point {\n    /// Distance\n    pub fn dist(&self, o: &Point) -> f64 {\n"
                        "        let d = (self.x - o.x) as f64;\n        println!(\"{}\", d);\n"
                        "        Some(d).unwrap_or(0.0)\n    }\n}\n")},
        {L::swift, "swift", "swift",
         QStringLiteral(
             "import Foundation\n\n@MainActor\nfinal class Model: ObservableObject {\n"
             "    private var items: [String] = []\n    /// Load\n    func load(from url: URL) async throws {\n"
             "        let text = \"\"\"\n        multi \\(url)\n        \"\"\"\n"
             "        guard !text.isEmpty else { return }\n        items.append(text)\n    }\n}\n")},
        {L::sql, "sql", "sql",
         QStringLiteral("-- Report\nSELECT u.id, u.\"name\", COUNT(*) AS n\nFROM users u\n"
                        "LEFT JOIN orders o ON o.user_id = u.id\nWHERE u.note <> 'it''s' AND o.total > 10.5\n"
                        "/* grouped */ GROUP BY u.id ORDER BY n DESC LIMIT 20;\n"
                        "CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(20) NULL);\n")},
        {L::dockerfile, "docker", "dockerfile",
         QStringLiteral("# Build stage\nFROM golang:1.22 AS build\nWORKDIR /src\nCOPY --from=deps /go /go\n"
                        "RUN --mount=type=cache,target=/root/.cache go build -o /app ./cmd\n"
                        "ENV PATH=\"/app:${PATH}\"\nEXPOSE 8080\nCMD [\"/app\", \"--serve\"]\n")},
        {L::nginx, "nginx", "conf",
         QStringLiteral("# site\nserver {\n    listen 80;\n    server_name example.com;\n    gzip on;\n"
                        "    client_max_body_size 10m;\n    location /api {\n        proxy_pass http://backend;\n"
                        "        proxy_set_header Host $host;\n    }\n}\n")},
        {L::css, "css", "css",
         QStringLiteral("/* layout */\n@media screen and (max-width: 600px) {\n  .nav, #main:hover {\n"
                        "    color: #ff00aa;\n    margin: -1.5em 0 2px;\n    --gap: 4px;\n"
                        "    font-family: \"Helvetica\", sans-serif;\n  }\n}\n")},
        {L::lua, "lua", "lua",
         QStringLiteral("--[[ module\n  docs ]]\nlocal M = {}\n\nfunction M.greet(name)\n"
                        "  local s = [[long\nstring]] -- comment\n  if name ~= nil then\n"
                        "    print(string.format(\"hi %s\", name), 42)\n  end\n  return obj:method(1.5)\nend\n")},
        {L::php, "php", "php",
         QStringLiteral("<?php\n// Controller\nnamespace App;\n\nclass Home {\n    public function index($req) {\n"
                        "        $items = array_map(fn($x) => $x * 2, [1, 2, 3]); # double\n"
                        "        echo \"Count: \" . count($items);\n        return NULL;\n    }\n}\n?>\n")},
        {L::ruby, "ruby", "rb",
         QStringLiteral("# A model\nrequire 'json'\n\nclass User < Base\n  attr_reader :name\n\n"
                        "  def initialize(name)\n    @name = name\n    @@count ||= 0\n  end\n\n"
                        "  def to_s = \"User #{@name}\" if defined?(x)\nend\nA::B.new(:sym, $stdout, 3.14)\n")},
        {L::makefile, "make", "mk",
         QStringLiteral("# Build\nCC := gcc\nCFLAGS += -O2 -Wall\n\nall: main.o util.o\n\t$(CC) -o $@ $^\n\n"
                        "%.o: %.c\n\t$(CC) $(CFLAGS) -c $< -o $@\n\nifeq ($(DEBUG),1)\nCFLAGS += -g\nendif\n")},
    };
}

// Appends whole copies of the snippet until the text reaches `size`, then cuts it to exactly
// `size` UTF-16 units, so the text usually ends partway through a copy. For a 7-unit snippet and
// size 20, three copies give 21 units, truncated to 20. Reserving `size + snippet.size()` covers
// the at most one copy of overshoot, so the loop does not reallocate.
QString repeatedTo(const QString& snippet, qsizetype size)
{
    QString text;
    text.reserve(size + snippet.size());
    while (text.size() < size)
        text += snippet;
    text.truncate(size);
    return text;
}

// One row of the output table. The label is "language/size" or a pathological case's name, and
// `text` is the complete input that is timed.
struct Input {
    QString label;
    SyntaxLanguage language;
    const char* pygmentsLexer;
    QString text;
};

// Result of the fastest run: its wall time in milliseconds and the number of tokens it produced.
struct Figure {
    double ms = 0;
    std::size_t tokens = 0;
};

// Time of the region scan and of each rule's scan on their own, to find the
// expensive patterns of a grammar.
void printScanTimes(SyntaxLanguage language, const QString& text)
{
    // Scans with the grammar returned by Grammar::cached for the language, and prints one line per
    // regex: milliseconds, match count and the first 90 units of the pattern.
    const auto grammar = Grammar::cached(language);
    // Times one regex over the whole text from 0 to its end. It only counts matches, so the figure
    // is that pattern's own cost, apart from how the tokenizer combines the scans.
    auto scan = [&](const OVRegex& regex) {
        QElapsedTimer timer;
        timer.start();
        std::size_t matches = 0;
        regex.forEachMatch(text, 0, text.size(), [&](const RegexMatch&) {
            ++matches;
            return true;
        });
        std::printf("    %8.1f ms %8zu  %s\n", double(timer.nsecsElapsed()) / 1e6, matches,
                    qPrintable(regex.pattern().left(90)));
    };
    // The region regex exists only for grammars that define regions. It is printed first, then
    // each rule in the grammar's order.
    if (grammar->regions())
        scan(*grammar->regions()->regex);
    for (const Grammar::Rule& rule : grammar->rules())
        scan(*rule.regex);
}

// Tokenizes `repeat` times and keeps the fastest run. With `asWritten` set, it times the static
// tokenize on that grammar instead of the highlighter. `best` starts at 1e300, so the first run
// always replaces it. With repeat 3 and runs of 12.4, 11.8 and 12.1 ms, the result is 11.8 ms with
// that run's token count.
Figure measure(const SyntaxHighlighter& highlighter, const Grammar* asWritten, const QString& text, int repeat)
{
    Figure best{1e300, 0};
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        // The timed span includes building the token vector, so allocation is part of the figure.
        const std::vector<SyntaxToken> tokens = asWritten ? SyntaxHighlighter::tokenize(*asWritten, text)
                                                          : highlighter.tokens(text);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (ms < best.ms)
            best = {ms, tokens.size()};
    }
    return best;
}

// Wall time of pygmentize on the file, less its time on an empty file
// (interpreter start and lexer import), so the figure is the lexing itself. Best
// of `repeat` runs each, as for the highlighter.
struct PygmentsFigure {
    // -1 means "no figure". pygmentsMs returns both fields at -1 when any run fails, and main then
    // prints "-".
    double totalMs = -1;
    double lexingMs = -1;
};

// Measures the empty file first and then the input, each as its best of `repeat` runs. Lexing time
// is the difference, clamped at zero because noise can make the full run faster than the empty
// one. With an empty-file best of 120 ms and an input best of 450 ms, the result is total 450 and
// lexing 330.
PygmentsFigure pygmentsMs(const QString& program, const char* lexer, const QString& path, const QString& emptyPath,
                          int repeat)
{
    auto best = [&](const QString& file) {
        double result = -1;
        for (int i = 0; i < repeat; ++i) {
            QProcess process;
            QStringList args = pygmentsOptions(lexer);
            args << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-o")
                 << QStringLiteral("/dev/null") << file;
            QElapsedTimer timer;
            timer.start();
            process.start(program, args);
            // waitForFinished(-1) waits without a limit. A failure to start or finish, or a
            // nonzero exit, abandons this file at once with -1, so a partial best is never
            // reported.
            if (!process.waitForFinished(-1) || process.exitCode() != 0)
                return -1.0;
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            // The first successful run sets the result; later runs can only lower it.
            result = result < 0 ? ms : std::min(result, ms);
        }
        return result;
    };
    const double base = best(emptyPath);
    const double full = best(path);
    if (full < 0 || base < 0)
        return {};
    return {full, std::max(0.0, full - base)};
}

}  // namespace

// Parses the options, builds every input before timing anything, then prints one row per input.
// The pygments and scan figures for an input follow its own row.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Size names accepted by --sizes. A name not in this map is silently skipped when the inputs
    // are built.
    std::map<QString, qsizetype> sizes = {
        {QStringLiteral("100k"), 100 * 1000}, {QStringLiteral("1m"), 1000 * 1000}, {QStringLiteral("3m"), 3000000}};
    QStringList wantedSizes{QStringLiteral("100k"), QStringLiteral("1m"), QStringLiteral("3m")};
    QStringList wantedLanguages;
    bool pygments = false;
    bool scans = false;
    bool asWritten = false;
    int repeat = 3;
    // Unknown arguments are ignored, and so is an option that needs a value but comes last. A
    // non-numeric --repeat turns into 0 through toInt and is then raised to 1.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--pygments")
            pygments = true;
        else if (args[i] == u"--scans")
            scans = true;
        else if (args[i] == u"--as-written")
            asWritten = true;
        else if (args[i] == u"--sizes" && i + 1 < args.size())
            wantedSizes = args[++i].split(QLatin1Char(','));
        else if (args[i] == u"--lang" && i + 1 < args.size())
            wantedLanguages = args[++i].split(QLatin1Char(','));
        else if (args[i] == u"--repeat" && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
    }

    // --lang values are matched against SyntaxLanguages::rawValue, the same string that begins
    // each row's label.
    std::vector<Input> inputs;
    for (const Sample& sample : samples()) {
        const QString raw = SyntaxLanguages::rawValue(sample.language);
        if (!wantedLanguages.isEmpty() && !wantedLanguages.contains(raw))
            continue;
        for (const QString& size : wantedSizes) {
            if (sizes.count(size))
                inputs.push_back({raw + QLatin1Char('/') + size, sample.language, sample.pygmentsLexer,
                                  repeatedTo(sample.snippet, sizes[size])});
        }
    }
    // Pathological inputs: brace-free CSS full of selectors and colons, quotes left
    // open at the start of a 3,000,000-unit text, a 1 MB single-line JSON string.
    auto wanted = [&](SyntaxLanguage language) {
        return wantedLanguages.isEmpty() || wantedLanguages.contains(SyntaxLanguages::rawValue(language));
    };
    // The text has no braces, so the selectors and colons never enter a declaration block.
    if (wanted(L::css))
        inputs.push_back({QStringLiteral("css/brace-free 3m"), L::css, "css",
                          repeatedTo(QStringLiteral(".item-a:hover #b:focus a:b "), 3000000)});
    // The leading quote plus 2,999,999 repeated units make exactly 3,000,000 units.
    if (wanted(L::sql))
        inputs.push_back(
            {QStringLiteral("sql/unclosed quote 3m"), L::sql, "sql",
             QLatin1Char('\'') + repeatedTo(QStringLiteral("select a, b from t where x = 1;\n"), 2999999)});
    if (wanted(L::shell))
        inputs.push_back({QStringLiteral("shell/unclosed quote 3m"), L::shell, "bash",
                          QLatin1Char('\'') + repeatedTo(QStringLiteral("echo $HOME \"x\" # c\n"), 2999999)});
    // Three opening quotes plus 2,999,997 units again make exactly 3,000,000.
    if (wanted(L::python))
        inputs.push_back(
            {QStringLiteral("python/unclosed triple 3m"), L::python, "python",
             QStringLiteral("\"\"\"") + repeatedTo(QStringLiteral("def f(x): return 'a' # c\n"), 2999997)});
    // 1000000 / 6 gives 166,666 copies of the 6-unit `abc\" `, which is 999,996 units. Every quote
    // in them is escaped, so the string closes only at the final `"}`, and the whole input is
    // 1,000,005 units on one line.
    if (wanted(L::json))
        inputs.push_back(
            {QStringLiteral("json/1m one-line string"), L::json, "json",
             QStringLiteral("{\"k\": \"") + QStringLiteral("abc\\\" ").repeated(1000000 / 6) + QStringLiteral("\"}")});
    // Comment openers after the last closer, and one long line of escaped quotes
    // with no closing quote: a scanner that searches to the end from every start
    // takes quadratic time here.
    if (wanted(L::cLike))
        inputs.push_back(
            {QStringLiteral("c/open comments 1m"), L::cLike, "c",
             QStringLiteral("/* a */ int x = 1;\n") + repeatedTo(QStringLiteral("/* \"s\" x = f(1); "), 1000000)});
    // Same repeated escapes as the one-line case, but truncated to exactly 1,000,000 units and
    // ended by `\n}\n` with no closing quote.
    if (wanted(L::json))
        inputs.push_back(
            {QStringLiteral("json/1m unclosed escapes"), L::json, "json",
             QStringLiteral("{\"k\": \"") + repeatedTo(QStringLiteral("abc\\\" "), 1000000) + QStringLiteral("\n}\n")});
    // Holds the empty file and the per-input files handed to pygmentize. It is removed when main
    // returns.
    QTemporaryDir dir;
    // Because a path list is given, only /usr/bin is searched, not PATH.
    const QString pygmentize = QStandardPaths::findExecutable(QStringLiteral("pygmentize"),
                                                              {QStringLiteral("/usr/bin")});
    if (pygments && pygmentize.isEmpty()) {
        std::fprintf(stderr, "pygmentize not found (install python3-pygments)\n");
        pygments = false;
    }
    // Opening the file write-only creates it empty, and it is closed when `empty` leaves the
    // block. If it cannot be created, the program exits with 1 before printing anything.
    const QString emptyPath = dir.filePath(QStringLiteral("empty"));
    if (pygments) {
        QFile empty(emptyPath);
        if (!empty.open(QIODevice::WriteOnly))
            return 1;
    }

    // pygments: lexing ms (without interpreter start) / whole run ms; ratio: lexing
    // time of pygments over ours.
    std::printf("%-28s %10s %12s %10s %14s %12s %8s\n", "input", "units", "tokens", "ms", "tokens/s", "pygments",
                "ratio");
    // Numbers the pygments input files; it advances only when pygments runs.
    int index = 0;
    for (const Input& input : inputs) {
        // The highlighter, and the as-written grammar when requested, are built per input outside
        // measure, so their construction is not part of the timed figure.
        const SyntaxHighlighter highlighter(input.language);
        std::optional<Grammar> written;
        if (asWritten)
            written.emplace(Grammar::definitionFor(input.language), false);
        const Figure figure = measure(highlighter, written ? &*written : nullptr, input.text, repeat);
        // Tokens per second from the best run; a zero time gives 0. For example, 50,000 tokens in
        // 25 ms gives 2,000,000.
        const double perSecond = figure.ms > 0 ? double(figure.tokens) / (figure.ms / 1000.0) : 0.0;
        QByteArray pygmentsText("-");
        QByteArray ratioText("-");
        if (pygments) {
            // The file is written as UTF-8, so its byte size can differ from the UTF-16 unit count
            // printed in the units column.
            const QString path = dir.filePath(QStringLiteral("input-%1").arg(index++));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(input.text.toUtf8());
                file.close();
                const PygmentsFigure py = pygmentsMs(pygmentize, input.pygmentsLexer, path, emptyPath, repeat);
                if (py.lexingMs >= 0) {
                    pygmentsText = QByteArray::number(py.lexingMs, 'f', 0) + '/'
                                   + QByteArray::number(py.totalMs, 'f', 0);
                    // Pygments' lexing time over ours, with ours floored at 0.001 ms to avoid
                    // dividing by zero. For example, 330 ms against 11 ms prints "30.0x".
                    ratioText = QByteArray::number(py.lexingMs / std::max(figure.ms, 0.001), 'f', 1) + 'x';
                }
            }
        }
        // input.text.size() is cast to long long to match %lld whatever qsizetype is on the
        // platform.
        std::printf("%-28s %10lld %12zu %10.1f %14.0f %12s %8s\n", qPrintable(input.label),
                    static_cast<long long>(input.text.size()), figure.tokens, figure.ms, perSecond,
                    pygmentsText.constData(), ratioText.constData());
        if (scans)
            printScanTimes(input.language, input.text);
        // Flushing after each input shows its row at once, even when stdout is a pipe, while the
        // next input is still being timed.
        std::fflush(stdout);
    }
    return 0;
}
