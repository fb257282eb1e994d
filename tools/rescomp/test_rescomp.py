#!/usr/bin/env python3
"""The resource compiler refuses what does not fit its fields and lays out
what it accepts in the platform's forms."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import rescomp  # noqa: E402


def compile_text(text, files=None):
    with tempfile.TemporaryDirectory() as d:
        for name, data in (files or {}).items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        script = os.path.join(d, "t.rc")
        with open(script, "w") as f:
            f.write(text)
        parser = rescomp.Parser(script, [])
        return parser.parse()


class Refusals(unittest.TestCase):
    CASES = {
        "coordinate": '1 DIALOG 0, 0, 40000, 10\nBEGIN\nEND\n',
        "negative size": '1 DIALOG 0, 0, -1, 10\nBEGIN\nEND\n',
        "control id of a classic template": '1 DIALOG 0,0,10,10\nBEGIN\nPUSHBUTTON "a", 70000, 0,0,1,1\nEND\n',
        "string id": 'STRINGTABLE\nBEGIN\n65536 "x"\nEND\n',
        "resource id 0": '0 PNG "x.png"\n',
        "resource id above 65535": '65536 PNG "x.png"\n',
        "unknown control": '1 DIALOG 0,0,10,10\nBEGIN\nSLIDER 1, 0,0,1,1\nEND\n',
        "string given twice": 'STRINGTABLE\nBEGIN\n1 "a"\n1 "b"\nEND\n',
        "missing file": '1 PNG "absent.png"\n',
        "not a bitmap": '1 BITMAP "x.png"\n',
        "font weight": '1 DIALOGEX 0,0,10,10\nFONT 8, "A", 2000, 0\nBEGIN\nEND\n',
        "version part": '1 VERSIONINFO\nFILEVERSION 1, 70000\nBEGIN\nEND\n',
        "unterminated block": '1 DIALOG 0,0,10,10\nBEGIN\nLTEXT "a", 1, 0,0,1,1\n',
        "unknown directive": '#ifdef X\n',
    }

    def test_each_bad_script_stops_with_its_line(self):
        for name, text in self.CASES.items():
            with self.subTest(name):
                with self.assertRaises(rescomp.RcError) as e:
                    compile_text(text, {"x.png": b"\x89PNG...."})
                self.assertRegex(str(e.exception), r"t\.rc:\d+: ")

    def test_the_command_writes_nothing_on_failure(self):
        with tempfile.TemporaryDirectory() as d:
            script, out = os.path.join(d, "bad.rc"), os.path.join(d, "out.cpp")
            with open(script, "w") as f:
                f.write(self.CASES["coordinate"])
            run = subprocess.run([sys.executable, os.path.join(HERE, "rescomp.py"), script, out],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("bad.rc:1:", run.stderr)
            self.assertFalse(os.path.exists(out))


class Layout(unittest.TestCase):
    def test_classic_template_items_are_dword_aligned_with_class_atoms(self):
        res = compile_text('5 DIALOG 1, 2, 30, 40\nSTYLE WS_POPUP\nBEGIN\n'
                           'LTEXT "Ab", -1, 3, 4, 5, 6\nCONTROL "x", 7, "QxCustom", 0x1, 1,1,2,2\nEND\n')
        (rtype, name, lang, data), = res
        self.assertEqual((rtype, name, lang), (5, 5, 0x409))
        style, ex, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", data, 0)
        self.assertEqual((style, count, x, y, cx, cy), (0x80000000, 2, 1, 2, 30, 40))
        at = 18 + 2 + 2 + 2  # menu, class, empty caption
        at = (at + 3) & ~3
        istyle, iex, ix, iy, icx, icy, iid = struct.unpack_from("<IIhhhhH", data, at)
        self.assertEqual(istyle, 0x50000000 | 0x00020000)  # child, visible, group; left text
        self.assertEqual((ix, iy, icx, icy, iid), (3, 4, 5, 6, 0xFFFF))
        self.assertEqual(struct.unpack_from("<HH", data, at + 18), (0xFFFF, 0x82))
        self.assertEqual(data[at + 22:at + 28], "Ab\0".encode("utf-16-le"))
        second = (at + 18 + 4 + 6 + 2 + 3) & ~3
        self.assertEqual(data[second + 18:second + 36], "QxCustom\0".encode("utf-16-le"))

    def test_not_clears_a_default_style_bit(self):
        res = compile_text('1 DIALOG 0,0,9,9\nBEGIN\nPUSHBUTTON "a", 3, 0,0,1,1, NOT WS_TABSTOP | BS_FLAT\nEND\n')
        data = res[0][3]
        at = (18 + 6 + 3) & ~3
        self.assertEqual(struct.unpack_from("<I", data, at)[0], 0x50000000 | 0x8000)

    def test_blob_directory_sorts_names_before_ids(self):
        blob = rescomp.build_blob([(2, 7, 0x409, b"b"), ("PNG", "LOGO", 0x409, b"p"), (2, 3, 0x409, b"a")])
        self.assertEqual(blob[:4], b"QXRS")
        named, ids = struct.unpack_from("<HH", blob, 16 + 12)
        self.assertEqual((named, ids), (1, 1))
        first, second = struct.unpack_from("<II", blob, 32), struct.unpack_from("<II", blob, 40)
        self.assertTrue(first[0] & 0x80000000)
        self.assertEqual(second[0], 2)


if __name__ == "__main__":
    unittest.main()
