"""A second host of the package, for the tests that need another key store than their own process's:
store_host.py FOLDER STEP... with steps "encrypt:TEXT", "decrypt:BASE64" and "rotate", one line out each."""

import sys

import quelthavenvorn

with quelthavenvorn.Store.in_folder(sys.argv[1]) as store:
    for step in sys.argv[2:]:
        name, _, argument = step.partition(":")
        if name == "encrypt":
            print(store.encrypt(argument))
        elif name == "decrypt":
            print(store.decrypt(argument))
        elif name == "rotate":
            print(store.rotate())
        else:
            sys.exit(f"store_host.py: no step {name}")
