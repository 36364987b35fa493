"""Runs one of the commands: python3 -m tessolv COMMAND [ARGUMENTS...], with
this package's folder on the module path, as the commands' shell fronts
start it."""
import sys

from .main import main

sys.exit(main())
