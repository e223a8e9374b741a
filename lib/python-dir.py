# Where this interpreter finds modules installed under a prefix, relative to
# it: the first folder of its path there, or where its own scheme would put
# them (then not on its path: PYTHONPATH must name it).
#
#   python3 lib/python-dir.py PREFIX
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
for entry in sys.path:
    if entry.endswith(("dist-packages", "site-packages")) and entry.startswith(prefix + os.sep):
        print(os.path.relpath(entry, prefix))
        break
else:
    scheme = sysconfig.get_path("purelib", "posix_prefix", {"base": prefix, "platbase": prefix})
    print(os.path.relpath(scheme, prefix))
