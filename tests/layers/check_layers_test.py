"""Checks that scripts/check-layers refuses a cycle, an include of a higher
layer, a call into an undeclared library, a test program that includes what
it does not link and a stale baseline entry, and passes a layered tree. Run by CTest with the script's path."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else None


class CheckLayers(unittest.TestCase):
    """Each case writes a small src/ tree and the libraries' records."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.src = os.path.join(self.dir, "src")

    def write(self, rel, text):
        path = os.path.join(self.src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def layers(self, libs, archives=None):
        """libs: name -> (folders, uses)."""
        archives = archives or {}
        path = os.path.join(self.dir, "layers.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("# library|archive|folders|uses\n")
            for name, (dirs, uses) in libs.items():
                f.write("%s|%s|%s|%s\n" % (name, archives.get(name, "-"), " ".join(dirs), " ".join(uses)))
        return path

    def run_check(self, libs, baseline=None, link=False, archives=None):
        args = [sys.executable, SCRIPT, "--source", self.src, "--layers", self.layers(libs, archives)]
        if baseline is not None:
            path = os.path.join(self.dir, "baseline.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(baseline)
            args += ["--baseline", path]
        if link:
            args.append("--link")
        result = subprocess.run(args, capture_output=True, text=True)
        return result.returncode, result.stdout

    def layered_tree(self):
        """lib_b above lib_a; lib_c beside lib_b, declaring lib_a without using it."""
        self.write("a/base.h", "int Base();\n")
        self.write("a/base.cpp", '#include "a/base.h"\nint Base() { return 1; }\n')
        self.write("b/top.h", '#include "a/base.h"\nint Top();\n')
        self.write("b/top.cpp", '#include "b/top.h"\n#include <stdio.h>\nint Top() { return Base(); }\n')
        self.write("c/side.cpp", "int Side() { return 2; }\n")
        return {"lib_a": (["a"], []), "lib_b": (["b"], ["lib_a"]), "lib_c": (["c"], ["lib_a"])}

    def test_layered_tree_passes(self):
        status, out = self.run_check(self.layered_tree())
        self.assertEqual(status, 0, out)
        self.assertIn("3 libraries", out)

    def test_cycle_is_refused_and_named(self):
        libs = self.layered_tree()
        libs["lib_a"] = (["a"], ["lib_b"])
        status, out = self.run_check(libs)
        self.assertEqual(status, 1)
        self.assertIn("cycle: lib_a -> lib_b -> lib_a", out)
        # A baseline edge takes the declaration out of the graph.
        status, out = self.run_check(libs, baseline="edge lib_a lib_b\n")
        self.assertEqual(status, 0, out)

    def test_include_of_a_higher_or_undeclared_library_is_refused(self):
        libs = self.layered_tree()
        self.write("a/base.cpp", '#include "a/base.h"\n\n#include "b/top.h"\nint Base() { return 1; }\n')
        self.write("c/side.cpp", '#include "b/top.h"\nint Side() { return 2; }\n')
        status, out = self.run_check(libs)
        self.assertEqual(status, 1)
        self.assertIn("include outside lib_a's dependencies: a/base.cpp:3 -> b/top.h (lib_b)", out)
        self.assertIn("include outside lib_c's dependencies: c/side.cpp:1 -> b/top.h (lib_b)", out)
        # Through a path relative to the including file as well.
        self.write("c/side.cpp", '#include "../b/top.h"\nint Side() { return 2; }\n')
        status, out = self.run_check(libs)
        self.assertIn("c/side.cpp:1 -> b/top.h (lib_b)", out)

    def test_baseline_tolerates_its_entries_and_refuses_stale_ones(self):
        libs = self.layered_tree()
        self.write("a/base.cpp", '#include "a/base.h"\n#include "b/top.h"\nint Base() { return 1; }\n')
        status, out = self.run_check(libs, baseline="# tolerated for now\ninclude a/base.cpp b/top.h\n")
        self.assertEqual(status, 0, out)
        self.assertIn("1 baseline entries tolerated", out)
        self.write("a/base.cpp", '#include "a/base.h"\nint Base() { return 1; }\n')
        status, out = self.run_check(libs, baseline="include a/base.cpp b/top.h\nedge lib_b lib_c\n")
        self.assertEqual(status, 1)
        self.assertIn("baseline include no longer made (delete its line): a/base.cpp b/top.h", out)
        self.assertIn("baseline edge no longer declared (delete its line): lib_b lib_c", out)

    def test_folder_without_library_is_refused(self):
        libs = self.layered_tree()
        self.write("d/loose.cpp", "int Loose() { return 3; }\n")
        status, out = self.run_check(libs)
        self.assertEqual(status, 1)
        self.assertIn("no library owns the folder d", out)

    def test_test_program_must_link_what_it_includes(self):
        libs = self.layered_tree()
        tests = os.path.join(self.dir, "tests")
        os.makedirs(os.path.join(tests, "a"))
        os.makedirs(os.path.join(tests, "support"))
        with open(os.path.join(tests, "support", "fixture.h"), "w", encoding="utf-8") as f:
            f.write('#include "b/top.h"\n')
        with open(os.path.join(tests, "a", "base_test.cpp"), "w", encoding="utf-8") as f:
            f.write('#include "a/base.h"\n#include "support/fixture.h"\n')
        programs = os.path.join(self.dir, "tests.txt")

        def run(linked):
            with open(programs, "w", encoding="utf-8") as f:
                f.write("test_a|%s|%s\n" % (os.path.join(tests, "a", "base_test.cpp"), linked))
            result = subprocess.run([sys.executable, SCRIPT, "--source", self.src, "--layers", self.layers(libs),
                                     "--tests", programs, "--test-root", tests], capture_output=True, text=True)
            return result.returncode, result.stdout

        # The header of lib_b comes in through a header of the tests.
        status, out = run("lib_a")
        self.assertEqual(status, 1)
        self.assertIn("test program test_a includes b/top.h without linking lib_b: tests/support/fixture.h:1", out)
        status, out = run("lib_a lib_b")
        self.assertEqual(status, 0, out)
        # What a linked library uses comes with it.
        status, out = run("lib_b")
        self.assertEqual(status, 0, out)

    def test_call_into_an_undeclared_library_is_refused_by_the_link_check(self):
        cc = shutil.which("cc")
        if not cc or not shutil.which("ar") or not shutil.which("nm"):
            self.skipTest("needs cc, ar and nm")
        libs = self.layered_tree()
        # lib_c calls lib_b through a declaration of its own, without an include.
        self.write("c/side.cpp", "int Top();\nint Side() { return Top(); }\n")
        archives = {}
        for name, (dirs, _) in libs.items():
            objects = []
            for rel in sorted(os.listdir(os.path.join(self.src, dirs[0]))):
                if rel.endswith(".cpp"):
                    obj = os.path.join(self.dir, rel + ".o")
                    subprocess.run([cc, "-x", "c", "-c", "-I", self.src, "-o", obj,
                                    os.path.join(self.src, dirs[0], rel)], check=True)
                    objects.append(obj)
            archives[name] = os.path.join(self.dir, "lib%s.a" % name)
            subprocess.run(["ar", "rcs", archives[name]] + objects, check=True)
        status, out = self.run_check(libs, archives=archives)
        self.assertEqual(status, 0, out)
        status, out = self.run_check(libs, link=True, archives=archives)
        self.assertEqual(status, 1)
        self.assertIn("link outside lib_c's dependencies: side.cpp.o takes Top from top.cpp.o (lib_b)", out)
        libs["lib_c"] = (["c"], ["lib_b"])
        status, out = self.run_check(libs, link=True, archives=archives)
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
