#!/usr/bin/env python3
"""scripts/apt_deb_src.py on small apt trees: the one-line and the deb822
format, the main suite over -updates/-security, other archives passed over,
options kept, and a clear failure when nothing fits."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "apt_deb_src.py")
RELEASE = 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_CODENAME=bookworm\nID=debian\n'

MIRROR_DEB822 = """Types: deb
URIs: http://mirror.example.net/debian
Suites: bookworm-updates bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""

OTHER_ARCHIVE = """Types: deb
URIs: https://vendor.example.com/node_20.x
Suites: nodistro
Components: main
Signed-By: /usr/share/keyrings/vendor.gpg
"""

EMBEDDED_KEY = """Types: deb
URIs: http://mirror.example.net/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPLAIN
 =abcd
 -----END PGP PUBLIC KEY BLOCK-----
"""


class AptDebSrcTest(unittest.TestCase):
    def run_script(self, files, release=RELEASE, extra=()):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "etc/apt/sources.list.d"))
            if release is not None:
                with open(os.path.join(root, "etc/os-release"), "w") as f:
                    f.write(release)
            for name, text in files.items():
                with open(os.path.join(root, "etc/apt", name), "w") as f:
                    f.write(text)
            key = os.path.join(root, "key.asc")
            out = subprocess.run([sys.executable, SCRIPT, "--root", root, "--key-file", key, *extra],
                                 capture_output=True, text=True)
            key_text = open(key).read() if os.path.exists(key) else None
            return out, key_text.replace(root, "ROOT") if key_text else None, root

    def test_cases(self):
        cases = [
            ("deb822: the main suite, not -updates or -security, with its keyring",
             {"sources.list.d/debian.sources": MIRROR_DEB822},
             "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
             "http://mirror.example.net/debian bookworm main"),
            ("one-line: a mirror with options; arch is dropped, signed-by kept; comments and deb-src lines skipped",
             {"sources.list": "# deb http://old.example.org/debian bookworm main\n"
                              "deb-src http://src.example.org/debian bookworm main\n"
                              "deb http://mirror.example.net/debian-security bookworm-security main\n"
                              "deb [arch=amd64 signed-by=/etc/apt/keyrings/d.gpg] http://mirror.example.net/debian "
                              "bookworm main contrib # the mirror\n"},
             "deb-src [signed-by=/etc/apt/keyrings/d.gpg] http://mirror.example.net/debian bookworm main"),
            ("one-line without options",
             {"sources.list": "deb http://mirror.example.net/debian bookworm main\n"},
             "deb-src http://mirror.example.net/debian bookworm main"),
            ("only -updates and -security: the first of them",
             {"sources.list.d/debian.sources": MIRROR_DEB822.replace("bookworm-updates bookworm", "bookworm-updates")},
             "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
             "http://mirror.example.net/debian bookworm-updates main"),
            ("another archive read first, and a disabled file, are passed over",
             {"sources.list.d/a-vendor.sources": OTHER_ARCHIVE,
              "sources.list.d/b-cloud.list": "deb https://cloud.example.com/apt cloud-sdk-bookworm main\n",
              "sources.list.d/c-old.list.disabled": "deb http://disabled.example.org/debian bookworm main\n",
              "sources.list.d/debian.sources": MIRROR_DEB822},
             "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
             "http://mirror.example.net/debian bookworm main"),
            ("a stanza with Enabled: no is passed over; several URIs: the first; several keyrings",
             {"sources.list.d/debian.sources":
              "Types: deb\nURIs: http://off.example.org/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n\n"
              "Types: deb deb-src\nURIs: http://one.example.net/debian http://two.example.net/debian\n"
              "Suites: bookworm\nComponents: main\nSigned-By: /k/a.gpg, /k/b.gpg\n"},
             "deb-src [signed-by=/k/a.gpg,/k/b.gpg] http://one.example.net/debian bookworm main"),
            ("sources.list is read before the parts folder",
             {"sources.list": "deb [trusted=yes] http://first.example.net/debian bookworm main\n",
              "sources.list.d/debian.sources": MIRROR_DEB822},
             "deb-src [trusted=yes] http://first.example.net/debian bookworm main"),
            ("a key held in Signed-By goes to the key file",
             {"sources.list.d/debian.sources": EMBEDDED_KEY},
             "deb-src [signed-by=ROOT/key.asc] http://mirror.example.net/debian bookworm main"),
        ]
        for name, files, want in cases:
            with self.subTest(name):
                out, key, root = self.run_script(files)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout.replace(root, "ROOT").strip(), want)
                if "key.asc" in want:
                    self.assertEqual(key, "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBGPLAIN\n=abcd\n"
                                          "-----END PGP PUBLIC KEY BLOCK-----\n")

    def test_without_a_codename_the_suite_without_a_suffix(self):
        out, _, _ = self.run_script({"sources.list": "deb http://m.example.net/debian sid-updates main\n"
                                                     "deb http://m.example.net/debian sid main\n"}, release=None)
        self.assertEqual(out.stdout.strip(), "deb-src http://m.example.net/debian sid main")

    def test_nothing_fits(self):
        cases = [
            ("no sources at all", {}),
            ("no main component", {"sources.list": "deb http://m.example.net/debian bookworm contrib\n"}),
            ("another release only", {"sources.list": "deb http://m.example.net/debian trixie main\n"}),
            ("only another archive", {"sources.list.d/vendor.sources": OTHER_ARCHIVE}),
        ]
        for name, files in cases:
            with self.subTest(name):
                out, _, _ = self.run_script(files)
                self.assertEqual(out.returncode, 1)
                self.assertEqual(out.stdout, "")
                self.assertIn("no deb source of bookworm with component main", out.stderr)


if __name__ == "__main__":
    unittest.main()
