"""Logger factory of the host, over the standard logging module."""

import logging


class LoggerManager:
    """Hands out loggers of the standard logging module."""

    def get_logger(self, name: str | None = None) -> logging.Logger:
        """Return the logger `name`, or the host's root logger without a name."""
        return logging.getLogger(name if name is not None else "vorn")
