#!/usr/bin/env python3
"""The generator and the size check on a small fixture header.

The argument sizes in fixture.nm are counted by hand, so a declaration rule
that gives a wrong size, or a check that lets a wrong declaration through,
fails here without a Windows build.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GEN = os.path.join(ROOT, "scripts", "gen_bindings.py")
CHECK = os.path.join(ROOT, "scripts", "check_bindings.py")


def run(*args):
    return subprocess.run([sys.executable] + list(args), capture_output=True, text=True)


class FixtureBindings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvo-bindings-")
        self.addCleanup(shutil.rmtree, self.dir)
        r = run(GEN, "--header", os.path.join(HERE, "fixture.h"), "--out", self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)

    def check(self):
        return run(CHECK, "--root", self.dir, "--symbols", os.path.join(HERE, "fixture.nm"),
                   "--exports", os.path.join(HERE, "fixture.exports"))

    def edit(self, rel, pattern, repl, count=1):
        path = os.path.join(self.dir, rel)
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        new, n = re.subn(pattern, repl, text, count=count, flags=re.M)
        self.assertEqual(n, count, "fixture edit %r found nothing in %s" % (pattern, rel))
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(new)

    def test_generated_files_match_the_hand_counted_sizes(self):
        r = self.check()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("11 exports", r.stdout)

    def test_avenue_replaces_double_exports_by_their_a_variants(self):
        with open(os.path.join(self.dir, "bindings/avenue/korvo.ave"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("NotDeclared: Route (use RouteA)", text)
        self.assertIn("NotDeclared: Coordinate2Node (use Coordinate2NodeA)", text)
        self.assertIn("NotDeclared: NetworkLength (takes or returns a double; no A variant)", text)
        self.assertNotIn('"Route",', text)
        self.assertIn('"RouteA",', text)

    def test_python_declarations_load_and_call_through_ctypes(self):
        # The table must be importable where no korvo library exists.
        r = run("-c", "import sys; sys.path.insert(0, %r); import korvo._capi as c; "
                      "print(len(c.PROTOTYPES), c.PROTOTYPES['ErrorMsg'][0].__name__)"
                % os.path.join(self.dir, "python"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split(), ["11", "c_char_p"])

    # Each edit is a declaration mistake that would unbalance a host's stack or
    # call a missing entry point; the check must name it.
    MISTAKES = [
        ("VB double as Long", "bindings/vb/korvo.bas", r"ByVal x As Double", "ByVal x As Long",
         "Coordinate2Node declares 20 bytes of parameters, the DLL takes 24"),
        ("VB out-parameter by value", "bindings/vb/korvo.bas", r"ByRef distance_ As Double",
         "ByVal distance_ As Double", "Coordinate2Node declares 28 bytes"),
        ("MapBasic Float as Integer", "bindings/mapbasic/korvo.def", r"ByVal y As Float", "ByVal y As Integer",
         "Coordinate2Node declares 20 bytes"),
        ("MapBasic parameter dropped", "bindings/mapbasic/korvo.def", r", ByVal unreached As SmallInt", "",
         "IsoCostSave declares 8 bytes"),
        ("Avenue argument dropped", "bindings/avenue/korvo.ave", r"#DLLPROC_TYPE_INT32, #DLLPROC_TYPE_INT32\}\)\)",
         "#DLLPROC_TYPE_INT32})", "RouteA declares 8 bytes"),
        ("Python single as double", "python/korvo/_capi.py", r'("Location2CoordinateA": \(c_int32, \[c_int32, )c_float',
         r"\1c_double", "Location2CoordinateA declares 20 bytes"),
        ("declared twice", "bindings/vb/korvo.bas", r"^(Public Declare Function ErrorMsg .*)$", "\\1\r\n\\1",
         "ErrorMsg is declared more than once"),
        ("name the DLL lacks", "bindings/mapbasic/korvo.def", r"Declare Sub ShowProgress ", "Declare Sub ShowProgres ",
         "ShowProgres is not an export"),
        ("export left out", "bindings/vba64/korvo64.bas", r"^Public Declare PtrSafe Sub ErrorMsgVB .*\r\n", "",
         "ErrorMsgVB is not declared"),
        ("Avenue excuse for a callable export", "bindings/avenue/korvo.ave", r"^procs\.Add\(\"ErrorMsg\",.*\r\n",
         "' NotDeclared: ErrorMsg (use ErrorMsgA)\r\n",
         "ErrorMsg is replaced by ErrorMsgA, which is not declared"),
        ("Avenue excuse without a reason", "bindings/avenue/korvo.ave", r"^procs\.Add\(\"ErrorMsg\",.*\r\n",
         "' NotDeclared: ErrorMsg (no reason)\r\n", "names neither an A variant nor a double"),
    ]

    def test_check_names_each_declaration_mistake(self):
        for label, rel, pattern, repl, message in self.MISTAKES:
            with self.subTest(label):
                self.setUp()
                self.edit(rel, pattern, repl)
                r = self.check()
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                if message:
                    self.assertIn(message, r.stderr)

    def test_export_missing_from_the_objects_fails(self):
        nm = os.path.join(self.dir, "short.nm")
        with open(os.path.join(HERE, "fixture.nm"), encoding="utf-8") as f:
            text = f.read().replace("T _ErrorMsg@4\n", "T _ErrorMsgX@4\n")
        with open(nm, "w", encoding="utf-8") as f:
            f.write(text)
        r = run(CHECK, "--root", self.dir, "--symbols", nm, "--exports", os.path.join(HERE, "fixture.exports"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("ErrorMsg has no decorated symbol", r.stderr)


class Generator(unittest.TestCase):
    def gen(self, header_text):
        d = tempfile.mkdtemp(prefix="korvo-gen-")
        self.addCleanup(shutil.rmtree, d)
        h = os.path.join(d, "h.h")
        with open(h, "w", encoding="utf-8") as f:
            f.write(header_text)
        return run(GEN, "--header", h, "--out", d), d

    def test_unknown_types_stop_the_run_and_write_nothing(self):
        cases = [
            ("KORVO_API(int64_t) Big(void);", "Big: result type 'int64_t'"),
            ("KORVO_API(int32_t) Ptr(int16_t* flags);", "Ptr: parameter 'flags' of type 'int16_t*'"),
            ("KORVO_API(int32_t) Anon(int32_t);", "Anon: parameter 1 'int32_t' has no name"),
            ("KORVO_API(int32_t) Twice(void);\nKORVO_API(int32_t) Twice(void);", "Twice is declared twice"),
            ("KORVO_API(int32_t) Bad(int32_t a)\n;KORVO_API(int32_t) (Broken);", "read 1 of 2"),
        ]
        for text, message in cases:
            with self.subTest(text):
                r, d = self.gen(text)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(d, "bindings")))

    def test_check_mode_reports_a_stale_file(self):
        r, d = self.gen("KORVO_API(int32_t) One(int32_t a);")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(d, "h.h"), "a", encoding="utf-8") as f:
            f.write("\nKORVO_API(int32_t) Two(double b);\n")
        r = run(GEN, "--header", os.path.join(d, "h.h"), "--out", d, "--check")
        self.assertEqual(r.returncode, 1)
        self.assertIn("bindings/vb/korvo.bas", r.stderr)


if __name__ == "__main__":
    unittest.main()
