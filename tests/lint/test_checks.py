#!/usr/bin/env python3
"""The tree checks of scripts/ catch what they are there for: each case writes a small tree of its own and runs
the check on it (QUILLORA_SOURCE_ROOT), a sound tree passing and a faulty one failing with the fault named."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = pathlib.Path(__file__).resolve().parent.parent.parent / "scripts"

LAYERS = """# Note

| library | may include | links Qt |
|---|---|---|
| `core` | nothing of ours | Core |
| `render` | `core` | Core |
| `service` | `core`, `render` | Core |
| `platform` | `core`, `render` | Widgets |
| `dialogs` | `core`, `render`, `service`, `platform` | Widgets |
| `compose` | the above and `dialogs` | Widgets |
| `app` | everything | Widgets |

"""

PROCESS_TABLE = """  | state | where | why it cannot belong to one object |
  |---|---|---|
  | the counter | `Next` (`counter`), `core/count.cpp` | one per process |
"""

COUNTER = """#include "core/count.h"
namespace {
int counter = 0;
}
int Next() { return ++counter; }
"""


def run(script, files):
    with tempfile.TemporaryDirectory() as root:
        command = [str(SCRIPTS / script)] if script.startswith(("check-plain", "check-widget")) else [sys.executable, str(SCRIPTS / script)]
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        pathlib.Path(root, "CMakeLists.txt").touch()
        done = subprocess.run(command, capture_output=True, text=True,
                              env=dict(os.environ, QUILLORA_SOURCE_ROOT=root))
        return done.returncode, done.stdout + done.stderr


class IncludeGraph(unittest.TestCase):
    def test_every_include_form_of_an_upper_layer_fails_in_a_lower_one(self):
        cases = {
            "quoted from the root": '#include "app/shell.h"\n',
            "angle brackets": "#include <app/shell.h>\n",
            "angle brackets with a comment": "#include <app/shell.h> // the shell\n",
            "relative to the file": '#include "../app/shell.h"\n',
            "spaced directive": '  #  include "../app/shell.h"\n',
        }
        for name, line in cases.items():
            with self.subTest(name):
                status, out = run("include-graph", {"docs/ARCHITECTURE.md": LAYERS, "app/shell.h": "",
                                                    "core/base.cpp": '#include "core/base.h"\n' + line,
                                                    "core/base.h": ""})
                self.assertEqual(status, 1, out)
                self.assertIn("core uses app against the layer order (core/base)", out)

    def test_an_include_it_cannot_follow_fails(self):
        status, out = run("include-graph", {"docs/ARCHITECTURE.md": LAYERS,
                                            "core/base.cpp": "#include CORE_HEADER\n"})
        self.assertEqual(status, 1, out)
        self.assertIn("cannot follow (core/base.cpp: #include CORE_HEADER)", out)

    def test_downward_includes_outside_headers_and_neighbours_pass(self):
        status, out = run("include-graph", {"docs/ARCHITECTURE.md": LAYERS, "core/base.h": "", "core/other.h": "",
                                            "app/shell.cpp": '#include <core/base.h>\n#include "../core/other.h"\n'
                                                             "#include <QString>\n#include <sys/stat.h>\n",
                                            "core/base.cpp": '#include "base.h"\n#include "json.hpp"\n'})
        self.assertEqual(status, 0, out)

    def test_a_core_only_library_using_another_qt_module_fails(self):
        cases = {
            "a class header": ("core/base.cpp", "#include <QImage>\n", "QtGui (core/base.cpp)"),
            "a module path": ("render/page.h", "#include <QtWidgets/QLabel>\n", "QtWidgets (render/page.h)"),
            "a module header": ("service/client.cpp", '#include "QtWidgets"\n', "QtWidgets (service/client.cpp)"),
            "a link line": ("core/CMakeLists.txt", "target_link_libraries(quillora_core PUBLIC Qt6::Gui)\n",
                            "QtGui (core/CMakeLists.txt)"),
        }
        for name, (path, text, where) in cases.items():
            with self.subTest(name):
                status, out = run("include-graph", {"docs/ARCHITECTURE.md": LAYERS, path: text})
                self.assertEqual(status, 1, out)
                self.assertIn("links Qt Core only, yet uses " + where, out)
        status, out = run("include-graph", {"docs/ARCHITECTURE.md": LAYERS,
                                            "core/base.cpp": "#include <QString>\n#include <QtCore/QFile>\n",
                                            "app/shell.cpp": "#include <QImage>\n#include <QWidget>\n"})
        self.assertEqual(status, 0, out)

    def test_a_circle_through_a_neighbour_include_fails(self):
        status, out = run("include-graph", {"docs/ARCHITECTURE.md": LAYERS, "core/a.h": '#include "b.h"\n',
                                            "core/b.h": '#include <core/a.h>\n'})
        self.assertEqual(status, 1, out)
        self.assertIn("files in a circle: core/a -> core/b -> core/a", out)


def note(member_line="", table=PROCESS_TABLE):
    return "# Note\n\n" + member_line + "\n\n- What remains process-wide:\n\n" + table


class ArchitectureNote(unittest.TestCase):
    HEADER = "#pragma once\nint Next();\nclass Doc {\npublic:\n    void Reload();\n    int size = 0;\n};\n"

    def check(self, note_text, extra=None):
        files = {"docs/ARCHITECTURE.md": note_text, "core/count.cpp": COUNTER, "core/count.h": self.HEADER}
        files.update(extra or {})
        return run("check-architecture", files)

    def test_a_cited_member_must_be_one_of_its_class(self):
        cases = [
            ("declared in the class", "`Doc::Reload`", 0),
            ("a data member", "`Doc::size`", 0),
            ("defined out of the class", "`Doc::Draw`", 0),
            ("named in a comment only", "`Doc::Refresh`", 1),
            ("a member of another class", "`Doc::Print`", 1),
        ]
        extra = {"app/doc.cpp": '#include "core/count.h"\nvoid Doc::Draw() {}\n'
                                "// Doc::Refresh is gone\n"
                                'const char* const kText = "Doc::Refresh";\n'
                                "struct Printer { void Print(); };\n"}
        for name, cited, expected in cases:
            with self.subTest(name):
                status, out = self.check(note("The road: " + cited + "."), extra)
                self.assertEqual(status, expected, out)
                if expected:
                    self.assertIn(" is no member of Doc", out)

    def test_every_process_wide_object_is_in_the_table(self):
        cases = {
            "at namespace scope": "std::mutex guard;\n",
            "a static at file scope": "static QString lastFolder;\n",
            "in an unnamed namespace": "namespace {\nQHash<int, int> cache{{1, 2}};\n}\n",
            "a function's static": "int& Serial()\n{\n    static int serial = 0;\n    return serial;\n}\n",
            "a static in a block of a function": "void Tell(bool b)\n{\n    if (b) {\n"
                                                  "        static bool told = false;\n        told = true;\n    }\n}\n",
            "a pointer to const": "const char* lastName = nullptr;\n",
            "after braces in character literals": "bool Open(QChar c) { return c == u'{'; }\nint opened = 0;\n",
            "a static data member's definition": "int Doc::made = 0;\n",
            "an inline static member": "struct Cache {\n    static inline int hits = 0;\n};\n",
            "a static built with parentheses": "static QMutex guard(QMutex::Recursive);\n",
            "a function's static built with parentheses": "QFile& Log()\n{\n    static QFile log(QStringLiteral(\"x\"));\n"
                                                          "    return log;\n}\n",
            "a function's static built from a name": "int& Made()\n{\n    static int made(kStart);\n    return made;\n}\n",
            "a static built from a string": 'static std::string g("x");\n',
            "a static built from a raw string": 'static std::string g(R"(x)");\n',
            "a function's static built from a character": "char& Mark()\n{\n    static char mark('x');\n    return mark;\n}\n",
            "a global static": "Q_GLOBAL_STATIC(QHash<int, int>, cache)\nint Next2() { return 1; }\n",
            "a global static with arguments": "Q_GLOBAL_STATIC_WITH_ARGS(QString, name, (\"x\"));\n",
        }
        for name, code in cases.items():
            with self.subTest(name):
                status, out = self.check(note(), {"app/extra.cpp": '#include "core/count.h"\n' + code})
                self.assertEqual(status, 1, out)
                self.assertIn("app/extra.cpp:", out)
                self.assertIn("a process-wide object the table leaves out", out)

    def test_constants_per_thread_state_and_declarations_are_not_process_wide_state(self):
        code = """#include "core/count.h"
