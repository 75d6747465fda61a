"""The pytest side of the tests: fixtures around the fakes (loaded as plugins
by conftest.py) and the runner for cases that need an interpreter of their own."""
