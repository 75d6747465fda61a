"""Stallhand: the seller-shop engine's extension modules, built into this folder."""