const QString kName = QStringLiteral("x");
constexpr int kMax = 3;
const char* const kMime = "text/x";
const std::pair<const char*, int> kTable[] = {{"a", 1}};
static const QHash<int, int> kMap{{1, 2}};
extern int elsewhere;
int Twice(int x);
int Thrice(int);
static QString Name(const QString& a, int b = 0);
void Run(std::function<void(int)> done, Point);
static std::function<void()> Maker(Database* db, int* out);
QString Unnamed();
using Callback = std::function<void()>;
struct Point { int x = 0; int y = 0; static int made; static Point Origin(); };
template <typename T> T Same(T t) { return t; }
int Count()
{
    thread_local int perThread = 0;
    static const int kFixed = 4;
    static constexpr int kLimit = 5;
    int local = kFixed;
    auto add = [&](int n) { local += n; };
    add(1);
    return local + perThread + kLimit;
}
"""
        status, out = self.check(note(), {"app/extra.cpp": code})
        self.assertEqual(status, 0, out)

    def test_a_row_that_names_no_object_is_stale(self):
        table = PROCESS_TABLE + "  | the old cache | `Cache`, `core/count.h` | gone |\n"
        status, out = self.check(note(table=table), {"core/cache.cpp": "int Cache() { return 1; }\n"})
        self.assertEqual(status, 1, out)
        self.assertIn("core/count.h`: the row names no process-wide object of the code", out)

    def test_a_row_must_cite_the_objects_file(self):
        table = PROCESS_TABLE.replace("`core/count.cpp`", "`core/count.h`")
        status, out = self.check(note(table=table))
        self.assertEqual(status, 1, out)
        self.assertIn("core/count.cpp:3: counter", out)


class PlainLabels(unittest.TestCase):
    def test_every_box_that_reads_rich_text_fails_outside_the_plain_makers(self):
        cases = {
            "a message box on the stack": "QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, w);",
            "a message box made with new": "auto* box = new QMessageBox(w);\nbox->setText(text);",
            "a message box as a temporary": "QMessageBox(QMessageBox::Warning, caption, text).exec();",
            "a message box held by a smart pointer": "auto box = std::make_unique<QMessageBox>(w);",
            "a message box of our own": "class Box : public QMessageBox {};",
            "a static message box": "QMessageBox::warning(w, caption, text);",
            "an input box": "const QString name = QInputDialog::getText(w, caption, text);",
            "an input box made with new": "auto* ask = new QInputDialog(w);",
            "a progress box": "auto* progress = new QProgressDialog(text, cancel, 0, 0, w);",
            "a progress box on the stack": "QProgressDialog progress(text, cancel, 0, 0, w);",
            "a label": "auto* label = new QLabel(text, w);",
            "a label in a header": None,
            "a message box made with no arguments": "QMessageBox box;\n    box.setText(text);",
            "an input box made with no arguments": "QInputDialog ask;\n    ask.setLabelText(text);",
            "a progress box made with no arguments": "QProgressDialog progress;",
            "an error box": "auto* errors = new QErrorMessage(w);\n    errors->showMessage(text);",
            "the error box of Qt's messages": "QErrorMessage::qtHandler();",
            "a tool tip": "action->setToolTip(name);",
            "an item's tool tip": "item->setToolTip(0, name);",
            "a tool tip shown at once": "QToolTip::showText(pos, name, w);",
            "a what's-this text": "button->setWhatsThis(name);",
        }
        for name, line in cases.items():
            with self.subTest(name):
                path = "dialogs/dlg.h" if line is None else "dialogs/dlg.cpp"
                code = "QLabel caption{text};\n" if line is None else "void Show()\n{\n    " + line + "\n}\n"
                status, out = run("check-plain-labels", {path: code})
                self.assertEqual(status, 1, out)
                self.assertIn(path + ":", out)

    def test_a_label_member_made_by_its_class_fails(self):
        for name, member in {"plain": "QLabel label_;", "one of two": "QLabel title_, label_;",
                             "with a default": "QLabel label_ = QLabel();"}.items():
            with self.subTest(name):
                code = "class Dlg : public QDialog {\n    " + member + "\n};\n"
                status, out = run("check-plain-labels", {"dialogs/dlg.h": code})
                self.assertEqual(status, 1, out)
                self.assertIn("dialogs/dlg.h:2:", out)

    def test_the_plain_makers_and_uses_that_build_no_box_pass(self):
        status, out = run("check-plain-labels", {
            "platform/message_box.cpp": "PlainMessageBox::PlainMessageBox() : QMessageBox(icon, c, t, b, o) {}\n"
                                        "auto* box = new QProgressDialog(QString(), cancelText, 0, 0, owner);\n",
            "app/shell.cpp": "ShowMessageBox(w, text, QMessageBox::Warning);\n"
                             "PlainMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes, w);\n"
                             "QPointer<QProgressDialog> progress_ = MakeProgressBox(cancel, w);\n"
                             "for (QLabel* label : box.findChildren<QLabel*>()) {}\n"
                             "action->setToolTip(PlainToolTip(name));\n"
                             "item->setToolTip(0, PlainToolTip(name));\n"
                             "QToolTip::showText(pos, PlainToolTip(name), w);\n",
            "dialogs/dlg.h": "class Dlg : public QDialog {\n    QLabel* label_ = nullptr;\n    TextLabel* title_;\n"
                             "    QMessageBox::StandardButton answer_ = QMessageBox::No;\n};\n"})
        self.assertEqual(status, 0, out)


class WidgetSentences(unittest.TestCase):
    def test_an_outside_field_joined_to_the_programs_words_fails(self):
        cases = {
            "a prename before a name": "line += m.prename + QStringLiteral(\": \");",
            "bytes joined before conversion": "row.display = QString::fromUtf8(c.prename + \": \" + c.name);",
            "a model code in a sentence": "line += QStringLiteral(\"модель %1 отсутствует\").arg(m.model);",
            "a field through a pointer": "text = QStringLiteral(\"Чат \") + node->name;",
            "a row's model name": "label->setText(Utf8ToUtf16(row.model_prename) + QStringLiteral(\": \"));",
        }
        for name, line in cases.items():
            with self.subTest(name):
                status, out = run("check-widget-sentences", {"dialogs/dlg.cpp": "void Show()\n{\n    " + line + "\n}\n"})
                self.assertEqual(status, 1, out)
                self.assertIn("dialogs/dlg.cpp:3:", out)

    def test_the_same_fields_set_apart_or_alone_pass(self):
        status, out = run("check-widget-sentences", {
            "dialogs/dlg.cpp": "line += Sentence(u\"%1: %2\", SetApart(m.prename), SetApart(m.name));\n"
                               "line += Sentence(u\"модель %1 отсутствует\", SetApart(m.model));\n"
                               "chatText->setText(node->name);\n"
                               "html += QStringLiteral(\"<b>\") + HtmlEscapeText(row.name) + QStringLiteral(\"</b>\");\n"
                               "// row.name + the rest\n"
                               "const int count = rows.size() + 1;\n"
                               "page = ctx.modelsUpdating.load() ? Banner() + Table() : Table();\n"})
        self.assertEqual(status, 0, out)


class PageScripts(unittest.TestCase):
    def test_a_page_script_in_the_programs_strings_fails(self):
        cases = {
            "a raw string marked js": 'const char* const kScript = R"js(\nwindow.x = 1;\n)js";\n',
            "a raw string marked JS, one line": 'const char* const kScript = R"JS(window.x = 1;)JS";\n',
            "a function over adjacent literals": 'const char kRead[] = "function read(rows) {\\n"\n'
                                                 '                      "  return rows;\\n"\n'
                                                 '                      "}\\n";\n',
            "an anonymous function joined with +": 'run(QStringLiteral("(function () {")\n'
                                                   '    + QStringLiteral("return 1; })()"));\n',
            "an arrow function over lines": 'run(QStringLiteral("[1, 2].map("\n"x => x + 1)"));\n',
            "statements with no function": 'run(QStringLiteral("var rows = document.rows;"\n'
                                           '                   "rows[0].focus();"\n'
                                           '                   "done = rows.length;"));\n',
            "an expression over the page's names": 'run(QStringLiteral("document.readyState === \'complete\' && "\n'
                                                   '                   "!document.getElementsByClassName(\'x\').length"'
                                                   '));\n',
            "a script that mentions (this)": 'run(QStringLiteral("(function () { window.x = 1; }).call(this);"\n'
                                             '                   "window.y = (this);"));\n',
            "a script under a probe comment": '// A probe of the bench.\n'
                                              'run(QStringLiteral("window.done = false;"\n'
                                              '                   "requestAnimationFrame(function () { done = 1; });"));\n',
        }
        for name, code in cases.items():
            with self.subTest(name):
                status, out = run("check-page-scripts", {"app/view.cpp": '#include "app/document.h"\n' + code})
                self.assertEqual(status, 1, out)
                self.assertIn("a page script in C++ strings", out)
                self.assertNotIn("app/view.cpp:1:", out)

    def test_calls_markup_commands_and_other_text_pass(self):
        status, out = run("check-page-scripts", {
            "app/view.cpp": '#include "app/document.h"\n#include "app/window.h"\n'
                            'run(QStringLiteral("quilloraView.readPlace(") + rows + u\')\');\n'
                            'run(QStringLiteral("quilloraView.probe.painted()"));\n'
                            '// "function (x) {" in a comment\n'
                            'const QString kRules = QStringLiteral("a[onclick^=\'window.external\'] "\n'
                            '                                      "{ display: none; }");\n'
                            'const char* const kSql = "SELECT id FROM queries "\n'
                            '                         "WHERE id = ?;";\n',
            "render/rows.cpp": 'html += QStringLiteral("<td onclick=\\"(function(el){ var on = "\n'
                               '                       "el.innerText === \'\'; })(this);\\">");\n'
                               'return QStringLiteral("(function(el){   var on = el.innerText === \'\';"\n'
                               '                      "   window.external.Tick(1); })(this); event.stopPropagation();");\n'})
        self.assertEqual(status, 0, out)

    def test_a_page_script_that_does_not_parse_fails(self):
        status, out = run("check-page-scripts", {"resources/web/quillora/good.js": "(function () { return 1; })();\n",
                                                 "resources/web/quillora/bad.js": "(function () { return 1; );\n"})
        self.assertEqual(status, 1, out)
        self.assertIn("resources/web/quillora/bad.js: does not parse", out)
        self.assertNotIn("good.js", out)


if __name__ == "__main__":
    unittest.main()
