#!/usr/bin/env python3
"""The layer check must fail on the faults it exists for, or a broken check passes everything."""
import importlib.util
import os
import tempfile
import unittest

spec = importlib.util.spec_from_file_location(
    "check_layers", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers.py"))
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)


class CheckLayersTest(unittest.TestCase):
    def tree(self, files):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        for rel, text in files.items():
            path = os.path.join(root.name, "engine", "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return root.name

    def test_cases(self):
        base = {"lib/json.h": "", "projects/route.h": "", "tools/host/host.h": "",
                "tools/export/run.h": "", "media/probe.h": ""}
        cases = [
            # (what, extra files, upward offenders, unplaced modules)
            ("downward and same-layer includes pass",
             {"media/a.cpp": '#include "lib/json.h"\n#include "media/probe.h"\n',
              "tools/export/b.cpp": '#include "tools/host/host.h"\n'}, [], []),
            ("an upward include fails, spaced or not",
             {"media/a.cpp": '#include "lib/json.h"\n  #  include "projects/route.h"\n'},
             ["engine/src/media/a.cpp:2"], []),
            ("a header relative to its own folder is resolved",
             {"tools/host/c.cpp": '#include "../export/run.h"\n'},
             ["engine/src/tools/host/c.cpp:1"], []),
            ("a tool family is placed by tools/*", {"tools/newfamily/d.cpp": '#include "tools/host/host.h"\n'},
             [], []),
            ("a folder nobody placed fails", {"newmodule/e.cpp": '#include "lib/json.h"\n'},
             [], ["newmodule"]),
            ("system and third-party headers are ignored",
             {"lib/f.cpp": '#include <vector>\n#include "generated_data.h"\n'}, [], []),
        ]
        for what, extra, offenders, unplaced in cases:
            with self.subTest(what):
                upward, missing = check_layers.check(self.tree({**base, **extra}))
                self.assertEqual([line.split(": ")[0] for line in upward], offenders)
                self.assertEqual(missing, unplaced)


if __name__ == "__main__":
    unittest.main()
