"""Checks that the catalogue generator refuses bad rows with a clear message
and leaves no table behind. Run by CTest with the generator's path."""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1) if len(sys.argv) > 1 else None

GOOD_STRINGS = '# comment\n10\t1\t"a"\n10\t2\t-\n20\t1\t"b "c" \\t\\r\\n\\\\"\n'
GOOD_TEMPLATES = 'html\t0\t"<p>\\n</p>"\n'
GOOD_ERRORS = '-1\t0\t0\t0\t""\t"first"\t" "\t""\n-5\t0\t4\t0\t"%s"\t"x %s"\t"two"\t"help"\n'


class Generator(unittest.TestCase):
    def run_generator(self, strings=GOOD_STRINGS, templates=GOOD_TEMPLATES, errors=GOOD_ERRORS):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for name, content in (("strings.tsv", strings), ("templates.tsv", templates),
                                  ("errors.tsv", errors)):
                path = os.path.join(d, name)
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(content)
                paths.append(path)
            out = os.path.join(d, "tables.cpp")
            result = subprocess.run([sys.executable, GENERATOR, *paths, out],
                                    capture_output=True, text=True)
            code = open(out, encoding="utf-8").read() if os.path.exists(out) else None
            leftovers = sorted(set(os.listdir(d)) - {"strings.tsv", "templates.tsv", "errors.tsv", "tables.cpp"})
            return result.returncode, result.stderr, code, leftovers

    def assert_refused(self, message, **files):
        status, stderr, code, leftovers = self.run_generator(**files)
        self.assertEqual(status, 1)
        self.assertIn(message, stderr)
        self.assertIsNone(code)
        self.assertEqual(leftovers, [])

    def test_good_rows_compile_with_their_escapes(self):
        status, stderr, code, _ = self.run_generator()
        self.assertEqual(status, 0, stderr)
        self.assertIn('{10, 2, nullptr}', code)
        self.assertIn(r'{20, 1, "b \"c\" \t\r\n\\"}', code)
        self.assertIn('0x68746D6Cu', code)
        self.assertIn('{-5, 0, 4, 0,', code)

    def test_unknown_escape(self):
        self.assert_refused('strings.tsv:1: unknown escape', strings='10\t1\t"a\\q"\n')

    def test_ordinal_out_of_place(self):
        self.assert_refused('strings.tsv:2: ordinal 3 stands at position 2 of group 10',
                            strings='10\t1\t"a"\n10\t3\t"b"\n')

    def test_group_in_two_runs(self):
        self.assert_refused('group 10 appears in two separate runs',
                            strings='10\t1\t"a"\n20\t1\t"b"\n10\t1\t"c"\n')

    def test_unquoted_text(self):
        self.assert_refused('strings.tsv:1: text must stand between double quotes',
                            strings='10\t1\tabc\n')

    def test_wrong_column_count(self):
        self.assert_refused('strings.tsv:1: 2 columns, 3 expected', strings='10\t"a"\n')

    def test_errors_out_of_order(self):
        self.assert_refused('error code -1 is out of order or repeated',
                            errors=GOOD_ERRORS + '-1\t0\t0\t0\t""\t"again"\t" "\t""\n')

    def test_error_without_second_message_blank(self):
        self.assert_refused('needs a blank', errors='-1\t0\t0\t0\t""\t"first"\t""\t""\n')

    def test_template_type_must_be_four_characters(self):
        self.assert_refused('is not a four-character code', templates='htm\t0\t"x"\n')

    def test_template_given_twice(self):
        self.assert_refused('template html 0 given twice', templates=GOOD_TEMPLATES * 2)


if __name__ == "__main__":
    unittest.main()
