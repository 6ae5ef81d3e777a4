"""Plugins, their handlers and the plugin life cycle."""
