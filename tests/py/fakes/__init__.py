"""Loopback fakes of the marketplace's services for the Python tests."""
