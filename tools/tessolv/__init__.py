"""The commands a user runs, as one program: see main.py."""
